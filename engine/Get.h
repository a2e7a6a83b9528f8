#pragma once
// Eighth link of the grid chain: the answers to body, page, data and cell requests.
//
// Every text these operations return comes from the returned-text heap (TextAlloc) and
// belongs to the caller, who frees it with TextFree (the host through FreeString). A
// length, when asked for, counts characters without the terminator. Request texts
// stay the caller's.
#include <string>
#include <vector>

#include "engine/Update.h"

class TGridGet : public TGridUpdate {
public:
  // Flags of GetCells.
  static const int CellsScope = 3;         // 0 the row, 1 its siblings, 2 the body, 3 and Head, Foot
  static const int CellsFormat = 4;        // the display text instead of the stored text
  static const int CellsNumbers = 8;       // sort as numbers (without CellsTexts)
  static const int CellsTexts = 16;        // sort as case-folded or collated texts (without CellsNumbers)
  static const int CellsUnique = 32;       // leave out values equal to the one before (sorts)
  static const int CellsNoEmpty = 64;      // leave out empty values
  static const int CellsDeep = 256;        // gather the rows below the rows too

  // Answers a body request: merges the request's configuration (after removing the
  // grid's sort, grouping and filter settings and the last request's focus), rebuilds
  // what changed under server paging, resolves the focused row (the request's, else one
  // the host set since the last request) and discards the change record. The answer
  // depends on the grid and the request alone, not on the requests before it: the rows
  // are sorted by the keys in effect (GroupSortKeys), rows with equal keys keep their
  // own order, and a translated focus (page and line) goes into the answer, not into
  // Cfg. Returns the whole body, or under server paging the list of pages; null when the
  // request is not well-formed XML (the settings stay removed) or memory runs out.
  wchar_t* GetBody(const wchar_t* request, int* length);

  // AddCfg(text) for the registry, as TGridUpdate::UpdateGrid: 0 when merged, -3 when
  // the text is not well-formed (the grid unchanged). The focus that the last body
  // request left in Cfg goes first, so that the focus Cfg holds afterwards is the host's
  // and the next body request uses it.
  int UpdateGrid(const wchar_t* text);

  // Answers a page request: the page at Pos of the body, or the row of an id (with Pos,
  // one window of ChildPageLength of its children). Null for an empty or malformed
  // request, one without Body or without a child in it, one that names no row or page,
  // or when memory runs out. The grid is left as it was, but for recalculations.
  wchar_t* GetPage(const wchar_t* request, int* length);

  // Writes ` name="value"` at pos, the value being node's text of name (falling back to
  // its default row) with &, < and the double quote escaped. Returns the position
  // behind the closing quote; writes no terminator. pos needs room for
  // FillAttrSize(node, name) characters.
  static wchar_t* FillAttr(wchar_t* pos, const TData* node, const wchar_t* name);
  static size_t FillAttrSize(const TData* node, const wchar_t* name);

  // Display lines of a row: 0 when filtered, 1 when collapsed, else 1 plus those of its
  // children. Walks without recursion.
  static int GetVisibleHeight(const TNode* row);

  // The sections that flags select (values of 3 or less select session, configuration,
  // filters and body) as one text <Grid>...</Grid>. Null when no section can be
  // written (a grid without root, memory); the grid is left as it was in every case.
  wchar_t* GetData(int flags, int* length);

  // Writes GetData(flags) to the file at path: raw wide characters with flag 1, else
  // UTF-8; no byte-order mark. The text goes to a file beside path that replaces it
  // only once complete, so a failure never damages an existing file. 0 when written;
  // -1 when the file cannot be opened; -2 when it could not be written completely;
  // -3 when there is nothing to write (the file is not touched).
  int SaveToFile(const wchar_t* path, int flags);

  // The whole tree with the XML declaration, every section, row and flags attribute;
  // null without root.
  wchar_t* SaveToData(int* length);
  // The same text as UTF-8, written as such (byte for byte what ToUTF8 makes of the
  // wide text); length in bytes. Null when the root is missing or the text cannot be had.
  char* SaveToDataA(int* length);

  // The recorded changes as XML; null without a record or with one that holds no
  // change. Flag 1 discards the record afterwards, answered or not.
  wchar_t* GetChanges(int flags);

  // The values of column over the rows that flags select (see the Cells flags), each
  // behind the separator; for scope 0 the row's value alone. separator: its first
  // character separates (null or empty: "|"); "<s>name<s>value" takes only the rows
  // whose attribute name is exactly value (and passes over the rows below one that
  // is not). Never null but when memory runs out: the empty text when column is
  // empty or the scope needs a row that does not exist.
  wchar_t* GetCells(const wchar_t* row, const wchar_t* column, int flags, const wchar_t* separator,
                    int* length);

protected:
  TGridGet() {}
  ~TGridGet() {}

  // Appends each child of parent that passes the filter (filterCol -2: every child),
  // in child order; with CellsDeep the rows below each child follow it.
  void GetCells(TNode* parent, int flags, int filterCol, const wchar_t* filterValue,
                std::vector<TNode*>& rows);

  // Removes Focused, FocusedPos, FocusedCol and ShowFocused from Cfg.
  void ClearFocus();
  // The focus in Cfg is that of the last body request (merged with the host's, which
  // that request used): the next body request or host update removes it first, so that
  // a request without focus never focuses the row an earlier one asked for, while a
  // focus that the host sets (layout, UpdateGrid) serves the next body request.
  bool FocusOfRequest = false;

  // Gives the body its empty first page when it has none, as normalisation does.
  void EnsurePage();

  // Characters of the last data answer: the next one's first block is sized by it, so
  // that neither a pass over the whole grid nor growth of the block is needed again.
  size_t DataLength = 0;
};
