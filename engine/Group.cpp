// Gathering rows into generated group rows.
#include "engine/Group.h"

TGridGroup::TGridGroup()
    : GroupIdCounter(0), MaxGroupLength(10000000), GroupIndex(-1), SavedSortCount(0), GroupCount(0) {
  for (int i = 0; i < MaxSortCols; i++) SavedSortCols[i] = SavedSortTypes[i] = 0;
  for (int i = 0; i < MaxGroupCols; i++) GroupCols[i] = -1;
}

TGridGroup::~TGridGroup() {}

void TGridGroup::InitGroup() {}

bool TGridGroup::UpdateGroup() { return false; }

void TGridGroup::Group() {}

void TGridGroup::GroupBy(TNode*, int, TNode*, const TEditCol*, int) {}

void TGridGroup::Ungroup() {}

void TGridGroup::Ungroup(TNode*) {}

void TGridGroup::ClearGroup() {}

bool TGridGroup::IsGroupRow(const TNode*) const { return false; }
