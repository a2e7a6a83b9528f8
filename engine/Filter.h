#pragma once
// Fourth link of the grid chain: hiding the rows that the filter rows exclude.
#include <cstdint>
#include <vector>

#include "engine/Group.h"
#include "engine/NodeFilter.h"
#include "engine/SavedValue.h"

// One filter condition on one column of one filter row.
struct TFilterCell {
  // Most range bounds of a numeric condition, and most values of a text condition.
  static constexpr int MaxNumbers = 40;
  static constexpr int MaxTexts = 20;
  // Most characters of the prepared text values together.
  static constexpr int MaxFilterString = 255;

  int Col;           // index of <col>, the cell value
  int ValueCol;      // index of <col>FilterValue, or -1
  int Operator;      // operator code 1 to 12
  bool IsText;       // compares texts (else numbers)
  int Flags;         // text preparation flags, as the sort key flags
  const uint32_t* WhiteChars;   // the column's WhiteChars bit set, or null; borrowed
  const uint16_t* CharCodes;    // the column's CharCodes table, or null; borrowed
  TCollation Locale;            // the grid's collation table when built, or null
  int Row;           // position of the filter row in FilterRows
  int CanFilterCol;  // index of <col>CanFilter when the column's CanFilter is 2, else -1
  int Count;         // numbers: 0 for one value, else the range bounds; texts: the values
  union {
    double Numbers[MaxNumbers];
    wchar_t Texts[MaxFilterString + 1];
  } Values;
  int Starts[MaxTexts];  // texts: where each value starts in Values.Texts
};

class TGridFilter : public TGridGroup {
public:
  static constexpr int MaxFilterCells = 50;

  // The conditions of the last UpdateFilter, in the order built.
  TFilterCell Cells[MaxFilterCells];
  int FilterCount;

  // Reads the filter conditions from the filter rows (filter row by filter row, column
  // by column; the first MaxFilterCells); true when they differ from the previous ones
  // in anything that decides which rows are shown.
  bool UpdateFilter() override;
  // Applies the conditions to the rows of the first page of the body and below them.
  void Filter();
  // Removes <col> and <col>Filter of every column from every filter row, and puts back
  // <col>Range, <col>Type, <col>CaseSensitive and <col>LocaleCompare as they were
  // before the first body request, so that each request states its filter anew and no
  // setting of a request outlives it. The conditions stay, for UpdateFilter to compare.
  void ClearFilters();

protected:
  TGridFilter();
  ~TGridFilter();

private:
  // A filter row's own value of one per-request setting, as it was before the first
  // body request (taken by the first ClearFilters).
  struct TFilterSetting {
    TNode* Row;
    int Idx;
    TSavedValue Value;
  };
  std::vector<TFilterSetting> FilterSettings;
  bool FilterSettingsTaken = false;
};
