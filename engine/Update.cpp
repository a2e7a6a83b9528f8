// Request configuration, uploaded changes and the change record.
#include "engine/Update.h"

#include <algorithm>
#include <cstdint>
#include <cwchar>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/Markup.h"
#include "store/Log.h"
#include "store/System.h"
#include "store/Xml.h"

TGridUpdate::TGridUpdate() : Changes(nullptr) {}

TGridUpdate::~TGridUpdate() {
  if (Changes) delete Changes->OwnerTree;
}

bool TGridUpdate::AddCfg(const wchar_t* text, bool browser) {
  if (!text || !text[0]) return true;
  OV_LOG("AddCfg: '%ls'", text);
  TTree* request = NewTree(nullptr);
  if (!request->SetXml(text)) {
    delete request;
    return false;
  }
  const bool stored = AddCfg(request, browser);
  delete request;
  return stored;
}

namespace {

bool Same(const wchar_t* a, const wchar_t* b) { return std::wcscmp(a, b) == 0; }

// The name of an attribute index of record, in the record's half.
const wchar_t* NameOf(const TData* record, int idx) {
  const wchar_t* name = record->OwnerTree->GetName(idx, (record->Flags & FSpec) ? 2 : 1);
  return name ? name : L"";
}

// Names beginning with "#" are the tree's own: the cached numbers of formulas and
// orders, the saved texts of the grouping. Sources never bring them, so what a
// browser sends under such a name is dropped rather than trusted. The element name,
// type and text (entries 0 to 2) are no attributes and stay.
bool HoldsInternal(const TData* record) {
  if (!record->OwnerTree) return false;
  const int* list = nullptr;
  const int count = record->GetIndexes(list);
  for (int i = 0; i < count; i++)
    if (NameOf(record, list[i])[0] == L'#') return true;
  return false;
}

void DropInternal(TData* record) {
  if (!HoldsInternal(record)) return;
  const int* list = nullptr;
  const int count = record->GetIndexes(list);
  // Copied: the list lives in the tree's buffer.
  std::vector<int> drop;
  for (int i = 0; i < count; i++)
    if (NameOf(record, list[i])[0] == L'#') drop.push_back(list[i]);
  for (int idx : drop) record->SetNull(idx);
}

// DropInternal for every node of top's subtree, without recursion.
void DropInternalBelow(TNode* top) {
  for (TNode* node = top; node;) {
    DropInternal(node);
    if (node->FirstChild) {
      node = node->FirstChild;
      continue;
    }
    while (node != top && !node->Next) node = node->Parent;
    node = node == top ? nullptr : node->Next;
  }
}

bool EndsWith(const wchar_t* text, const wchar_t* tail) {
  const std::size_t n = std::wcslen(text), k = std::wcslen(tail);
  return n >= k && std::wcscmp(text + n - k, tail) == 0;
}

// After change was merged into row: when change set a formula, the order or its kind,
// or the default row, the row's own numbers of its compiled formulas and its order no
// longer name what it holds; they are cleared, so the next pass compiles and orders
// anew.
void ForgetCalcCache(TNode* row, const TData* change) {
  if (!change->OwnerTree || !row->OwnerTree) return;
  const int* list = nullptr;
  int count = change->GetIndexes(list);
  bool stale = false;
  for (int i = 0; i < count && !stale; i++) {
    const wchar_t* name = NameOf(change, list[i]);
    stale = EndsWith(name, L"Formula") || Same(name, L"CalcOrder") || Same(name, L"Calculated") || Same(name, L"Def");
  }
  if (!stale) return;
  count = row->GetIndexes(list);
  std::vector<int> drop;
  for (int i = 0; i < count; i++) {
    const wchar_t* name = NameOf(row, list[i]);
    if (Same(name, L"#CalcOrder") || std::wcsncmp(name, L"#Formula", 8) == 0) drop.push_back(list[i]);
  }
  for (int idx : drop) row->SetNull(idx);
}

// Merges a request element into a grid element (overwriting), without the request's
// internal attributes, and for a browser's request (browser not null: the grid) without
// the export's markup texts; the request element stays as it was. Without memory for
// the cleaned copy nothing is merged rather than something planted. False when a value
// could not be stored.
bool MergeRequest(TNode* target, TNode* request, TGridLoad* browser) {
  const TMarkupPlace place = MarkupPlaceOf(target);
  bool stored = false;
  if (!HoldsInternal(request) && !(browser && HoldsMarkup(*browser, request, place))) {
    stored = target->Merge(request, 1);
  } else if (TNode* clean = request->Duplicate()) {
    DropInternal(clean);
    if (browser) DropMarkup(*browser, clean, place);
    stored = target->Merge(clean, 1);
    delete clean;
  }
  ForgetCalcCache(target, request);
  return stored;
}

}  // namespace

bool TGridUpdate::AddCfg(TTree* request, bool browser) {
  TNode* root = Tree->Root;
  if (!request || !request->Root || !root) return true;
  // Cleared when a value finds no place in the grid (its name table has no number left).
  bool stored = true;
  OV_LOG_INDENT(1);
  TGridLoad* const markup = browser ? this : nullptr;
  for (TNode* section = request->Root->FirstChild; section; section = section->Next) {
    const wchar_t* name = section->GetName();
    if (Same(name, L"Body") || Same(name, L"Changes")) continue;
    // The header's texts are the export's captions: the host's alone.
    if (browser && Same(name, L"Header")) continue;
    if (Same(name, L"Filters")) {
      for (TNode* change = section->FirstChild; change; change = change->Next) {
        const wchar_t* id = change->GetId();
        TNode* row = Tree->GetRowById(id);
        // The root and the sections are no rows, whatever id they carry.
        if (row && (row == root || row->Parent == root)) row = nullptr;
        if (browser && IsHeaderRow(row)) continue;
        if (!row && FilterRows.Count > 0) {
          row = FilterRows.Items[0];
          // The id table follows the id that the request gives the row.
          if (id[0] && !Same(id, row->GetId())) row->SetId(id);
        }
        if (row && !MergeRequest(row, change, markup)) stored = false;
      }
      continue;
    }
    TNode* target = root->GetChildByName(name, false);
    if (!target) {
      if (TNode* copy = section->CopyNode(Tree, true)) {
        DropInternalBelow(copy);
        if (browser && !CleanBrowserCopy(*this, copy, root->GetName())) delete copy;
        else root->AppendChild(copy);
      } else {
        stored = false;
      }
      continue;
    }
    if (!MergeRequest(target, section, markup)) stored = false;
    for (TNode* child = section->FirstChild; child; child = child->Next)
      if (TNode* copy = child->CopyNode(Tree, true)) {
        DropInternalBelow(copy);
        if (browser && !CleanBrowserCopy(*this, copy, target->GetName())) delete copy;
        else target->AppendChild(copy);
      } else {
        stored = false;
      }
  }
  if (Cfg) {
    ServerPaging = Cfg->GetInt(L"Paging") == 3;
    ChildPaging = Cfg->GetInt(L"ChildPaging") == 3;
    // Minutes to milliseconds without overflow; the offset is stored, not applied.
    int64_t zone = static_cast<int64_t>(Cfg->GetInt(L"TimeZone")) * 60000;
    Tree->TimeZone = zone > INT32_MAX ? INT32_MAX : zone < INT32_MIN ? INT32_MIN : static_cast<int>(zone);
  }
  OV_LOG("AddCfg: OK, Paging=%d, ChildPaging=%d", ServerPaging ? 1 : 0, ChildPaging ? 1 : 0);
  OV_LOG_INDENT(-1);
  CopySession();
  return stored;
}

int TGridUpdate::UpdateGrid(const wchar_t* text) { return AddCfg(text) ? 0 : -3; }

// ---- the change record ----

TNode* TGridUpdate::AllocChanges() {
  if (!Changes) {
    TTree* record = NewTree(nullptr);
    record->SetXml(L"<Grid><Changes/></Grid>");
    Changes = record->Root ? record->Root->FirstChild : nullptr;
    if (!Changes) delete record;
  }
  return Changes;
}

void TGridUpdate::ClearChanges() {
  if (!Changes) return;
  delete Changes->OwnerTree;
  Changes = nullptr;
}

// ---- default rows and copy rules ----

void TGridUpdate::SetDef(TNode* row) {
  if (!row) return;
  const wchar_t* name = row->GetStringBase(IndexDef);
  if (!name[0] && row->Parent) name = row->Parent->GetString(L"CDef");
  TNode* def = name[0] ? Defs.GetNode(name, 0) : nullptr;
  if (!def) def = Defs.GetNode(L"R", 0);
  row->BaseRecord = def;
}

namespace {

// A pending application of one row's copy rule for one column.
struct TCopyFrame {
  TNode* Row;
  int Col;                     // attribute index of the column whose value is copied
  std::wstring Rule;           // the rule text, copied: targets may be the row itself
  size_t Pos = 0;              // where the next pair of the rule starts
  std::vector<TNode*> Targets; // the rows of the current pair
  size_t Next = 0;             // the next of them to write
  int Dest = -1;               // the current pair's destination column
  std::wstring DestName;       // its name
  bool DestMarkup = false;     // it is an export markup text on a row
  bool PassOn = false;         // targets with children apply their own rule for Dest
};

// The next comma-separated item of text from pos; false at the end.
bool NextItem(const std::wstring& text, size_t& pos, std::wstring& item) {
  if (pos > text.size()) return false;
  size_t comma = text.find(L',', pos);
  if (comma == std::wstring::npos) comma = text.size();
  item.assign(text, pos, comma - pos);
  pos = comma + 1;
  return true;
}

bool StartsWith(const std::wstring& text, const wchar_t* prefix, size_t& tail) {
  tail = std::wcslen(prefix);
  return text.compare(0, tail, prefix) == 0;
}

}  // namespace

void TGridUpdate::CopyTo(TNode* row, const wchar_t* column) {
  if (!row || !column || !column[0]) return;
  const int ruleIndex = Tree->GetIndex(column, L"CopyTo", 0);
  if (ruleIndex == -1 || !row->GetString(ruleIndex)[0]) return;
  // Frames in place of recursion: a rule chain as deep as the tree costs no stack. Each
  // row passes a column's value on at most once, so rules that name each other end.
  std::vector<TCopyFrame> stack;
  std::set<std::pair<const TNode*, int>> seen;
  auto push = [&](TNode* node, int col) {
    if (!seen.insert({node, col}).second) return;
    const wchar_t* colName = Tree->GetName(col, 1);
    int idx = colName ? Tree->GetIndex(colName, L"CopyTo", 0) : -1;
    if (idx == -1) return;
    const wchar_t* rule = node->GetString(idx);
    if (!rule[0]) return;
    TCopyFrame frame;
    frame.Row = node;
    frame.Col = col;
    frame.Rule = rule;
    stack.push_back(std::move(frame));
  };
  push(row, Tree->GetSpecIndex(column, 1));
  std::wstring target, dest;
  while (!stack.empty()) {
    TCopyFrame& frame = stack.back();
    if (frame.Next < frame.Targets.size()) {
      TNode* to = frame.Targets[frame.Next++];
      // A header row's cells are captions, the host's alone; nor is a markup text of
      // the export written where it is one.
      if (IsHeaderRow(to)) continue;
      const TMarkupPlace place = MarkupPlaceOf(to);
      if (place == TMarkupPlace::Row ? frame.DestMarkup : IsMarkupName(*this, frame.DestName.c_str(), place)) continue;
      to->Copy(frame.Dest, frame.Row, frame.Col, 2, false);
      if (frame.PassOn && to->FirstChild) push(to, frame.Dest);  // may move frame
      continue;
    }
    frame.Targets.clear();
    frame.Next = 0;
    if (!NextItem(frame.Rule, frame.Pos, target) || target.empty() || !NextItem(frame.Rule, frame.Pos, dest)) {
      stack.pop_back();
      continue;
    }
    // A rule never writes a row's id or its internal values: that would take the row
    // out of the id table's reach or rename its element; nor a row's kind: an uploaded
    // value would make its cells captions. Texts that the export writes as markup are
    // left out by the target's place.
    frame.Dest = dest.empty() || dest[0] == L'#' || dest == L"id" || dest == L"Kind" ? -1 : Tree->GetIndex(dest.c_str(), 1);
    frame.DestName = dest;
    frame.DestMarkup = frame.Dest != -1 && IsMarkupName(*this, dest.c_str(), TMarkupPlace::Row);
    frame.PassOn = false;
    TNode* from = frame.Row;
    size_t tail = 0;
    if (target == L"Children") {
      for (TNode* c = from->FirstChild; c; c = c->Next) frame.Targets.push_back(c);
      frame.PassOn = true;
    } else if (target == L"Parent") {
      if (from->Parent) frame.Targets.push_back(from->Parent);
    } else if (target == L"Next") {
      if (from->Next) frame.Targets.push_back(from->Next);
    } else if (target == L"Prev") {
      if (from->Prev) frame.Targets.push_back(from->Prev);
    } else if (StartsWith(target, L"Children_", tail)) {
      const wchar_t* def = target.c_str() + tail;
      for (TNode* c = from->FirstChild; c; c = c->Next)
        if (std::wcscmp(c->GetStringBase(IndexDef), def) == 0) frame.Targets.push_back(c);
      frame.PassOn = true;
    } else if (StartsWith(target, L"Child_", tail)) {
      int n = TextToInt(target.c_str() + tail);
      if (TNode* c = from->GetChild(n < 0 ? 0 : n)) frame.Targets.push_back(c);
      frame.PassOn = true;
    } else if (StartsWith(target, L"Sibling_", tail)) {
      int n = TextToInt(target.c_str() + tail);
      if (from->Parent)
        if (TNode* c = from->Parent->GetChild(n)) frame.Targets.push_back(c);
      frame.PassOn = true;
    }
    if (frame.Dest == -1) frame.Targets.clear();
  }
}

// ---- uploaded changes ----

namespace {

// The deepest level (the root element is level 0) at which the XML reader reads an
// element: no upload places a row deeper.
const int MaxLevel = TNodeXml::MaxDepth - 1;
// More change rows than this recalculate the whole body once at the end.
const int MaxRowByRowChanges = 10;
// Recalc bits that Save reads besides those of RecalcRow: a full recalculation.
const int RecalcAll = 256;
// Rows that the copies of one upload may add when the grid holds fewer: room for the
// ordinary copies of big subtrees, while a few change rows that copy the rows they
// copied before cannot double the grid again and again.
const long long MinCopyRows = 100000;

bool IsFirstDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

}  // namespace

// The subtree heights of rows, kept for one upload as its rows are linked, unlinked and
// deleted, so that the depth checks of moves and copies walk a row about once per upload
// rather than a whole subtree per change row. A row is known with every row below
// it; a row without children is known as 0 and takes no entry, so that the entries grow
// with the rows that hold rows only. The rows whose children changed keep the count of
// their children by height.
class TGridUpdate::THeights {
public:
  // Rows the walks visited, added to the grid's DepthCheckRows when the upload ends.
  uint64_t Visited = 0;

  // Levels below top in its subtree (0 for a leaf).
  int Of(const TNode* top) {
    if (!top->FirstChild) return 0;
    auto known = Height.find(top);
    if (known != Height.end()) return known->second;
    // Preorder over the rows not known yet, then each row that holds rows after its
    // children.
    Walk.clear();
    for (const TNode* node = top; node;) {
      const bool unknown = node->FirstChild && (node == top || !Height.count(node));
      if (unknown || !node->FirstChild) Visited++;
      if (unknown) {
        Walk.push_back(node);
        node = node->FirstChild;
        continue;
      }
      while (node != top && !node->Next) node = node->Parent;
      node = node == top ? nullptr : node->Next;
    }
    for (size_t i = Walk.size(); i-- > 0;) {
      int h = 0;
      for (const TNode* c = Walk[i]->FirstChild; c; c = c->Next) h = std::max(h, HeightOf(c) + 1);
      Height[Walk[i]] = h;
    }
    return Height[top];
  }
  // Before row leaves its parent.
  void Unlink(const TNode* row) {
    const TNode* parent = row->Parent;
    if (!parent || !Height.count(parent)) return;
    std::map<int, int>& kids = KidsOf(parent);
    auto at = kids.find(HeightOf(row));
    if (at != kids.end() && --at->second == 0) kids.erase(at);
    Raise(parent);
  }
  // After row joined its parent.
  void Linked(const TNode* row) {
    const TNode* parent = row->Parent;
    if (!parent) return;
    // A parent that held no rows before was known as 0.
    const bool wasLeaf = parent->FirstChild == row && parent->LastChild == row;
    if (!wasLeaf && !Height.count(parent)) return;
    const int h = Of(row);
    if (wasLeaf) {
      Height[parent] = 0;
      Kids.erase(parent);
    }
    auto built = Kids.find(parent);
    if (built == Kids.end()) KidsOf(parent);
    else built->second[h]++;
    Raise(parent);
  }
  // A row that is freed.
  void Drop(const TNode* node) {
    Height.erase(node);
    Kids.erase(node);
  }
  bool Empty() const { return Height.empty(); }

private:
  std::unordered_map<const TNode*, int> Height;
  std::unordered_map<const TNode*, std::map<int, int>> Kids;
  std::vector<const TNode*> Walk;

  // The height of a row below a known row.
  int HeightOf(const TNode* row) {
    if (!row->FirstChild) return 0;
    auto known = Height.find(row);
    return known != Height.end() ? known->second : 0;
  }
  std::map<int, int>& KidsOf(const TNode* row) {
    auto found = Kids.find(row);
    if (found != Kids.end()) return found->second;
    std::map<int, int>& kids = Kids[row];
    for (const TNode* c = row->FirstChild; c; c = c->Next) kids[HeightOf(c)]++;
    return kids;
  }
  // The height of row follows its children's; its parent's follows it, and so on up.
  void Raise(const TNode* row) {
    for (;;) {
      const std::map<int, int>& kids = KidsOf(row);
      const int h = kids.empty() ? 0 : kids.rbegin()->first + 1;
      int& old = Height[row];
      if (old == h) return;
      const int was = old;
      old = h;
      const TNode* up = row->Parent;
      if (!up || !Height.count(up)) return;
      auto built = Kids.find(up);
      if (built != Kids.end()) {
        auto at = built->second.find(was);
        if (at != built->second.end() && --at->second == 0) built->second.erase(at);
        built->second[h]++;
      }
      row = up;
    }
  }
};

// The work of one Save: the lists it keeps across its change rows. Every list drops
// the rows of a subtree when that subtree is deleted, so that no list keeps a pointer
// to a freed row.
struct TGridUpdate::TSaveState {
  // The parsed upload, owned, and its change rows in order.
  TTree* Upload = nullptr;
  std::vector<TNode*> Rows;
  int Flags = 0;
  bool Full = false;
  bool Touched = false;
  bool Reload = false;
  bool ChangedParentsMode = false;
  // 64 bits: the count starts from Cfg, which a request may have set to any integer.
  long long RootCount = 0;
  int Skipped = 0;
  // The record's entry of the change row being applied, or the last entry behind it.
  TNode* RecordAt = nullptr;
  TIds Ids;
  // Upload indexes.
  int Added = -1, Deleted = -1, Changed = -1, Moved = -1, Parent = -1, Next = -1, Prev = -1, Copy = -1;
  int GroupIndex = -1;
  std::vector<int> GroupColsUpload;
  // Copies made for Copy, renumbered at the end (their subtrees with them), and the
  // changed parents, in the order listed; a forgotten entry is emptied in place.
  std::vector<TNode*> Copies;
  std::unordered_map<TNode*, size_t> CopyAt;
  std::vector<TNode*> ChangedParents;
  std::unordered_map<TNode*, size_t> ListedAt;
  // Touched pages (never deleted) and the rows that are done.
  std::vector<TNode*> TouchedPages;
  std::unordered_set<TNode*> PageSet;
  std::unordered_set<TNode*> Done;
  // Per change row: what the record holds of it (its copy and its new-id entry), and
  // whether the id pass refused it.
  std::vector<TNode*> Recorded;
  std::vector<TNode*> NewIdEntry;
  std::vector<char> Refused;
  // Where the last placement put its row in the rows' own order.
  TOwnPlace OwnWhere = OwnLast;
  const TNode* OwnAnchor = nullptr;
  // Subtree heights for the depth checks.
  THeights Heights;
  // The ids of the added rows refused so far: a later change row that names one as its
  // place or its copy source is refused with it.
  std::unordered_set<std::wstring> RefusedIds;
  // Rows that the copies of this upload may add (MinCopyRows until more are asked for,
  // then the rows the grid holds besides its copies, when they are more), the rows
  // counted for the copies made, and the rows walked while counting refused ones, which
  // are bound alike so that refused copies cost no more than allowed ones.
  long long CopyBound = MinCopyRows;
  bool CopyBoundKnown = false;
  long long Copied = 0;
  long long CopyCountWaste = 0;

  TSaveState() = default;
  TSaveState(const TSaveState&) = delete;
  TSaveState& operator=(const TSaveState&) = delete;
  ~TSaveState() { delete Upload; }

  static void Add(std::vector<TNode*>& list, std::unordered_map<TNode*, size_t>& at, TNode* node) {
    if (at.emplace(node, list.size()).second) list.push_back(node);
  }
  static void Drop(std::vector<TNode*>& list, std::unordered_map<TNode*, size_t>& at, TNode* node) {
    auto found = at.find(node);
    if (found == at.end()) return;
    list[found->second] = nullptr;
    at.erase(found);
  }
};

bool TGridUpdate::IsDataRow(const TNode* row) const {
  // A row lies below a page: Body is its grandparent or higher.
  if (!row || !Body) return false;
  const TNode* up = row->Parent;
  if (!up || up == Body) return false;
  for (; up; up = up->Parent)
    if (up->Parent == Body) return true;
  return false;
}

void TGridUpdate::Forget(TSaveState& s, TNode* top) {
  if (s.CopyAt.empty() && s.ListedAt.empty() && s.Done.empty() && s.Heights.Empty()) return;
  s.Heights.Unlink(top);
  TNode* node = top;
  while (node) {
    TSaveState::Drop(s.Copies, s.CopyAt, node);
    TSaveState::Drop(s.ChangedParents, s.ListedAt, node);
    s.Done.erase(node);
    s.Heights.Drop(node);
    if (node->FirstChild) {
      node = node->FirstChild;
      continue;
    }
    while (node != top && !node->Next) node = node->Parent;
    node = node == top ? nullptr : node->Next;
  }
}

TNode* TGridUpdate::RemoveEmptyGroups(TSaveState& s, TNode* parent, [[maybe_unused]] bool moved) {
  while (parent && parent != Body && parent->Parent && parent->Parent != Body && !parent->FirstChild &&
         parent->BaseRecord && parent->BaseRecord->GetInt(s.GroupIndex) != 0) {
    TNode* up = parent->Parent;
    OV_LOG("Save: Deleted empty parent %ls (%s)", parent->GetId(), moved ? "move" : "delete");
    if (s.Flags & SaveRecordChanges) {
      TNode* record = AllocChanges();
      if (TNode* entry = record->OwnerTree->CreateElement(L"I")) {
        entry->SetString(IndexId, parent->GetId());
        entry->SetInt(L"Deleted", 1);
        // Right behind the change that emptied the group: a later change row may name
        // the group row, and the browser must learn that it is gone before that.
        if (s.RecordAt) record->InsertAfter(entry, s.RecordAt);
        else record->AppendChild(entry);
        s.RecordAt = entry;
      }
    }
    Forget(s, parent);
    OrderGone(parent);
    delete parent;
    parent = up;
  }
  return parent;
}

TNode* TGridUpdate::DeleteRow(TSaveState& s, TNode* row) {
  TNode* parent = row->Parent;
  Forget(s, row);
  delete row;
  return ServerPaging ? RemoveEmptyGroups(s, parent) : parent;
}

TNode* TGridUpdate::PageAt(const wchar_t* text) const {
  if (!Body || !text || !IsFirstDigit(text[0])) return nullptr;
  return Body->GetChild(TextToInt(text));
}

bool TGridUpdate::Place(TSaveState& s, TNode* change, TNode* row, TNode*& parent, TNode*& before, bool& reload) {
  parent = before = nullptr;
  reload = false;
  std::wstring parentText = change->GetString(s.Parent);
  std::wstring nextText = change->GetString(s.Next);
  std::wstring prevText = change->GetString(s.Prev);
  TNode* newParent = nullptr;
  if (!parentText.empty()) {
    newParent = PageAt(parentText.c_str());
    // Numeric ids are common: a position that names no page names the row of that id.
    if (!newParent) newParent = Tree->GetRowById(parentText.c_str());
  }
  TNode* next = Tree->GetRowById(nextText.c_str());
  TNode* prev = Tree->GetRowById(prevText.c_str());
  // An added row is registered before it is placed, and so found under its own id; the
  // browser named another row there, or none, never the row itself.
  if (!row->Parent) {
    if (newParent == row) newParent = nullptr;
    if (next == row) next = nullptr;
    if (prev == row) prev = nullptr;
  }
  // No row is placed beside itself or below itself: that would cut its subtree off
  // the tree into a cycle.
  auto inSubtree = [row](const TNode* node) {
    for (; node; node = node->Parent)
      if (node == row) return true;
    return false;
  };
  if (row->FirstChild || row->Parent) {
    if (inSubtree(next) || inSubtree(prev)) return false;
  }
  // The row's own order follows the row that decided the place: right behind Prev
  // where Prev did, before Next where Next did, else last among the rows it joins.
  s.OwnWhere = OwnLast;
  s.OwnAnchor = nullptr;
  if ((!next && prev && prev->Parent != newParent) ||
      (next && next->Parent != newParent && prev && prev->Parent == newParent)) {
    newParent = prev->Parent;
    next = prev->Next;
    s.OwnWhere = OwnAfter;
    s.OwnAnchor = prev;
  } else if (next) {
    s.OwnWhere = OwnBefore;
    s.OwnAnchor = next;
  }
  if (next) {
    parent = next->Parent;
    before = next;
  } else if (newParent) {
    parent = newParent;
  } else {
    OV_LOG("Save: Will regroup due not existing parent !!!");
    parent = Body->LastChild;
    reload = true;
  }
  // Appended to a page it names, the row is last among that page's rows, not the grid's.
  if (s.OwnWhere == OwnLast && !reload && parent && parent->Parent == Body) {
    s.OwnWhere = OwnPageEnd;
    s.OwnAnchor = parent;
  }
  // Rows live in pages and below data rows only, never below themselves: one walk up
  // from the place must meet Body and not the row. The tree also stays within the
  // nesting that the XML reader reads back, so that a saved grid loads again.
  if (!parent || parent == Body) return false;
  bool inPage = false;
  int level = 0;
  for (const TNode* up = parent; up; up = up->Parent) {
    if (up == row) return false;
    if (up->Parent == Body) inPage = true;
    level++;
  }
  // An added row has no children yet, and may still be refused and freed: it is not
  // kept among the known heights.
  return inPage && level + (row->Parent ? s.Heights.Of(row) : 0) <= MaxLevel;
}

int TGridUpdate::Level(const TNode* node) {
  int level = -1;
  for (; node; node = node->Parent) level++;
  return level;
}

void TGridUpdate::ApplyCopyRules(TNode* change, TNode* row) {
  const int* list = nullptr;
  const int count = change->GetIndexes(list);
  std::vector<std::wstring> names;
  names.reserve(count);
  for (int i = 0; i < count; i++)
    if (const wchar_t* name = change->OwnerTree->GetName(list[i], 0)) names.emplace_back(name);
  for (const std::wstring& name : names) CopyTo(row, name.c_str());
}

void TGridUpdate::PrepareEditCols(TNode* row) {
  std::wstring list = row->BaseRecord ? row->BaseRecord->GetString(L"EditCols") : L"";
  std::wstring item;
  size_t pos = 0;
  while (NextItem(list, pos, item)) {
    if (item.empty()) continue;
    if (item != L"Main" && item != L"MainCol") {
      row->SetByte(item.c_str(), L"CanEdit", 1);
      row->SetString(item.c_str(), L"CopyTo", (L"Children," + item).c_str());
      continue;
    }
    if (GroupCount <= 0) continue;
    std::wstring mainCol = Cfg->GetString(L"MainCol");
    // As for copy rules: the row's id, internal values and markup texts are never
    // written.
    if (mainCol.empty() || mainCol[0] == L'#' || mainCol == L"id" || IsMarkupName(*this, mainCol.c_str(), TMarkupPlace::Row))
      continue;
    const int groupIndex = Tree->GetIndex(L"Group", 0);
    std::wstring groupCol;
    auto groupColumn = [&](int n) -> bool {
      if (n < 0 || n >= GroupCount || n >= MaxGroupCols) return false;
      const wchar_t* name = Tree->GetName(GroupCols[n], 0);
      if (!name || !Cols.GetNode(name, 0)) return false;
      groupCol = name;
      return true;
    };
    // Copied: the row is written below.
    std::wstring given = row->GetString(L"GroupCol");
    if (!given.empty() && given.find(L',') == std::wstring::npos) {
      const wchar_t* end = nullptr;
      int n = TextToInt(given.c_str(), &end);
      if (n == 0 && given[0] != L'0') {
        groupCol = given;
      } else {
        if (n < 0) n += GroupCount;
        if (!groupColumn(n)) groupCol = given;
      }
    } else {
      int level = 0;
      for (TNode* up = row->Parent; up && up->BaseRecord; up = up->Parent)
        if (up->BaseRecord->GetInt(groupIndex) != 0) level++;
      groupColumn(level);
    }
    if (groupCol.empty()) continue;
    row->SetString(mainCol.c_str(), L"CopyTo", (L"Children," + groupCol).c_str());
    row->SetByte(mainCol.c_str(), L"CanEdit", 1);
    row->Copy(mainCol.c_str(), row, groupCol.c_str(), 2, true);
  }
}

void TGridUpdate::NoteParents(TSaveState& s, TNode* row, TNode* oldParent) {
  if (row) s.Done.insert(row);
  auto walk = [&](TNode* up) {
    for (; up && up != Body && up->Parent; up = up->Parent) {
      if (up->Parent == Body) {
        if (s.PageSet.insert(up).second) s.TouchedPages.push_back(up);
        return;
      }
      if (up->GetId()[0] && !s.Done.count(up)) TSaveState::Add(s.ChangedParents, s.ListedAt, up);
    }
  };
  TNode* parent = row ? row->Parent : nullptr;
  walk(parent);
  if (oldParent && oldParent != parent) walk(oldParent);
}

int TGridUpdate::Save(const wchar_t* text, int flags) {
  if (!text || !text[0]) {
    OV_LOG("Save: !!! No input");
    return 0;
  }
  OV_LOG("Save: Init");
  TSaveState s;
  s.Flags = flags;
  TNode* changes = nullptr;
  const int read = ReadUpload(s, text, changes);
  if (read <= 0) return read;
  OV_LOG_INDENT(1);
  TakeChangeRows(s, changes);
  OV_LOG("Save: Check ids");
  GiveIds(s);
  RecordUpload(s);
  PrepareApply(s);
  OV_LOG("Save: Save");
  for (size_t i = 0; i < s.Rows.size(); i++) ApplyChange(s, i);
  EndOrderMoves();
  DepthCheckRows += s.Heights.Visited;
  FinishSave(s);
  OV_LOG_INDENT(-1);
  OV_LOG("Save: OK, %d rows refused", s.Skipped);
  return s.Skipped;
}

int TGridUpdate::ReadUpload(TSaveState& s, const wchar_t* text, TNode*& changes) {
  s.Upload = NewTree(nullptr);
  // Two change rows of one id are two changes, applied in order (a deletion and a new
  // row of that id, say), not one row that the reader made of both.
  s.Upload->MergeRowsById = false;
  // A change row too large for a record is refused alone (TakeChangeRows), not the upload.
  s.Upload->KeepRowsPastLimits = true;
  // Text without an element leaves a root without name: no root element either.
  if (!s.Upload->SetXml(text) || !s.Upload->Root || !s.Upload->Root->GetName()[0]) {
    OV_LOG("Save: !!! Bad XML");
    OV_ERRORW("Bad XML format in: ", text);
    return -3;
  }
  changes = s.Upload->Root->GetChildByName(L"Changes", false);
  if (!changes || !Tree->Root || !Body || !Cfg) {
    OV_LOG("Save: !! No changes");
    return 0;
  }
  return 1;
}

void TGridUpdate::TakeChangeRows(TSaveState& s, TNode* changes) {
  TTree* upload = s.Upload;
  for (TNode* c = changes->FirstChild; c; c = c->Next) {
    DropInternal(c);
    // Elements inside a change row are no change rows: each is refused and counted,
    // and none reaches the record.
    if (c->FirstChild) {
      int below = 0;
      for (TNode* node = c->FirstChild; node;) {
        below++;
        if (node->FirstChild) {
          node = node->FirstChild;
          continue;
        }
        while (node != c && !node->Next) node = node->Parent;
        node = node == c ? nullptr : node->Next;
      }
      OV_LOG("Save: %d elements inside change row '%ls' refused", below, c->GetId());
      s.Skipped += below;
      while (c->FirstChild) delete c->FirstChild;
    }
    s.Rows.push_back(c);
  }
  s.Full = s.Rows.size() > static_cast<size_t>(MaxRowByRowChanges);
  s.Added = upload->GetIndex(L"Added", 0);
  s.Deleted = upload->GetIndex(L"Deleted", 0);
  s.Changed = upload->GetIndex(L"Changed", 0);
  s.Moved = upload->GetIndex(L"Moved", 0);
  s.Parent = upload->GetIndex(L"Parent", 0);
  s.Next = upload->GetIndex(L"Next", 0);
  s.Prev = upload->GetIndex(L"Prev", 0);
  s.Copy = upload->GetIndex(L"Copy", 0);
  s.Recorded.assign(s.Rows.size(), nullptr);
  s.NewIdEntry.assign(s.Rows.size(), nullptr);
  s.Refused.assign(s.Rows.size(), 0);
  // A row whose values pass what a record holds was kept with its short values alone:
  // refused, and the rows that name it with it.
  if (!upload->RowsPastLimits.empty()) {
    std::unordered_set<const TNode*> past(upload->RowsPastLimits.begin(), upload->RowsPastLimits.end());
    for (size_t i = 0; i < s.Rows.size(); i++)
      if (past.count(s.Rows[i])) {
        OV_LOG("Save: change row too large for a record refused");
        s.Refused[i] = 1;
      }
  }
  // A new row's id longer than the id scheme's longest is refused: every id given after
  // it would be as long. A long id of a row the host gave still names that row.
  for (size_t i = 0; i < s.Rows.size(); i++) {
    const wchar_t* id = s.Rows[i]->GetId();
    if (std::wcslen(id) > TIds::MaxIdLength && (s.Rows[i]->GetInt(s.Added) || !Tree->GetRowById(id))) {
      OV_LOG("Save: Row id of %d characters refused", static_cast<int>(std::wcslen(id)));
      s.Refused[i] = 1;
    }
  }
}

void TGridUpdate::GiveIds(TSaveState& s) {
  const std::vector<TNode*>& rows = s.Rows;
  // A generated id never takes one that an added row of this upload claims, and the
  // references to replaced ids are rewritten in one pass through a map.
  for (size_t i = 0; i < rows.size(); i++)
    if (!s.Refused[i] && rows[i]->GetInt(s.Added) && rows[i]->GetId()[0]) s.Ids.Claimed.insert(rows[i]->GetId());
  std::unordered_map<std::wstring, std::wstring> replaced;
  std::unordered_set<std::wstring> addedIds;
  for (size_t i = 0; i < rows.size(); i++) {
    TNode* c = rows[i];
    if (!c->GetInt(s.Added) || s.Refused[i]) continue;
    std::wstring old = c->GetId();
    if (old.empty()) continue;
    const bool inGrid = Tree->GetRowById(old.c_str()) != nullptr;
    // An id that an earlier added row of this upload takes is taken as well: two rows
    // would share it.
    if (!inGrid && addedIds.insert(old).second) continue;
    const wchar_t* fresh = SetId(&s.Ids, c, false);
    if (!fresh[0]) {
      // Without an id scheme (or an id left in it) the row cannot be given another id:
      // it is not applied, and counted, rather than take over the existing row's id.
      s.Refused[i] = 1;
      continue;
    }
    addedIds.insert(fresh);
    OV_LOG("Save: Duplicate id: '%ls' changed to: '%ls'", old.c_str(), fresh);
    if (s.Flags & SaveRecordNewIds) {
      TNode* record = AllocChanges();
      TNode* entry = record->OwnerTree->CreateElement(L"I");
      if (entry) {
        entry->SetString(IndexId, old.c_str());
        entry->SetString(L"NewId", fresh);
        entry->SetInt(L"Changed", 1);
        record->PrependNode(entry);
        s.NewIdEntry[i] = entry;
      }
    }
    // References name the grid's row; those to an id of this upload keep naming its
    // first row.
    if (inGrid) replaced[old] = fresh;
  }
  if (replaced.empty()) return;
  const int refs[] = {s.Parent, s.Next, s.Prev, s.Copy};
  for (TNode* c : rows)
    for (int idx : refs) {
      if (idx == -1 || !c->Has(idx)) continue;
      // A Parent that names a page is no id, and keeps naming the page.
      if (idx == s.Parent && PageAt(c->GetString(idx))) continue;
      auto found = replaced.find(c->GetString(idx));
      if (found != replaced.end()) c->SetString(idx, found->second.c_str());
    }
}

void TGridUpdate::RecordUpload(TSaveState& s) {
  if (!(s.Flags & SaveRecordChanges)) return;
  OV_LOG("Save: Saves to Changes");
  TNode* record = AllocChanges();
  for (size_t i = 0; i < s.Rows.size(); i++)
    if (TNode* copy = s.Rows[i]->CopyNode(record->OwnerTree, true)) {
      record->AppendChild(copy);
      s.Recorded[i] = copy;
    } else {
      // A row the record cannot hold whole is not applied: the record would not tell of it.
      s.Refused[i] = 1;
    }
}

void TGridUpdate::NotApplied(TSaveState& s, size_t i, bool counted) {
  // A row that is not applied after all takes its entries out of the record again, so
  // that the record never tells the browser of a row that the grid does not hold.
  if (counted) s.Skipped++;
  // The rows placed by a refused added row, or copying it, would go elsewhere than the
  // browser put them: they are refused with it (and so on down, one lookup a row).
  TNode* c = s.Rows[i];
  if (counted && c->GetInt(s.Added) && c->GetId()[0]) s.RefusedIds.insert(c->GetId());
  if (s.RecordAt == s.Recorded[i]) s.RecordAt = nullptr;
  delete s.Recorded[i];
  delete s.NewIdEntry[i];
  s.Recorded[i] = s.NewIdEntry[i] = nullptr;
}

void TGridUpdate::PrepareApply(TSaveState& s) {
  s.ChangedParentsMode = ServerPaging && (s.Flags & SaveRecordChanges) && Cfg->GetInt(L"ChangedParents") != 0;
  s.RootCount = Cfg->GetInt(L"RootCount");
  s.GroupIndex = Tree->GetIndex(L"Group", 0);
  for (int g = 0; g < GroupCount && g < MaxGroupCols; g++) {
    const wchar_t* name = Tree->GetName(GroupCols[g], 0);
    s.GroupColsUpload.push_back(name ? s.Upload->GetIndex(name, 0) : -1);
  }
}

int TGridUpdate::RecalcOf(const TNode* row) const {
  // Looked up at each read: a merged row may bring the name into the grid first.
  return row->GetInt(Tree->GetIndex(L"Recalc", 0));
}

void TGridUpdate::ApplyChange(TSaveState& s, size_t i) {
  TNode* c = s.Rows[i];
  // Copied: a numeric id is made in the scratch ring, and the change row is written.
  const std::wstring idText = c->GetId();
  const wchar_t* id = idText.c_str();
  if (!id[0] || s.Refused[i]) {
    if (!id[0]) OV_ERROR("The row has not set its id");
    NotApplied(s, i, true);
    return;
  }
  if (NamesRefused(s, c)) {
    OV_LOG("Save: Row '%ls' names a refused row", id);
    NotApplied(s, i, true);
    return;
  }
  OV_LOG("Save: id=%ls", id);
  s.RecordAt = s.Recorded[i];
  const bool added = c->GetInt(s.Added) != 0;
  const bool deleted = c->GetInt(s.Deleted) != 0;
  const bool moved = c->GetInt(s.Moved) != 0;
  // A change row that would set a text the export writes as markup is refused whole:
  // what the browser sees of it would not be what the grid holds.
  if (added && HoldsMarkup(*this, c, TMarkupPlace::Row)) {
    OV_LOG("Save: Row '%ls' sets export markup", id);
    NotApplied(s, i, true);
    return;
  }
  TNode* row;
  if (added) {
    row = Tree->CreateElement(L"I");
    row->SetId(id);
    row->Copy(IndexDef, c, IndexDef, 2, false);
    SetDef(row);
  } else {
    row = Tree->GetRowById(id);
    // Header rows hold the export's captions, the host's alone: passed over like an
    // unknown id.
    if (!row || IsHeaderRow(row)) {
      OV_LOG("Save: Row '%ls' not found", id);
      NotApplied(s, i, false);
      return;
    }
    // Only data rows below the pages are deleted or moved: pages, sections, columns,
    // default, fixed, filter and space rows are refused.
    if ((deleted || moved) && !IsDataRow(row)) {
      OV_LOG("Save: Row '%ls' cannot be deleted or moved", id);
      NotApplied(s, i, true);
      return;
    }
    if (!deleted && HoldsMarkup(*this, c, MarkupPlaceOf(row))) {
      OV_LOG("Save: Row '%ls' sets export markup", id);
      NotApplied(s, i, true);
      return;
    }
  }
  // A row whose values the grid cannot store (its name table has no number left for a
  // new name) is refused whole rather than merged in part. What placing takes out of an
  // added or moved row is never stored.
  const int placing[] = {s.Changed, s.Next, s.Prev, s.Parent, s.Added, s.Moved};
  if (!deleted && !row->CanMerge(c, placing, added || moved ? 6 : 1)) {
    OV_LOG("Save: Row '%ls' cannot be stored", id);
    if (added) {
      OrderGone(row);
      delete row;
    }
    NotApplied(s, i, true);
    return;
  }
  const int recalc = RecalcOf(row);
  if (recalc & RecalcAll) s.Full = true;
  TNode* oldParent = nullptr;
  bool remains = true;
  if (deleted) {
    if (!row->Parent) {
      // Added and deleted in one: made and gone before it had a place.
      OrderGone(row);
      delete row;
      return;
    }
    OV_LOG("Save: Deleted %ls", id);
    oldParent = ApplyDelete(s, row, recalc);
    row = nullptr;
    remains = false;
  } else if (!added && !moved) {
    OV_LOG("Save: Changed %ls", id);
    ApplyPlainChange(s, c, row, recalc);
  } else if (!ApplyAddOrMove(s, c, row, added, recalc, oldParent)) {
    OV_LOG("Save: Row '%ls' cannot be placed there", id);
    if (added) {
      OrderGone(row);
      delete row;
    }
    NotApplied(s, i, true);
    return;
  }
  if (s.ChangedParentsMode) NoteParents(s, remains ? row : nullptr, oldParent);
}

TNode* TGridUpdate::ApplyDelete(TSaveState& s, TNode* row, int recalc) {
  OrderDeleted(row);
  TNode* up = DeleteRow(s, row);
  if (!s.Full && (recalc & (RecalcCalculatedParents | RecalcParents)) && up) {
    if (up->Parent == Body) CalcRow(up);
    else RecalcRow(up, recalc | RecalcSelf);
  }
  if (up && up->Parent == Body) s.RootCount--;
  return up;
}

void TGridUpdate::ApplyPlainChange(TSaveState& s, TNode* c, TNode* row, int recalc) {
  s.Touched = true;
  c->SetNull(s.Changed);
  if (!s.Reload && row->Parent && row->Parent->BaseRecord && row->Parent->BaseRecord->GetInt(s.GroupIndex) != 0) {
    for (size_t g = 0; g < s.GroupColsUpload.size(); g++) {
      int idx = s.GroupColsUpload[g];
      if (idx != -1 && c->Has(idx) && !c->Compare(idx, row, GroupCols[g])) {
        OV_LOG("Save: Will regroup due changed value !!!");
        s.Reload = true;
        break;
      }
    }
  }
  row->Merge(c, 1);
  ForgetCalcCache(row, c);
  ApplyCopyRules(c, row);
  if (!s.Full) RecalcRow(row, recalc);
}

bool TGridUpdate::ApplyAddOrMove(TSaveState& s, TNode* c, TNode* row, bool added, int recalc, TNode*& oldParent) {
  oldParent = row->Parent;
  TNode* parent = nullptr;
  TNode* before = nullptr;
  bool lastPage = false;
  if (!Place(s, c, row, parent, before, lastPage)) return false;
  if (added && !CopyFits(s, c, row, parent)) return false;
  s.Touched = true;
  if (lastPage) s.Reload = true;
  if (!added) OrderLeaves(row);
  // A row placed before itself stays where it is.
  if (before != row) {
    s.Heights.Unlink(row);
    if (before) parent->InsertBefore(row, before);
    else parent->AppendChild(row);
    s.Heights.Linked(row);
  }
  if (added && !row->GetStringBase(IndexDef)[0]) SetDef(row);
  const int drop[] = {s.Next, s.Prev, s.Parent, s.Added, s.Moved};
  for (int idx : drop) c->SetNull(idx);
  const bool changed = c->GetInt(s.Changed) != 0;
  c->SetNull(s.Changed);
  row->Merge(c, 1);
  ForgetCalcCache(row, c);
  if (changed) ApplyCopyRules(c, row);
  // The own order is taken while the row that placed it stands: emptied groups go next,
  // and the row beside which this one was dropped may be one of them.
  if (!added) OrderMoved(row, s.OwnWhere, s.OwnAnchor);
  if (!added && ServerPaging) oldParent = RemoveEmptyGroups(s, oldParent, true);
  if (added) {
    OV_LOG("Save: Added %ls", row->GetId());
    recalc = RecalcOf(row);
    if (recalc & RecalcAll) s.Full = true;
    if (ServerPaging && row->BaseRecord && row->BaseRecord->GetString(L"EditCols")[0]) PrepareEditCols(row);
    CopyChildren(s, row);
  }
  // Rows standing in their own order take the place as their order; while they
  // stand sorted, an added row comes last and a moved one where the upload put it.
  if (added) OrderAdded(row);
  OrderEnters(row);
  TNode* parentNow = row->Parent;
  if (!s.Full && (recalc & (RecalcCalculatedParents | RecalcParents))) {
    if (oldParent && oldParent != parentNow) {
      if (oldParent->Parent == Body) CalcRow(oldParent);
      else RecalcRow(oldParent, recalc | RecalcSelf);
    }
    RecalcRow(row, recalc);
  }
  if (parentNow && parentNow->Parent == Body) s.RootCount++;
  if (oldParent && oldParent->Parent == Body) s.RootCount--;
  return true;
}

void TGridUpdate::CopyChildren(TSaveState& s, TNode* row) {
  const int copyIndex = Tree->GetIndex(L"Copy", 0);
  if (copyIndex == -1 || !row->HasBase(copyIndex)) return;
  TNode* source = Tree->GetRowById(row->GetString(copyIndex));
  row->SetNull(copyIndex);
  // Children are copied from data rows only, not from pages, sections or fixed rows.
  if (!source || !IsDataRow(source)) return;
  OV_LOG("Save: Copy %ls", source->GetId());
  // Every child is copied before any copy is linked: the source may be the row or one
  // of its ancestors, and must not see its own copies.
  std::vector<TNode*> copies;
  const int room = MaxLevel - Level(row) - 1;
  for (TNode* ch = source->FirstChild; ch; ch = ch->Next)
    if (s.Heights.Of(ch) <= room)
      if (TNode* copy = ch->CopyNode(Tree, true)) copies.push_back(copy);
  for (TNode* copy : copies) {
    row->AppendChild(copy);
    s.Heights.Linked(copy);
    TSaveState::Add(s.Copies, s.CopyAt, copy);
  }
}

bool TGridUpdate::NamesRefused(TSaveState& s, TNode* c) const {
  if (s.RefusedIds.empty()) return false;
  const int refs[] = {s.Parent, s.Next, s.Prev, s.Copy};
  for (int idx : refs) {
    if (idx == -1 || !c->Has(idx)) continue;
    const wchar_t* text = c->GetString(idx);
    // A Parent that names a page names no row.
    if (idx == s.Parent && PageAt(text)) continue;
    if (s.RefusedIds.count(text)) return true;
  }
  return false;
}

bool TGridUpdate::CopyFits(TSaveState& s, TNode* c, TNode* row, const TNode* parent) {
  // The source that CopyChildren takes: the change row's Copy, else the default row's.
  const int copyIndex = Tree->GetIndex(L"Copy", 0);
  const wchar_t* text = s.Copy != -1 && c->Has(s.Copy) ? c->GetString(s.Copy)
                       : copyIndex != -1                ? row->GetString(copyIndex)
                                                        : L"";
  TNode* source = text[0] ? Tree->GetRowById(text) : nullptr;
  if (!source || !IsDataRow(source)) return true;
  // Placed into the source's subtree, the row is one of the rows copied.
  long long count = 0;
  for (const TNode* up = parent; up; up = up->Parent)
    if (up == source) {
      count = 1;
      break;
    }
  // The walk stops as soon as the count passes what the upload may still add, so that
  // counting costs no more than the copy, and refused counts no more than the bound.
  auto over = [&]() {
    auto limit = [&s]() { return s.CopyBound - std::max(s.Copied, s.CopyCountWaste); };
    if (count <= limit() || s.CopyBoundKnown) return count > limit();
    // Past the fixed room: the grid's own size, counted once, may give more.
    s.CopyBoundKnown = true;
    s.CopyBound = std::max(MinCopyRows, RowsHeld() - s.Copied);
    return count > limit();
  };
  bool refused = count > 0 && over();
  for (const TNode* node = source->FirstChild; node && !refused;) {
    count++;
    refused = over();
    if (node->FirstChild) {
      node = node->FirstChild;
      continue;
    }
    while (node != source && !node->Next) node = node->Parent;
    node = node == source ? nullptr : node->Next;
  }
  if (refused) {
    OV_LOG("Save: Copy of '%ls' would add more than the %lld rows left", source->GetId(), s.CopyBound - s.Copied);
    s.CopyCountWaste += count;
    return false;
  }
  s.Copied += count;
  return true;
}

long long TGridUpdate::RowsHeld() const {
  long long rows = 0;
  for (const TNode* page = Body->FirstChild; page; page = page->Next)
    for (const TNode* node = page->FirstChild; node;) {
      rows++;
      if (node->FirstChild) {
        node = node->FirstChild;
        continue;
      }
      while (node->Parent != page && !node->Next) node = node->Parent;
      node = node->Next;
    }
  return rows;
}

void TGridUpdate::FinishSave(TSaveState& s) {
  Cfg->SetInt(L"RootCount", s.RootCount > INT32_MAX   ? INT32_MAX
                            : s.RootCount < INT32_MIN ? INT32_MIN
                                                      : static_cast<int>(s.RootCount));
  if (s.Touched) Body->SetInt(L"UpdateState", 1);
  for (TNode* copy : s.Copies) {
    if (!copy) continue;
    if (!SetId(&s.Ids, copy, true)[0]) {
      // No id scheme: copies keep no id of their sources, which would merge them with
      // the sources when the grid is read again.
      for (TNode* node = copy; node;) {
        // Those numbered before the scheme ran out of ids leave the id table too.
        if (Tree->GetRowById(node->GetId()) == node) node->SetId(L"");
        node->SetNull(IndexId);
        if (node->FirstChild) {
          node = node->FirstChild;
          continue;
        }
        while (node != copy && !node->Next) node = node->Parent;
        node = node == copy ? nullptr : node->Next;
      }
    }
  }
  if (s.Full) CalcChildren(Body);
  if (s.ChangedParentsMode) RecordChangedParents(s);
  delete s.Upload;
  s.Upload = nullptr;
  s.Rows.clear();
  if (ServerPaging && s.Reload) AllocChanges()->SetInt(L"Reload", 1);
}

void TGridUpdate::RecordChangedParents(TSaveState& s) {
  TNode* record = AllocChanges();
  for (TNode* parent : s.ChangedParents) {
    if (!parent) continue;
    TNode* entry = parent->CopyNode(record->OwnerTree, false);
    if (!entry) continue;
    entry->SetInt(L"Changed", 1);
    record->AppendChild(entry);
    OV_LOG("Save: Added parent to changes %ls", parent->GetId());
  }
  for (TNode* page : s.TouchedPages) {
    TNode* entry = page->CopyNode(record->OwnerTree, false);
    if (!entry) continue;
    OV_LOG("Save: Added page to changes %d", page->GetParentPos());
    entry->SetInt(L"Pos", page->GetParentPos());
    entry->SetInt(L"Changed", 1);
    record->AppendChild(entry);
  }
}
