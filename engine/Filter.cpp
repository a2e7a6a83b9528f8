// Hiding the rows that the filter rows exclude.
#include "engine/Filter.h"

TGridFilter::TGridFilter() : FilterCount(0) {}

TGridFilter::~TGridFilter() {}

bool TGridFilter::UpdateFilter() { return false; }

void TGridFilter::Filter() {}

void TGridFilter::ClearFilters() {}

void TNodeFilter::Filter(const TFilterCell*, int, int) {}
