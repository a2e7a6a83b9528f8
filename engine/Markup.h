#pragma once
// The texts that the spreadsheet export writes as markup, and who may set them. The
// host's sources may hold markup there (a title before the table, a bold caption); a
// browser may not: a body request, an upload and a copy rule leave these texts as the
// host gave them, so that nothing a browser sends reaches the export as markup or ends
// an attribute there. Every other text the export writes is escaped where it is written.
#include "engine/Load.h"

// True for the name of an attribute that the export writes unescaped: ExportPrefix,
// ExportPostfix, EmptyValue (a column's), Picture, and a grid column's name followed by
// Format, ExportFormat, ExportValue or EmptyValue; also for each of these followed by
// Formula, and for KindFormula, whose formulas would compute them.
bool IsMarkupName(TGridLoad& grid, const wchar_t* name);

// True for a row whose cells the export writes as captions: an element named Header,
// or a row whose Kind (its own or its default row's) is Header.
bool IsHeaderRow(const TNode* row);

// True when record (of any tree) holds an attribute that IsMarkupName names, or a Kind
// of Header, which would make a row's cells captions.
bool HoldsMarkup(TGridLoad& grid, const TData* record);
// Removes those attributes from record.
void DropMarkup(TGridLoad& grid, TData* record);
// Prepares top, a copy of a browser's request element made for the grid's tree: drops
// markup attributes from every node of its subtree and deletes every element named
// Header below top. Returns false when top itself is named Header (its caller deletes
// it rather than link it). Without recursion, whatever the depth.
bool CleanBrowserCopy(TGridLoad& grid, TNode* top);
