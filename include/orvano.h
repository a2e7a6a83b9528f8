/* Orvano: the server half of a browser data grid, as a shared library (liborvano.so,
 * orvano.dll). Plain C functions under undecorated names, callable from C and C++ and
 * from any thread of the host; calls on different grids run in parallel.
 *
 * Texts. Functions without suffix take and return wide text (wchar_t: 32-bit units on
 * Linux, 16-bit units on Windows); those ending in A take and return UTF-8. A null text
 * argument of an A function is the empty text. Input texts stay the caller's.
 * Every text returned is allocated for the caller, who releases it with FreeString
 * (or FreeStringA: both release either kind); null means no such grid, no answer or no
 * memory, and needs no release.
 *
 * Grids. A grid is known by its id (0 or more, reused after DeleteGrid) and, for browser
 * requests, by its session text (the Session attribute of the request's IO element).
 *
 * Status codes: 0 or more is a result; -1 no such grid (or a source or file that cannot
 * be opened, or no root element after loading); -2 no matching session, an empty source
 * file, a file not completely written, or a locale the system cannot make; -3 malformed
 * XML or nothing to write.
 */
#ifndef ORVANO_H
#define ORVANO_H

#include <stddef.h> /* wchar_t */

#if defined(_WIN32)
#if defined(ORVANO_BUILDING)
#define ORVANO_API __declspec(dllexport)
#else
#define ORVANO_API __declspec(dllimport)
#endif
#else
#define ORVANO_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- grids ---- */

/* Creates a grid from six sources, each XML text (first non-blank character "<" or
 * "&"), a file name, empty or null; read in the order Text, Defaults, Layout, Bonus,
 * Bonus2, Data. Returns the new id; -1 no root element or a file not opened, -2 an
 * empty file, -3 malformed XML. */
ORVANO_API int CreateGrid(const wchar_t* Data, const wchar_t* Layout, const wchar_t* Defaults,
                          const wchar_t* Text, const wchar_t* Bonus, const wchar_t* Bonus2);
ORVANO_API int CreateGridA(const char* Data, const char* Layout, const char* Defaults, const char* Text,
                           const char* Bonus, const char* Bonus2);

/* Merges a configuration into the grid. 0; -1 no such grid; -3 malformed XML. */
ORVANO_API int UpdateGrid(int id, const wchar_t* Bonus);
ORVANO_API int UpdateGridA(int id, const char* Bonus);

/* The id of the grid whose session is the request's IO Session. -2 no IO, no Session
 * or no such grid; -3 null, malformed or rootless request. */
ORVANO_API int FindGrid(const wchar_t* Request);
ORVANO_API int FindGridA(const char* Request);

/* Counts the grids idle for at least Seconds (0: any) whose Cfg equals every attribute
 * but id of the Cfg element of Cfg, and writes their ids ascending into Indexes (when
 * not null): at most Max ids when Max > 0, else room for as many as there are grids.
 * 0 when Cfg is null, empty or has no Cfg element; -3 malformed Cfg. Reserved is not
 * read. */
ORVANO_API int FindGrids(int* Indexes, int Max, const wchar_t* Cfg, int Seconds, int Reserved);
ORVANO_API int FindGridsA(int* Indexes, int Max, const char* Cfg, int Seconds, int Reserved);

/* The ids FindGridsA finds, as decimal numbers joined by "," ("0,2,10"); Max > 0
 * limits their count. Null when none is found or Cfg is malformed. Release it with
 * FreeStringA. Reserved is not read. */
ORVANO_API char* FindGridsStrA(int Max, const char* Cfg, int Seconds, int Reserved);

/* Deletes a grid once any call working on it has finished. 0; -1 no such grid. */
ORVANO_API int DeleteGrid(int id);

/* Deletes every grid; the next grid gets id 0. */
ORVANO_API void Clear(void);

/* The number of live grids; their ids ascending into Indexes (when not null), at most
 * Max of them when Max > 0, else room for as many as there are grids. */
ORVANO_API int GetIndexes(int* Indexes, int Max);

/* ---- texts ---- */

/* Releases a text returned by any function of this library; null does nothing. */
ORVANO_API void FreeString(void* Text);
ORVANO_API void FreeStringA(void* Text);

/* ---- answers (release each with FreeString or FreeStringA) ---- */

/* The body answer to a browser request; null no such grid or malformed request. */
ORVANO_API wchar_t* GetBody(int id, const wchar_t* Cfg);
ORVANO_API char* GetBodyA(int id, const char* Cfg);

/* The page answer to a page request; null no such grid, no such page or row. */
ORVANO_API wchar_t* GetPage(int id, const wchar_t* Cfg);
ORVANO_API char* GetPageA(int id, const char* Cfg);

/* The whole grid as XML; null no such grid. */
ORVANO_API wchar_t* GetData(int id);
ORVANO_API char* GetDataA(int id);

/* The recorded changes as XML (Type bit 0 discards them afterwards); null no such grid
 * or no changes. */
ORVANO_API wchar_t* GetChanges(int id, int Type);
ORVANO_API char* GetChangesA(int id, int Type);

/* The highest row id of the grid's id scheme; null no such grid. */
ORVANO_API wchar_t* GetLastId(int id);
ORVANO_API char* GetLastIdA(int id);

/* The spreadsheet export (HTML) for the client's layout request; null no such grid or
 * malformed request. */
ORVANO_API wchar_t* GetExport(int id, const wchar_t* Cfg);
ORVANO_API char* GetExportA(int id, const char* Cfg);

/* The values of column Col over the rows that flags select, each behind the separator
 * ("|" when null or empty); null no such grid. GetCellsA takes flags before Col. */
ORVANO_API wchar_t* GetCells(int id, const wchar_t* Row, const wchar_t* Col, int flags, const wchar_t* separator);
ORVANO_API char* GetCellsA(int id, const char* Row, int flags, const char* Col, const char* separator);

/* ---- uploads and files ---- */

/* Merges uploaded changes. The number of change rows refused (no id, a taken id the
 * grid's id scheme cannot replace, a row or place that cannot be deleted or moved
 * there, a new row's id longer than 255 characters, a new row whose Copy would take the
 * rows that the copies of one upload add past as many as the grid holds besides them,
 * or 100,000 when it holds fewer, a row whose Parent, Next, Prev or Copy names a new
 * row refused before it); -1 no such grid; -3 malformed XML. SaveEx records changes by
 * Type (1: the changes that were applied, 2: the ids given in place of taken ones). */
ORVANO_API int Save(int id, const wchar_t* Input);
ORVANO_API int SaveA(int id, const char* Input);
ORVANO_API int SaveEx(int id, const wchar_t* Input, int Type);
ORVANO_API int SaveExA(int id, const char* Input, int Type);

/* Writes the sections that Type selects to a file (Type 1: raw wide text, else UTF-8);
 * an existing file is replaced only by a complete one. 0; -1 no such grid or the file
 * not opened; -2 not completely written; -3 nothing to write. */
ORVANO_API int SaveToFile(int id, const wchar_t* DataFile, int Type);
ORVANO_API int SaveToFileA(int id, const char* DataFile, int Type);

/* ---- sessions ---- */

/* A copy of the request's IO Session attribute; null for a malformed request or one
 * without IO. Without Session attribute GetSession gives null, GetSessionA "". */
ORVANO_API wchar_t* GetSession(const wchar_t* Request);
ORVANO_API char* GetSessionA(const char* Request);

/* A copy of the grid's session text, even while the grid is busy; null no such grid. */
ORVANO_API wchar_t* GetGridSession(int id);
ORVANO_API char* GetGridSessionA(int id);

/* ---- locales ---- */

/* Sorts, filters and lists the grid's LocaleCompare columns by the rules of a locale
 * ("de_DE.UTF-8"); null or empty: by character code. Never changes the process locale.
 * 0; -1 no such grid; -2 the system cannot make that locale. */
ORVANO_API int SetGridLocale(int id, const wchar_t* Locale);
ORVANO_API int SetGridLocaleA(int id, const char* Locale);

/* ---- the host's own lock (never taken by the library) ----
 * A request may take a hold on one thread and give it back on another (a thread pool).
 * LeaveRead gives back a read hold of the calling thread; from a thread without one it
 * gives back one read hold that another thread took; with no read hold outstanding it
 * does nothing. LeaveWrite releases the write hold whichever thread took it, and does
 * nothing while no write hold is held. The thread that holds the write hold gets
 * nothing more from EnterRead or EnterWrite, at once (a thread holding a read hold that
 * asks for the write hold waits for ever). Threads are told apart by a number that the
 * library gives a thread at its first lock call and never to another thread of the
 * process, not by the system's thread id, which a new thread may get again once the
 * thread that took a hold has ended: such a thread waits as any other. The Linux library
 * keeps the number in a few bytes of static thread-local storage, not in a
 * thread-specific key: a thread keeps it to its very end, in its exit hooks too (the
 * destructors of the host's keys, made before or after the library's first lock call,
 * in any round), where the writer's EnterRead still returns at once and its LeaveWrite,
 * or a reader's LeaveRead, gives its hold back; and loading and unloading the library any
 * number of times takes none of the process's keys and never touches the host's. Each
 * load numbers the threads afresh: no hold outlives an unload. A hold still kept when
 * the library is unloaded or the process ends does not keep either from finishing. */

ORVANO_API void EnterRead(void);
ORVANO_API void LeaveRead(void);
ORVANO_API void EnterWrite(void);
ORVANO_API void LeaveWrite(void);

/* ---- library life ----
 * Hosts stop calling the library before they unload it: unloading (dlclose,
 * FreeLibrary) may unmap its code, and a call still running then crashes the process.
 * When the process ends while calls still run (the library's teardown runs among the
 * exit handlers while other threads go on), the library frees nothing that a running
 * call uses (the registry, its grids, the collation tables, the host's lock), and a
 * call begun once the teardown has started returns what it returns on failure (a
 * negative code, 0 or null; EnterRead and EnterWrite return at once, taking nothing).
 * A thread the host cancels inside a call ends alone: the locks it held are given
 * back. */

/* Keeps a shared library loaded until UnlockLibrary: 1 pinned; 0 null path or it
 * cannot be loaded; -1 a library is already pinned. */
ORVANO_API int LockLibrary(const wchar_t* Path);
ORVANO_API int LockLibraryA(const char* Path);
/* Releases the pinned library: 1 released; 0 the system refused; -1 nothing pinned. */
ORVANO_API int UnlockLibrary(void);

/* ---- diagnostics (Windows 64-bit build only; elsewhere -1 and null) ---- */

/* Sets the diagnostics log level and file prefix; -1 where there is no log. */
ORVANO_API int SetDebug(int Level, const wchar_t* Prefix);
ORVANO_API int SetDebugA(int Level, const char* Prefix);
/* The calling thread's last error text; null where there is no log. Release it with
 * FreeString. */
ORVANO_API wchar_t* LastError(void);
ORVANO_API char* LastErrorA(void);

#ifdef __cplusplus
}
#endif

#endif /* ORVANO_H */
