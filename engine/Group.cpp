// Gathering rows into generated group rows.
#include "engine/Group.h"

#include <cwchar>
#include <memory>
#include <string>
#include <vector>

#include "engine/Nodes.h"
#include "store/Log.h"
#include "store/System.h"

namespace {

// Longest group key, and the most characters of EditCols read.
const int MaxGroupKey = 1024;
const int MaxEditColsText = 1024;
// MaxGroupLength below 1 means no limit.
const int NoGroupLimit = 10000000;

bool Same(const wchar_t* a, const wchar_t* b) { return std::wcscmp(a, b) == 0; }

// The items of a list separated by separator, empty items left out.
template <typename F>
void ForEachItem(const wchar_t* list, wchar_t separator, F f) {
  const wchar_t* p = list;
  while (*p) {
    const wchar_t* start = p;
    while (*p && *p != separator) p++;
    if (p > start && !f(std::wstring(start, static_cast<size_t>(p - start)))) return;
    if (*p) p++;
  }
}

bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

// The number of items of a first-character list: every occurrence of its first
// character starts one.
int FirstCharItems(const wchar_t* list) {
  if (!list[0]) return 0;
  int n = 0;
  for (const wchar_t* p = list; *p; p++)
    if (*p == list[0]) n++;
  return n;
}

// Copies the text of src's attribute (its default row's when it has none) to dst; an
// empty or missing text clears it.
void CopyText(TNode* dst, int dstIdx, const TNode* src, int srcIdx) {
  const wchar_t* text = srcIdx == -1 ? L"" : src->GetString(srcIdx);
  if (text[0]) dst->SetString(dstIdx, text);
  else dst->SetNull(dstIdx);
}

// The value of src's attribute (its default row's when it has none) in dst; a missing
// value clears dst's.
void CopyValue(TNode* dst, int dstIdx, const TNode* src, int srcIdx) {
  if (dstIdx == -1) return;
  if (srcIdx == -1) {
    dst->SetNull(dstIdx);
    return;
  }
  dst->Copy(dstIdx, src, srcIdx, 2, true);
}

// Asks for the blocks of the row after next (its node) and of the next row (its
// entries and values) ahead of their visit, where no sorted order tells the rows
// further ahead.
inline void PrefetchAhead(const TNode* row) {
  const TNode* next = row->Next;
  if (!next) return;
  __builtin_prefetch(next->Next);
  __builtin_prefetch(next->Entries);
  __builtin_prefetch(next->Values);
  __builtin_prefetch(next->Values + 64);
}

// Rows of a sorted list whose blocks are read in one tight pass before they are
// visited. Sorted rows lie all over the heap, and a walk that waits for each row's
// blocks in turn spends most of its time waiting (asking for them ahead with prefetch
// hints helps little there); the loads of a tight pass over many rows are in flight
// together, and the visits that follow find the blocks in the cache.
constexpr int TouchRows = 64;

// Reads the blocks that the visits of rows[from] to rows[to - 1] read: each node, and
// its entry and value of idx. Returns a sum of what was read, so that the reads are
// done.
inline uintptr_t Touch(TNode* const* rows, int from, int to, int idx) {
  uintptr_t sum = 0;
  for (int i = from; i < to; i++) {
    const TNode* row = rows[i];
    sum += row->Flags + reinterpret_cast<uintptr_t>(row->LastChild);
    const int n = row->EntryNumber(idx);
    if (n < 0 || n >= row->EntryCount || !row->Entries) continue;
    const uint32_t e = row->EntryWidth == 2   ? static_cast<const uint16_t*>(row->Entries)[n]
                       : row->EntryWidth == 4 ? static_cast<const uint32_t*>(row->Entries)[n]
                                              : row->GetEntry(n);
    if (TData::EntryTag(e, row->EntryWidth) & 7) sum += row->Values[TData::EntryOffset(e, row->EntryWidth)];
  }
  return sum;
}

// Reads the nodes rows[from] to rows[to - 1] as a walk that only looks at the nodes
// does; returns a sum of what was read, so that the reads are done.
inline uintptr_t TouchNodes(TNode* const* rows, int from, int to) {
  uintptr_t sum = 0;
  for (int i = from; i < to; i++) sum += rows[i]->Flags + reinterpret_cast<uintptr_t>(rows[i]->LastChild);
  return sum;
}

// Moves row, a child of parent, to the end of the children of group, a row of the same
// tree that is no descendant of row: AppendChild without the checks that cannot fail
// there.
inline void MoveLast(TNode* parent, TNode* row, TNode* group) {
  TNode* prev = row->Prev;
  TNode* next = row->Next;
  if (prev) prev->Next = next;
  else parent->FirstChild = next;
  if (next) next->Prev = prev;
  else parent->LastChild = prev;
  TNode* last = group->LastChild;
  row->Parent = group;
  row->Prev = last;
  row->Next = nullptr;
  if (last) last->Next = row;
  else group->FirstChild = row;
  group->LastChild = row;
}

// True when text equals known.
inline bool SameText(const std::wstring& known, const wchar_t* text) {
  const size_t n = known.size();
  for (size_t i = 0; i < n; i++)
    if (text[i] != known[i]) return false;
  return text[n] == 0;
}

// True when the row holds a value of its own under idx, which its default row's then
// does not show through.
inline bool HasOwn(const TNode* row, int idx) {
  const int t = row->GetTypeBase(idx);
  return t != TypeNone && t != TypeArray;
}

// The group-row test of a walk over many rows: the flag first, then the default row's
// Group, read once per default row, as most rows share one.
class TGroupRowTest {
public:
  explicit TGroupRowTest(int groupIndex) : GroupIndex(groupIndex) {}
  bool operator()(const TNode* row) {
    if (row->Flags & FGrouped) return true;
    const TData* base = row->BaseRecord;
    if (GroupIndex == -1 || !base) return false;
    if (base != Base) {
      Base = base;
      Group = base->GetInt(GroupIndex) != 0;
    }
    return Group;
  }

private:
  int GroupIndex;
  const TData* Base = nullptr;
  bool Group = false;
};

// Taken counter ids passed over one by one before the id table is read whole.
const int TakenRunToScan = 32;

// The numbers n below Limit for which prefix + n (n written as IntToW writes it) is the
// id of a row, read in one pass over the id table. Exact for a GroupBy call: the ids
// it registers or frees are counter values already passed.
struct TNumbersTaken {
  int Limit = 0;  // 0 until read
  std::vector<unsigned char> Bits;
  void Read(const TNodetable& ids, const std::wstring& prefix) {
    const int count = ids.Count();
    // At most count ids are taken, so some number up to count is free; larger numbers
    // are looked up one by one.
    Limit = count + 1;
    Bits.assign(static_cast<size_t>(Limit), 0);
    for (int k = 0; k < count; k++) {
      // An entry without a node (removed, or entered without one) is no row's id.
      if (!ids.GetNode(k)) continue;
      const wchar_t* key = ids.GetKey(k);
      if (!key || std::wcsncmp(key, prefix.c_str(), prefix.size()) != 0) continue;
      const wchar_t* p = key + prefix.size();
      // Only the plain decimal form: "007" or "+7" is no counter id.
      if (!IsDigit(*p) || (*p == L'0' && p[1])) continue;
      long long v = 0;
      for (; IsDigit(*p); p++)
        if ((v = v * 10 + (*p - L'0')) >= Limit) break;
      if (*p) continue;
      Bits[static_cast<size_t>(v)] = 1;
    }
  }
};

}  // namespace

TGridGroup::TGridGroup()
    : GroupIdCounter(0), MaxGroupLength(NoGroupLimit), GroupIndex(-1), GroupMainCol(-1), GroupCount(0) {
  for (int i = 0; i < MaxGroupCols; i++) GroupCols[i] = -1;
}

TGridGroup::~TGridGroup() {}

bool TGridGroup::IsGroupRow(const TNode* row) const {
  if (row->Flags & FGrouped) return true;
  int idx = GroupIndex != -1 ? GroupIndex : Tree->GetIndex(L"Group", 0);
  return idx != -1 && row->BaseRecord && row->BaseRecord->GetInt(idx) != 0;
}

void TGridGroup::InitGroup() {
  if (Cfg) CopyText(Cfg, Tree->GetIndex(L"#MainColGroup", 1), Cfg, Tree->GetIndex(L"MainCol", 0));
  if (TNode* page = Body ? Body->FirstChild : nullptr) {
    CopyText(page, Tree->GetIndex(L"#CDefGroup", 1), page, Tree->GetIndex(L"CDef", 0));
    CopyText(page, Tree->GetIndex(L"#AcceptDefGroup", 1), page, Tree->GetIndex(L"AcceptDef", 0));
  }
  GroupIndex = Tree->GetIndex(L"Group", 1);
  if (TNode* last = Defs.GetNode(L"GroupLast", 0)) last->SetString(L"GroupCol", L"-1");
}

bool TGridGroup::UpdateGroup() {
  OV_LOG_NEST(1);
  bool changed = false;
  int count = 0;
  if (Cfg) {
    // Copied: the column lookups below may reuse the scratch ring.
    std::wstring text(Cfg->GetString(L"Group"));
    ForEachItem(text.c_str(), L',', [&](const std::wstring& item) {
      if (count >= MaxGroupCols) return false;
      if (!Cols.GetNode(item.c_str(), 0)) {
        OV_LOG("UpdateGroup: !!! column %ls does not exist", item.c_str());
        return false;
      }
      int idx = Tree->GetIndex(item.c_str(), 1);
      if (idx != GroupCols[count]) {
        changed = true;
        GroupCols[count] = idx;
      }
      count++;
      return true;
    });
  }
  if (count != GroupCount) {
    changed = true;
    GroupCount = count;
  }
  if (changed) {
    MaxGroupLength = Cfg ? Cfg->GetInt(L"MaxGroupLength") : 0;
    if (MaxGroupLength < 1) MaxGroupLength = NoGroupLimit;
  }
  OV_LOG("UpdateGroup: %s, GroupCount=%d", changed ? "Changed" : "Not changed", GroupCount);
  return changed;
}

void TGridGroup::ClearGroup() {
  if (!Cfg) return;
  Cfg->SetNull(L"Group");
  Cfg->SetNull(L"GroupCols");
}

void TGridGroup::Ungroup() {
  if (Cfg) CopyText(Cfg, Tree->GetIndex(L"MainCol", 1), Cfg, Tree->GetIndex(L"#MainColGroup", 0));
  GroupMainCol = -1;
  TNode* page = Body ? Body->FirstChild : nullptr;
  if (!page) return;
  CopyText(page, Tree->GetIndex(L"CDef", 1), page, Tree->GetIndex(L"#CDefGroup", 0));
  CopyText(page, Tree->GetIndex(L"AcceptDef", 1), page, Tree->GetIndex(L"#AcceptDefGroup", 0));
  Ungroup(page);
}

void TGridGroup::Ungroup(TNode* node) {
  if (!node) return;
  // The nodes whose children are still to be walked; an explicit stack, so that no
  // nesting depth of the rows can exhaust the call stack. The subtrees of different
  // nodes are apart, so the order they are walked in changes nothing.
  std::vector<TNode*> pending(1, node);
  std::vector<TNode*> groups, rows;
  volatile uintptr_t touched = 0;  // the sums of the reads ahead, so that they are done
  (void)touched;
  TGroupRowTest isGroupRow(GroupIndex != -1 ? GroupIndex : Tree->GetIndex(L"Group", 0));
  while (!pending.empty()) {
    TNode* parent = pending.back();
    pending.pop_back();
    groups.clear();
    // The last sort's order, while it agrees with the links and every row of it is
    // alive, lets the walk read the nodes in blocks: after a sort they lie all over the
    // heap.
    const bool hinted = SortedRowsAlive() && SortedRows.Items[0] == parent->FirstChild;
    const int hintCount = hinted ? SortedRows.Count : 0;
    int at = 0;
    for (TNode* child = parent->FirstChild; child; child = child->Next, at++) {
      if (at < hintCount && SortedRows.Items[at] == child) {
        if (at % TouchRows == 0)
          touched += TouchNodes(SortedRows.Items, at, hintCount - at > TouchRows ? at + TouchRows : hintCount);
      } else if (child->Next) {
        // Only the nodes are read here.
        __builtin_prefetch(child->Next->Next);
      }
      if (isGroupRow(child)) groups.push_back(child);
      else if (child->FirstChild) pending.push_back(child);
    }
    // The rows of each group row go to the end of the parent, group row after group
    // row, and the group row goes; the group rows among them go the same way in the
    // next round.
    while (!groups.empty()) {
      OwnOrder = false;
      // The rows take the parent, walked along all the group rows' lists at once: each
      // list waits for one row's node at a time, and the lists wait together.
      rows.clear();
      for (TNode* group : groups)
        if (group->FirstChild) rows.push_back(group->FirstChild);
      bool nested = false;
      while (!rows.empty()) {
        for (size_t i = 0; i < rows.size();) {
          TNode* row = rows[i];
          row->Parent = parent;
          if (isGroupRow(row)) nested = true;
          else if (row->FirstChild) pending.push_back(row);
          if (row->Next) {
            rows[i++] = row->Next;
          } else {
            rows[i] = rows.back();
            rows.pop_back();
          }
        }
      }
      TNode* moved = nullptr;
      for (TNode* group : groups) {
        TNode* first = group->FirstChild;
        if (!first) continue;
        if (!moved) moved = first;
        TNode* last = parent->LastChild;
        first->Prev = last;
        last->Next = first;
        parent->LastChild = group->LastChild;
        group->FirstChild = group->LastChild = nullptr;
      }
      for (TNode* group : groups) {
        OrderGone(group);
        delete group;
      }
      groups.clear();
      if (nested)
        for (TNode* row = moved; row; row = row->Next)
          if (isGroupRow(row)) groups.push_back(row);
    }
  }
}

void TGridGroup::GroupSortKeys() {
  SortCount = RequestedSortCount;
  for (int i = 0; i < MaxSortCols; i++) {
    SortCols[i] = RequestedSortCols[i];
    SortTypes[i] = RequestedSortTypes[i];
  }
  if (GroupCount <= 0 || GroupMainCol == -1 || !Cfg) return;
  // 64 bits: the setting may be the lowest integer.
  const long long sortMain = Cfg->GetInt(L"GroupSortMain");
  if (sortMain == 0) return;
  // Only direction, locale and case come from the setting: other key flags need
  // tables that this key does not have.
  SortCount = 1;
  SortCols[0] = GroupMainCol;
  SortTypes[0] = static_cast<int>((sortMain - 1) & (SortDescending | SortLocale | SortNoCase));
}

void TGridGroup::Group() {
  NumberRows();
  Ungroup();
  if (GroupCount > 0) GroupLevels();
  GroupSortKeys();
}

void TGridGroup::GroupLevels() {
  TNode* page = Body ? Body->FirstChild : nullptr;
  if (!page || !Cfg) return;
  const int groupIdx = GroupIndex != -1 ? GroupIndex : Tree->GetIndex(L"Group", 1);

  // Candidates: the group default rows meant for this grouping, then those meant for
  // any, the one named "Group" last.
  std::wstring groupText(Cfg->GetString(L"Group"));
  std::vector<TNode*> candidates, anyGrouping;
  TNode* groupNamed = nullptr;
  const int defCount = Defs.Count();
  for (int i = 0; i < defCount; i++) {
    TNode* def = Defs.GetNode(i);
    if (!def || def->GetInt(groupIdx) == 0) continue;
    const wchar_t* list = def->GetString(L"GroupCols");
    if (list[0]) {
      bool match = false;
      ForEachItem(list + 1, list[0], [&](const std::wstring& pattern) {
        match = TDataFormat::WCmp(pattern.c_str(), groupText.c_str());
        return !match;
      });
      if (match) candidates.push_back(def);
    } else if (Same(def->GetString(L"Name"), L"Group")) {
      groupNamed = def;
    } else {
      anyGrouping.push_back(def);
    }
  }
  candidates.insert(candidates.end(), anyGrouping.begin(), anyGrouping.end());
  if (groupNamed) candidates.push_back(groupNamed);

  // The main column. A name that is no column would be written as an attribute name of
  // every group row and become a sort key, so only columns are taken.
  const int mainIdx = Tree->GetIndex(L"MainCol", 1);
  auto isColumn = [this](const wchar_t* name) { return name[0] && Cols.GetNode(name, 0) != nullptr; };
  bool found = false;
  for (TNode* def : candidates) {
    std::wstring main(def->GetString(L"GroupMain"));
    if (isColumn(main.c_str())) {
      Cfg->SetString(mainIdx, main.c_str());
      found = true;
      break;
    }
  }
  if (!found && !isColumn(Cfg->GetString(mainIdx))) {
    std::wstring main(Cfg->GetString(L"GroupMain"));
    if (!isColumn(main.c_str())) {
      main.clear();
      TNode* left = Tree->Root ? Tree->Root->GetChildByName(L"LeftCols", false) : nullptr;
      for (TNode* c = left ? left->FirstChild : nullptr; c && main.empty(); c = c->Next)
        if (!Same(c->GetString(L"Name"), L"Panel")) main = c->GetString(L"Name");
      if (main.empty()) {
        TNode* cols = Tree->Root ? Tree->Root->GetChildByName(L"Cols", false) : nullptr;
        if (cols && cols->FirstChild) main = cols->FirstChild->GetString(L"Name");
      }
    }
    // No main column: nothing is grouped.
    if (!isColumn(main.c_str())) return;
    Cfg->SetString(mainIdx, main.c_str());
  }
  std::wstring mainCol(Cfg->GetString(mainIdx));
  GroupMainCol = Tree->GetIndex(mainCol.c_str(), 1);
  // GroupBy sorts the rows by the grouping columns.
  OwnOrder = false;
  GroupIdCounter = 0;

  for (int level = 0; level < GroupCount; level++) {
    const int col = GroupCols[level];
    const wchar_t* nameInTable = Tree->GetName(col, 0);
    if (!nameInTable) continue;
    std::wstring colName(nameInTable);
    TNode* def = nullptr;
    for (TNode* c : candidates) {
      bool match = false;
      ForEachItem(c->GetString(L"GroupCol"), L',', [&](const std::wstring& item) {
        const wchar_t* s = item.c_str();
        if (IsDigit(s[0]) || (s[0] == L'-' && IsDigit(s[1]))) {
          int n = TextToInt(s);
          match = n == level || n == level - GroupCount;
        } else {
          match = item == colName;
        }
        return !match;
      });
      if (match) {
        def = c;
        break;
      }
    }
    if (!def) {
      TNode* colNode = Cols.GetNode(colName.c_str(), 0);
      const wchar_t* groupDef = colNode ? colNode->GetString(L"GroupDef") : L"";
      if (groupDef[0]) def = Defs.GetNode(groupDef, 0);
    }
    if (!def)
      for (TNode* c : candidates)
        if (!c->GetString(L"GroupCol")[0]) {
          def = c;
          break;
        }
    if (!def) def = Defs.GetNode(L"Group", 0);
    if (!def) continue;

    std::vector<TEditCol> edits;
    std::wstring editText(def->GetString(L"EditCols"));
    if (editText.size() > static_cast<size_t>(MaxEditColsText)) editText.resize(MaxEditColsText);
    ForEachItem(editText.c_str(), L',', [&](const std::wstring& item) {
      if (static_cast<int>(edits.size()) >= MaxEditCols) return false;
      TEditCol e;
      const bool main = item == L"Main" || item == L"MainCol";
      const std::wstring& copied = main ? colName : item;
      const std::wstring& settings = main ? mainCol : item;
      e.Col = Tree->GetIndex(copied.c_str(), 1);
      e.CanEdit = Tree->GetIndex(settings.c_str(), L"CanEdit", 1);
      e.CopyTo = Tree->GetIndex(settings.c_str(), L"CopyTo", 1);
      e.Target = L"Children," + copied;
      edits.push_back(e);
      return true;
    });
    GroupBy(page, col, def, edits.data(), static_cast<int>(edits.size()));
  }
}

namespace {

// The state of grouping the children of one parent.
struct TGroupWalk {
  TNode* Parent;
  TNode* Next;           // the next child to look at
  TNode* Open;           // the group row that rows join, or null
  TNode* Last;           // the group row made last
  std::wstring PrevKey;
  bool ParentDefsWritten;
  bool TakeCDef, TakeAcceptDef;  // group rows take the parent's CDef (AcceptDef)
  std::wstring CDef, AcceptDef;  // the parent's, as they were before grouping
  int Groups;            // groups counted
  int Rows;              // rows in the open group row
  int Unfiltered;        // rows without FFiltered in the open group row
  // The children in the order the sort left them, null when they were not sorted or
  // the order stopped agreeing with the links; At is the place of Next in it.
  std::unique_ptr<TRowOrder> Order;
  int At;
};

}  // namespace

void TGridGroup::GroupBy(TNode* parent, int col, TNode* groupDef, const TEditCol* editCols, int editCount) {
  if (!parent || !groupDef) return;
  const wchar_t* nameInTable = col == -1 ? nullptr : Tree->GetName(col, 0);
  TNode* colNode = nameInTable ? Cols.GetNode(nameInTable, 0) : nullptr;
  if (!colNode) {
    OV_LOG("GroupBy: col %d does not exist", col);
    return;
  }
  if (editCount < 0 || !editCols) editCount = 0;
  const std::wstring colName(nameInTable);

  // The sort: by the column as an ascending key, and by id as text where the group ids
  // are made of row ids.
  const uint32_t* white = nullptr;
  const uint16_t* codes = nullptr;
  const int keyFlags = KeyFlags(colNode, 0, white, codes);
  const int idValue = Cfg ? Cfg->GetInt(L"GroupIdValue") : 0;
  const bool byId = idValue == 2 || idValue == 4 || idValue == 6;
  const int sortCols[2] = {col, Tree->IdIndex};
  const uint32_t* whites[2] = {white, nullptr};
  const uint16_t* codeMaps[2] = {codes, nullptr};
  TSortIndexes indexes;
  SortIndexes(sortCols, 1, indexes);
  indexes.SortValue[1] = indexes.SortDescValue[1] = indexes.NumberSort[1] = -1;

  const std::wstring mainCol(Cfg ? Cfg->GetString(L"MainCol") : L"");
  const std::wstring idPrefixCfg(Cfg ? Cfg->GetString(L"GroupIdPrefix") : L"");
  const std::wstring idPrefix = idValue == 1 || idValue == 2 ? colName + idPrefixCfg
                                : idValue == 5               ? std::wstring()
                                                             : idPrefixCfg;
  const int groupTree = Cfg ? Cfg->GetInt(L"GroupTree") : 0;
  const int groupEmpty = colNode->GetInt(L"GroupEmpty");
  const int groupSole = colNode->GetInt(L"GroupSole");
  const int groupSingle = colNode->GetInt(L"GroupSingle");
  int maxChars = groupDef->GetInt(colName.c_str(), L"MaxChars");
  if (maxChars < 0) maxChars = 0;
  if (maxChars > MaxGroupKey) maxChars = MaxGroupKey;
  const std::wstring defName(groupDef->GetString(L"Name"));
  const bool defHasCDef = groupDef->GetString(L"CDef")[0] != 0;
  const bool defHasAcceptDef = groupDef->GetString(L"AcceptDef")[0] != 0;
  const std::wstring parentCDef(groupDef->GetString(L"ParentCDef"));
  const std::wstring parentAcceptDef(groupDef->GetString(L"ParentAcceptDef"));

  // Attribute indexes, entered once.
  const int canGroupIdx = Tree->GetIndex(L"CanGroup", 1);
  const int canFilterIdx = Tree->GetIndex(L"CanFilter", 1);
  const int sortValueIdx = Tree->GetIndex(colName.c_str(), L"SortValue", 1);
  const int cdefIdx = Tree->GetIndex(L"CDef", 1);
  const int acceptDefIdx = Tree->GetIndex(L"AcceptDef", 1);
  const int kindIdx = Tree->GetIndex(L"Kind", 1);
  const int groupColIdx = Tree->GetIndex(L"GroupCol", 1);
  const int mainIdx = mainCol.empty() ? -1 : Tree->GetIndex(mainCol.c_str(), 1);
  const int mainVisibleIdx = mainCol.empty() ? -1 : Tree->GetIndex(mainCol.c_str(), L"Visible", 1);
  static const wchar_t* const copiedSettings[] = {L"Type", L"Format", L"Enum", L"IntFormat", L"Refresh"};
  int settingFrom[5], settingTo[5];
  for (int i = 0; i < 5; i++) {
    settingFrom[i] = Tree->GetIndex(colName.c_str(), copiedSettings[i], 1);
    settingTo[i] = mainCol.empty() ? -1 : Tree->GetIndex(mainCol.c_str(), copiedSettings[i], 1);
  }
  const int expandIdx =
      groupTree == 0 ? -1 : Tree->GetIndex(colName.c_str(), groupTree == 2 ? L"Button" : L"Icon", 1);
  const int relatedIdx = Tree->GetIndex(colName.c_str(), L"Related", 1);
  const int kind = groupDef->Has(kindIdx) ? 1 : 0;
  const std::wstring kindText(groupDef->GetString(kindIdx));

  wchar_t key[MaxGroupKey + 1];
  // The text key was made from, and the length of key: the rows of one group mostly
  // hold the same text, whose key need not be made again.
  std::wstring keySource;
  bool keyMade = false;
  size_t keyLength = 0;
  std::vector<TGroupWalk> stack;
  TGroupRowTest isGroupRow(GroupIndex != -1 ? GroupIndex : Tree->GetIndex(L"Group", 0));
  // CanGroup and <col>SortValue as a row's default row gives them, read once per default
  // row.
  const TData* factsBase = nullptr;
  bool factsKnown = false;
  int baseCanGroup = 0;
  bool baseSortValue = false;
  auto readBase = [&](const TNode* row) {
    if (factsKnown && factsBase == row->BaseRecord) return;
    factsKnown = true;
    factsBase = row->BaseRecord;
    baseCanGroup = factsBase ? factsBase->GetIntBase(canGroupIdx) : 0;
    baseSortValue = factsBase && sortValueIdx != -1 && factsBase->GetStringBase(sortValueIdx)[0];
  };

  // Sorted orders of walks that ended, for the next walks to reuse.
  std::vector<std::unique_ptr<TRowOrder>> spareOrders;
  auto start = [&](TNode* p) {
    std::unique_ptr<TRowOrder> order;
    if (p->FirstChild && p->FirstChild->Next) {
      // The id decides only among the rows gathered here: group rows of earlier levels
      // keep their order, which their ids ("A10" before "A2") would upset.
      bool withId = byId;
      for (TNode* c = p->FirstChild; c && withId; c = c->Next)
        if (IsGroupRow(c)) withId = false;
      // Equal numbers of other key texts ("5", "05") are ordered by key text, so that
      // each key text stands together and makes one group row.
      int flags[2] = {keyFlags | SortTieText, SortWantText};
      if (spareOrders.empty()) {
        order.reset(new TRowOrder);
      } else {
        order = std::move(spareOrders.back());
        spareOrders.pop_back();
      }
      // The grid's working memory, and the last sort's order of the rows while every
      // row of it is alive (the sort reads ahead along it where the rows still follow
      // it).
      TNode* const* hint = SortedRowsAlive() ? SortedRows.Items : nullptr;
      static_cast<TNodeSort*>(p)->Sort(sortCols, flags, whites, codeMaps, withId ? 2 : 1, Locale, &indexes, false,
                                       order.get(), &SortMemory, hint, hint ? SortedRows.Count : 0);
      if (order->Count == 0 || order->Items[0] != p->FirstChild) {
        spareOrders.push_back(std::move(order));
      }
    }
    TGroupWalk w;
    w.Parent = p;
    w.Next = p->FirstChild;
    w.Open = w.Last = nullptr;
    w.ParentDefsWritten = false;
    w.TakeCDef = !defHasCDef;
    w.TakeAcceptDef = !defHasAcceptDef;
    if (w.TakeCDef) w.CDef = p->GetString(cdefIdx);
    if (w.TakeAcceptDef) w.AcceptDef = p->GetString(acceptDefIdx);
    w.Groups = w.Rows = w.Unfiltered = 0;
    w.Order = std::move(order);
    w.At = 0;
    stack.push_back(std::move(w));
  };

  // The group row is closed: a lone row goes back to its place, a group without shown
  // rows is hidden.
  auto finish = [&](TGroupWalk& w, TNode* group) {
    if (groupSole == 0 && w.Rows == 1 && group->FirstChild) {
      TNode* row = group->FirstChild;
      w.Parent->InsertBefore(row, group);
      if (w.Last == group) w.Last = nullptr;
      OrderGone(group);
      delete group;
    } else if (w.Unfiltered == 0 && group->GetInt(canFilterIdx) != 0) {
      group->Flags |= FFiltered;
    }
  };

  std::wstring idTry;
  TNumbersTaken numbersTaken;
  auto makeId = [&](const TGroupWalk& w, TNode* row) {
    std::wstring id;
    switch (idValue) {
      case 1: id = idPrefix + row->GetString(col); break;
      case 2: id = idPrefix + row->GetId(); break;
      case 5:
      case 6: {
        const wchar_t* parentId = w.Parent->GetId();
        if (parentId[0]) id = std::wstring(parentId) + L"$";
        id += colName + idPrefixCfg;
        id += idValue == 5 ? row->GetString(col) : row->GetId();
        break;
      }
      default: {
        wchar_t number[IntTextSize];
        // A counter id that a row already holds is passed over, so that no group row
        // takes an id away from a row. Counter ids may pass over as many ids as there
        // are rows ("0", "1"... are usual row ids): after a run of taken ids the
        // numbers taken are read in one pass over the id table instead of one lookup
        // each.
        int taken = 0;
        for (;;) {
          const int n = GroupIdCounter++;
          if (n >= 0 && n < numbersTaken.Limit && numbersTaken.Bits[n]) continue;
          idTry.assign(idPrefix);
          idTry.append(IntToW(n, number));
          if (n >= 0 && n < numbersTaken.Limit) return idTry;
          if (!Tree->GetRowById(idTry.c_str())) return idTry;
          if (++taken == TakenRunToScan && numbersTaken.Limit == 0) numbersTaken.Read(Tree->Ids, idPrefix);
        }
      }
    }
    // A made id that a row already holds (a data row, or a group row of another parent)
    // gets a "$" and a number.
    if (!id.empty() && Tree->GetRowById(id.c_str())) {
      wchar_t number[IntTextSize];
      for (int n = 1;; n++) {
        std::wstring unique = id + L"$" + IntToW(n, number);
        if (!Tree->GetRowById(unique.c_str())) return unique;
      }
    }
    return id;
  };

  auto makeGroupRow = [&](TGroupWalk& w, TNode* row) -> TNode* {
    TNode* group = Tree->CreateElement(L"I");
    if (!group) return nullptr;
    group->Flags |= FGrouped;
    if (ChildPaging) group->Flags &= static_cast<unsigned char>(~FState);
    group->BaseRecord = groupDef;
    group->SetString(IndexDef, defName.c_str());
    if (w.TakeCDef && !w.CDef.empty()) group->SetString(cdefIdx, w.CDef.c_str());
    if (w.TakeAcceptDef && !w.AcceptDef.empty()) group->SetString(acceptDefIdx, w.AcceptDef.c_str());
    if (kind) group->SetString(kindIdx, kindText.c_str());
    if (mainIdx != -1) {
      CopyValue(group, mainIdx, row, col);
      for (int i = 0; i < 5; i++) CopyValue(group, settingTo[i], row, settingFrom[i]);
    }
    group->SetString(groupColIdx, colName.c_str());
    if (expandIdx != -1) {
      group->SetString(expandIdx, L"Expand");
      CopyValue(group, col, row, col);
      for (TNode* up = w.Parent; up && IsGroupRow(up); up = up->Parent) {
        std::wstring upCol(up->GetString(groupColIdx));
        if (!upCol.empty()) group->SetInt(upCol.c_str(), L"Visible", -1);
      }
    }
    // Related enumerations: the group row shows the first row's list in its main cell.
    std::wstring related(row->GetString(relatedIdx));
    if (!related.empty() && !mainCol.empty()) {
      group->SetString(mainCol.c_str(), L"Related", related.c_str());
      group->SetString(mainCol.c_str(), L"GroupOrig", colName.c_str());
      std::wstring first(group->GetArrayItemComma(related.c_str(), 0));
      std::wstring second(group->GetArrayItemComma(related.c_str(), 1));
      if (!first.empty()) {
        CopyValue(group, Tree->GetIndex(first.c_str(), 1), row, Tree->GetIndex(first.c_str(), 0));
        const int items = FirstCharItems(row->GetString(first.c_str(), L"Enum"));
        if (!second.empty()) CopyValue(group, Tree->GetIndex(second.c_str(), 1), row, Tree->GetIndex(second.c_str(), 0));
        wchar_t k[IntTextSize], j[IntTextSize];
        // A name table that is full ends the copies: every further name would be
        // refused too.
        bool full = false;
        for (int ki = 0; ki < items && !full; ki++) {
          std::wstring enumK = std::wstring(L"Enum") + IntToW(ki, k);
          if (second.empty()) {
            const int to = Tree->GetIndex(mainCol.c_str(), enumK.c_str(), 1);
            full = to == -1;
            CopyValue(group, to, row, Tree->GetIndex(colName.c_str(), enumK.c_str(), 0));
            continue;
          }
          const int subItems = FirstCharItems(row->GetString(second.c_str(), enumK.c_str()));
          for (int ji = 0; ji < subItems && !full; ji++) {
            std::wstring enumKJ = enumK + L"_" + IntToW(ji, j);
            const int to = Tree->GetIndex(mainCol.c_str(), enumKJ.c_str(), 1);
            full = to == -1;
            CopyValue(group, to, row, Tree->GetIndex(colName.c_str(), enumKJ.c_str(), 0));
          }
        }
      }
    }
    for (int i = 0; i < editCount; i++) {
      const TEditCol& e = editCols[i];
      group->SetString(e.CopyTo, e.Target.c_str());
      group->SetInt(e.CanEdit, 1);
      CopyValue(group, e.Col, row, e.Col);
    }
    if (mainVisibleIdx != -1) group->SetInt(mainVisibleIdx, 1);
    w.Parent->InsertBefore(group, row);
    std::wstring id = makeId(w, row);
    group->SetId(id.c_str());
    return group;
  };

  volatile uintptr_t touched = 0;  // the sums of the reads ahead, so that they are done
  (void)touched;
  start(parent);
  while (!stack.empty()) {
    TGroupWalk& w = stack.back();
    if (!w.Next) {
      // The walk of this parent is done.
      if (w.Open) {
        TNode* open = w.Open;
        w.Open = nullptr;
        if (open == w.Last && w.Unfiltered == 0 && open->GetInt(canFilterIdx) != 0) open->Flags |= FFiltered;
      }
      if (groupSingle == 0 && w.Groups == 1 && w.Last) {
        TNode* last = w.Last;
        while (last->FirstChild) w.Parent->InsertBefore(last->FirstChild, last);
        OrderGone(last);
        delete last;
      }
      if (w.Order) spareOrders.push_back(std::move(w.Order));
      stack.pop_back();
      continue;
    }
    TNode* row = w.Next;
    w.Next = row->Next;
    if (!w.Order) {
      PrefetchAhead(row);
    } else if (w.At < w.Order->Count && w.Order->Items[w.At] == row) {
      if (w.At % TouchRows == 0) {
        const int to = w.Order->Count - w.At > TouchRows ? w.At + TouchRows : w.Order->Count;
        touched += Touch(w.Order->Items, w.At, to, col);
      }
      w.At++;
    } else {
      // The sorted order is a hint only while it agrees with the links.
      spareOrders.push_back(std::move(w.Order));
    }
    bool skip = isGroupRow(row);
    if (!skip) {
      readBase(row);
      skip = (HasOwn(row, canGroupIdx) ? row->GetInt(canGroupIdx) : baseCanGroup) == 0;
    }
    if (skip) {
      if (row->FirstChild) start(row);
      continue;
    }
    const wchar_t* source =
        sortValueIdx != -1 && (baseSortValue || HasOwn(row, sortValueIdx)) ? row->GetString(sortValueIdx) : L"";
    if (!source[0]) source = row->GetString(col);
    if (!keyMade || !SameText(keySource, source)) {
      CopySortString(key, source, MaxGroupKey, keyFlags, Locale, white, codes);
      if (maxChars > 0) key[maxChars] = 0;
      keyLength = std::wcslen(key);
      keySource.assign(source);
      keyMade = true;
    }
    if (!key[0] ? groupEmpty <= 1 : (key[0] == L'0' && !key[1] && groupEmpty <= 0)) continue;

    if (w.Open && w.Unfiltered >= MaxGroupLength) w.Open = nullptr;
    const bool shown = !(row->Flags & FFiltered);
    if (w.Open && w.PrevKey.size() == keyLength && std::wmemcmp(w.PrevKey.data(), key, keyLength) == 0) {
      w.Rows++;
      if (shown && w.Unfiltered++ == 0) w.Groups++;
    } else {
      if (w.Open) finish(w, w.Open);
      if (!w.ParentDefsWritten) {
        w.ParentDefsWritten = true;
        if (!parentCDef.empty()) w.Parent->SetString(cdefIdx, parentCDef.c_str());
        if (!parentAcceptDef.empty()) w.Parent->SetString(acceptDefIdx, parentAcceptDef.c_str());
      }
      TNode* group = makeGroupRow(w, row);
      if (!group) break;
      w.Open = w.Last = group;
      w.Rows = 1;
      w.Unfiltered = shown ? 1 : 0;
      if (shown) w.Groups++;
      w.PrevKey.assign(key, keyLength);
    }
    // row is a child of the parent, and the open group row a child made here.
    MoveLast(w.Parent, row, w.Open);
  }
}
