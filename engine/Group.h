#pragma once
// Third link of the grid chain: gathering rows into generated group rows.
#include <string>
#include "engine/Sort.h"

// One column of a group default row's EditCols: its value is copied to the group row,
// which may edit it and copy it to its children.
struct TEditCol {
  int Col;             // attribute index of the copied column
  int CanEdit;         // attribute index of the column's cell setting CanEdit
  int CopyTo;          // attribute index of the column's cell setting CopyTo
  std::wstring Target; // "Children," and the column name: the group row's CopyTo
};

class TGridGroup : public TGridSort {
public:
  // Most grouping columns.
  static constexpr int MaxGroupCols = 32;
  // Most EditCols entries of one group default row.
  static constexpr int MaxEditCols = 128;

  // Number source of generated group rows.
  int GroupIdCounter;
  // Most rows in one group before another group row of the same value is opened.
  int MaxGroupLength;
  // Attribute index of "Group", by which a row's default row marks a group row.
  int GroupIndex;
  // The main column of the grouping in effect (attribute index, both halves), which
  // Cfg GroupSortMain sorts by; -1 when nothing is grouped.
  int GroupMainCol;
  // The grouping columns (attribute indexes), 0 to MaxGroupCols.
  int GroupCount;
  int GroupCols[MaxGroupCols];

  // Saves the settings that grouping changes.
  void InitGroup() override;
  // Reads the grouping columns from Cfg Group (at most MaxGroupCols, up to the first
  // name that is no column); true when they changed. MaxGroupLength is read only then,
  // so a request that changes only it (or GroupIdValue, GroupTree, MainCol) takes effect
  // with the next change of the columns.
  bool UpdateGroup() override;
  // Ungroups, then groups the first page of the body by GroupCols, level by level, and
  // puts the sort keys in effect (GroupSortKeys). Rows equal in a grouping column keep
  // their own order.
  void Group();
  // Puts the sort keys in effect: the keys of the request, or, while grouped with Cfg
  // GroupSortMain not 0, one key, the main column, with the direction, locale and case
  // flags of GroupSortMain - 1. Called on every request, so that the rows inside the
  // groups are sorted the same whatever came before.
  void GroupSortKeys();
  // Groups the children of parent by the column col (an attribute index) under group
  // rows of the default row groupDef, copying the editCount columns of editCols.
  // Does nothing when col is not a column.
  void GroupBy(TNode* parent, int col, TNode* groupDef, const TEditCol* editCols, int editCount);
  // Restores the settings that grouping changed (the main column, the first page's CDef
  // and AcceptDef) and removes every group row below the first page, its rows taking its
  // place at the end of their parent.
  void Ungroup();
  // Removes every group row below node (node itself stays).
  void Ungroup(TNode* node);
  // Removes Group and GroupCols from Cfg, so that each request states its grouping anew.
  void ClearGroup();
  // True when row is a generated group row: its default row's Group is not 0.
  bool IsGroupRow(const TNode* row) const;

protected:
  TGridGroup();
  ~TGridGroup();

private:
  // Group without the ungrouping before and the keys after.
  void GroupLevels();
};
