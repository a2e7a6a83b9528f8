#pragma once
// Sixth link of the grid chain: cutting the root rows of the body into pages (elements
// B under Body) and naming each page by the sort values at its borders.
#include <string>

#include "engine/Calc.h"

class TGridPages : public TGridCalc {
public:
  // Longest page name (Name00 ... Name22), in characters.
  static const int MaxPageName = 64;

  // Moves the rows of every page into the first page, in order, deletes the other
  // pages and removes Body PagesCreated. Nothing when there is no Body or only one
  // page (PagesCreated then stays).
  void RemovePages() override;
  // Cuts the rows of the first page into pages of Cfg PageLength (20 when not above 0)
  // rows that are not filtered out; a filtered row stays in the page of the row before
  // it. Pages are copies of PageTemplate when there is one. Writes Cfg RootCount (the
  // rows not filtered out), the page names unless Cfg NoPager, and Body PagesCreated 1.
  // A Body without page gets one, empty.
  void CreatePages();
  // Removes the nine page names from page (they are not shown without pager or pages).
  void ClearPageNames(TNode* page);
  // True when the pages were cut with the page length and NoPager that Cfg asks for
  // now and for the RootCount that Cfg holds now (uploads keep it), or came with the
  // sources (they are taken as they are).
  bool SamePages() const;
  // Writes the nine names Name<kind><key> of every page (kind 0 the value shared by the
  // page's first and last row, 1 the first row's, 2 the last row's; key the sort key 0
  // to 2), each at most MaxPageName characters; empty names are stored as empty texts.
  void SetPageNames();
  // The names of one border of a page for each sort key: the page's first row against
  // the last row of the previous page (last false), or its last row against the first
  // row of the next page (last true). values holds the <col>PageNameValue index of each
  // sort key (-1 for none). Returns how many of names[0..2] were given (the later ones
  // are none), whole: SetPageNames cuts them. A page without rows gives none.
  int GetPageNames(TNode* page, std::wstring names[3], bool last, const int* values);
  // The text that stands for a row's cell of the column whose attribute index is col in
  // a page name: the row's text under value (its <col>PageNameValue index, -1 for none)
  // when not empty, else the cell's display text. In place or in the scratch ring:
  // copy it before the next formatting call.
  const wchar_t* GetPageString(TNode* row, int col, int value);

protected:
  TGridPages() {}
  ~TGridPages() {}

private:
  // The page length, NoPager and root count of the last CreatePages.
  int PagedLength = 0;
  int PagedRows = 0;
  bool PagedNoPager = false;
  // The page length that Cfg asks for.
  int PageLength() const;
};
