// Sorting the rows.
#include "engine/Sort.h"

TGridSort::TGridSort() : WhiteCharsCache(255), CharCodesCache(255), SortCount(0), RequestedSortCount(0) {
  for (int i = 0; i < MaxSortCols; i++) SortCols[i] = SortTypes[i] = RequestedSortCols[i] = RequestedSortTypes[i] = 0;
}

TGridSort::~TGridSort() {}

bool TGridSort::UpdateSort() { return false; }
void TGridSort::Sort() {}
void TGridSort::ClearSort() {}
const uint32_t* TGridSort::GetWhiteChars(const wchar_t*) { return nullptr; }
const uint16_t* TGridSort::GetCharCodes(const wchar_t*) { return nullptr; }
int TGridSort::KeyFlags(const TNode*, int flags, const uint32_t*& white, const uint16_t*& codes) {
  white = nullptr;
  codes = nullptr;
  return flags;
}
void TGridSort::SortIndexes(const int*, int, TSortIndexes& indexes) const {
  indexes.CanSort = -1;
  for (int i = 0; i < MaxSortKeys; i++) indexes.SortValue[i] = indexes.SortDescValue[i] = indexes.NumberSort[i] = -1;
}

int32_t TextQuickKey(const wchar_t*) { return 0; }
int CopySortString(wchar_t* dest, const wchar_t*, int, int, TCollation, const uint32_t*, const uint16_t*) {
  if (dest) dest[0] = 0;
  return 0;
}
int Compare(const void*, const void*) { return 0; }
bool SortRecords(TSortNode**, int) { return true; }
int CmpStr(const wchar_t*, const wchar_t*, TCollation) { return 0; }
bool TNodeSort::Sort(const int*, int*, const uint32_t* const*, const uint16_t* const*, int, TCollation,
                     const TSortIndexes*, bool) {
  return true;
}
