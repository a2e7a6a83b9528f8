// Hiding the rows that the filter rows exclude.
#include "engine/Filter.h"

#include <cmath>
#include <cstring>
#include <cwchar>
#include <vector>

#include "engine/Nodes.h"
#include "store/Log.h"
#include "store/System.h"

namespace {

// Longest filter text read for number ranges.
const int MaxRangeText = 1023;
// Room of the buffers that hold one prepared row text.
const int PreparedSize = TFilterCell::MaxFilterString + 1;

// A number of a filter value or a row: NaN compares as nothing and would make every
// condition on it depend on the order of the tests, so it reads as 0.
double SaneNumber(double value) { return std::isnan(value) ? 0 : value; }

bool IsTextType(const wchar_t* type) {
  static const wchar_t* const textTypes[] = {L"Text", L"Html", L"Lines", L"Link", L"Img", L"List"};
  for (const wchar_t* t : textTypes)
    if (std::wcscmp(type, t) == 0) return true;
  return false;
}

bool IsIn(wchar_t c, const wchar_t* set) {
  for (; *set; set++)
    if (*set == c) return true;
  return false;
}

// Splits text at any character of separators into its non-empty tokens; each gets
// (start, length) in tokens, at most max of them. Returns their number.
int SplitTokens(const wchar_t* text, const wchar_t* separators, int (*tokens)[2], int max) {
  int n = 0;
  for (int i = 0; text[i] && n < max;) {
    while (text[i] && IsIn(text[i], separators)) i++;
    if (!text[i]) break;
    int start = i;
    while (text[i] && !IsIn(text[i], separators)) i++;
    tokens[n][0] = start;
    tokens[n][1] = i - start;
    n++;
  }
  return n;
}

// Code-point order of two texts, the same on every build whatever the width of wchar_t.
int CompareCodes(const wchar_t* a, const wchar_t* b) {
  for (;; a++, b++) {
    uint32_t x = KeyUnitOrder(*a), y = KeyUnitOrder(*b);
    if (x != y) return x < y ? -1 : 1;
    if (!x) return 0;
  }
}

bool StartsWithText(const wchar_t* text, const wchar_t* prefix) {
  for (; *prefix; prefix++, text++)
    if (*text != *prefix) return false;
  return true;
}

bool EndsWithText(const wchar_t* text, size_t textLen, const wchar_t* suffix, size_t suffixLen) {
  if (suffixLen > textLen) return false;
  return std::wmemcmp(text + textLen - suffixLen, suffix, suffixLen) == 0;
}

// Linear substring search (Knuth-Morris-Pratt): a row text and a filter value are both
// up to hundreds of characters and chosen by users, so a naive scan could cost their
// product on every row. fail holds the value's failure table.
bool ContainsText(const wchar_t* text, const wchar_t* value, size_t valueLen, const int* fail) {
  if (!valueLen) return true;
  size_t k = 0;
  for (; *text; text++) {
    while (k && *text != value[k]) k = static_cast<size_t>(fail[k - 1]);
    if (*text == value[k] && ++k == valueLen) return true;
  }
  return false;
}

// ContainsText on the lower case of the first max characters of text: what a text
// prepared ignoring case alone would give, without writing the prepared copy.
bool ContainsLower(const wchar_t* text, int max, const wchar_t* value, size_t valueLen, const int* fail) {
  if (!valueLen) return true;
  const wchar_t first = value[0];
  size_t k = 0;
  wchar_t pending = 0;  // the second unit of a folded surrogate pair
  for (int n = 0; n < max && text[n]; n++) {
    wchar_t c;
    if (WidePairs && pending) {
      c = pending;
      pending = 0;
    } else if (IsPairAt(text + n)) {
      LowerPair(text + n, c, pending);  // folded whole, as the filter value was
    } else {
      c = LowerKeyChar(text[n]);
    }
    if (!k) {
      if (c == first && ++k == valueLen) return true;
      continue;
    }
    while (k && c != value[k]) k = static_cast<size_t>(fail[k - 1]);
    if (c == value[k] && ++k == valueLen) return true;
  }
  return false;
}

void BuildFailure(const wchar_t* value, size_t len, int* fail) {
  if (!len) return;
  fail[0] = 0;
  size_t k = 0;
  for (size_t i = 1; i < len; i++) {
    while (k && value[i] != value[k]) k = static_cast<size_t>(fail[k - 1]);
    if (value[i] == value[k]) k++;
    fail[i] = static_cast<int>(k);
  }
}

// Everything of two cells that decides which rows they show.
bool SameCondition(const TFilterCell& a, const TFilterCell& b) {
  if (a.IsText != b.IsText || a.Col != b.Col || a.Operator != b.Operator || a.Count != b.Count ||
      a.Flags != b.Flags || a.WhiteChars != b.WhiteChars || a.CharCodes != b.CharCodes ||
      a.Locale != b.Locale || a.ValueCol != b.ValueCol || a.CanFilterCol != b.CanFilterCol)
    return false;
  if (!a.IsText) {
    int n = a.Count ? a.Count : 1;
    return std::memcmp(a.Values.Numbers, b.Values.Numbers, sizeof(double) * n) == 0;
  }
  for (int i = 0; i < a.Count; i++)
    if (a.Starts[i] != b.Starts[i] || std::wcscmp(a.Values.Texts + a.Starts[i], b.Values.Texts + b.Starts[i]) != 0)
      return false;
  return true;
}

// The value and range separators of the tree's language Format node; a missing or
// empty one means ";" and "~", so that a Format node that names only dates keeps ranges
// working.
void Separators(const TTree* tree, const wchar_t*& values, wchar_t& range) {
  values = L";";
  range = L'~';
  if (!tree->Format) return;
  const wchar_t* v = tree->Format->GetString(L"ValueSeparator");
  if (v[0]) values = v;
  const wchar_t* r = tree->Format->GetString(L"RangeSeparator");
  if (r[0]) range = r[0];
}

}  // namespace

TGridFilter::TGridFilter() : FilterCount(0) { std::memset(Cells, 0, sizeof(Cells)); }

TGridFilter::~TGridFilter() {}

bool TGridFilter::UpdateFilter() {
  bool changed = false;
  int built = 0;
  const int colCount = Cols.Count();
  const wchar_t* valueSeparators;
  wchar_t rangeSeparator;
  Separators(Tree, valueSeparators, rangeSeparator);
  const wchar_t rangeText[2] = {rangeSeparator, 0};
  TFilterCell cell;
  // The separators may lie in the scratch ring, which the reads below reuse.
  std::wstring valueSeps(valueSeparators);

  for (int r = 0; r < FilterRows.Count && built < MaxFilterCells; r++) {
    TNode* row = FilterRows.Items[r];
    for (int c = 0; c < colCount && built < MaxFilterCells; c++) {
      TNode* colNode = Cols.GetNode(c);
      const wchar_t* name = Cols.GetKey(c);
      if (!colNode || !name) continue;
      const int op = row->GetInt(name, L"Filter");
      if (!op) continue;
      // Built apart, so that the previous cell at this place can be compared with it.
      std::memset(&cell, 0, sizeof(cell));
      cell.Col = Tree->GetIndex(name, 1);
      cell.IsText = IsTextType(row->GetString(name, L"Type"));
      const bool range = row->GetInt(name, L"Range") != 0;
      if (!cell.IsText) {
        if (!range) {
          cell.Values.Numbers[0] = SaneNumber(row->GetDouble(cell.Col));
          cell.Count = 0;
        } else {
          wchar_t text[MaxRangeText + 1];
          row->GetString(cell.Col, text, MaxRangeText + 1);
          int tokens[TFilterCell::MaxNumbers][2];
          int n = SplitTokens(text, valueSeps.c_str(), tokens, TFilterCell::MaxNumbers);
          int count = 0;
          for (int t = 0; t < n && count < TFilterCell::MaxNumbers; t++) {
            wchar_t* token = text + tokens[t][0];
            token[tokens[t][1]] = 0;
            wchar_t* cut = std::wcschr(token, rangeText[0]);
            if (cut) {
              *cut = 0;
              cell.Values.Numbers[count++] = SaneNumber(TextToDouble(token));
              cell.Values.Numbers[count++] = SaneNumber(TextToDouble(cut + 1));
            } else {
              double v = SaneNumber(TextToDouble(token));
              cell.Values.Numbers[count++] = v;
              cell.Values.Numbers[count++] = v;
            }
          }
          cell.Count = count;
        }
      } else {
        int caseSensitive = row->Has(name, L"CaseSensitive") ? row->GetInt(name, L"CaseSensitive")
                                                               : colNode->GetInt(L"CaseSensitive");
        int localeCompare = row->Has(name, L"LocaleCompare") ? row->GetInt(name, L"LocaleCompare")
                                                               : colNode->GetInt(L"LocaleCompare");
        cell.Flags = (caseSensitive ? 0 : 4) | (localeCompare ? 2 : 0);
        cell.WhiteChars = GetWhiteChars(colNode->GetString(L"WhiteChars"));
        if (cell.WhiteChars) cell.Flags |= 8;
        cell.CharCodes = GetCharCodes(colNode->GetString(L"CharCodes"));
        cell.Locale = Locale;

        // The values, as typed, one after another with their terminators.
        wchar_t raw[TFilterCell::MaxFilterString + 1];
        int tokens[TFilterCell::MaxTexts][2];
        int n = 0;
        if (range) {
          row->GetString(cell.Col, raw, TFilterCell::MaxFilterString + 1);
          n = SplitTokens(raw, valueSeps.c_str(), tokens, TFilterCell::MaxTexts);
          for (int t = 0; t < n; t++) raw[tokens[t][0] + tokens[t][1]] = 0;
        }
        if (!n) {
          const wchar_t* shown = row->GetStringFormat(name, cell.Col);
          size_t len = std::wcslen(shown);
          if (len > static_cast<size_t>(TFilterCell::MaxFilterString)) len = TFilterCell::MaxFilterString;
          std::wmemcpy(raw, shown, len);
          raw[len] = 0;
          tokens[0][0] = 0;
          n = 1;
        }
        // The first value may fill MaxFilterString characters, each further one what is
        // left. A value that finds no room is dropped rather than kept empty, since an
        // empty value would match every row for "starts with" and "contains".
        int used = 0, count = 0;
        for (int t = 0; t < n; t++) {
          int room = TFilterCell::MaxFilterString - used;
          if (room <= 0) break;
          CopySortString(cell.Values.Texts + used, raw + tokens[t][0], room, cell.Flags, cell.Locale,
                         cell.WhiteChars, cell.CharCodes);
          cell.Starts[count++] = used;
          used += static_cast<int>(std::wcslen(cell.Values.Texts + used)) + 1;
        }
        cell.Count = count;
      }
      cell.Operator = op;
      cell.ValueCol = Tree->GetIndex(name, L"FilterValue", 0);
      cell.Row = r;
      cell.CanFilterCol = colNode->GetInt(L"CanFilter") == 2 ? Tree->GetIndex(name, L"CanFilter", 0) : -1;
      if (built >= FilterCount || !SameCondition(Cells[built], cell)) changed = true;
      // Copied whole even when unchanged, so that Row names the filter row it came from.
      Cells[built] = cell;
      built++;
    }
  }
  if (FilterCount > built) changed = true;
  FilterCount = built;
  return changed;
}

void TGridFilter::Filter() {
  TNode* page = Body ? Body->FirstChild : nullptr;
  if (!page) return;
  const int canFilter = Tree->GetIndex(L"CanFilter", 1);
  static_cast<TNodeFilter*>(page)->Filter(Cells, FilterCount, canFilter);
}

void TGridFilter::ClearFilters() {
  const int colCount = Cols.Count();
  if (!FilterSettingsTaken) {
    FilterSettingsTaken = true;
    static const wchar_t* const settings[] = {L"Range", L"Type", L"CaseSensitive", L"LocaleCompare"};
    for (int c = 0; c < colCount; c++) {
      const wchar_t* name = Cols.GetKey(c);
      if (!name || !Cols.GetNode(c)) continue;
      for (const wchar_t* setting : settings) {
        const int idx = Tree->GetIndex(name, setting, 1);
        if (idx == -1) continue;
        for (int r = 0; r < FilterRows.Count; r++) {
          TFilterSetting s{FilterRows.Items[r], idx, TSavedValue()};
          s.Value.Take(s.Row, idx);
          FilterSettings.push_back(std::move(s));
        }
      }
    }
  }
  for (const TFilterSetting& s : FilterSettings) s.Value.Restore(s.Row, s.Idx);
  for (int c = 0; c < colCount; c++) {
    const wchar_t* name = Cols.GetKey(c);
    if (!name || !Cols.GetNode(c)) continue;
    int value = Tree->GetIndex(name, 1);
    int op = Tree->GetIndex(name, L"Filter", 1);
    // A column named after one of the six fixed attributes (id, Def...) must not take
    // the filter row's own id or default row with it.
    const bool fixed = value == IndexName || value == IndexType || value == IndexText || value == IndexId ||
                       value == IndexExpanded || value == IndexDef;
    for (int r = 0; r < FilterRows.Count; r++) {
      TNode* row = FilterRows.Items[r];
      if (!fixed) row->SetNull(value);
      row->SetNull(op);
    }
  }
}

namespace {

// One cell as the row walk uses it: the column name for display texts and the failure
// tables of its text values.
struct TCellRun {
  const TFilterCell* Cell;
  const wchar_t* Name;
  // Indexes of the column's Type and Format settings (-1 when the tree has none).
  int TypeIdx, FormatIdx;
  // "contains" or "does not contain" with lower case as the only preparation.
  bool LowerContains;
  size_t Lengths[TFilterCell::MaxTexts];
  const int* Fail[TFilterCell::MaxTexts];
};

bool StartsWithName(const wchar_t* text, const wchar_t* name) {
  for (; *name; name++, text++)
    if (*text != *name) return false;
  return true;
}

// The display text of attr in the row, as GetStringFormat gives it for the cell's
// column; texts, the usual case, without looking the column's setting names up again on
// every row.
const wchar_t* DisplayText(const TNode* row, const TCellRun& run, int attr) {
  if (!run.Name) return row->GetString(attr);
  const wchar_t* type = run.TypeIdx == -1 ? L"" : row->GetString(run.TypeIdx);
  if (!type[0]) return row->GetString(attr);
  if (StartsWithName(type, L"Text") || StartsWithName(type, L"Lines")) {
    const wchar_t* text = row->GetString(attr);
    const wchar_t* format = run.FormatIdx == -1 ? L"" : row->GetString(run.FormatIdx);
    return format[0] ? row->FormatString(text, format) : text;
  }
  return row->GetStringFormat(run.Name, attr);
}

bool TextPasses(const TCellRun& run, const wchar_t* text) {
  const TFilterCell& cell = *run.Cell;
  const int op = cell.Operator;
  if (op < 1 || op > 12) return false;
  const bool negated = op == 2 || op == 8 || op == 10 || op == 12;
  size_t textLen = (op == 9 || op == 10) ? std::wcslen(text) : 0;
  for (int i = 0; i < cell.Count; i++) {
    const wchar_t* value = cell.Values.Texts + cell.Starts[i];
    bool answer;
    switch (op) {
      case 1: case 2: answer = CompareCodes(text, value) == 0; break;
      case 3: answer = CompareCodes(text, value) < 0; break;
      case 4: answer = CompareCodes(text, value) <= 0; break;
      case 5: answer = CompareCodes(text, value) > 0; break;
      case 6: answer = CompareCodes(text, value) >= 0; break;
      case 7: case 8: answer = StartsWithText(text, value); break;
      case 9: case 10: answer = EndsWithText(text, textLen, value, run.Lengths[i]); break;
      default: answer = ContainsText(text, value, run.Lengths[i], run.Fail[i]); break;
    }
    if (negated) answer = !answer;
    if (negated && !answer) return false;
    if (!negated && answer) return true;
  }
  return negated;
}

bool NumberPasses(const TFilterCell& cell, double value) {
  const int op = cell.Operator;
  if (!cell.Count) {
    const double f = cell.Values.Numbers[0];
    switch (op) {
      case 1: return value == f;
      case 2: return value != f;
      case 3: return value < f;
      case 4: return value <= f;
      case 5: return value > f;
      case 6: return value >= f;
      default: return true;
    }
  }
  bool inRange = false;
  for (int i = 0; i + 1 < cell.Count && !inRange; i += 2)
    inRange = cell.Values.Numbers[i] <= value && value <= cell.Values.Numbers[i + 1];
  return op == 2 ? !inRange : inRange;
}

// "contains" and "does not contain" on a text whose only preparation is lower case: the
// usual text filter, tested on the row's text in place.
bool ContainsPassesLower(const TCellRun& run, const wchar_t* text) {
  const TFilterCell& cell = *run.Cell;
  const bool negated = cell.Operator == 12;
  for (int i = 0; i < cell.Count; i++) {
    bool answer = ContainsLower(text, TFilterCell::MaxFilterString, cell.Values.Texts + cell.Starts[i],
                                run.Lengths[i], run.Fail[i]);
    if (negated) answer = !answer;
    if (negated && !answer) return false;
    if (!negated && answer) return true;
  }
  return negated;
}

// True when the row holds a value of its own under idx, which its default row's then
// does not show through.
inline bool HasOwn(const TNode* row, int idx) {
  const int t = row->GetTypeBase(idx);
  return t != TypeNone && t != TypeArray;
}

bool RowPasses(const TNode* row, const TCellRun* runs, int count, wchar_t* prepared, const unsigned char* plain) {
  for (int i = 0; i < count; i++) {
    const TFilterCell& cell = *runs[i].Cell;
    if (cell.CanFilterCol != -1 && row->Has(cell.CanFilterCol) && row->GetInt(cell.CanFilterCol) == 0) continue;
    const int attr = cell.ValueCol != -1 && row->Has(cell.ValueCol) ? cell.ValueCol : cell.Col;
    bool passes;
    if (cell.IsText) {
      const TCellRun& run = runs[i];
      // The column's type and format as the default row gives them shown as plain text.
      const bool asStored = plain && plain[i] && (run.TypeIdx == -1 || !HasOwn(row, run.TypeIdx)) &&
                            (run.FormatIdx == -1 || !HasOwn(row, run.FormatIdx));
      const wchar_t* text = asStored ? row->GetString(attr) : DisplayText(row, run, attr);
      if (run.LowerContains) {
        passes = ContainsPassesLower(run, text);
      } else if ((cell.Flags & (2 | 4 | 8)) || cell.CharCodes) {
        CopySortString(prepared, text, TFilterCell::MaxFilterString, cell.Flags, cell.Locale, cell.WhiteChars,
                       cell.CharCodes);
        text = prepared;
        passes = TextPasses(run, text);
      } else {
        passes = TextPasses(run, text);
      }
    } else {
      passes = NumberPasses(cell, SaneNumber(row->GetDouble(attr)));
    }
    if (!passes) return false;
  }
  return true;
}

// Asks for the blocks of the row after next (its node) and of the next row (its
// entries and values) ahead of their visit: sorted rows lie all over the heap, and
// waiting for each block in turn would take most of the walk's time.
inline void PrefetchAhead(const TNode* row) {
  const TNode* next = row->Next;
  if (!next) return;
  __builtin_prefetch(next->Next);
  __builtin_prefetch(next->Entries);
  __builtin_prefetch(next->Values);
  __builtin_prefetch(next->Values + 64);
}

void SetFiltered(TNode* row, bool filtered) {
  if (filtered) row->Flags |= FFiltered;
  else row->Flags &= static_cast<unsigned char>(~FFiltered);
}

bool AnyChildShown(const TNode* row) {
  for (const TNode* child = row->FirstChild; child; child = child->Next)
    if (!(child->Flags & FFiltered)) return true;
  return false;
}

}  // namespace

void TNodeFilter::Filter(const TFilterCell* cells, int count, int canFilter) {
  TTree* tree = GetTree();
  if (!FirstChild || !tree) return;
  if (count < 0 || !cells) count = 0;
  if (count > TGridFilter::MaxFilterCells) count = TGridFilter::MaxFilterCells;

  std::vector<TCellRun> runs(static_cast<size_t>(count));
  std::vector<int> fail(static_cast<size_t>(count) * (TFilterCell::MaxFilterString + 1));
  for (int i = 0; i < count; i++) {
    TCellRun& run = runs[i];
    run.Cell = cells + i;
    run.Name = tree->GetName(cells[i].Col, 0);
    run.TypeIdx = run.Name ? tree->GetIndex(run.Name, L"Type", 0) : -1;
    run.FormatIdx = run.Name ? tree->GetIndex(run.Name, L"Format", 0) : -1;
    run.LowerContains = cells[i].IsText && (cells[i].Operator == 11 || cells[i].Operator == 12) &&
                        cells[i].Flags == 4 && !cells[i].CharCodes;
    if (!cells[i].IsText) continue;
    int* table = fail.data() + static_cast<size_t>(i) * (TFilterCell::MaxFilterString + 1);
    for (int v = 0; v < cells[i].Count && v < TFilterCell::MaxTexts; v++) {
      const wchar_t* value = cells[i].Values.Texts + cells[i].Starts[v];
      run.Lengths[v] = std::wcslen(value);
      run.Fail[v] = table + cells[i].Starts[v];
      BuildFailure(value, run.Lengths[v], table + cells[i].Starts[v]);
    }
  }
  // The names may lie in the name table's pool; they stay valid, no name is added below.

  const int groupIndex = tree->GetIndex(L"Group", 0);
  // What a default row gives every row that holds no value of its own, read once per
  // default row rather than once per row: most rows share one.
  struct TBaseFacts {
    const TData* Base = nullptr;
    bool Known = false;
    bool Group = false;
    int CanFilter = 0;
    std::vector<unsigned char> Plain;  // per cell: the column's text shows as stored
  } facts;
  facts.Plain.resize(static_cast<size_t>(count));
  auto factsOf = [&](const TNode* row) -> const TBaseFacts& {
    const TData* base = row->BaseRecord;
    if (facts.Known && facts.Base == base) return facts;
    facts.Known = true;
    facts.Base = base;
    facts.Group = groupIndex != -1 && base && base->GetInt(groupIndex) != 0;
    facts.CanFilter = base ? base->GetIntBase(canFilter) : 0;
    for (int i = 0; i < count; i++) {
      const TCellRun& run = runs[i];
      bool plain = true;
      if (run.Name && run.TypeIdx != -1 && base) {
        const wchar_t* type = base->GetStringBase(run.TypeIdx);
        if (type[0]) {
          plain = StartsWithName(type, L"Text") || StartsWithName(type, L"Lines");
          if (plain && run.FormatIdx != -1 && base->GetStringBase(run.FormatIdx)[0]) plain = false;
        }
      }
      facts.Plain[static_cast<size_t>(i)] = plain ? 1 : 0;
    }
    return facts;
  };
  auto isGroupRow = [&](const TNode* row) {
    return (row->Flags & FGrouped) || (groupIndex != -1 && row->BaseRecord && factsOf(row).Group);
  };
  auto canFilterOf = [&](const TNode* row) {
    return HasOwn(row, canFilter) ? row->GetInt(canFilter) : factsOf(row).CanFilter;
  };
  // A group row holds its key only in the main column, so it is never tested itself:
  // it shows as long as one of its rows does.
  auto finish = [&](TNode* row) {
    const int can = canFilterOf(row);
    if (isGroupRow(row)) SetFiltered(row, can != 0 && !AnyChildShown(row));
    else if (can & 2) SetFiltered(row, !AnyChildShown(row));
  };

  wchar_t prepared[PreparedSize];
  // Preorder walk through the links; a row is finished when the walk climbs out of it.
  TNode* node = FirstChild;
  while (node) {
    PrefetchAhead(node);
    bool descend = true;
    if (!isGroupRow(node)) {
      const int can = canFilterOf(node);
      if (can & 1) {
        const bool passes = RowPasses(node, runs.data(), count, prepared, factsOf(node).Plain.data());
        SetFiltered(node, !passes);
        descend = passes;
      }
    }
    if (descend && node->FirstChild) {
      node = node->FirstChild;
      continue;
    }
    if (descend && isGroupRow(node)) finish(node);
    while (node != this && !node->Next) {
      node = node->Parent;
      if (node != this) finish(node);
    }
    node = node == this ? nullptr : node->Next;
  }
}
