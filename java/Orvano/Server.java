package Orvano;

/**
 * The Orvano grid library for Java hosts: each method is a native method of the shared
 * library (liborvano.so, orvano.dll), which the host loads before the first call, for
 * example with System.load("/path/to/liborvano.so") or System.loadLibrary("orvano").
 *
 * The methods are the library's exported functions under the same names and with the
 * same integer results: 0 or more is a result; -1 no such grid (or a source or file
 * that cannot be opened); -2 no matching session, an empty source file, a file not
 * completely written or a locale the system cannot make; -3 malformed XML or nothing to
 * write. A null String result means no such grid or no answer. Any thread may call any
 * method; calls on different grids run in parallel.
 *
 * The file names given to CreateGrid (Data, Layout, Defaults, Text), SaveToFile,
 * SetDebug and SetGridLocale are tidied: slashes and backslashes become the system's
 * separator and each "/../" step takes the segment before it away. A text whose first
 * character above a blank is "<" or "&" is XML and is never touched.
 */
public final class Server {
  private Server() {}

  /** Creates a grid from six sources (XML text, file name, empty or null); the new id. */
  public static native int CreateGrid(String Data, String Layout, String Defaults, String Text, String Bonus,
                                      String Bonus2);
  /** Merges a configuration into the grid: 0, -1 no such grid, -3 malformed XML. */
  public static native int UpdateGrid(int id, String Bonus);
  /** The id of the grid whose session is the request's IO Session; -2 none, -3 bad XML. */
  public static native int FindGrid(String Request);
  /**
   * Counts the grids idle for at least Seconds (0: any) whose Cfg equals the request's
   * Cfg, and writes their ids into Indexes (when not null), never more than its length
   * nor, when Max is above 0, than Max; with an array the count written is returned.
   */
  public static native int FindGrids(int[] Indexes, int Max, String Cfg, int Seconds);
  /** 0 deleted; -1 no such grid. */
  public static native int DeleteGrid(int id);
  /** Deletes every grid. */
  public static native void Clear();
  public static native String GetBody(int id, String Cfg);
  public static native String GetPage(int id, String Cfg);
  /** Merges uploaded changes; the engine's result, -1 no such grid. */
  public static native int Save(int id, String Input);
  public static native int SaveEx(int id, String Input, int Type);
  /** 0 written; -1 no grid or the file not opened, -2 not completely written, -3 nothing. */
  public static native int SaveToFile(int id, String DataFile, int Type);
  public static native String GetData(int id);
  /**
   * The number of live grids; their ids into Indexes (when not null), never more than
   * its length nor, when Max is above 0, than Max.
   */
  public static native int GetIndexes(int[] Indexes, int Max);
  /** The calling thread's last error (null in the builds without diagnostics log). */
  public static native String LastError();
  public static native String GetLastId(int id);
  /** The recorded changes; Type bit 0 discards them afterwards. */
  public static native String GetChanges(int id, int Type);
  /** Sets the diagnostics log (-1 in the builds without it). */
  public static native int SetDebug(int level, String FilePrefix);
  /** The host's own reader-writer lock; the library never takes it. */
  public static native void EnterRead();
  public static native void LeaveRead();
  public static native void EnterWrite();
  public static native void LeaveWrite();
  /** 0; -1 no such grid, -2 the locale cannot be made. Null or empty: no locale. */
  public static native int SetGridLocale(int id, String Locale);
  /** The grid as a spreadsheet (HTML) table for the client's layout request. */
  public static native String GetExport(int id, String Cfg);
  /** The IO Session of a request, or null. */
  public static native String GetSession(String Request);
  public static native String GetGridSession(int id);
  /** Cell values, each behind the separator ("|" when null or empty). */
  public static native String GetCells(int id, String Row, String Col, int flags, String separator);
}
