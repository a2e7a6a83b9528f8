#pragma once
// Third link of the grid chain: gathering rows into generated group rows.
#include "engine/Sort.h"

class TGridGroup : public TGridSort {
public:
  // Most grouping columns.
  static const int MaxGroupCols = 32;

  // Number source of generated group rows.
  int GroupIdCounter;
  // Most rows in one group before another group row of the same value is opened.
  int MaxGroupLength;
  // Attribute index of "Group", by which a row's default row marks a group row.
  int GroupIndex;
  // The sort keys as they were before grouping.
  int SavedSortCount;
  int SavedSortCols[MaxSortCols];
  int SavedSortTypes[MaxSortCols];
  // The grouping columns (attribute indexes), 0 to MaxGroupCols.
  int GroupCount;
  int GroupCols[MaxGroupCols];

  // Saves the settings that grouping changes.
  void InitGroup() override;
  // Reads the grouping settings from Cfg; true when the grouping changed.
  bool UpdateGroup() override;

protected:
  TGridGroup();
  ~TGridGroup();
};
