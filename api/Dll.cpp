// The exported functions and the library's global objects. Each export is one call of
// the registry (or of an internal form in this file); the exports add only the boundary:
// fixed arguments, unread ones, and no exception crossing it.
#include "api/Dll.h"

#include <atomic>
#include <cstring>
#include <new>

#include "api/Grids.h"
#include "api/Platform.h"
#include "store/Log.h"
#include "store/System.h"
#include "store/Threads.h"
#include "store/UTF.h"

namespace {
// Calls inside the library, and whether unloading has begun. Plain atomics in static
// storage: they stay usable by a call that ends after the unload. The calls of the
// host's lock are counted apart: one may wait in it for as long as the host keeps the
// lock (for ever, when the holder has ended), and that keeps the lock, not the registry.
std::atomic<int> CallsInFlight{0};
std::atomic<int> LockCallsInFlight{0};
std::atomic<bool> Unloading{false};

// Counts a call from its start to its end; false when it began once unloading had
// begun. Sequentially consistent with the unload: either the unload sees the call
// counted, or the call sees Unloading and touches nothing.
bool CallStarts(std::atomic<int>& calls) {
  calls.fetch_add(1);
  return !Unloading.load();
}

// The registry and the host's lock live in storage that is never destroyed as an
// object: at unload each is torn down only when no call is inside it. A call still
// running (a grid being loaded, an argument being converted, a sort reading the
// collation tables, a thread waiting for the host's lock) keeps what it uses (the
// registry's lock, its grids, its tables; the host lock's holders) until the process
// ends.
alignas(TGrids) unsigned char GridsRoom[sizeof(TGrids)];
alignas(TRWCrit) unsigned char RWCritRoom[sizeof(TRWCrit)];

// Destroyed first at unload: the host's lock goes, then the registry with every grid
// still registered.
struct TUnload {
  ~TUnload() {
    Unloading.store(true);
    if (LockCallsInFlight.load() == 0) RWCrit.~TRWCrit();
    if (CallsInFlight.load() == 0) Grids.~TGrids();
  }
};

// One call of the host's lock (an export, a Java or PHP form).
class THostLockCall {
public:
  THostLockCall() : Open(CallStarts(LockCallsInFlight)) {}
  ~THostLockCall() { LockCallsInFlight.fetch_sub(1); }
  THostLockCall(const THostLockCall&) = delete;
  THostLockCall& operator=(const THostLockCall&) = delete;
  const bool Open;
};
}  // namespace

TLibraryCall::TLibraryCall() : Open(CallStarts(CallsInFlight)) {}

TLibraryCall::~TLibraryCall() { CallsInFlight.fetch_sub(1); }

// Built at load in this order and torn down at unload in the reverse one (see above).
TGrids& Grids = *new (GridsRoom) TGrids;
TRWCrit& RWCrit = *new (RWCritRoom) TRWCrit;
namespace {
TUnload Unload;
}  // namespace

namespace {
// The library pinned by LockLibraryA, and the lock that keeps two hosts' threads from
// pinning at once.
void* HLibLock = nullptr;
TCrit LibLock;
}  // namespace

// ---- internal forms -----------------------------------------------------------------

char* OvFindGridsStrA(int Max, const char* Cfg, int Seconds) {
  TIdList ids;
  int found = Grids.FindGrids(ids, Max, Cfg, Seconds);
  if (found <= 0 || ids.Count <= 0) return nullptr;
  // Ten digits and a separator hold any id.
  char* text = static_cast<char*>(TextAlloc(static_cast<std::size_t>(ids.Count) * 11 + 1));
  if (!text) return nullptr;
  char* p = text;
  for (int i = 0; i < ids.Count; i++) {
    if (i) *p++ = ',';
    char digits[11];
    int n = 0;
    unsigned value = static_cast<unsigned>(ids.Items[i]);
    do {
      digits[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value);
    while (n) *p++ = digits[--n];
  }
  *p = 0;
  return text;
}

int OvLockLibraryA(const char* Path) {
  OV_CALL_VOID(-1, "LockLibrary");
  LibLock.Enter();
  int result;
  if (HLibLock) {
    result = -1;
  } else if (!Path) {
    result = 0;
  } else {
    HLibLock = PinLibrary(Path);
    result = HLibLock ? 1 : 0;
  }
  LibLock.Leave();
  return result;
}

int OvLockLibrary(const wchar_t* Path) {
  // The wide form runs the 8-bit one, whose banner follows its own in the text log.
  OV_BANNER_KEEP("LockLibraryA");
  if (!Path) return OvLockLibraryA(nullptr);
  // The whole path as the system's file names take it (UTF-8), never cut or narrowed
  // into another name.
  char* path = ToUTF8(Path);
  if (!path) return 0;
  int result = OvLockLibraryA(path);
  TextFree(path);
  return result;
}

int OvUnlockLibrary() {
  OV_CALL_VOID(-1, "UnlockLibrary");
  LibLock.Enter();
  int result;
  if (!HLibLock) {
    result = -1;
  } else if (UnpinLibrary(HLibLock)) {
    HLibLock = nullptr;
    result = 1;
  } else {
    result = 0;
  }
  LibLock.Leave();
  return result;
}

// The host's lock: no library code takes it. A call that starts once unloading has
// begun returns at once and takes nothing; the unwinding of a thread cancelled while it
// waits gives its count back on the way.
bool OvEnterRead() {
  THostLockCall call;
  return call.Open && RWCrit.EnterRead();
}
void OvLeaveRead() {
  THostLockCall call;
  if (call.Open) RWCrit.LeaveRead();
}
bool OvEnterWrite() {
  THostLockCall call;
  return call.Open && RWCrit.EnterWrite();
}
void OvLeaveWrite() {
  THostLockCall call;
  if (call.Open) RWCrit.LeaveWrite();
}
void OvLeaveOwnWrite() {
  THostLockCall call;
  if (call.Open) RWCrit.LeaveOwnWrite();
}

int OvSetGridLocale(int id, const wchar_t* Locale) {
  if (!Locale) return Grids.SetLocale(id, nullptr);
  char name[512];
  std::size_t n = 0;
  for (; Locale[n]; n++) {
    // A unit beyond one byte cannot be narrowed without naming another locale.
    if (n == sizeof name - 1 || static_cast<std::uint32_t>(Locale[n]) > 0xFF) return -2;
    name[n] = static_cast<char>(Locale[n]);
  }
  name[n] = 0;
  return Grids.SetLocale(id, name);
}

#if defined(ORVANO_LOG)
int OvSetDebugA(int Level, const char* Prefix) { return LogSetDebugA(Level, Prefix); }
int OvSetDebug(int Level, const wchar_t* Prefix) { return LogSetDebug(Level, Prefix); }
wchar_t* OvLastError() { return LogLastError(); }
char* OvLastErrorA() { return LogLastErrorA(); }
#else
// No diagnostics log in this build.
int OvSetDebugA(int, const char*) { return -1; }
int OvSetDebug(int, const wchar_t*) { return -1; }
wchar_t* OvLastError() { return nullptr; }
char* OvLastErrorA() { return nullptr; }
#endif

// ---- exports --------------------------------------------------------------------------
// Each export that logs starts with its banner in the diagnostics log ("+++ name +++", or
// "+++ name id +++" for the operations on one grid), which clears the thread's last
// error; the _KEEP forms leave it. Nothing in the builds without log.

OV_EXPORT int CreateGrid(const wchar_t* Data, const wchar_t* Layout, const wchar_t* Defaults, const wchar_t* Text,
                         const wchar_t* Bonus, const wchar_t* Bonus2) {
  OV_BANNER("CreateGrid");
  return Guard(-1, [&] { return Grids.CreateGrid(Data, Layout, Defaults, Text, Bonus, Bonus2); });
}
OV_EXPORT int CreateGridA(const char* Data, const char* Layout, const char* Defaults, const char* Text,
                          const char* Bonus, const char* Bonus2) {
  OV_BANNER("CreateGridA");
  return Guard(-1, [&] { return Grids.CreateGrid(Data, Layout, Defaults, Text, Bonus, Bonus2); });
}

OV_EXPORT int UpdateGrid(int id, const wchar_t* Bonus) {
  OV_BANNER_ID("UpdateGrid", id);
  return Guard(-1, [&] { return Grids.UpdateGrid(id, Bonus); });
}
OV_EXPORT int UpdateGridA(int id, const char* Bonus) {
  OV_BANNER_ID("UpdateGridA", id);
  return Guard(-1, [&] { return Grids.UpdateGrid(id, Bonus); });
}

OV_EXPORT int FindGrid(const wchar_t* Request) {
  OV_BANNER("FindGrid");
  return Guard(-3, [&] { return Grids.FindGrid(Request); });
}
OV_EXPORT int FindGridA(const char* Request) {
  OV_BANNER("FindGridA");
  return Guard(-3, [&] { return Grids.FindGrid(Request); });
}

OV_EXPORT int FindGrids(int* Indexes, int Max, const wchar_t* Cfg, int Seconds, int) {
  OV_BANNER("FindGrids");
  return Guard(-3, [&] { return Grids.FindGrids(Indexes, Max, Cfg, Seconds); });
}
OV_EXPORT int FindGridsA(int* Indexes, int Max, const char* Cfg, int Seconds, int) {
  OV_BANNER("FindGridsA");
  return Guard(-3, [&] { return Grids.FindGrids(Indexes, Max, Cfg, Seconds); });
}
OV_EXPORT char* FindGridsStrA(int Max, const char* Cfg, int Seconds, int) {
  OV_BANNER("FindGridsStrA");
  return Guard<char*>(nullptr, [&] { return OvFindGridsStrA(Max, Cfg, Seconds); });
}

OV_EXPORT int DeleteGrid(int id) {
  OV_BANNER_ID("DeleteGrid", id);
  return Guard(-1, [&] { return Grids.DeleteGrid(id); });
}
OV_EXPORT void Clear(void) {
  OV_BANNER("Clear");
  GuardVoid([&] { Grids.Clear(); });
}
OV_EXPORT int GetIndexes(int* Indexes, int Max) {
  OV_BANNER("GetIndexes");
  return Guard(0, [&] { return Grids.GetIndexes(Indexes, Max); });
}

OV_EXPORT void FreeString(void* Text) {
  OV_BANNER("FreeString");
  TextFree(Text);
}
OV_EXPORT void FreeStringA(void* Text) {
  OV_BANNER("FreeStringA");
  TextFree(Text);
}

OV_EXPORT wchar_t* GetBody(int id, const wchar_t* Cfg) {
  OV_BANNER_ID("GetBody", id);
  return Guard<wchar_t*>(nullptr, [&] { return Grids.GetBody(id, Cfg, nullptr); });
}
OV_EXPORT char* GetBodyA(int id, const char* Cfg) {
  OV_BANNER_ID("GetBodyA", id);
  return Guard<char*>(nullptr, [&] { return Grids.GetBody(id, Cfg, nullptr); });
}
OV_EXPORT wchar_t* GetPage(int id, const wchar_t* Cfg) {
  OV_BANNER_ID("GetPage", id);
  return Guard<wchar_t*>(nullptr, [&] { return Grids.GetPage(id, Cfg, nullptr); });
}
OV_EXPORT char* GetPageA(int id, const char* Cfg) {
  OV_BANNER_ID("GetPageA", id);
  return Guard<char*>(nullptr, [&] { return Grids.GetPage(id, Cfg, nullptr); });
}
OV_EXPORT wchar_t* GetData(int id) {
  OV_BANNER_ID("GetData", id);
  return Guard<wchar_t*>(nullptr, [&] { return Grids.GetGridData(id, nullptr); });
}
OV_EXPORT char* GetDataA(int id) {
  OV_BANNER_ID("GetDataA", id);
  return Guard<char*>(nullptr, [&] { return Grids.GetGridDataA(id, nullptr); });
}
OV_EXPORT wchar_t* GetChanges(int id, int Type) {
  OV_BANNER_ID("GetChanges", id);
  return Guard<wchar_t*>(nullptr, [&] { return Grids.GetChanges(id, Type); });
}
OV_EXPORT char* GetChangesA(int id, int Type) {
  OV_BANNER_ID("GetChangesA", id);
  return Guard<char*>(nullptr, [&] { return Grids.GetChangesA(id, Type); });
}
OV_EXPORT wchar_t* GetLastId(int id) {
  OV_BANNER_ID("GetLastId", id);
  return Guard<wchar_t*>(nullptr, [&] { return Grids.GetLastId(id); });
}
OV_EXPORT char* GetLastIdA(int id) {
  OV_BANNER_ID("GetLastIdA", id);
  return Guard<char*>(nullptr, [&] { return Grids.GetLastIdA(id); });
}
OV_EXPORT wchar_t* GetExport(int id, const wchar_t* Cfg) {
  OV_BANNER_ID("GetExport", id);
  return Guard<wchar_t*>(nullptr, [&] { return Grids.GetExport(id, Cfg, nullptr); });
}
OV_EXPORT char* GetExportA(int id, const char* Cfg) {
  OV_BANNER_ID("GetExportA", id);
  return Guard<char*>(nullptr, [&] { return Grids.GetExport(id, Cfg, nullptr); });
}
OV_EXPORT wchar_t* GetCells(int id, const wchar_t* Row, const wchar_t* Col, int flags, const wchar_t* separator) {
  OV_BANNER_ID("GetCells", id);
  return Guard<wchar_t*>(nullptr, [&] { return Grids.GetCells(id, Row, Col, flags, separator, nullptr); });
}
OV_EXPORT char* GetCellsA(int id, const char* Row, int flags, const char* Col, const char* separator) {
  OV_BANNER_ID("GetCellsA", id);
  return Guard<char*>(nullptr, [&] { return Grids.GetCells(id, Row, Col, flags, separator, nullptr); });
}

OV_EXPORT int Save(int id, const wchar_t* Input) {
  OV_BANNER_ID("Save", id);
  return Guard(-1, [&] { return Grids.Save(id, Input, 0); });
}
OV_EXPORT int SaveA(int id, const char* Input) {
  OV_BANNER_ID("SaveA", id);
  return Guard(-1, [&] { return Grids.Save(id, Input, 0); });
}
OV_EXPORT int SaveEx(int id, const wchar_t* Input, int Type) {
  OV_BANNER_ID("SaveEx", id);
  return Guard(-1, [&] { return Grids.Save(id, Input, Type); });
}
OV_EXPORT int SaveExA(int id, const char* Input, int Type) {
  OV_BANNER_ID("SaveExA", id);
  return Guard(-1, [&] { return Grids.Save(id, Input, Type); });
}
OV_EXPORT int SaveToFile(int id, const wchar_t* DataFile, int Type) {
  OV_BANNER_ID("SaveToFile", id);
  return Guard(-1, [&] { return Grids.SaveToFile(id, DataFile, Type); });
}
OV_EXPORT int SaveToFileA(int id, const char* DataFile, int Type) {
  OV_BANNER_ID("SaveToFileA", id);
  return Guard(-1, [&] { return Grids.SaveToFile(id, DataFile, Type); });
}

OV_EXPORT wchar_t* GetSession(const wchar_t* Request) {
  OV_BANNER("GetSession");
  return Guard<wchar_t*>(nullptr, [&] { return Grids.GetSession(Request); });
}
OV_EXPORT char* GetSessionA(const char* Request) {
  OV_BANNER("GetSessionA");
  return Guard<char*>(nullptr, [&] { return Grids.GetSession(Request); });
}
OV_EXPORT wchar_t* GetGridSession(int id) {
  OV_BANNER_ID("GetGridSession", id);
  return Guard<wchar_t*>(nullptr, [&] { return Grids.GetGridSession(id); });
}
OV_EXPORT char* GetGridSessionA(int id) {
  OV_BANNER_ID("GetGridSessionA", id);
  return Guard<char*>(nullptr, [&] { return Grids.GetGridSessionA(id); });
}

OV_EXPORT int SetGridLocale(int id, const wchar_t* Locale) {
  return Guard(-2, [&] { return OvSetGridLocale(id, Locale); });
}
OV_EXPORT int SetGridLocaleA(int id, const char* Locale) {
  return Guard(-2, [&] { return Grids.SetLocale(id, Locale); });
}

OV_EXPORT void EnterRead(void) { OvEnterRead(); }
OV_EXPORT void LeaveRead(void) { OvLeaveRead(); }
OV_EXPORT void EnterWrite(void) { OvEnterWrite(); }
OV_EXPORT void LeaveWrite(void) { OvLeaveWrite(); }

OV_EXPORT int LockLibrary(const wchar_t* Path) {
  OV_BANNER_KEEPF("LockLibrary %ls", Path ? Path : L"");
  return Guard(0, [&] { return OvLockLibrary(Path); });
}
OV_EXPORT int LockLibraryA(const char* Path) {
  OV_BANNER_KEEP("LockLibraryA");
  return Guard(0, [&] { return OvLockLibraryA(Path); });
}
OV_EXPORT int UnlockLibrary(void) {
  OV_BANNER_KEEP("UnlockLibrary");
  return Guard(0, [&] { return OvUnlockLibrary(); });
}

OV_EXPORT int SetDebug(int Level, const wchar_t* Prefix) { return OvSetDebug(Level, Prefix); }
OV_EXPORT int SetDebugA(int Level, const char* Prefix) { return OvSetDebugA(Level, Prefix); }
OV_EXPORT wchar_t* LastError(void) {
  OV_BANNER_KEEP("LastError");
  return OvLastError();
}
OV_EXPORT char* LastErrorA(void) {
  OV_BANNER_KEEP("LastErrorA");
  return OvLastErrorA();
}
