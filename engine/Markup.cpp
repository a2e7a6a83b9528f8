// The export's markup texts, kept from a browser's reach.
#include "engine/Markup.h"

#include <cwchar>
#include <string>
#include <vector>

namespace {

bool Same(const wchar_t* a, const wchar_t* b) { return std::wcscmp(a, b) == 0; }

bool EndsWith(const wchar_t* name, std::size_t n, const wchar_t* tail, std::size_t& k) {
  k = std::wcslen(tail);
  return n >= k && std::wcscmp(name + n - k, tail) == 0;
}

// A name the export reads as a cell setting that it writes as it is: a column's name
// (the empty one too) followed by Format (ExportFormat included), ExportValue or
// EmptyValue.
bool IsSettingShaped(const wchar_t* name, std::size_t n) {
  static const wchar_t* const settings[] = {L"Format", L"ExportValue", L"EmptyValue"};
  std::size_t k = 0;
  for (const wchar_t* setting : settings)
    if (EndsWith(name, n, setting, k)) return true;
  return false;
}

bool IsMarkupValue(TGridLoad& grid, const wchar_t* name, std::size_t n, TMarkupPlace place) {
  switch (place) {
    case TMarkupPlace::Cfg:
      return Same(name, L"ExportPrefix") || Same(name, L"ExportPostfix");
    case TMarkupPlace::Text:
      return Same(name, L"Picture");
    case TMarkupPlace::Column:
      return IsSettingShaped(name, n);
    case TMarkupPlace::Row:
      break;
  }
  // A grid column's name is that column's data on a row.
  return IsSettingShaped(name, n) && !grid.Cols.GetNode(name, 0);
}

// The attribute name of an index of record, in the record's half.
const wchar_t* NameOf(const TData* record, int idx) {
  const wchar_t* name = record->OwnerTree->GetName(idx, (record->Flags & FSpec) ? 2 : 1);
  return name ? name : L"";
}

bool IsNamed(const TNode* node, const wchar_t* name) { return Same(node->GetName(), name); }

// A Kind of Header: the record's own, or with base its default row's too.
bool IsHeaderKind(const TData* record, bool base) {
  const int kind = record->GetIndex(L"Kind", 0);
  if (kind == -1) return false;
  return Same(base ? record->GetString(kind) : record->GetStringBase(kind), L"Header");
}

}  // namespace

TMarkupPlace MarkupPlaceOf(const TNode* node, const wchar_t* parentName) {
  if (IsNamed(node, L"Cfg")) return TMarkupPlace::Cfg;
  if (IsNamed(node, L"Text")) return TMarkupPlace::Text;
  if (!parentName) parentName = node->Parent ? node->Parent->GetName() : L"";
  static const wchar_t* const sections[] = {L"LeftCols", L"Cols", L"RightCols", L"Def", L"DefCols"};
  for (const wchar_t* section : sections)
    if (Same(parentName, section)) return TMarkupPlace::Column;
  return TMarkupPlace::Row;
}

bool IsMarkupName(TGridLoad& grid, const wchar_t* name, TMarkupPlace place) {
  if (!name || !name[0]) return false;
  std::size_t n = std::wcslen(name);
  if (IsMarkupValue(grid, name, n, place)) return true;
  // A formula of such a name computes it; one of a formula's name computes that formula.
  std::size_t k = 0;
  while (EndsWith(name, n, L"Formula", k) && n > k) {
    n -= k;
    const std::wstring computed(name, n);
    if (computed == L"Kind" || IsMarkupValue(grid, computed.c_str(), n, place)) return true;
  }
  return false;
}

bool IsHeaderRow(const TNode* row) {
  return row && (IsNamed(row, L"Header") || IsHeaderKind(row, true));
}

bool HoldsMarkup(TGridLoad& grid, const TData* record, TMarkupPlace place) {
  if (!record->OwnerTree) return false;
  if (IsHeaderKind(record, false)) return true;
  const int* list = nullptr;
  const int count = record->GetIndexes(list);
  for (int i = 0; i < count; i++)
    if (IsMarkupName(grid, NameOf(record, list[i]), place)) return true;
  return false;
}

void DropMarkup(TGridLoad& grid, TData* record, TMarkupPlace place) {
  if (!HoldsMarkup(grid, record, place)) return;
  if (IsHeaderKind(record, false)) record->SetNull(record->GetIndex(L"Kind", 0));
  const int* list = nullptr;
  const int count = record->GetIndexes(list);
  // Copied: the list lives in the tree's buffer.
  std::vector<int> drop;
  for (int i = 0; i < count; i++)
    if (IsMarkupName(grid, NameOf(record, list[i]), place)) drop.push_back(list[i]);
  for (int idx : drop) record->SetNull(idx);
}

bool CleanBrowserCopy(TGridLoad& grid, TNode* top, const wchar_t* parentName) {
  if (IsNamed(top, L"Header")) return false;
  // Header elements are collected first and deleted after the walk, which does not
  // enter them.
  std::vector<TNode*> headers;
  for (TNode* node = top; node;) {
    const bool header = node != top && IsNamed(node, L"Header");
    if (header) headers.push_back(node);
    else DropMarkup(grid, node, MarkupPlaceOf(node, node == top ? parentName : nullptr));
    if (!header && node->FirstChild) {
      node = node->FirstChild;
      continue;
    }
    while (node != top && !node->Next) node = node->Parent;
    node = node == top ? nullptr : node->Next;
  }
  for (TNode* header : headers) delete header;  // unlinks it
  return true;
}
