// Sorting the rows.
#include "engine/Sort.h"

TGridSort::TGridSort() : WhiteCharsCache(255), CharCodesCache(255), SortCount(0) {}

TGridSort::~TGridSort() {}

bool TGridSort::UpdateSort() { return false; }
