#pragma once
// The registry of every live grid of the process: ids (slots), sessions, the locks
// around each operation, the idle lookup and the cache of locale collation tables.
// Every binding (the C exports, the Java natives, the PHP functions) reaches grids
// through the one global Grids and nothing else.
//
// Lock order: the registry lock, then a grid's Lock, then its SessionLock. No thread
// waits for the registry lock while it holds a grid lock (Back takes none; DeleteGrid
// and Clear empty slots under the write lock and wait for the grid only afterwards), and
// no operation asks for the registry's read hold while it already has it.
//
// Texts: the wide forms take and return wide text; the A forms take and return UTF-8.
// A null text argument of an A form is the empty text. Every returned text is a new
// block of the returned-text heap (TextAlloc) that the caller releases with TextFree
// (the exports' FreeString); null means no grid, no answer or no memory.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "engine/Grid.h"
#include "store/Hashtable.h"

// The registry's reader-writer lock. It prefers writers: once a writer waits, new
// readers queue behind it, so creating or deleting a grid is never starved. No hold of
// it is kept while a grid's lock is waited for, so a busy grid never holds the registry
// up. Not re-entrant: no thread asks for a hold it already has.
class TRegistryLock {
public:
  TRegistryLock();
  // Never waits: a lock still held or waited for at unload is left as it is.
  ~TRegistryLock();
  TRegistryLock(const TRegistryLock&) = delete;
  TRegistryLock& operator=(const TRegistryLock&) = delete;
  void EnterRead();
  void LeaveRead();
  void EnterWrite();
  // The write hold when it is free at once; false otherwise (nothing waited for).
  bool TryEnterWrite();
  void LeaveWrite();

private:
  struct TState {
    std::mutex Mutex;
    std::condition_variable ReadersGo;
    std::condition_variable WriterGo;
    int Readers = 0;         // read holds granted
    int ReadersWaiting = 0;  // readers queued
    int WritersWaiting = 0;  // writers queued for the write hold
    bool Writing = false;    // the write hold is granted
  };
  // Apart from the lock, so that one still in use at unload is never torn down.
  TState* State;
};

// The cache of collation tables: locale key -> table (OvMalloc'd, freed with the cache).
// Entries are added and never removed.
class TLocaleCache : public THashtable {
public:
  TLocaleCache() : THashtable(127, false) {}
  ~TLocaleCache() override;
};

// A growable list of grid ids, filled under the registry's read lock.
struct TIdList {
  int* Items = nullptr;  // OvMalloc'd; null while empty
  int Count = 0;
  int Capacity = 0;
  TIdList() = default;
  ~TIdList();
  TIdList(const TIdList&) = delete;
  TIdList& operator=(const TIdList&) = delete;
  // Appends id; false, the list unchanged, when memory cannot be had.
  bool Add(int id);
};

class TGrids {
public:
  // Longest locale name taken; longer ones are no locale (-2).
  static constexpr int MaxLocaleName = 255;

  TGrids();
  // Deletes every grid still registered and every cached collation table. Runs at
  // unload when no call is inside the library (api/Dll.cpp keeps the whole registry
  // otherwise); it never waits: a grid that a call still uses, or the whole registry
  // when a call holds its lock, is left in memory rather than waited for.
  ~TGrids();
  TGrids(const TGrids&) = delete;
  TGrids& operator=(const TGrids&) = delete;

  // ---- primitives ----
  // Stores a loaded grid in the lowest free slot with its Lock held for the caller, and
  // returns its id; -1, the grid not stored and not locked, when the slots cannot grow.
  int Add(TGrid* grid);
  // The grid of id with its Lock held, or null for a negative id, one past the slots or
  // a free slot. Pair each grid with one Back on the same thread.
  TGrid* Get(int id);
  // Releases the Lock of the grid that Get (or Add) gave; takes no registry lock.
  void Back(TGrid* grid, int id = -1);

  // ---- grids ----
  // Loads the six sources (each XML text, a file name, empty or null) in the order
  // Text, Defaults, Layout, Bonus, Bonus2, Data, normalises the grid and registers it.
  // The new id; the load's code (-1, -2, -3); -1 when no source gave a root element or
  // memory ran out. A grid whose sources give it no session gets "id_time_r1_r2".
  int CreateGrid(const wchar_t* Data, const wchar_t* Layout, const wchar_t* Defaults,
                 const wchar_t* Text, const wchar_t* Bonus, const wchar_t* Bonus2);
  int CreateGrid(const char* Data, const char* Layout, const char* Defaults, const char* Text,
                 const char* Bonus, const char* Bonus2);
  // Merges a configuration into the grid: 0, -3 malformed XML, -1 no such grid. A grid
  // still without session then takes its id as session.
  int UpdateGrid(int id, const wchar_t* Bonus);
  int UpdateGrid(int id, const char* Bonus);
  // The id of the grid whose session equals the request's IO Session (the lowest id
  // when several do); -2 no IO, no or empty Session, no such grid; -3 null, malformed
  // or rootless request. Answers while the grid is busy.
  int FindGrid(const wchar_t* request);
  int FindGrid(const char* request);
  // Grids idle for at least Seconds (0 or less: any age) whose Cfg equals every
  // attribute but id of the request's Cfg element. Ids ascending into Indexes (when not
  // null), at most Max of them when Max is above 0; the caller gives room for Max ids,
  // or for as many as the registry has slots when Max is 0 or less. The count found; 0
  // for a null or empty Cfg or one without Cfg element; -3 malformed or rootless Cfg.
  int FindGrids(int* Indexes, int Max, const wchar_t* Cfg, int Seconds);
  int FindGrids(int* Indexes, int Max, const char* Cfg, int Seconds);
  // The same into a list that grows as needed. Max is the host's argument (the log
  // records it); the count is limited by Max when above 0 and by Limit when not
  // negative. Shown is the host's own array, for the log only.
  int FindGrids(TIdList& ids, int Max, const wchar_t* Cfg, int Seconds, int Limit = -1,
                const void* Shown = nullptr);
  int FindGrids(TIdList& ids, int Max, const char* Cfg, int Seconds, int Limit = -1, const void* Shown = nullptr);
  // 0 deleted (after any call working on it has finished); -1 no such grid.
  int DeleteGrid(int id);
  // Deletes every grid; the next grid gets id 0.
  void Clear();
  // The number of live grids; their ids ascending into Indexes (when not null), at most
  // Max of them when Max is above 0.
  int GetIndexes(int* Indexes, int Max);
  // Every live id into a list that grows as needed; Max is the host's argument, for the
  // log only.
  int GetIndexes(TIdList& ids, int Max = 0);

  // ---- answers; len (when not null) gets the wide answer's length ----
  wchar_t* GetBody(int id, const wchar_t* Cfg, int* len);
  char* GetBody(int id, const char* Cfg, int* len);
  wchar_t* GetPage(int id, const wchar_t* Cfg, int* len);
  char* GetPage(int id, const char* Cfg, int* len);
  wchar_t* GetExport(int id, const wchar_t* Cfg, int* len);
  char* GetExport(int id, const char* Cfg, int* len);
  wchar_t* GetGridData(int id, int* len);
  char* GetGridDataA(int id, int* len);
  // The highest id of the grid's id scheme; the grid is not touched.
  wchar_t* GetLastId(int id);
  char* GetLastIdA(int id);
  // The recorded changes; Type bit 0 discards the record afterwards.
  wchar_t* GetChanges(int id, int Type);
  char* GetChangesA(int id, int Type);
  wchar_t* GetCells(int id, const wchar_t* Row, const wchar_t* Col, int flags, const wchar_t* separator,
                    int* len);
  char* GetCells(int id, const char* Row, const char* Col, int flags, const char* separator, int* len);

  // ---- uploads and files: the engine's code, -1 no such grid ----
  int Save(int id, const wchar_t* Input, int Type);
  int Save(int id, const char* Input, int Type);
  int SaveToFile(int id, const wchar_t* DataFile, int Type);
  int SaveToFile(int id, const char* DataFile, int Type);

  // ---- sessions ----
  // A copy of the request's IO Session: null for a malformed or rootless request or one
  // without IO; the wide form gives null and the A form the empty text when IO has no
  // Session attribute.
  wchar_t* GetSession(const wchar_t* request);
  char* GetSession(const char* request);
  // A copy of the grid's session text, or null when there is no such grid. Answers
  // while the grid is busy; the grid is not touched.
  wchar_t* GetGridSession(int id);
  char* GetGridSessionA(int id);

  // ---- locales ----
  // Points the grid at the collation table of name, built once per name and process
  // and cached; a null or empty name gives the grid none. 0; -1 no such grid (a table
  // built on the way stays cached); -2 the system cannot make that locale, or the name
  // is longer than MaxLocaleName. The process locale is never changed.
  int SetLocale(int id, const char* name);
  // The number of collation tables built so far (each name once).
  int LocaleCount();

private:
  // Takes the grid, and on leaving touches it (when asked) and gives it back, also when
  // the engine throws.
  class THold;
  // Makes the random part of a session text; false when the system has no randomness.
  static bool SessionRandom(std::uint32_t& a, std::uint32_t& b);
  // Ends a call's use of a grid that it counted under the registry lock (Get, Add,
  // FindGrids); the grid may be freed at once afterwards.
  void Release(TGrid* grid);
  // After the grid has left its slot (and its count carries the flag that says so):
  // waits, holding no registry lock, until no call uses it any more, then frees it.
  void Retire(TGrid* grid);
  // The same for a grid whose retirer stops waiting (its thread cancelled): freed now
  // when no call uses it, else by the last call's Release.
  void Orphan(TGrid* grid);
  // The grids found by FindGrids: the ids of those whose Cfg matches into ids.
  int FindInto(TIdList& ids, int limit, const wchar_t* Cfg, int Seconds);

  TGrid** Slots = nullptr;  // Count slots, null for a free one; owned
  int Count = 0;
  TRegistryLock Lock;       // guards Slots, Count and Locales
  TLocaleCache Locales;
  std::mutex Building;      // one collation table is built at a time
  // Retire waits here for the last call on a grid that has left its slot.
  std::mutex Gone;
  std::condition_variable Released;
};

// The process-wide registry, built when the library is loaded and torn down at unload
// only when no call is inside the library (api/Dll.cpp).
extern TGrids& Grids;
