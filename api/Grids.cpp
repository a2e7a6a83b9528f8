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

void TRegistryLock::EnterRead() {
  std::unique_lock<std::mutex> hold(State);
  ReadersGo.wait(hold, [this] { return !Writing && WritersWaiting == 0; });
  Readers++;
}

void TRegistryLock::LeaveRead() {
  std::unique_lock<std::mutex> hold(State);
  if (--Readers == 0 && WritersWaiting) WriterGo.notify_one();
}

void TRegistryLock::EnterWrite() {
  std::unique_lock<std::mutex> hold(State);
  WritersWaiting++;
  WriterGo.wait(hold, [this] { return !Writing && Readers == 0; });
  WritersWaiting--;
  Writing = true;
}

void TRegistryLock::LeaveWrite() {
  std::unique_lock<std::mutex> hold(State);
  Writing = false;
  if (WritersWaiting)
    WriterGo.notify_one();
  else
    ReadersGo.notify_all();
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

TGrids::TGrids() { TData::Initialize(); }

TGrids::~TGrids() {
  OV_LOG("Grids: Destroing ...");
  Lock.EnterWrite();
  for (int i = 0; i < Count; i++) delete Slots[i];
  OvFree(Slots);
  Slots = nullptr;
  Count = 0;
  Lock.LeaveWrite();
  OV_LOG("Grids: Destroyed OK");
}

// ---- primitives ---------------------------------------------------------------------

int TGrids::Add(TGrid* grid) {
  Lock.EnterWrite();
  int id = 0;
  while (id < Count && Slots[id]) id++;
  if (id == Count) {
    int count = Count ? Count * 2 : 16;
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
  // Nobody else knows the grid yet, so its lock is free.
  grid->Lock.Enter();
  Slots[id] = grid;
  Lock.LeaveWrite();
  return id;
}

TGrid* TGrids::Get(int id) {
  Lock.EnterRead();
  TGrid* grid = id >= 0 && id < Count ? Slots[id] : nullptr;
  // Locked while the read hold keeps the grid in its slot: DeleteGrid cannot take it
  // out between the lookup and the locking.
  if (grid) grid->Lock.Enter();
  Lock.LeaveRead();
  if (!grid) OV_ERROR(id < 0 ? "Get: Negative grid id %d" : "Get: No grid of id %d", id);
  return grid;
}

void TGrids::Back(TGrid* grid) {
  if (grid) grid->Lock.Leave();
}

class TGrids::THold {
public:
  THold(TGrids& registry, int id, bool touch) : Registry(registry), Grid(registry.Get(id)), Touch(touch) {
    if (Grid && Touch) Grid->Time = std::time(nullptr);
  }
  ~THold() {
    if (!Grid) return;
    if (Touch) Grid->Time = std::time(nullptr);
    Registry.Back(Grid);
  }
  THold(const THold&) = delete;
  THold& operator=(const THold&) = delete;
  TGrids& Registry;
  TGrid* Grid;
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
  std::unique_ptr<TGrid> grid(new (std::nothrow) TGrid());
  if (!grid) return -1;
  const wchar_t* sources[6] = {Text, Defaults, Layout, Bonus, Bonus2, Data};
  int code = grid->Load(sources, 6);
  if (code) return code;
  if (!grid->Tree || !grid->Tree->Root) return -1;
  grid->Update();
  std::uint32_t r1 = 0, r2 = 0;
  bool random = SessionRandom(r1, r2);
  int id = Add(grid.get());
  if (id < 0) return -1;
  TGrid* g = grid.release();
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
  }
  Back(g);
  return id;
}

int TGrids::CreateGrid(const char* Data, const char* Layout, const char* Defaults, const char* Text,
                       const char* Bonus, const char* Bonus2) {
  TWideArg data(Data), layout(Layout), defaults(Defaults), text(Text), bonus(Bonus), bonus2(Bonus2);
  if (!data.Text || !layout.Text || !defaults.Text || !text.Text || !bonus.Text || !bonus2.Text) return -1;
  return CreateGrid(data.Text, layout.Text, defaults.Text, text.Text, bonus.Text, bonus2.Text);
}

int TGrids::UpdateGrid(int id, const wchar_t* Bonus) {
  THold hold(*this, id, true);
  TGrid* grid = hold.Grid;
  if (!grid) return -1;
  int code = grid->UpdateGrid(Bonus);
  // Under the grid lock, which keeps every writer of Session away.
  if (!grid->Session[0] && grid->IO) {
    grid->IO->SetInt(L"Session", id);
    grid->CopySession();
  }
  return code;
}

int TGrids::UpdateGrid(int id, const char* Bonus) {
  TWideArg bonus(Bonus);
  return bonus.Text ? UpdateGrid(id, bonus.Text) : -1;
}

int TGrids::FindGrid(const wchar_t* request) {
  TRequest req(request);
  if (!req.Root) return -3;
  TNode* io = req.Child(L"IO");
  if (!io) return -2;
  const wchar_t* session = io->GetString(L"Session");
  if (!session[0]) return -2;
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
  return found;
}

int TGrids::FindGrid(const char* request) {
  TWideArg req(request);
  return req.Text ? FindGrid(req.Text) : -3;
}

int TGrids::FindGrids(TIdList& ids, int Max, const wchar_t* Cfg, int Seconds) {
  if (!Cfg || !Cfg[0]) return 0;
  TRequest req(Cfg);
  if (!req.Root) return -3;
  TNode* cfg = req.Child(L"Cfg");
  if (!cfg) return 0;
  const std::time_t limit = std::time(nullptr) - Seconds;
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
  int found = 0;
  Lock.EnterRead();
  for (int id = 0; id < Count; id++) {
    TGrid* grid = Slots[id];
    if (!grid) continue;
    grid->Lock.Enter();
    bool match = Seconds == 0 || grid->Time <= limit;
    for (int i = 0; match && i < compared; i++) {
      int own = grid->Tree && names[i] ? grid->Tree->GetIndex(names[i], 0) : -1;
      match = grid->Cfg && grid->Cfg->Compare(own, cfg, indexes[i]);
    }
    grid->Lock.Leave();
    if (!match) continue;
    if (!ids.Add(id)) break;
    found++;
    if (Max > 0 && found >= Max) break;
  }
  Lock.LeaveRead();
  return found;
}

int TGrids::FindGrids(TIdList& ids, int Max, const char* Cfg, int Seconds) {
  TWideArg cfg(Cfg);
  return cfg.Text ? FindGrids(ids, Max, cfg.Text, Seconds) : -3;
}

int TGrids::FindGrids(int* Indexes, int Max, const wchar_t* Cfg, int Seconds) {
  TIdList ids;
  int found = FindGrids(ids, Max, Cfg, Seconds);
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
  if (grid) Slots[id] = nullptr;
  Lock.LeaveWrite();
  if (!grid) {
    OV_ERROR("DeleteGrid: No grid of id %d", id);
    return -1;
  }
  // Every call that found the grid before it left its slot holds or waits for its lock;
  // the last of them gives it back before the grid goes.
  grid->Lock.Enter();
  grid->Lock.Leave();
  delete grid;
  return 0;
}

void TGrids::Clear() {
  Lock.EnterWrite();
  TGrid** slots = Slots;
  int count = Count;
  Slots = nullptr;
  Count = 0;
  Lock.LeaveWrite();
  for (int i = 0; i < count; i++) {
    TGrid* grid = slots[i];
    if (!grid) continue;
    grid->Lock.Enter();
    grid->Lock.Leave();
    delete grid;
  }
  OvFree(slots);
}

int TGrids::GetIndexes(int* Indexes, int Max) {
  int live = 0;
  Lock.EnterRead();
  for (int id = 0; id < Count; id++) {
    if (!Slots[id]) continue;
    if (Indexes && (Max <= 0 || live < Max)) Indexes[live] = id;
    live++;
  }
  Lock.LeaveRead();
  return live;
}

int TGrids::GetIndexes(TIdList& ids) {
  int live = 0;
  Lock.EnterRead();
  for (int id = 0; id < Count; id++) {
    if (!Slots[id]) continue;
    if (!ids.Add(id)) break;
    live++;
  }
  Lock.LeaveRead();
  return live;
}

// ---- answers ------------------------------------------------------------------------

wchar_t* TGrids::GetBody(int id, const wchar_t* Cfg, int* len) {
  THold hold(*this, id, true);
  return hold.Grid ? hold.Grid->GetBody(Cfg, len) : nullptr;
}

char* TGrids::GetBody(int id, const char* Cfg, int* len) {
  TWideArg cfg(Cfg);
  int n = 0;
  char* answer = cfg.Text ? ToA(GetBody(id, cfg.Text, &n), &n) : nullptr;
  if (len && answer) *len = n;
  return answer;
}

wchar_t* TGrids::GetPage(int id, const wchar_t* Cfg, int* len) {
  THold hold(*this, id, true);
  return hold.Grid ? hold.Grid->GetPage(Cfg, len) : nullptr;
}

char* TGrids::GetPage(int id, const char* Cfg, int* len) {
  TWideArg cfg(Cfg);
  int n = 0;
  char* answer = cfg.Text ? ToA(GetPage(id, cfg.Text, &n), &n) : nullptr;
  if (len && answer) *len = n;
  return answer;
}

wchar_t* TGrids::GetExport(int id, const wchar_t* Cfg, int* len) {
  THold hold(*this, id, true);
  return hold.Grid ? hold.Grid->GetExport(Cfg, len) : nullptr;
}

char* TGrids::GetExport(int id, const char* Cfg, int* len) {
  TWideArg cfg(Cfg);
  int n = 0;
  char* answer = cfg.Text ? ToA(GetExport(id, cfg.Text, &n), &n) : nullptr;
  if (len && answer) *len = n;
  return answer;
}

wchar_t* TGrids::GetGridData(int id, int* len) {
  THold hold(*this, id, true);
  return hold.Grid ? hold.Grid->SaveToData(len) : nullptr;
}

char* TGrids::GetGridDataA(int id, int* len) {
  int n = 0;
  char* answer = ToA(GetGridData(id, &n), &n);
  if (len && answer) *len = n;
  return answer;
}

wchar_t* TGrids::GetLastId(int id) {
  THold hold(*this, id, false);
  if (!hold.Grid) return nullptr;
  TIds ids;
  return CopyText(hold.Grid->GetLastId(&ids));
}

char* TGrids::GetLastIdA(int id) { return ToA(GetLastId(id), nullptr); }

wchar_t* TGrids::GetChanges(int id, int Type) {
  THold hold(*this, id, true);
  return hold.Grid ? hold.Grid->GetChanges(Type) : nullptr;
}

char* TGrids::GetChangesA(int id, int Type) { return ToA(GetChanges(id, Type), nullptr); }

wchar_t* TGrids::GetCells(int id, const wchar_t* Row, const wchar_t* Col, int flags, const wchar_t* separator,
                          int* len) {
  THold hold(*this, id, true);
  return hold.Grid ? hold.Grid->GetCells(Row, Col, flags, separator, len) : nullptr;
}

char* TGrids::GetCells(int id, const char* Row, const char* Col, int flags, const char* separator, int* len) {
  TWideArg row(Row), col(Col), sep(separator);
  if (!row.Text || !col.Text || !sep.Text) return nullptr;
  int n = 0;
  char* answer = ToA(GetCells(id, row.Text, col.Text, flags, sep.Text, &n), &n);
  if (len && answer) *len = n;
  return answer;
}

// ---- uploads and files --------------------------------------------------------------

int TGrids::Save(int id, const wchar_t* Input, int Type) {
  THold hold(*this, id, true);
  return hold.Grid ? hold.Grid->Save(Input, Type) : -1;
}

int TGrids::Save(int id, const char* Input, int Type) {
  TWideArg input(Input);
  return input.Text ? Save(id, input.Text, Type) : -3;
}

int TGrids::SaveToFile(int id, const wchar_t* DataFile, int Type) {
  THold hold(*this, id, true);
  return hold.Grid ? hold.Grid->SaveToFile(DataFile, Type) : -1;
}

int TGrids::SaveToFile(int id, const char* DataFile, int Type) {
  TWideArg file(DataFile);
  return file.Text ? SaveToFile(id, file.Text, Type) : -1;
}

// ---- sessions -----------------------------------------------------------------------

wchar_t* TGrids::GetSession(const wchar_t* request) {
  TRequest req(request);
  TNode* io = req.Child(L"IO");
  if (!io) return nullptr;
  int idx = io->GetIndex(L"Session", 0);
  if (!io->HasBase(idx)) return nullptr;
  return CopyText(io->GetStringBase(idx));
}

char* TGrids::GetSession(const char* request) {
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
