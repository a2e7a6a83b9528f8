// The export's markup texts, kept from a browser's reach.
#include "engine/Markup.h"

#include <cwchar>
#include <string>
#include <vector>

namespace {

bool EndsWith(const wchar_t* name, std::size_t n, const wchar_t* tail, std::size_t& k) {
  k = std::wcslen(tail);
  return n > k && std::wcscmp(name + n - k, tail) == 0;
}

// A grid column's name followed by one of the export's cell settings.
bool IsMarkupSetting(TGridLoad& grid, const wchar_t* name, std::size_t n) {
  static const wchar_t* const settings[] = {L"Format", L"ExportFormat", L"ExportValue", L"EmptyValue"};
  for (const wchar_t* setting : settings) {
    std::size_t k = 0;
    if (!EndsWith(name, n, setting, k)) continue;
    const std::wstring column(name, n - k);
    if (grid.Cols.GetNode(column.c_str(), 0)) return true;
  }
  return false;
}

bool IsMarkupValue(TGridLoad& grid, const wchar_t* name, std::size_t n) {
  static const wchar_t* const whole[] = {L"ExportPrefix", L"ExportPostfix", L"EmptyValue", L"Picture"};
  for (const wchar_t* w : whole)
    if (std::wcscmp(name, w) == 0) return true;
  return IsMarkupSetting(grid, name, n);
}

// The attribute name of an index of record, in the record's half.
const wchar_t* NameOf(const TData* record, int idx) {
  const wchar_t* name = record->OwnerTree->GetName(idx, (record->Flags & FSpec) ? 2 : 1);
  return name ? name : L"";
}

bool IsNamed(const TNode* node, const wchar_t* name) { return std::wcscmp(node->GetName(), name) == 0; }

// A Kind of Header: the record's own, or with base its default row's too.
bool IsHeaderKind(const TData* record, bool base) {
  const int kind = record->GetIndex(L"Kind", 0);
  if (kind == -1) return false;
  return std::wcscmp(base ? record->GetString(kind) : record->GetStringBase(kind), L"Header") == 0;
}

}  // namespace

bool IsMarkupName(TGridLoad& grid, const wchar_t* name) {
  if (!name || !name[0]) return false;
  std::size_t n = std::wcslen(name);
  if (IsMarkupValue(grid, name, n)) return true;
  // A formula of such a name computes it; one of a formula's name computes that formula.
  std::size_t k = 0;
  while (EndsWith(name, n, L"Formula", k)) {
    n -= k;
    const std::wstring computed(name, n);
    if (computed == L"Kind" || IsMarkupValue(grid, computed.c_str(), n)) return true;
  }
  return false;
}

bool IsHeaderRow(const TNode* row) {
  return row && (IsNamed(row, L"Header") || IsHeaderKind(row, true));
}

bool HoldsMarkup(TGridLoad& grid, const TData* record) {
  if (!record->OwnerTree) return false;
  if (IsHeaderKind(record, false)) return true;
  const int* list = nullptr;
  const int count = record->GetIndexes(list);
  for (int i = 0; i < count; i++)
    if (IsMarkupName(grid, NameOf(record, list[i]))) return true;
  return false;
}

void DropMarkup(TGridLoad& grid, TData* record) {
  if (!HoldsMarkup(grid, record)) return;
  if (IsHeaderKind(record, false)) record->SetNull(record->GetIndex(L"Kind", 0));
  const int* list = nullptr;
  const int count = record->GetIndexes(list);
  // Copied: the list lives in the tree's buffer.
  std::vector<int> drop;
  for (int i = 0; i < count; i++)
    if (IsMarkupName(grid, NameOf(record, list[i]))) drop.push_back(list[i]);
  for (int idx : drop) record->SetNull(idx);
}

bool CleanBrowserCopy(TGridLoad& grid, TNode* top) {
  if (IsNamed(top, L"Header")) return false;
  // Header elements are collected first and deleted after the walk, which does not
  // enter them.
  std::vector<TNode*> headers;
  for (TNode* node = top; node;) {
    const bool header = node != top && IsNamed(node, L"Header");
    if (header) headers.push_back(node);
    else DropMarkup(grid, node);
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
