// The registry of grids: slots and ids, sessions, the locks around every operation, the
// idle lookup and the locale tables.
#include "api/Grids.h"

#include <climits>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <memory>
#include <new>

#include "api/Platform.h"
#include "engine/Collation.h"
#include "engine/Ids.h"
#include "store/Alloc.h"
#include "store/Log.h"
#include "store/System.h"
#include "store/UTF.h"

// ---- the registry lock ------------------------------------------------------------

TRegistryLock::TRegistryLock() : State(new TState) {}

TRegistryLock::~TRegistryLock() {
  std::unique_lock<std::mutex> hold(State->Mutex, std::try_to_lock);
  if (!hold.owns_lock()) return;
  bool idle = !State->Writing && !State->Readers && !State->ReadersWaiting && !State->WritersWaiting;
  hold.unlock();
  if (idle) delete State;
}

namespace {
// A waiter counted while it waits, also when its thread is cancelled in the wait (the
// mutex is held again by then). A writer that stops waiting without the hold lets the
// readers queued behind it go.
struct TWaiting {
  TWaiting(int& count, std::condition_variable* readersGo, const bool* writing)
      : Count(count), ReadersGo(readersGo), Writing(writing) {
    Count++;
  }
  ~TWaiting() {
    if (--Count == 0 && ReadersGo && !*Writing) ReadersGo->notify_all();
  }
  TWaiting(const TWaiting&) = delete;
  TWaiting& operator=(const TWaiting&) = delete;
  int& Count;
  std::condition_variable* ReadersGo;
  const bool* Writing;
};
}  // namespace

void TRegistryLock::EnterRead() {
  std::unique_lock<std::mutex> hold(State->Mutex);
  if (State->Writing || State->WritersWaiting) {
    TWaiting waiting(State->ReadersWaiting, nullptr, nullptr);
    State->ReadersGo.wait(hold, [this] { return !State->Writing && State->WritersWaiting == 0; });
  }
  State->Readers++;
}

void TRegistryLock::LeaveRead() {
  std::unique_lock<std::mutex> hold(State->Mutex);
  if (--State->Readers == 0 && State->WritersWaiting) State->WriterGo.notify_one();
}

void TRegistryLock::EnterWrite() {
  std::unique_lock<std::mutex> hold(State->Mutex);
  {
    TWaiting waiting(State->WritersWaiting, &State->ReadersGo, &State->Writing);
    State->WriterGo.wait(hold, [this] { return !State->Writing && State->Readers == 0; });
    State->Writing = true;
  }
}

bool TRegistryLock::TryEnterWrite() {
  std::unique_lock<std::mutex> hold(State->Mutex, std::try_to_lock);
  if (!hold.owns_lock() || State->Writing || State->Readers) return false;
  State->Writing = true;
  return true;
}

void TRegistryLock::LeaveWrite() {
  std::unique_lock<std::mutex> hold(State->Mutex);
  State->Writing = false;
  if (State->WritersWaiting)
    State->WriterGo.notify_one();
  else
    State->ReadersGo.notify_all();
}

// ---- id list ------------------------------------------------------------------------

TIdList::~TIdList() { OvFree(Items); }

bool TIdList::Add(int id) {
  if (Count == Capacity) {
    if (Capacity > INT_MAX / 2) return false;
    int capacity = Capacity ? Capacity * 2 : 64;
    int* items = static_cast<int*>(OvRealloc(Items, static_cast<std::size_t>(capacity) * sizeof(int)));
    if (!items) return false;
    Items = items;
    Capacity = capacity;
  }
  Items[Count++] = id;
  return true;
}

// ---- helpers ------------------------------------------------------------------------

namespace {

// A UTF-8 argument as wide text: on the stack up to StackBytes bytes, else in one heap
// block of a unit per byte (UTF-8 never gives more units than bytes). Null is empty.
class TWideArg {
public:
  static constexpr std::size_t StackBytes = 1023;
  explicit TWideArg(const char* utf8) {
    std::size_t n = utf8 ? std::strlen(utf8) : 0;
    wchar_t* out = Stack;
    if (n > StackBytes) {
      Heap = static_cast<wchar_t*>(OvMalloc((n + 1) * sizeof(wchar_t)));
      out = Heap;
    }
    if (out) {
      ToUnicode(utf8, out);
      Text = out;
    }
  }
  ~TWideArg() { OvFree(Heap); }
  TWideArg(const TWideArg&) = delete;
  TWideArg& operator=(const TWideArg&) = delete;
  // Null only when the heap block could not be had.
  const wchar_t* Text = nullptr;

private:
  wchar_t Stack[StackBytes + 1];
  wchar_t* Heap = nullptr;
};

// A wide answer as a new UTF-8 text; the wide text is freed. Null stays null.
char* ToA(wchar_t* wide, const int* len) {
  if (!wide) return nullptr;
  char* utf8 = ToUTF8(wide, len && *len > 0 ? static_cast<std::size_t>(*len) : 0);
  TextFree(wide);
  return utf8;
}

// The number of wide units of which a UTF-8 text made by the writer (or ToUTF8) was
// made: a unit per sequence, two for a four-byte sequence where units are 16 bits.
std::size_t WideUnits(const char* text, std::size_t bytes) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < bytes; i++) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if ((c & 0xC0) != 0x80) units += (sizeof(wchar_t) == 2 && c >= 0xF0) ? 2 : 1;
  }
  return units;
}

// A text for a "%ls" of the log; null shows as nothing.
inline const wchar_t* Ls(const wchar_t* text) { return text ? text : L""; }

// A new copy of a wide text from the returned-text heap; null when memory runs out.
wchar_t* CopyText(const wchar_t* text) {
  if (!text) text = L"";
  std::size_t n = std::wcslen(text);
  wchar_t* copy = static_cast<wchar_t*>(TextAlloc((n + 1) * sizeof(wchar_t)));
  if (copy) std::memcpy(copy, text, (n + 1) * sizeof(wchar_t));
  return copy;
}

// A request parsed into a tree of its own; Root is null when the text is null, does not
// parse or has no root element.
struct TRequest {
  std::unique_ptr<TTree> Tree;
  TNode* Root = nullptr;
  template <class Text>
  explicit TRequest(const Text* text) {
    if (!text) return;
    Tree.reset(new (std::nothrow) TTree(nullptr));
    // A text without element leaves a root without name: no root element either.
    if (Tree && Tree->SetXml(text) && Tree->Root && Tree->Root->GetName()[0]) Root = Tree->Root;
  }
  TNode* Child(const wchar_t* name) const { return Root ? Root->GetChildByName(name, false) : nullptr; }
};

// The locale cache key: each byte of the name widened to one unit.
void LocaleKey(const char* name, std::size_t n, wchar_t* key) {
  for (std::size_t i = 0; i < n; i++) key[i] = static_cast<wchar_t>(static_cast<unsigned char>(name[i]));
  key[n] = 0;
}

}  // namespace

// ---- construction -------------------------------------------------------------------

TLocaleCache::~TLocaleCache() {
  for (int n = 0; n < Count(); n++) OvFree(GetValue(n));
}

TGrids::TGrids() {
  // The diagnostics log starts with the library: its level and the default prefix.
  OV_LOG_ONLY(LogInit());
  TData::Initialize();
}

namespace {
// The flags of TGrid::Users: the grid is out of its slot; and nobody waits to free it,
// so that its last user does.
constexpr int Leaving = 1 << 30;
constexpr int Orphaned = 1 << 29;
}  // namespace

TGrids::~TGrids() {
  OV_LOG("Grids: Destroing ...");
  // Unloading waits for nobody: when a call holds the registry lock, or still uses a
  // grid, that memory stays rather than the process hanging at its exit.
  if (Lock.TryEnterWrite()) {
    for (int i = 0; i < Count; i++) {
      TGrid* grid = Slots[i];
      if (grid && grid->Users.load(std::memory_order_acquire) == 0) delete grid;
    }
    // A call still on a grid gives it back through the grid alone, never the slots.
    OvFree(Slots);
    Slots = nullptr;
    Count = 0;
    Lock.LeaveWrite();
  }
  OV_LOG("Grids: Destroyed OK");
  OV_LOG_ONLY(LogReset());
}

// ---- primitives ---------------------------------------------------------------------

int TGrids::Add(TGrid* grid) {
  OV_LOG("Add: start");
  Lock.EnterWrite();
  int id = 0;
  while (id < Count && Slots[id]) id++;
  if (id == Count) {
    int count = Count ? Count * 2 : 16;
    OV_LOG("Add: Realloc %d", count);
    TGrid** slots = Count > INT_MAX / 2
                        ? nullptr
                        : static_cast<TGrid**>(OvRealloc(Slots, static_cast<std::size_t>(count) * sizeof(TGrid*)));
    if (!slots) {
      Lock.LeaveWrite();
      OV_ERROR("CreateGrid: Out of memory for the grid slots");
      return -1;
    }
    for (int i = Count; i < count; i++) slots[i] = nullptr;
    Slots = slots;
    Count = count;
  }
  // Nobody else knows the grid yet, so its lock is free; the creator counts as its user
  // until Back.
  grid->Users.store(1, std::memory_order_relaxed);
  grid->Lock.Enter();
  Slots[id] = grid;
  Lock.LeaveWrite();
  OV_LOG("Add: OK, index=%d", id);
  return id;
}

TGrid* TGrids::Get(int id) {
  OV_LOG("Get: Index=%d", id);
  Lock.EnterRead();
  TGrid* grid = id >= 0 && id < Count ? Slots[id] : nullptr;
  int count = Count;
  // Counted while the read hold keeps the grid in its slot, so that it is not freed
  // under this call; its own lock is waited for with the registry free again, so that
  // a busy grid holds up nobody but its own callers.
  if (grid) grid->Users.fetch_add(1, std::memory_order_relaxed);
  Lock.LeaveRead();
  if (grid) {
    grid->Lock.Enter();
  } else if (id < 0) {
    OV_LOG("Get: !!! Negative index (%d)", id);
    OV_ERROR("Negative index (%d)", id);
  } else if (id >= count) {
    OV_LOG("Get: !!! Too big index (%d >= %d)", id, count);
    OV_ERROR("Too big index (%d >= %d)", id, count);
  } else {
    OV_LOG("Get: !!! Index not found (%d)", id);
    OV_ERROR("Index not found (%d)", id);
  }
  return grid;
}

void TGrids::Back(TGrid* grid, int id) {
  OV_LOG("Back: Index=%d", id);
  if (!grid) return;
  grid->Lock.Leave();
  Release(grid);
}

void TGrids::Release(TGrid* grid) {
  // The last use of the grid: once the count falls, Retire may free it.
  int before = grid->Users.fetch_sub(1, std::memory_order_acq_rel);
  if (before == (Leaving | Orphaned | 1)) {
    delete grid;  // nobody waits to free it any more: the last call does
  } else if (before == (Leaving | 1)) {
    std::lock_guard<std::mutex> hold(Gone);
    Released.notify_all();
  }
}

void TGrids::Orphan(TGrid* grid) {
  int users = grid->Users.load(std::memory_order_acquire);
  do {
    if ((users & ~(Leaving | Orphaned)) == 0) {
      delete grid;
      return;
    }
  } while (!grid->Users.compare_exchange_weak(users, users | Orphaned, std::memory_order_acq_rel));
}

void TGrids::Retire(TGrid* grid) {
  // A thread cancelled while it waits hands the grid to its last user.
  struct TGiveUp {
    TGrids& Registry;
    TGrid* Grid;
    bool Done = false;
    ~TGiveUp() {
      if (!Done) Registry.Orphan(Grid);
    }
  } giveUp{*this, grid};
  {
    std::unique_lock<std::mutex> hold(Gone);
    Released.wait(hold, [grid] { return (grid->Users.load(std::memory_order_acquire) & ~Leaving) == 0; });
  }
  giveUp.Done = true;
  delete grid;
}

class TGrids::THold {
public:
  THold(TGrids& registry, int id, bool touch) : Registry(registry), Grid(registry.Get(id)), Id(id), Touch(touch) {
    if (Grid && Touch) Grid->Time = std::time(nullptr);
  }
  ~THold() {
    if (!Grid) return;
    if (Touch) Grid->Time = std::time(nullptr);
    Registry.Back(Grid, Id);
  }
  THold(const THold&) = delete;
  THold& operator=(const THold&) = delete;
  TGrids& Registry;
  TGrid* Grid;
  int Id;
  bool Touch;
};

// ---- grids --------------------------------------------------------------------------

bool TGrids::SessionRandom(std::uint32_t& a, std::uint32_t& b) {
  std::uint32_t r[2];
  if (!SecureRandom(r, sizeof r)) return false;
  a = r[0] & 0x7FFFFFFFu;
  b = r[1] & 0x7FFFFFFFu;
  return true;
}

int TGrids::CreateGrid(const wchar_t* Data, const wchar_t* Layout, const wchar_t* Defaults,
                       const wchar_t* Text, const wchar_t* Bonus, const wchar_t* Bonus2) {
  OV_LOG("CreateGrid: Data='%ls', Layout='%ls', Defaults='%ls', Text='%ls', Bonus='%ls', Bonus2='%ls'", Ls(Data),
         Ls(Layout), Ls(Defaults), Ls(Text), Ls(Bonus), Ls(Bonus2));
  std::unique_ptr<TGrid> grid(new (std::nothrow) TGrid());
  if (!grid) return -1;
  const wchar_t* sources[6] = {Text, Defaults, Layout, Bonus, Bonus2, Data};
  int code = grid->Load(sources, 6);
  if (code) {
    OV_LOG("CreateGrid: !!! Create Init error: %d", code);
    return code;
  }
  if (!grid->Tree || !grid->Tree->Root) {
    OV_ERROR("CreateGrid: Empty data");
    return -1;
  }
  grid->Update();
  std::uint32_t r1 = 0, r2 = 0;
  bool random = SessionRandom(r1, r2);
  int id = Add(grid.get());
  if (id < 0) return -1;
  TGrid* g = grid.release();
  OV_CALL_CREATEGRID(id, Data, Layout, Defaults, Text, Bonus, Bonus2);
  g->Time = std::time(nullptr);
  // Without the system's randomness the grid gets no session rather than a guessable
  // one: it is then reached by its id alone.
  if (!g->Session[0] && g->IO && random) {
    wchar_t text[4 * IntTextSize];
    wchar_t* p = PutInt64(text, id);
    *p++ = L'_';
    p = PutInt64(p, static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(g->Time))));
    *p++ = L'_';
    p = PutInt64(p, r1);
    *p++ = L'_';
    PutInt64(p, r2);
    g->IO->SetString(L"Session", text);
    g->CopySession();
    OV_LOG("Created session %d: %ls", id, text);
  }
  Back(g, id);
  OV_LOG("CreateGrid: OK, Index=%d", id);
  return id;
}

int TGrids::CreateGrid(const char* Data, const char* Layout, const char* Defaults, const char* Text,
                       const char* Bonus, const char* Bonus2) {
  TWideArg data(Data), layout(Layout), defaults(Defaults), text(Text), bonus(Bonus), bonus2(Bonus2);
  if (!data.Text || !layout.Text || !defaults.Text || !text.Text || !bonus.Text || !bonus2.Text) return -1;
  int id = CreateGrid(data.Text, layout.Text, defaults.Text, text.Text, bonus.Text, bonus2.Text);
  OV_LOG("CreateGridA: OK, ret=%d", id);
  return id;
}

int TGrids::UpdateGrid(int id, const wchar_t* Bonus) {
  OV_LOG("UpdateGrid: Index=%d, Bonus='%ls'", id, Ls(Bonus));
  THold hold(*this, id, true);
  OV_CALL_INT_STR(id, "UpdateGrid", id, Bonus);
  TGrid* grid = hold.Grid;
  if (!grid) return -1;
  int code = grid->UpdateGrid(Bonus);
  // Under the grid lock, which keeps every writer of Session away.
  if (!grid->Session[0] && grid->IO) {
    grid->IO->SetInt(L"Session", id);
    grid->CopySession();
  }
  OV_LOG("UpdateGrid: OK, Index=%d, ret=%d", id, code);
  return code;
}

int TGrids::UpdateGrid(int id, const char* Bonus) {
  TWideArg bonus(Bonus);
  int code = bonus.Text ? UpdateGrid(id, bonus.Text) : -1;
  OV_LOG("UpdateGridA: OK, Index=%d, ret=%d", id, code);
  return code;
}

int TGrids::FindGrid(const wchar_t* request) {
  OV_LOG("FindGrid: Cfg='%ls'", Ls(request));
  OV_CALL_STR("FindGrid", request);
  TRequest req(request);
  if (!req.Root) {
    OV_LOG("FindGrid: Bad XML format in '%ls'", Ls(request));
    OV_ERRORW("Bad XML format: ", request);
    return -3;
  }
  TNode* io = req.Child(L"IO");
  if (!io) {
    OV_LOG("FindGrid: No <IO> found for session '%ls'", Ls(request));
    OV_ERRORW("No <IO> found for session: ", request);
    return -2;
  }
  const wchar_t* session = io->GetString(L"Session");
  if (!session[0]) {
    OV_LOG("FindGrid: No Session attribute found in '%ls'", Ls(request));
    OV_ERRORW("No Session attribute found in: ", request);
    return -2;
  }
  int found = -2;
  Lock.EnterRead();
  for (int i = 0; i < Count && found < 0; i++) {
    TGrid* grid = Slots[i];
    if (!grid) continue;
    grid->SessionLock.Enter();
    if (!std::wcscmp(grid->Session, session)) found = i;
    grid->SessionLock.Leave();
  }
  Lock.LeaveRead();
  if (found < 0) {
    OV_LOG("FindGrid: No index found for session '%ls'", session);
    OV_ERRORW("No index found for session: ", session);
  } else {
    OV_LOG("FindGrid: Found %d", found);
  }
  return found;
}

int TGrids::FindGrid(const char* request) {
  TWideArg req(request);
  return req.Text ? FindGrid(req.Text) : -3;
}

int TGrids::FindInto(TIdList& ids, int limit, const wchar_t* Cfg, int Seconds) {
  if (!Cfg || !Cfg[0]) return 0;
  TRequest req(Cfg);
  if (!req.Root) {
    OV_LOG("FindGrids: Bad XML format in '%ls'", Cfg);
    OV_ERRORW("Bad XML format: ", Cfg);
    return -3;
  }
  TNode* cfg = req.Child(L"Cfg");
  if (!cfg) return 0;
  const std::time_t since = std::time(nullptr) - Seconds;
  const int* list = nullptr;
  int listed = cfg->GetIndexes(list);
  // The names of the request's attributes, looked up once; id is never compared.
  std::unique_ptr<const wchar_t*[]> names(new (std::nothrow) const wchar_t*[listed > 0 ? listed : 1]);
  std::unique_ptr<int[]> indexes(new (std::nothrow) int[listed > 0 ? listed : 1]);
  if (!names || !indexes) return -3;
  int compared = 0;
  for (int i = 0; i < listed; i++) {
    if (cfg->EntryNumber(list[i]) == cfg->EntryNumber(IndexId)) continue;
    names[compared] = req.Tree->GetName(list[i], 0);
    indexes[compared++] = list[i];
  }
  // The live grids, each counted under the read hold; their locks are waited for only
  // after it is released, so that a busy grid stalls no other call.
  Lock.EnterRead();
  int slots = Count;
  std::unique_ptr<TGrid*[]> grids(new (std::nothrow) TGrid*[slots > 0 ? slots : 1]);
  if (grids) {
    for (int id = 0; id < slots; id++) {
      grids[id] = Slots[id];
      if (grids[id]) grids[id]->Users.fetch_add(1, std::memory_order_relaxed);
    }
  }
  Lock.LeaveRead();
  if (!grids) return -3;
  int found = 0;
  for (int id = 0; id < slots; id++) {
    TGrid* grid = grids[id];
    if (!grid) continue;
    bool match = limit != 0 && (limit < 0 || found < limit);
    if (match) {
      grid->Lock.Enter();
      // One deleted meanwhile is found no more.
      match = !(grid->Users.load(std::memory_order_relaxed) & Leaving) && (Seconds == 0 || grid->Time <= since);
      for (int i = 0; match && i < compared; i++) {
        int own = grid->Tree && names[i] ? grid->Tree->GetIndex(names[i], 0) : -1;
        match = grid->Cfg && grid->Cfg->Compare(own, cfg, indexes[i]);
      }
      grid->Lock.Leave();
    }
    Release(grid);
    if (match && ids.Add(id)) found++;
  }
  OV_LOG("FindGrids: Found %d grids", found);
  return found;
}

int TGrids::FindGrids(TIdList& ids, int Max, const wchar_t* Cfg, int Seconds, int Limit, const void* Shown) {
  OV_LOG("FindGrids: Indexes=%p, Max=%d, Cfg='%ls', Seconds=%d", Shown, Max, Ls(Cfg), Seconds);
  OV_CALL_INT_STR_INT(-1, "FindGrids", Max, Cfg, Seconds);
  int limit = Max > 0 ? Max : -1;
  if (Limit >= 0 && (limit < 0 || Limit < limit)) limit = Limit;
  return FindInto(ids, limit, Cfg, Seconds);
}

int TGrids::FindGrids(TIdList& ids, int Max, const char* Cfg, int Seconds, int Limit, const void* Shown) {
  TWideArg cfg(Cfg);
  return cfg.Text ? FindGrids(ids, Max, cfg.Text, Seconds, Limit, Shown) : -3;
}

int TGrids::FindGrids(int* Indexes, int Max, const wchar_t* Cfg, int Seconds) {
  TIdList ids;
  int found = FindGrids(ids, Max, Cfg, Seconds, -1, Indexes);
  if (Indexes)
    for (int i = 0; i < ids.Count; i++) Indexes[i] = ids.Items[i];
  return found;
}

int TGrids::FindGrids(int* Indexes, int Max, const char* Cfg, int Seconds) {
  TWideArg cfg(Cfg);
  return cfg.Text ? FindGrids(Indexes, Max, cfg.Text, Seconds) : -3;
}

int TGrids::DeleteGrid(int id) {
  Lock.EnterWrite();
  TGrid* grid = id >= 0 && id < Count ? Slots[id] : nullptr;
  if (grid) {
    Slots[id] = nullptr;
    grid->Users.fetch_or(Leaving, std::memory_order_acq_rel);
  }
  Lock.LeaveWrite();
  OV_CALL_INT(id, "DeleteGrid", id);
  if (!grid) return -1;
  // Every call that found the grid before it left its slot finishes on it first.
  Retire(grid);
  OV_LOG("DeleteGrid: OK, Index=%d", id);
  return 0;
}

void TGrids::Clear() {
  OV_CALL_VOID(-1, "Clear");
  Lock.EnterWrite();
  TGrid** slots = Slots;
  int count = Count;
  Slots = nullptr;
  Count = 0;
  for (int i = 0; i < count; i++)
    if (slots[i]) slots[i]->Users.fetch_or(Leaving, std::memory_order_acq_rel);
  Lock.LeaveWrite();
  // The grids not yet retired when the thread is cancelled go to their last users.
  struct TRest {
    TGrids& Registry;
    TGrid** Slots;
    int Count;
    int Next = 0;
    ~TRest() {
      for (; Next < Count; Next++)
        if (Slots[Next]) Registry.Orphan(Slots[Next]);
      OvFree(Slots);
    }
  } rest{*this, slots, count};
  while (rest.Next < count) {
    TGrid* grid = slots[rest.Next++];
    if (grid) Retire(grid);
  }
  OV_LOG("Clear: OK");
}

int TGrids::GetIndexes(int* Indexes, int Max) {
  OV_CALL_INT(-1, "GetIndexes", Max);
  int live = 0;
  Lock.EnterRead();
  for (int id = 0; id < Count; id++) {
    if (!Slots[id]) continue;
    if (Indexes && (Max <= 0 || live < Max)) Indexes[live] = id;
    live++;
  }
  Lock.LeaveRead();
  OV_LOG("GetIndexes: OK, cnt=%d", live);
  return live;
}

int TGrids::GetIndexes(TIdList& ids, int Max) {
  OV_CALL_INT(-1, "GetIndexes", Max);
  int live = 0;
  Lock.EnterRead();
  for (int id = 0; id < Count; id++) {
    if (!Slots[id]) continue;
    if (!ids.Add(id)) break;
    live++;
  }
  Lock.LeaveRead();
  OV_LOG("GetIndexes: OK, cnt=%d", live);
  return live;
}

// ---- answers ------------------------------------------------------------------------

namespace {
// The log's word for an answer or its absence.
OV_LOG_ONLY(inline const char* Ok(const void* answer) { return answer ? "OK" : "NULL"; })
}  // namespace

wchar_t* TGrids::GetBody(int id, const wchar_t* Cfg, int* len) {
  OV_LOG("GetBody: Index=%d, Cfg='%ls'", id, Ls(Cfg));
  int n = 0;
  wchar_t* answer;
  {
    THold hold(*this, id, true);
    OV_CALL_INT_STR(id, "GetBody", id, Cfg);
    answer = hold.Grid ? hold.Grid->GetBody(Cfg, &n) : nullptr;
  }
  OV_LOG("GetBody: %s, Index=%d, Length: %d", Ok(answer), id, n);
  if (len && answer) *len = n;
  return answer;
}

char* TGrids::GetBody(int id, const char* Cfg, int* len) {
  TWideArg cfg(Cfg);
  int n = 0;
  char* answer = cfg.Text ? ToA(GetBody(id, cfg.Text, &n), &n) : nullptr;
  OV_LOG("GetBodyA: %s, Index=%d", Ok(answer), id);
  if (len && answer) *len = n;
  return answer;
}

wchar_t* TGrids::GetPage(int id, const wchar_t* Cfg, int* len) {
  OV_LOG("GetPage: Index=%d, Cfg='%ls'", id, Ls(Cfg));
  int n = 0;
  wchar_t* answer;
  {
    THold hold(*this, id, true);
    OV_CALL_INT_STR(id, "GetPage", id, Cfg);
    answer = hold.Grid ? hold.Grid->GetPage(Cfg, &n) : nullptr;
  }
  OV_LOG("GetPage: %s, Index=%d, Length: %d", Ok(answer), id, n);
  if (len && answer) *len = n;
  return answer;
}

char* TGrids::GetPage(int id, const char* Cfg, int* len) {
  TWideArg cfg(Cfg);
  int n = 0;
  char* answer = cfg.Text ? ToA(GetPage(id, cfg.Text, &n), &n) : nullptr;
  OV_LOG("GetPageA: %s, Index=%d", Ok(answer), id);
  if (len && answer) *len = n;
  return answer;
}

wchar_t* TGrids::GetExport(int id, const wchar_t* Cfg, int* len) {
  OV_LOG("GetExport: Index=%d", id);
  int n = 0;
  wchar_t* answer;
  {
    THold hold(*this, id, true);
    OV_CALL_INT_STR(id, "GetExport", id, Cfg);
    answer = hold.Grid ? hold.Grid->GetExport(Cfg, &n) : nullptr;
  }
  OV_LOG("GetExport: %s, Index=%d, length: %d", Ok(answer), id, n);
  if (len && answer) *len = n;
  return answer;
}

char* TGrids::GetExport(int id, const char* Cfg, int* len) {
  TWideArg cfg(Cfg);
  int n = 0;
  char* answer = cfg.Text ? ToA(GetExport(id, cfg.Text, &n), &n) : nullptr;
  OV_LOG("GetExportA: %s, Index=%d", Ok(answer), id);
  if (len && answer) *len = n;
  return answer;
}

wchar_t* TGrids::GetGridData(int id, int* len) {
  OV_LOG("GetGridData: Index=%d", id);
  int n = 0;
  wchar_t* answer;
  bool found;
  {
    THold hold(*this, id, true);
    found = hold.Grid != nullptr;
    OV_CALL_INT(id, "GetGridData", id);
    answer = found ? hold.Grid->SaveToData(&n) : nullptr;
  }
  OV_LOG("GetGridData: %s, Index=%d, length: %d", Ok(answer), id, n);
  if (found && !answer) OV_ERROR("Data corrupted or memory error");
  if (len && answer) *len = n;
  return answer;
}

char* TGrids::GetGridDataA(int id, int* len) {
  // Written as UTF-8 at once, without a wide text to convert: the same bytes and the
  // same log lines as the wide form (whose length counts wide units). A text the
  // UTF-8 writer cannot give (over 2 GB) is made the wide way.
  OV_LOG("GetGridData: Index=%d", id);
  int n = 0;
  char* answer = nullptr;
  wchar_t* wide = nullptr;
  bool found;
  {
    THold hold(*this, id, true);
    found = hold.Grid != nullptr;
    OV_CALL_INT(id, "GetGridData", id);
    if (found) {
      int bytes = 0;
      answer = hold.Grid->SaveToDataA(&bytes);
      // The length given back (and logged) counts wide units, as the wide form's does.
      bool count = len != nullptr;
      OV_LOG_ONLY(count = true);
      if (answer && count) n = static_cast<int>(WideUnits(answer, static_cast<std::size_t>(bytes)));
      if (!answer) wide = hold.Grid->SaveToData(&n);
    }
  }
  OV_LOG("GetGridData: %s, Index=%d, length: %d", Ok(answer ? static_cast<void*>(answer) : wide), id, n);
  if (found && !answer && !wide) OV_ERROR("Data corrupted or memory error");
  if (!answer) answer = ToA(wide, &n);
  OV_LOG("GetGridDataA: %s, Index=%d, length: %d", Ok(answer), id, answer ? static_cast<int>(std::strlen(answer)) : 0);
  if (len && answer) *len = n;
  return answer;
}

wchar_t* TGrids::GetLastId(int id) {
  THold hold(*this, id, false);
  OV_CALL_VOID(id, "GetLastId");
  if (!hold.Grid) return nullptr;
  TIds ids;
  const wchar_t* last = hold.Grid->GetLastId(&ids);
  OV_LOG("GetLastId: Index=%d, id: %ls", id, Ls(last));
  return CopyText(last);
}

char* TGrids::GetLastIdA(int id) { return ToA(GetLastId(id), nullptr); }

wchar_t* TGrids::GetChanges(int id, int Type) {
  OV_LOG("GetChanges: Index=%d, Type=%d", id, Type);
  wchar_t* answer;
  {
    THold hold(*this, id, true);
    answer = hold.Grid ? hold.Grid->GetChanges(Type) : nullptr;
    if (answer) OV_CALL_INT_INT(id, "GetChanges", id, Type);
  }
#if defined(ORVANO_LOG)
  if (!answer || std::wcslen(answer) < 500) {
    OV_LOG("GetChanges: Index=%d, Ret='%ls', Type=%d", id, Ls(answer), Type);
  } else {
    OV_LOG("GetChanges: Index=%d, Type=%d, Ret=", id, Type);
    OV_LOG_RAWW(answer);
  }
#endif
  return answer;
}

char* TGrids::GetChangesA(int id, int Type) {
  char* answer = ToA(GetChanges(id, Type), nullptr);
  OV_LOG("GetChangesA: %s, Index=%d", Ok(answer), id);
  return answer;
}

wchar_t* TGrids::GetCells(int id, const wchar_t* Row, const wchar_t* Col, int flags, const wchar_t* separator,
                          int* len) {
  OV_LOG("GetCells: Index=%d, Row='%ls', Col='%ls'", id, Ls(Row), Ls(Col));
  int n = 0;
  wchar_t* answer;
  {
    THold hold(*this, id, true);
    OV_CALL_INT_STR(id, "GetCells", id, separator);
    answer = hold.Grid ? hold.Grid->GetCells(Row, Col, flags, separator, &n) : nullptr;
  }
  OV_LOG("GetCells: %s, Index=%d, length: %d", Ok(answer), id, n);
  if (len && answer) *len = n;
  return answer;
}

char* TGrids::GetCells(int id, const char* Row, const char* Col, int flags, const char* separator, int* len) {
  TWideArg row(Row), col(Col), sep(separator);
  if (!row.Text || !col.Text || !sep.Text) return nullptr;
  int n = 0;
  char* answer = ToA(GetCells(id, row.Text, col.Text, flags, sep.Text, &n), &n);
  OV_LOG("GetCellsA: %s, Index=%d", Ok(answer), id);
  if (len && answer) *len = n;
  return answer;
}

// ---- uploads and files --------------------------------------------------------------

int TGrids::Save(int id, const wchar_t* Input, int Type) {
#if defined(ORVANO_LOG)
  if (!Input || std::wcslen(Input) < 50000) {
    OV_LOG("Save: Index=%d,Input='%ls',Type=%d", id, Ls(Input), Type);
  } else {
    OV_LOG("Save: Index=%d,Type=%d,Input=", id, Type);
    OV_LOG_RAWW(Input);
  }
#endif
  int code;
  {
    THold hold(*this, id, true);
    OV_CALL_INT_STR_INT(id, "Save", id, Input, Type);
    code = hold.Grid ? hold.Grid->Save(Input, Type) : -1;
  }
  OV_LOG("Save: OK, Index=%d, ret=%d", id, code);
  return code;
}

int TGrids::Save(int id, const char* Input, int Type) {
  TWideArg input(Input);
  int code = input.Text ? Save(id, input.Text, Type) : -3;
  OV_LOG("SaveA: OK, Index=%d, ret=%d", id, code);
  return code;
}

int TGrids::SaveToFile(int id, const wchar_t* DataFile, int Type) {
  OV_LOG("SaveToFile: Index=%d, DataFile='%ls', Type=%d", id, Ls(DataFile), Type);
  OV_LOG_INDENT(1);
  int code;
  bool found;
  {
    THold hold(*this, id, true);
    found = hold.Grid != nullptr;
    OV_CALL_INT_STR_INT(id, "SaveToFile", id, DataFile, Type);
    code = found ? hold.Grid->SaveToFile(DataFile, Type) : -1;
  }
  OV_LOG_INDENT(-1);
  if (found && code == -1) {
    OV_LOG("SaveToFile: !!! Cannot open file '%ls'", Ls(DataFile));
    OV_ERROR("Cannot open file '%ls'", Ls(DataFile));
  } else if (code == -3) {
    OV_LOG("SaveToFile: !!! Data corrupted or memory error");
    OV_ERROR("Data corrupted or memory error");
  } else if (code == -2) {
    OV_ERROR("Cannot write to file '%ls'", Ls(DataFile));
  }
  OV_LOG("SaveToFile: OK, Index=%d,ret=%d", id, code);
  return code;
}

namespace {

// True when text is well-formed UTF-8 (shortest forms, no surrogates, nothing above
// U+10FFFF). Only such a file name converts to the name the host meant: any other
// would open a file named with replacement characters.
bool IsWellFormedUTF8(const char* text) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  while (*p) {
    const unsigned c = *p++;
    if (c < 0x80) continue;
    int more;
    unsigned low = 0x80, high = 0xBF;  // the range of the first continuation byte
    if (c >= 0xC2 && c <= 0xDF) more = 1;
    else if (c >= 0xE0 && c <= 0xEF) more = 2, low = c == 0xE0 ? 0xA0 : 0x80, high = c == 0xED ? 0x9F : 0xBF;
    else if (c >= 0xF0 && c <= 0xF4) more = 3, low = c == 0xF0 ? 0x90 : 0x80, high = c == 0xF4 ? 0x8F : 0xBF;
    else return false;
    if (*p < low || *p > high) return false;
    for (p++; --more > 0; p++)
      if (*p < 0x80 || *p > 0xBF) return false;
  }
  return true;
}

}  // namespace

int TGrids::SaveToFile(int id, const char* DataFile, int Type) {
  // A name that is not UTF-8 names no file the host could mean: it cannot be opened.
  if (DataFile && !IsWellFormedUTF8(DataFile)) return SaveToFile(id, static_cast<const wchar_t*>(nullptr), Type);
  TWideArg file(DataFile);
  return file.Text ? SaveToFile(id, file.Text, Type) : -1;
}

// ---- sessions -----------------------------------------------------------------------

wchar_t* TGrids::GetSession(const wchar_t* request) {
  OV_CALL_STR("GetSession", request);
  TRequest req(request);
  TNode* io = req.Child(L"IO");
  if (!io) return nullptr;
  int idx = io->GetIndex(L"Session", 0);
  if (!io->HasBase(idx)) return nullptr;
  return CopyText(io->GetStringBase(idx));
}

char* TGrids::GetSession(const char* request) {
  // The statement takes wide text; the 8-bit request is recorded as the wide form would be.
  OV_LOG_ONLY(if (LogLevelNow() & FLogCalls) {
    TWideArg wide(request);
    OV_CALL_STR("GetSession", wide.Text);
  })
  TRequest req(request);
  TNode* io = req.Child(L"IO");
  if (!io) return nullptr;
  return ToUTF8(io->GetString(L"Session"));
}

wchar_t* TGrids::GetGridSession(int id) {
  wchar_t* copy = nullptr;
  Lock.EnterRead();
  TGrid* grid = id >= 0 && id < Count ? Slots[id] : nullptr;
  if (grid) {
    grid->SessionLock.Enter();
    copy = CopyText(grid->Session);
    grid->SessionLock.Leave();
    OV_LOG("GetGridSession: %ls, Index=%d", Ls(copy), id);
  }
  Lock.LeaveRead();
  return copy;
}

char* TGrids::GetGridSessionA(int id) { return ToA(GetGridSession(id), nullptr); }

// ---- locales ------------------------------------------------------------------------

int TGrids::SetLocale(int id, const char* name) {
  if (!name || !name[0]) {
    THold hold(*this, id, false);
    if (!hold.Grid) return -1;
    hold.Grid->Locale = nullptr;
    return 0;
  }
  std::size_t n = std::strlen(name);
  if (n > static_cast<std::size_t>(MaxLocaleName)) return -2;
  wchar_t key[MaxLocaleName + 1];
  LocaleKey(name, n, key);
  Lock.EnterRead();
  TCollation table = static_cast<TCollation>(Locales.GetValue(key, 0));
  Lock.LeaveRead();
  if (!table) {
    // One build at a time, and each name once: the second thread to want a name finds
    // it built. The table is made from a locale object of its own, so it needs no
    // registry lock while it is built, only to be entered.
    std::lock_guard<std::mutex> building(Building);
    Lock.EnterRead();
    table = static_cast<TCollation>(Locales.GetValue(key, 0));
    Lock.LeaveRead();
    if (!table) {
      int64_t* built = NewCollation(name);
      if (!built) {
        OV_ERROR("SetGridLocale: Cannot make the locale %s", name);
        return -2;
      }
      Lock.EnterWrite();
      int entry = Locales.Get(key, 1);
      if (entry >= 0) Locales.SetValue(entry, built, 0);
      Lock.LeaveWrite();
      if (entry < 0) {
        OvFree(built);
        return -2;
      }
      table = built;
    }
  }
  THold hold(*this, id, false);
  if (!hold.Grid) return -1;
  hold.Grid->Locale = table;
  return 0;
}

int TGrids::LocaleCount() {
  Lock.EnterRead();
  int count = Locales.Count();
  Lock.LeaveRead();
  return count;
}
