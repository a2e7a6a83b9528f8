#pragma once
// Ninth link of the grid chain: the spreadsheet export.
#include "engine/Get.h"

class TGridExport : public TGridGet {
public:
  // Attribute indexes of "Visible", "CanExport" and "Spanned", taken before each export.
  int VisibleIndex;
  int CanExportIndex;
  int SpannedIndex;

protected:
  TGridExport() : VisibleIndex(-1), CanExportIndex(-1), SpannedIndex(-1) {}
  ~TGridExport() {}
};
