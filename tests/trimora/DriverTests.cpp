#include "Driver.h"

#include <algorithm>
#include <cstdlib>
#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <sys/wait.h>
#endif

#include "TrimoraTestSupport.h"

using namespace trimora_test;

namespace {

const char* const Title = "/* Orvano CSS definition, https://orvano.example.org/ */";

class TrimoraRun : public ScratchDir {
 protected:
  // Runs the tool in the current directory with the given arguments and the exit status it must
  // give; returns standard output.
  std::string Run(std::vector<std::string> args = {}, int status = 0) {
    std::string program = "trimora";
    std::vector<char*> argv{&program[0]};
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    Console console;
    EXPECT_EQ(TrimoraMain(static_cast<int>(argv.size() - 1), argv.data()), status);
    Err = console.Stderr();
    SetLogMask(30);
    return console.Stdout();
  }
  // The bytes an output file holds for this text, after the default title line: the same on every
  // build, as outputs are written as bytes.
  static std::string Titled(const std::string& text) { return std::string(Title) + "\n" + text; }
  std::string Err;
};

}  // namespace

TEST_F(TrimoraRun, LogMaskFromTheFirstArgument) {
  WriteFile("site.css", "a{background:url(img/a.png)}\n");
  WriteFile("img/a.png", "png");
  // The copy step needs a destination other than the source directory.
  WriteFile("trimora.ini", "images=0\ndest=out/\nfiles=missing.css site.css\n");
  const std::string warn = "[warn] File 'missing.css' does not exist.\n";
  const std::string debug = "[debug] Copied " + Native("img/a.png") + " -> " + Native("out/img/a.png") + "\n";
  const std::string info = "[info] site.css -> " + Native("out/site.min.css") + "\n";
  struct Case {
    std::vector<std::string> args;
    std::string out;
    std::string err;
  } cases[] = {
      {{}, warn + debug + info, ""},
      {{"4"}, warn, ""},
      {{"8"}, "[info] Setting log level: 8\n" + info, ""},
      {{"0"}, "", ""},
      {{"-1"}, "[info] Setting log level: -1\n" + warn + debug + info, ""},
      {{" 12"}, "[info] Setting log level: 12\n" + warn + info, ""},
      {{"12abc", "ignored"}, "[info] Setting log level: 12\n" + warn + info, ""},
      {{"abc"}, warn + debug + info, "Argument 1 must be a number, has 'abc'\n"},
      {{""}, warn + debug + info, "Argument 1 must be a number, has ''\n"},
      {{"99999999999"}, warn + debug + info, "Argument 1 must be a number, has '99999999999'\n"},
  };
  // The missing source fails the run.
  for (const Case& c : cases) {
    EXPECT_EQ(Run(c.args, 1), c.out) << (c.args.empty() ? "no argument" : c.args[0]);
    EXPECT_EQ(Err, c.err);
  }
}

TEST_F(TrimoraRun, DefaultsWriteBesideTheSource) {
  WriteFile("trimora.ini", "files=site.css\n");
  WriteFile("site.css", "/* header */\na {\n  color : red;\n}\n\nb { }\n");
  EXPECT_EQ(Run(), "[info] site.css -> site.min.css\n");
  EXPECT_EQ(ReadFile("site.min.css"), Titled("a{color:red;}\n"));
}

TEST_F(TrimoraRun, AByteOrderMarkStaysAtTheStartOfTheOutput) {
  // Regression: the mark went behind the title comment, where a browser reads it as part of the
  // first selector and drops that rule.
  const std::string bom = "\xEF\xBB\xBF";
  WriteFile("trimora.ini", "files=site.css\n");
  WriteFile("site.css", bom + ".a {\n  color : red }\n");
  Run();
  EXPECT_EQ(ReadFile("site.min.css"), bom + Titled(".a{color:red }\n"));
  // Without a title the file begins as before.
  WriteFile("trimora.ini", "title=\nfiles=site.css\n");
  WriteFile("site.css", bom + "\n.b{c:d}\n");
  Run();
  EXPECT_EQ(ReadFile("site.min.css"), bom + ".b{c:d}\n");
}

TEST_F(TrimoraRun, AnAtCharsetStatementStaysTheFirstThingInTheOutput) {
  // Regression: the title comment went before a leading @charset statement, which browsers then
  // ignore (they honour it only as the first bytes of a sheet).
  const std::string bom = "\xEF\xBB\xBF";
  struct Case {
    const char* settings;
    std::string source;
    std::string output;
  } cases[] = {
      {"title=T\n", "@charset \"UTF-8\";\n.a {\n  b : c }\n", "@charset \"UTF-8\";/* T */\n.a{b:c }\n"},
      {"title=T\n", bom + "@charset \"UTF-8\"; .a{b:c}\n", bom + "@charset \"UTF-8\";/* T */\n .a{b:c}\n"},
      {"title=T\nenters=0\n", "@charset \"UTF-8\";\n.a{b:c}\n", "@charset \"UTF-8\";/* T */\n\n.a{b:c}\n"},
      {"title=T\nenters=1\n", "@charset \"x\";.a{b:c}\n", "@charset \"x\";/* T */\n.a{b:c}"},
      // Only the exact form counts for browsers; another is an ordinary first line.
      {"title=T\n", "@CHARSET \"UTF-8\";\n", "/* T */\n@CHARSET \"UTF-8\";"},
      {"title=T\n", "@charset 'UTF-8';\n", "/* T */\n@charset 'UTF-8';"},
      {"title=T\n", "@charset \"UTF-8\"\n;\n", "/* T */\n@charset \"UTF-8\";"},
      {"title=\n", "@charset \"UTF-8\";\n.a{b:c}\n", "@charset \"UTF-8\";.a{b:c}\n"},
  };
  for (const Case& c : cases) {
    WriteFile("trimora.ini", std::string(c.settings) + "files=site.css\n");
    WriteFile("site.css", c.source);
    Run();
    EXPECT_EQ(ReadFile("site.min.css"), c.output) << c.settings << c.source;
  }
}

TEST_F(TrimoraRun, LinesAcrossTheBlocksOfTheReaderStayWhole) {
  // The source is read in blocks: lines that cross a block's end, a line longer than a block and
  // a last line without a line end must reach the minifier whole, as lines of their own.
  std::string source, expected;
  for (int k = 0; k < 20000; ++k) {
    const std::string rule = ".r" + std::to_string(k) + " .s{a:b}";
    source += rule + (k % 3 == 0 ? "\r\n" : "\n");
    expected += rule + "\n";
  }
  std::string longRule = ".long{background:";
  for (int k = 0; k < 30000; ++k) longRule += "x" + std::to_string(k % 10) + " ";
  longRule += "y}";
  source += longRule + "\n.t,\n.u{c:d}";
  expected += longRule + "\n.t,.u{c:d}\n";
  WriteFile("trimora.ini", "title=\nfiles=site.css\n");
  WriteFile("site.css", source);
  Run();
  const std::string output = ReadFile("site.min.css");
  // Compared by hand: a failure shows where the texts part, not half a megabyte of each.
  const auto parted = std::mismatch(output.begin(), output.end(), expected.begin(), expected.end());
  EXPECT_TRUE(output == expected) << "output and expected part at byte "
                                  << (parted.first - output.begin()) << " of " << output.size()
                                  << " and " << expected.size();
}

TEST_F(TrimoraRun, OutputDirectoriesAreMade) {
  WriteFile("trimora.ini", "dest=out/\n[files]\nmin/site.css=css/site.css\n");
  WriteFile("css/site.css", "x{y:z}\n");
  EXPECT_EQ(Run(), "[info] " + Native("css/site.css") + " -> " + Native("out/min/site.min.css") + "\n");
  EXPECT_EQ(ReadFile("out/min/site.min.css"), Titled("x{y:z}\n"));
}

TEST_F(TrimoraRun, ParentStepsDoNotReachTheOutput) {
  WriteFile("site.css", "x{y:z}\n");
  fs::create_directory("work");
  fs::current_path("work");
  WriteFile("trimora.ini", "dest=out/\ntitle=\nfiles=../site.css\n");
  EXPECT_EQ(Run(), "[info] " + Native("../site.css") + " -> " + Native("out/site.min.css") + "\n");
  EXPECT_EQ(ReadFile("out/site.min.css"), "x{y:z}\n");
}

TEST_F(TrimoraRun, HeldLinesAtTheEndAndEmptySources) {
  WriteFile("trimora.ini", "title=T\nfiles=a.css empty.css\n");
  WriteFile("a.css", "h1,\nh2 {");
  WriteFile("empty.css", "");
  EXPECT_EQ(Run(), "[info] a.css -> a.min.css\n[info] empty.css -> empty.min.css\n");
  EXPECT_EQ(ReadFile("a.min.css"), "/* T */\nh1,h2{");
  EXPECT_EQ(ReadFile("empty.min.css"), "/* T */\n");
}

TEST_F(TrimoraRun, SettingsShapeTheOutput) {
  WriteFile("trimora.ini",
            "title=\"A title\"\neol=crlf\nout=min/*.css\nenters=2\n[files]\nsite.css\n");
  WriteFile("site.css", "a{b:c}\nd{e:f}\n");
  EXPECT_EQ(Run(), "[info] site.css -> " + Native("min/site.css") + "\n");
  // Regression: the Windows build wrote through a text stream, which made every CR LF end of line
  // CR CR LF. Outputs are bytes on every build now, and the line ends are the setting's.
  EXPECT_EQ(ReadFile("min/site.css"), "/* A title */\r\na{b:c}\r\nd{e:f}\r\n");
  WriteFile("trimora.ini", "title=T\n[files]\nsite.css\n");
  Run();
  EXPECT_EQ(ReadFile("site.min.css"), "/* T */\na{b:c}\nd{e:f}\n");
  // With the line ends kept, those of the source stay as they are, CR LF included.
  WriteFile("crlf.css", "a {b:c}\r\n\r\nd{e:f}\n");
  WriteFile("trimora.ini", "title=\nenters=0\nfiles=crlf.css\n");
  Run();
  EXPECT_EQ(ReadFile("crlf.min.css"), "a{b:c}\r\n\r\nd{e:f}\n");

  WriteFile("trimora.ini", "title=\nenters=1\nfiles=site.css\n");
  Run();
  EXPECT_EQ(ReadFile("site.min.css"), "a{b:c}d{e:f}");
}

TEST_F(TrimoraRun, MissingSourcesAndDirectoriesAreSkipped) {
  WriteFile("trimora.ini", "files=missing.css css\n");
  fs::create_directory("css");
  EXPECT_EQ(Run({}, 1), "[warn] File 'missing.css' does not exist.\n[warn] File 'css' does not exist.\n");
  EXPECT_FALSE(fs::exists("missing.min.css"));
  EXPECT_FALSE(fs::exists("css.min.css"));
  EXPECT_TRUE(fs::is_empty(fs::current_path() / "css"));
}

TEST_F(TrimoraRun, NoCopiesWhenSourceAndDestinationDirectoriesAgree) {
  WriteFile("trimora.ini", "fonts=0\nfiles=site.css\n");
  WriteFile("site.css", "@font-face{src:url(f.woff2)}\n");
  WriteFile("f.woff2", "font");
  EXPECT_EQ(Run(), "[info] site.css -> site.min.css\n");
  EXPECT_EQ(ReadFile("f.woff2"), "font");
}

TEST_F(TrimoraRun, CopiesFollowTheOutputFile) {
  WriteFile("trimora.ini", "images=0\nsrc=css/\nfiles=site.css\n");
  WriteFile("css/site.css", "a{background:url(img.png)}\n");
  WriteFile("css/img.png", "png");
  EXPECT_EQ(Run(), "[debug] Copied " + Native("css/img.png") + " -> img.png\n[info] " +
                       Native("css/site.css") + " -> site.min.css\n");
  EXPECT_EQ(ReadFile("img.png"), "png");

  // The example of the copy step: css/img/logo.png goes to min/img/logo.png.
  WriteFile("trimora.ini", "images=0\nsrc=css/\ndest=min/\nfiles=site.css\n");
  WriteFile("css/site.css", "a{background:url(img/logo.png)}\n");
  WriteFile("css/img/logo.png", "logo");
  EXPECT_EQ(Run(), "[debug] Copied " + Native("css/img/logo.png") + " -> " +
                       Native("min/img/logo.png") + "\n[info] " + Native("css/site.css") +
                       " -> " + Native("min/site.min.css") + "\n");
  EXPECT_EQ(ReadFile("min/img/logo.png"), "logo");
}

TEST_F(TrimoraRun, OnlyTheLeadingSourceDirectoryIsReplaced) {
  // Regression: every occurrence was replaced, so css/img/css/a.png went to min/img/min/a.png.
  WriteFile("trimora.ini", "images=0\nsrc=css/\ndest=min/\nfiles=site.css\n");
  WriteFile("css/site.css", "a{background:url(img/css/a.png)}\n");
  WriteFile("css/img/css/a.png", "a");
  Run();
  EXPECT_EQ(ReadFile("min/img/css/a.png"), "a");
  EXPECT_FALSE(fs::exists("min/img/min"));
}

TEST_F(TrimoraRun, EmptySourceDirectoryCopiesUnderTheDestination) {
  WriteFile("trimora.ini", "dest=out/\nfiles=site.css\n");
  WriteFile("site.css", "@font-face{src:url(fonts/a.woff2)}\n");
  WriteFile("fonts/a.woff2", "font");
  EXPECT_EQ(Run(), "[debug] Copied " + Native("fonts/a.woff2") + " -> " + Native("out/fonts/a.woff2") +
                       "\n[info] site.css -> " + Native("out/site.min.css") + "\n");
  EXPECT_EQ(ReadFile("out/fonts/a.woff2"), "font");
}

TEST_F(TrimoraRun, AFileIsNeverCopiedOntoItself) {
  // Regression: ../webfonts/f.woff2 from css/ to min/ names webfonts/f.woff2 twice, and the copy
  // emptied the font.
  WriteFile("trimora.ini", "src=css/\ndest=min/\nfiles=all.css\n");
  WriteFile("css/all.css", "@font-face{src:url(../webfonts/f.woff2)}\n");
  WriteFile("webfonts/f.woff2", "font bytes");
  EXPECT_EQ(Run(), "[info] " + Native("css/all.css") + " -> " + Native("min/all.min.css") + "\n");
  EXPECT_EQ(ReadFile("webfonts/f.woff2"), "font bytes");

  // A source name with parent steps: css/../f.woff2 would go to out/../f.woff2, the same file.
  WriteFile("trimora.ini", "src=css/\ndest=out/\nfiles=../site.css\n");
  WriteFile("site.css", "@font-face{src:url(f.woff2)}\n");
  WriteFile("f.woff2", "font");
  EXPECT_EQ(Run(), "[info] " + Native("css/../site.css") + " -> " + Native("out/site.min.css") + "\n");
  EXPECT_EQ(ReadFile("f.woff2"), "font");
}

TEST_F(TrimoraRun, CopiesStayInsideTheDestination) {
  WriteFile("trimora.ini", "src=deep/er/css/\ndest=out/\nfiles=site.css\n");
  WriteFile("deep/er/css/site.css", "@font-face{src:url(../../../f.woff2)}\n");
  WriteFile("f.woff2", "font");
  // Regression: the refusal said "Writing to '...' failed." though nothing was written. The
  // output refers to a file that is not beside it: the run fails.
  const std::string target = Native("out/../../../f.woff2");
  EXPECT_EQ(Run({}, 1), "[warn] Not copying '" + Native("deep/er/css/../../../f.woff2") + "' to '" + target +
                            "': the target lies outside the destination directory.\n[info] " +
                            Native("deep/er/css/site.css") + " -> " + Native("out/site.min.css") + "\n");
  EXPECT_EQ(ReadFile("f.woff2"), "font");

  // Climbing out of the output's own directory but not out of dest is the tree's own layout.
  WriteFile("trimora.ini", "dest=dist/\nfiles=css/all.css\n");
  WriteFile("css/all.css", "@font-face{src:url(../webfonts/fa.woff2)}\n");
  WriteFile("webfonts/fa.woff2", "fa");
  Run();
  EXPECT_EQ(ReadFile("dist/webfonts/fa.woff2"), "fa");
  EXPECT_TRUE(fs::exists("dist/css/all.min.css"));
}

TEST_F(TrimoraRun, OutputsStayUnderDestAndNeverReplaceTheirSource) {
  WriteFile("site.css", "a{b:c}\n");
  // Regression: each refusal said "Could not open file '...' for writing." though nothing was
  // opened; the warning says why the output is not written, and the run fails.
  const std::string outside = "': it lies outside the destination directory.\n";
  const std::string itself = "': it is the source file itself.\n";
  struct Case {
    const char* ini;
    std::string warning;
  } cases[] = {
      {"files=a/../../x.css=site.css\n", Native("a/../../x.min.css") + outside},
      {"out=../*.css\nfiles=site.css\n", Native("../site.css") + outside},
      {"out=*.css\nfiles=site.css\n", "site.css" + itself},
      {"dest=x/../\nout=*.css\nfiles=site.css\n", Native("x/../site.css") + itself},
  };
  fs::create_directory("x");
  for (const Case& c : cases) {
    WriteFile("trimora.ini", c.ini);
    EXPECT_EQ(Run({}, 1), "[warn] Not writing '" + c.warning) << c.ini;
    EXPECT_EQ(ReadFile("site.css"), "a{b:c}\n");
  }
  WriteFile("trimora.ini", "out=" + (fs::current_path() / "abs").string() + "*.css\nfiles=site.css\n");
  EXPECT_NE(Run({}, 1).find(outside), std::string::npos);
  EXPECT_FALSE(fs::exists("abssite.css"));
}

namespace {

// The names in the current directory: a failed write must leave no file of its own behind.
std::vector<std::string> Listing(const fs::path& dir = ".") {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

TEST_F(TrimoraRun, OutputsAreReplacedWhole) {
  // An output replaces the older one only once written whole; nothing else is left beside it.
  WriteFile("trimora.ini", "title=\nfiles=site.css\n");
  WriteFile("site.css", "a { b : c }\n");
  WriteFile("site.min.css", "old output, longer than the new one\n");
  EXPECT_EQ(Run(), "[info] site.css -> site.min.css\n");
  EXPECT_EQ(ReadFile("site.min.css"), "a{b:c }\n");
  EXPECT_EQ(Listing(), (std::vector<std::string>{"site.css", "site.min.css", "trimora.ini"}));

  // An output that cannot be opened (a directory stands there) fails the entry and the run, and
  // the next entry is still written.
  WriteFile("trimora.ini", "title=\nfiles=dir.css site.css\n");
  WriteFile("dir.css", "x{y:z}\n");
  fs::create_directory("dir.min.css");
  EXPECT_EQ(Run({}, 1), "[warn] Could not open file 'dir.min.css' for writing.\n[info] site.css -> site.min.css\n");
  EXPECT_TRUE(fs::is_empty("dir.min.css"));
  EXPECT_EQ(Listing(), (std::vector<std::string>{"dir.css", "dir.min.css", "site.css", "site.min.css", "trimora.ini"}));
}

TEST_F(TrimoraRun, ACopyThatIsNotWrittenFailsTheRun) {
  // Regression: a copy whose directory could not be made was skipped without a word, and a copy
  // that failed left the run's status at 0. The output itself is written.
  WriteFile("trimora.ini", "images=0\ntitle=\nsrc=css/\ndest=out/\nfiles=site.css\n");
  WriteFile("css/site.css", "a{background:url(img/a.png)}\n");
  WriteFile("css/img/a.png", "png");
  WriteFile("out/img", "a file where the directory belongs");
  const std::string info = "[info] " + Native("css/site.css") + " -> " + Native("out/site.min.css") + "\n";
  EXPECT_EQ(Run({}, 1), "[warn] Writing to '" + Native("out/img/a.png") + "' failed.\n" + info);
  EXPECT_EQ(ReadFile("out/site.min.css"), "a{background:url(img/a.png)}\n");
  EXPECT_EQ(ReadFile("out/img"), "a file where the directory belongs");

  // A directory standing where the copy goes.
  fs::remove("out/img");
  fs::create_directories("out/img/a.png");
  EXPECT_EQ(Run({}, 1), "[warn] Writing to '" + Native("out/img/a.png") + "' failed.\n" + info);
  EXPECT_TRUE(fs::is_empty("out/img/a.png"));
  EXPECT_EQ(Listing("out/img"), std::vector<std::string>{"a.png"});

  // A copy replaces the older file whole.
  fs::remove("out/img/a.png");
  WriteFile("out/img/a.png", "an older, longer image");
  EXPECT_EQ(Run(), "[debug] Copied " + Native("css/img/a.png") + " -> " + Native("out/img/a.png") + "\n" + info);
  EXPECT_EQ(ReadFile("out/img/a.png"), "png");
  EXPECT_EQ(Listing("out/img"), std::vector<std::string>{"a.png"});
}

#ifndef _WIN32
TEST_F(TrimoraRun, AFullDeviceIsReportedAndWrittenInPlace) {
  // Regression: with the output on a full device the tool wrote the info line and exited with 0.
  // A device is written in place: it is never replaced by a file. The device is one of the
  // test's own, with the numbers of the full device.
  fs::create_directory("dev");
  const std::string node = (Dir / "dev" / "full").string();
  if (mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0) GTEST_SKIP() << "no devices may be made here";
  const int probe = open(node.c_str(), O_WRONLY);
  if (probe < 0) GTEST_SKIP() << "devices cannot be opened on this file system";
  close(probe);
  WriteFile("trimora.ini", "dest=" + (Dir / "dev").string() + "/\nout=*\n[files]\nfull=site.css\n");
  WriteFile("site.css", "a{b:c}\n");
  EXPECT_EQ(Run({}, 1), "[warn] Writing to '" + node + "' failed.\n");
  struct stat after;
  ASSERT_EQ(stat(node.c_str(), &after), 0);
  EXPECT_TRUE(S_ISCHR(after.st_mode));
  EXPECT_EQ(after.st_rdev, makedev(1, 7));
}

TEST_F(TrimoraRun, AReplacedOutputKeepsItsModeAndLinks) {
  // The new file takes the place of the file an output names: a symbolic link stays a link to
  // it, and the permissions stay those of the older file.
  WriteFile("trimora.ini", "title=\nfiles=site.css\n");
  WriteFile("site.css", "a { b : c }\n");
  WriteFile("real.css", "old\n");
  ASSERT_EQ(chmod("real.css", 0640), 0);
  fs::create_symlink("real.css", "site.min.css");
  EXPECT_EQ(Run(), "[info] site.css -> site.min.css\n");
  EXPECT_TRUE(fs::is_symlink("site.min.css"));
  EXPECT_EQ(ReadFile("real.css"), "a{b:c }\n");
  struct stat st;
  ASSERT_EQ(stat("real.css", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(Listing(), (std::vector<std::string>{"real.css", "site.css", "site.min.css", "trimora.ini"}));
}

TEST_F(TrimoraRun, APipeIsWrittenInPlace) {
  WriteFile("trimora.ini", "title=\nout=*\n[files]\npipe=site.css\n");
  WriteFile("site.css", "a { b : c }\n");
  ASSERT_EQ(mkfifo("pipe", 0600), 0);
  std::string received;
  std::thread reader([&received] { received = ReadFile("pipe"); });
  EXPECT_EQ(Run(), "[info] site.css -> pipe\n");
  reader.join();
  EXPECT_EQ(received, "a{b:c }\n");
  struct stat st;
  ASSERT_EQ(stat("pipe", &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(TrimoraRun, AFullDiskLeavesTheOlderOutput) {
  // Regression: a full disk left a truncated sheet in place of the older good one. The program
  // runs with a file size limit (and the signal of that limit ignored), so that its writes fail
  // as on a full disk.
  std::string source;
  for (int k = 0; k < 5000; ++k) source += ".rule" + std::to_string(k) + " { color : red }\n";
  WriteFile("trimora.ini", "files=site.css\n");
  WriteFile("site.css", source);
  WriteFile("site.min.css", "the older good output\n");
  const std::string command = "ulimit -f 16 && trap '' XFSZ && exec " + std::string(TRIMORA_PROGRAM) +
                              " >stdout.txt 2>stderr.txt";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(ReadFile("stdout.txt"), "[warn] Writing to 'site.min.css' failed.\n");
  EXPECT_EQ(ReadFile("site.min.css"), "the older good output\n");
  EXPECT_EQ(Listing(), (std::vector<std::string>{"site.css", "site.min.css", "stderr.txt", "stdout.txt", "trimora.ini"}));
}
#endif
