#pragma once
// Second link of the grid chain: sorting the rows.
#include "engine/Load.h"

class TGridSort : public TGridLoad {
public:
  // Most sort keys that are active at once.
  static const int MaxSortCols = 3;

  // From the text of a WhiteChars attribute to its set of 65536 bits. Owns the sets.
  THashtable WhiteCharsCache;
  // From the text of a CharCodes attribute to its table of 65536 16-bit codes. Owns the
  // tables.
  THashtable CharCodesCache;
  // Active sort keys, 0 to MaxSortCols.
  int SortCount;
  // The sort columns (attribute indexes) and the starting key flags of each key
  // (1: descending).
  int SortCols[MaxSortCols];
  int SortTypes[MaxSortCols];

  // Reads the sort settings from Cfg; true when the sort changed.
  bool UpdateSort() override;

protected:
  TGridSort();
  ~TGridSort();
};
