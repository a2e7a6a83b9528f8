#pragma once
// The texts that the spreadsheet export writes as markup, and who may set them. The
// host's sources may hold markup there (a title before the table, a bold caption); a
// browser may not: a body request, an upload and a copy rule leave these texts as the
// host gave them, so that nothing a browser sends reaches the export as markup or ends
// an attribute there. Every other text the export writes is escaped where it is written.
//
// The refusal holds whatever columns exist later: a column that a request adds, or that
// the host's next layout brings, must not find the browser's markup waiting in its
// settings. So every name shaped like a cell setting the export writes as it is (ending
// in Format, ExportValue or EmptyValue) is refused on rows, unless it names a grid
// column: then it is that column's data, kept, and the export writes it as text where
// it also reads it as another column's setting.
#include "engine/Load.h"

// What an element is to the export, which decides the names it reads there as markup.
enum class TMarkupPlace {
  Row,     // a data, fixed or other row, a page or a section: the cell settings
  Column,  // a column element or a default row (whose values columns and rows take)
  Cfg,     // a Cfg element: ExportPrefix and ExportPostfix
  Text,    // a Text element (the language texts): Picture
};

// The place of node; parentName stands for the name of its parent when it is not yet
// linked (a copy about to be appended), else null.
TMarkupPlace MarkupPlaceOf(const TNode* node, const wchar_t* parentName = nullptr);

// True for the name of an attribute that the export writes unescaped at place: on a row
// a name ending in Format, ExportValue or EmptyValue that is no grid column; on a column
// or default row every such name; ExportPrefix and ExportPostfix on a Cfg; Picture on a
// Text. Also for each of these followed by Formula, and for KindFormula, whose formulas
// would compute them.
bool IsMarkupName(TGridLoad& grid, const wchar_t* name, TMarkupPlace place);

// True for a row whose cells the export writes as captions: an element named Header,
// or a row whose Kind (its own or its default row's) is Header.
bool IsHeaderRow(const TNode* row);

// True when record (of any tree) holds an attribute that IsMarkupName names at place, or
// a Kind of Header, which would make a row's cells captions.
bool HoldsMarkup(TGridLoad& grid, const TData* record, TMarkupPlace place);
// Removes those attributes from record.
void DropMarkup(TGridLoad& grid, TData* record, TMarkupPlace place);
// Prepares top, a copy of a browser's request element made for the grid's tree, to be
// appended below an element named parentName: drops markup attributes from every node
// of its subtree, each at its place, and deletes every element named Header below top.
// Returns false when top itself is named Header (its caller deletes it rather than link
// it). Without recursion, whatever the depth.
bool CleanBrowserCopy(TGridLoad& grid, TNode* top, const wchar_t* parentName);
