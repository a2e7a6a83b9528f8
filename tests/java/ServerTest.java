import Orvano.Server;

import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.PrintStream;
import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.atomic.AtomicInteger;

/**
 * The Java natives of the library in a real JVM, without a test framework. Run by
 * scripts/check-java.sh under -Xcheck:jni:
 *   java -Xcheck:jni -cp <classes> ServerTest <liborvano.so> <Calls.txt> <output> <scratch>
 * It replays Calls.txt through Orvano.Server into the output (the script compares it
 * with the C exports' answers to the same calls) and checks the conversions, the path
 * tidying, the arrays and parallel calls. Exit code 0 when every check passed.
 */
public final class ServerTest {
  private static int failures = 0;

  private static void check(boolean ok, String what) {
    if (!ok) {
      failures++;
      System.out.println("FAIL: " + what);
    }
  }

  private static void same(Object expected, Object actual, String what) {
    boolean ok = expected == null ? actual == null : expected.equals(actual);
    check(ok, what + ": expected <" + expected + ">, got <" + actual + ">");
  }

  // Takes the host's lock and keeps it (with another thread waiting for the write hold
  // when asked) until the JVM is told to stop.
  private static void holdTheLock(boolean waiter) throws Exception {
    Server.CreateGrid("<Grid><Body><B><I id='1'/></B></Body></Grid>", null, null, null, null, null);
    Server.EnterRead();
    if (waiter) {
      Thread t = new Thread(Server::EnterWrite);
      t.setDaemon(true);
      t.start();
      Thread.sleep(100);
    }
    System.out.println("holding");
    System.out.flush();
    Thread.sleep(Long.MAX_VALUE);
  }

  public static void main(String[] args) throws Exception {
    if (args.length == 2 && args[1].startsWith("--hold")) {
      System.load(args[0]);
      holdTheLock(args[1].equals("--hold-waiting"));
      return;
    }
    System.load(args[0]);
    Path scratch = Paths.get(args[3]);
    everyNativeBinds();
    replay(Paths.get(args[1]), Paths.get(args[2]), scratch);
    textsRoundTrip();
    pathsAreTidiedAndXmlIsNot(scratch);
    arraysStayInBounds();
    threadsOnTheirOwnGrids();
    Server.Clear();
    System.out.println(failures == 0 ? "ServerTest: all checks passed" : "ServerTest: " + failures + " failures");
    System.exit(failures == 0 ? 0 : 1);
  }

  // Every native of the class is called once (an unbound one throws UnsatisfiedLinkError),
  // with the answers the library gives where there is no grid.
  private static void everyNativeBinds() {
    int natives = 0;
    for (Method m : Server.class.getDeclaredMethods()) if (Modifier.isNative(m.getModifiers())) natives++;
    same(26, natives, "native methods declared");
    Server.Clear();
    same(-1, Server.CreateGrid(null, null, null, null, null, null), "CreateGrid of nothing");
    same(-1, Server.UpdateGrid(-1, "<Grid/>"), "UpdateGrid without grid");
    same(-3, Server.FindGrid(null), "FindGrid(null)");
    same(0, Server.FindGrids(null, 0, null, 0), "FindGrids(null cfg)");
    same(-1, Server.DeleteGrid(-1), "DeleteGrid(-1)");
    same(null, Server.GetBody(-1, "<Grid/>"), "GetBody without grid");
    same(null, Server.GetPage(0, null), "GetPage without grid");
    same(-1, Server.Save(0, "<Grid/>"), "Save without grid");
    same(-1, Server.SaveEx(0, "<Grid/>", 1), "SaveEx without grid");
    same(-1, Server.SaveToFile(0, "x.xml", 0), "SaveToFile without grid");
    same(null, Server.GetData(0), "GetData without grid");
    same(0, Server.GetIndexes(null, 0), "GetIndexes of none");
    same(null, Server.LastError(), "LastError");
    same(null, Server.GetLastId(0), "GetLastId without grid");
    same(null, Server.GetChanges(0, 1), "GetChanges without grid");
    same(-1, Server.SetDebug(3, "a/../log"), "SetDebug");
    Server.EnterRead();
    Server.LeaveRead();
    Server.EnterWrite();
    Server.LeaveWrite();
    same(-1, Server.SetGridLocale(0, null), "SetGridLocale without grid");
    same(null, Server.GetExport(0, "<Grid/>"), "GetExport without grid");
    same(null, Server.GetSession(null), "GetSession(null)");
    same(null, Server.GetGridSession(0), "GetGridSession without grid");
    same(null, Server.GetCells(0, "", "A", 0, null), "GetCells without grid");
  }

  private static String field(String[] f, int i) {
    return i < f.length && !f[i].equals("-") ? f[i] : null;
  }

  // The calls of Calls.txt, printed as Reference.c prints the C exports' answers.
  private static void replay(Path calls, Path output, Path scratch) throws IOException {
    ByteArrayOutputStream bytes = new ByteArrayOutputStream();
    PrintStream out = new PrintStream(bytes, false, StandardCharsets.UTF_8);
    int id = -1;
    for (String line : Files.readAllLines(calls, StandardCharsets.UTF_8)) {
      if (line.isEmpty() || line.startsWith("#")) continue;
      String[] f = line.split("\t", -1);
      String c = f[0];
      Object r;
      switch (c) {
        case "Create":
          id = Server.CreateGrid(field(f, 1), field(f, 2), null, null, field(f, 3), null);
          r = id;
          break;
        case "Session": r = Server.GetGridSession(id); break;
        case "Body": r = Server.GetBody(id, field(f, 1)); break;
        case "Page": r = Server.GetPage(id, field(f, 1)); break;
        case "SaveEx": r = Server.SaveEx(id, field(f, 2), Integer.parseInt(f[1])); break;
        case "Save": r = Server.Save(id, field(f, 1)); break;
        case "Update": r = Server.UpdateGrid(id, field(f, 1)); break;
        case "Changes": r = Server.GetChanges(id, Integer.parseInt(f[1])); break;
        case "LastId": r = Server.GetLastId(id); break;
        case "Cells": r = Server.GetCells(id, field(f, 1), field(f, 2), Integer.parseInt(f[3]), field(f, 4)); break;
        case "Export": r = Server.GetExport(id, field(f, 1)); break;
        case "Data": r = Server.GetData(id); break;
        case "SaveToFile": {
          // Through a folder that does not exist: only a tidied name opens.
          Path file = scratch.resolve("java-" + f[1]);
          String name = scratch.resolve("no-such-folder").toString() + "/../java-" + f[1];
          r = Server.SaveToFile(id, name, Integer.parseInt(f[2])) + "\nfile: "
              + (Files.exists(file) ? new String(Files.readAllBytes(file), StandardCharsets.UTF_8) : "");
          break;
        }
        default: r = "unknown call";
      }
      out.print(c + ": " + (r == null ? "(null)" : r.toString()) + "\n");
    }
    Server.DeleteGrid(id);
    out.flush();
    Files.write(output, bytes.toByteArray());
  }

  // Texts cross the boundary exactly both ways: characters beyond Latin-1, characters
  // above U+FFFF (a surrogate pair in Java) and texts longer than the converter's local
  // buffer.
  private static void textsRoundTrip() {
    StringBuilder lng = new StringBuilder();
    for (int i = 0; i < 700; i++) lng.append("a\uD83D\uDE00");
    String[] sessions = {"", "plain", "é中", "x\uD83D\uDE00y", "\uD83D\uDE00", "\uFFFD\uFFFF", lng.toString()};
    for (String s : sessions) {
      same(s, Server.GetSession("<Grid><IO Session='" + s + "'/></Grid>"), "session round trip of " + s.length());
    }
    // Into a grid and out of it again: an upload's value comes back in the cells and the
    // data, and a session made from a Bonus is found by the same text.
    int id = Server.CreateGrid("<Grid><Body><B><I id='r1' A='start'/></B></Body></Grid>", null, null, null,
                               "<Grid><IO Session='s\uD83D\uDE00é'/></Grid>", null);
    check(id >= 0, "grid for texts created");
    same("s\uD83D\uDE00é", Server.GetGridSession(id), "session of a Bonus");
    same(id, Server.FindGrid("<Grid><IO Session='s\uD83D\uDE00é'/></Grid>"), "FindGrid by a session above U+FFFF");
    same(0, Server.Save(id, "<Grid><Changes><I id='r1' Changed='1' A='\uD83D\uDE00 中 é'/></Changes></Grid>"), "Save");
    same("\uD83D\uDE00 中 é", Server.GetCells(id, "r1", "A", 0, null), "cell above U+FFFF");
    String data = Server.GetData(id);
    check(data != null && data.contains("A=\"\uD83D\uDE00 中 é\""), "data keeps the pair: " + data);
    same(0, Server.DeleteGrid(id), "DeleteGrid");
  }

  private static void pathsAreTidiedAndXmlIsNot(Path scratch) {
    // File names with ".." steps through folders that do not exist, and backslashes:
    // they open only once tidied.
    int id = Server.CreateGrid("examples/no-such-folder/../host/data.xml", "examples\\host\\layout.xml", null, null,
                               null, null);
    check(id >= 0, "CreateGrid of tidied file names gave " + id);
    if (id >= 0) {
      String body = Server.GetData(id);
      check(body != null && body.contains("Wool rug"), "the tidied data file was read");
      Server.DeleteGrid(id);
    }
    // Bonus is never tidied: its ".." step through a missing folder stays and fails.
    same(-1, Server.CreateGrid("<Grid/>", null, null, null, "examples/no-such-folder/../host/data.xml", null),
         "Bonus not tidied");
    // XML, also after blanks or escaped with "&lt;", keeps its backslashes and steps.
    String value = "C:\\temp\\..\\x/a/../b";
    String[] xml = {
      "<Grid><Body><B><I id='x' P='" + value + "'/></B></Body></Grid>",
      " \r\n\t<Grid><Body><B><I id='x' P='" + value + "'/></B></Body></Grid>",
      "&lt;Grid&gt;&lt;Body&gt;&lt;B&gt;&lt;I id='x' P='" + value + "'/&gt;&lt;/B&gt;&lt;/Body&gt;&lt;/Grid&gt;",
    };
    for (String text : xml) {
      id = Server.CreateGrid(text, null, null, null, null, null);
      check(id >= 0, "CreateGrid of XML " + text.substring(0, 4).trim() + " gave " + id);
      if (id < 0) continue;
      String data = Server.GetData(id);
      check(data != null && data.contains("P=\"" + value + "\""), "XML left as it was: " + data);
      Server.DeleteGrid(id);
    }
    // A "." step before ".." is no folder of its own (the name opens what the system
    // opens), and a file name holding a NUL is refused, not cut short at it.
    Path sub = scratch.resolve("w").resolve("sub");
    try {
      Files.createDirectories(sub);
    } catch (IOException e) {
      check(false, "scratch folder: " + e);
      return;
    }
    id = Server.CreateGrid("<Grid><Body><B><I id='d'/></B></Body></Grid>", null, null, null, null, null);
    same(0, Server.SaveToFile(id, sub + "/./../t1.xml", 0), "SaveToFile through ./..");
    check(Files.exists(scratch.resolve("w").resolve("t1.xml")) && !Files.exists(sub.resolve("t1.xml")),
          "./.. names the folder above");
    int up = Server.CreateGrid(sub + "/./../t1.xml", null, null, null, null, null);
    check(up >= 0, "CreateGrid through ./.. gave " + up);
    same(-1, Server.SaveToFile(id, scratch + "/p1.xml\u0000.txt", 0), "SaveToFile of a name holding a NUL");
    check(!Files.exists(scratch.resolve("p1.xml")), "nothing written for a name holding a NUL");
    same(-1, Server.CreateGrid(scratch + "/w/t1.xml\u0000.png", null, null, null, null, null),
         "CreateGrid of a name holding a NUL");
    Server.DeleteGrid(id);
    if (up >= 0) Server.DeleteGrid(up);
  }

  // The library never writes past a Java array: -Xcheck:jni guards the copies it hands
  // out and stops the JVM when one is overrun.
  private static void arraysStayInBounds() {
    Server.Clear();
    List<Integer> ids = new ArrayList<>();
    for (int i = 0; i < 5; i++)
      ids.add(Server.CreateGrid("<Grid><Cfg Kind='jt'/></Grid>", null, null, null, null, null));
    Server.CreateGrid("<Grid><Cfg Kind='other'/></Grid>", null, null, null, null, null);
    String cfg = "<Grid><Cfg Kind='jt'/></Grid>";
    same(5, Server.FindGrids(null, 0, cfg, 0), "FindGrids counting");
    int[] two = {-7, -7};
    same(2, Server.FindGrids(two, 0, cfg, 0), "FindGrids into two places, Max 0");
    same(ids.get(0), two[0], "first id");
    same(ids.get(1), two[1], "second id");
    int[] one = {-7};
    same(1, Server.FindGrids(one, 100, cfg, 0), "FindGrids into one place, Max 100");
    int[] none = {};
    same(0, Server.FindGrids(none, 0, cfg, 0), "FindGrids into no place");
    int[] many = new int[8];
    java.util.Arrays.fill(many, -7);
    same(3, Server.FindGrids(many, 3, cfg, 0), "FindGrids with Max 3");
    same(-7, many[3], "nothing past Max");
    same(-3, Server.FindGrids(many, 0, "<Grid", 0), "FindGrids of malformed Cfg");
    int[] three = {-7, -7, -7};
    same(6, Server.GetIndexes(three, 0), "GetIndexes counts every grid");
    same(ids.get(2), three[2], "GetIndexes third id");
    same(6, Server.GetIndexes(none, 0), "GetIndexes into no place");
    Server.Clear();
    same(0, Server.GetIndexes(null, 0), "Clear");
  }

  // Java threads calling at once, each on its own grid, and all on one shared grid.
  private static void threadsOnTheirOwnGrids() throws InterruptedException {
    final int threads = 8, rounds = 40;
    final AtomicInteger errors = new AtomicInteger();
    final int shared = Server.CreateGrid("<Grid><Body><B/></Body></Grid>", null, null, null, null, null);
    Thread[] t = new Thread[threads];
    for (int k = 0; k < threads; k++) {
      final int n = k;
      t[k] = new Thread(() -> {
        for (int r = 0; r < rounds; r++) {
          String tag = "t" + n + "r" + r + "\uD83D\uDE00";
          int id = Server.CreateGrid("<Grid><Body><B><I id='a' V='" + tag + "'/></B></Body></Grid>", null, null,
                                     null, "<Grid><IO Session='" + tag + "'/></Grid>", null);
          if (id < 0) { errors.incrementAndGet(); continue; }
          if (Server.FindGrid("<Grid><IO Session='" + tag + "'/></Grid>") != id) errors.incrementAndGet();
          if (Server.Save(id, "<Grid><Changes><I id='b' Added='1' V='" + tag + "'/></Changes></Grid>") != 0)
            errors.incrementAndGet();
          String cells = Server.GetCells(id, "", "V", 2, ",");
          if (!(("," + tag + "," + tag).equals(cells))) errors.incrementAndGet();
          String body = Server.GetBody(id, "<Grid><Cfg/></Grid>");
          if (body == null || !body.contains(tag)) errors.incrementAndGet();
          if (Server.Save(shared, "<Grid><Changes><I id='" + tag + "' Added='1'/></Changes></Grid>") != 0)
            errors.incrementAndGet();
          if (Server.DeleteGrid(id) != 0) errors.incrementAndGet();
        }
      });
      t[k].start();
    }
    for (Thread x : t) x.join();
    same(0, errors.get(), "errors of parallel calls");
    String data = Server.GetData(shared);
    int rows = 0;
    for (int k = 0; k < threads; k++)
      for (int r = 0; r < rounds; r++)
        if (data != null && data.contains("id=\"t" + k + "r" + r + "\uD83D\uDE00\"")) rows++;
    same(threads * rounds, rows, "rows added to the shared grid by every thread");
    Server.DeleteGrid(shared);
  }
}
