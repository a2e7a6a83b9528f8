// Cutting the body into pages, joining them again, and the page names.
#include <string>
#include <vector>

#include "GridFixture.h"

namespace {

const wchar_t* const Layout =
    L"<Grid><Cfg/><Cols><C Name='A' Type='Text'/><C Name='N' Type='Int'/></Cols></Grid>";

// A grid whose first page holds one row per value of a, with N = its position.
std::unique_ptr<TGrid> GridOfRows(const std::vector<std::wstring>& a, const wchar_t* cfg = L"") {
  std::wstring data = std::wstring(L"<Grid><Cfg ") + cfg + L"/><Body><B>";
  for (size_t i = 0; i < a.size(); i++)
    data += L"<I id='r" + std::to_wstring(i) + L"' A='" + a[i] + L"' N='" + std::to_wstring(i) + L"'/>";
  data += L"</B></Body></Grid>";
  return MakeGrid(Layout, data.c_str());
}

std::unique_ptr<TGrid> GridOfCount(int rows, const wchar_t* cfg = L"") {
  std::vector<std::wstring> a;
  for (int i = 0; i < rows; i++) a.push_back(L"v" + std::to_wstring(i));
  return GridOfRows(a, cfg);
}

std::vector<int> PageSizes(TGrid& grid) {
  std::vector<int> sizes;
  for (TNode* page = grid.Body->FirstChild; page; page = page->Next) sizes.push_back(page->GetChildCount());
  return sizes;
}

void SortBy(TGrid& grid, const wchar_t* col, int flags = 0) {
  grid.SortCount = 1;
  grid.SortCols[0] = grid.Tree->GetIndex(col, 1);
  grid.SortTypes[0] = flags;
}

// The nine names of a page as "Name00/Name01/.../Name22" ("-" for a missing one).
std::wstring Names(TNode* page) {
  std::wstring s;
  for (int kind = 0; kind < 3; kind++)
    for (int key = 0; key < 3; key++) {
      std::wstring name = L"Name" + std::to_wstring(kind) + std::to_wstring(key);
      if (kind + key) s += L"/";
      s += page->Has(name.c_str()) ? page->GetString(name.c_str()) : L"-";
    }
  return s;
}

}  // namespace

TEST(GridPages, PageLengthsAndRootCount) {
  struct Case {
    int rows;
    const wchar_t* cfg;
    std::vector<int> filtered;  // rows marked FFiltered
    std::vector<int> sizes;
    int rootCount;
  } cases[] = {
      {45, L"PageLength='20'", {}, {20, 20, 5}, 45},
      {45, L"", {}, {20, 20, 5}, 45},
      {45, L"PageLength='0'", {}, {20, 20, 5}, 45},
      {45, L"PageLength='-4'", {}, {20, 20, 5}, 45},
      {40, L"", {}, {20, 20}, 40},
      {7, L"PageLength='3'", {}, {3, 3, 1}, 7},
      // Filtered rows behind the third unfiltered one stay in its page and are not
      // counted; a filtered first row stays in the first page.
      {8, L"PageLength='3'", {0, 4, 5}, {6, 2}, 5},
      {4, L"PageLength='1'", {}, {1, 1, 1, 1}, 4},
      {5, L"PageLength='2'", {0, 1, 2, 3, 4}, {5}, 0},
      {0, L"PageLength='2'", {}, {0}, 0},
  };
  for (const Case& c : cases) {
    auto grid = GridOfCount(c.rows, c.cfg);
    for (int i : c.filtered) grid->Tree->GetRowById((L"r" + std::to_wstring(i)).c_str())->Flags |= FFiltered;
    grid->CreatePages();
    EXPECT_EQ(c.sizes, PageSizes(*grid)) << c.rows << " " << c.cfg;
    EXPECT_EQ(c.rootCount, grid->Cfg->GetInt(L"RootCount")) << c.rows << " " << c.cfg;
    EXPECT_EQ(1, grid->Body->GetInt(L"PagesCreated"));
  }
}

TEST(GridPages, RemovePagesGivesBackTheOrder) {
  auto grid = GridOfCount(45, L"PageLength='10'");
  TNode* first = grid->Body->FirstChild;
  first->SetString(L"Mark", L"kept");
  grid->CreatePages();
  ASSERT_EQ((std::vector<int>{10, 10, 10, 10, 5}), PageSizes(*grid));
  // Every row moved is the row itself, not a copy.
  TNode* row30 = grid->Tree->GetRowById(L"r30");
  EXPECT_EQ(grid->Body->GetChild(3), row30->Parent);
  grid->RemovePages();
  ASSERT_EQ(std::vector<int>{45}, PageSizes(*grid));
  EXPECT_EQ(first, grid->Body->FirstChild);
  EXPECT_EQ(L"kept", Str(first->GetString(L"Mark")));
  EXPECT_FALSE(grid->Body->Has(L"PagesCreated"));
  int i = 0;
  for (TNode* row = first->FirstChild; row; row = row->Next, i++)
    EXPECT_EQ(L"r" + std::to_wstring(i), Str(row->GetId()));
  EXPECT_EQ(row30, grid->Tree->GetRowById(L"r30"));
  // One page: nothing to join, the mark stays.
  grid->Body->SetInt(L"PagesCreated", 1);
  grid->RemovePages();
  EXPECT_EQ(1, grid->Body->GetInt(L"PagesCreated"));
}

// Cutting and joining pages moves rows between parents: every link must agree in both
// directions, or a walk backwards, a later removal or a delete goes astray.
TEST(GridPages, CutAndJoinKeepEveryLinkWhole) {
  // Ids of the rows of each page, read forwards; each link is checked on the way.
  auto pages = [](TGrid& grid) {
    std::vector<std::wstring> list;
    for (TNode* page = grid.Body->FirstChild; page; page = page->Next) {
      std::wstring ids;
      TNode* prev = nullptr;
      for (TNode* row = page->FirstChild; row; prev = row, row = row->Next) {
        EXPECT_EQ(page, row->Parent);
        EXPECT_EQ(prev, row->Prev);
        ids += Str(row->GetId()) + L" ";
      }
      EXPECT_EQ(prev, page->LastChild);
      list.push_back(ids);
    }
    return list;
  };
  auto grid = GridOfCount(8, L"PageLength='2'");
  // Filtered rows at a page's border, at the end, and a run of them inside.
  for (const wchar_t* id : {L"r2", L"r3", L"r6", L"r7"}) grid->Tree->GetRowById(id)->Flags |= FFiltered;
  grid->CreatePages();
  const std::vector<std::wstring> cut = {L"r0 r1 r2 r3 ", L"r4 r5 r6 r7 "};
  EXPECT_EQ(cut, pages(*grid));
  grid->RemovePages();
  EXPECT_EQ(std::vector<std::wstring>{L"r0 r1 r2 r3 r4 r5 r6 r7 "}, pages(*grid));
  // Cut again after the join, now into pages of one row.
  grid->Cfg->SetInt(L"PageLength", 1);
  for (const wchar_t* id : {L"r2", L"r3", L"r6", L"r7"}) grid->Tree->GetRowById(id)->Flags &= ~FFiltered;
  grid->CreatePages();
  EXPECT_EQ((std::vector<std::wstring>{L"r0 ", L"r1 ", L"r2 ", L"r3 ", L"r4 ", L"r5 ", L"r6 ", L"r7 "}), pages(*grid));
  // Rows appended and removed afterwards find consistent neighbours.
  TNode* last = grid->Body->LastChild;
  delete last->RemoveChild(last->FirstChild);
  grid->Body->FirstChild->AppendChild(grid->Tree->GetRowById(L"r3"));
  EXPECT_EQ((std::vector<std::wstring>{L"r0 r3 ", L"r1 ", L"r2 ", L"", L"r4 ", L"r5 ", L"r6 ", L""}), pages(*grid));
}

TEST(GridPages, CreatePagesJoinsLoadedPagesFirst) {
  auto grid = MakeGrid(Layout, L"<Grid><Cfg PageLength='2'/><Body><B><I id='a'/></B><B><I id='b'/><I id='c'/></B></Body></Grid>");
  grid->CreatePages();
  EXPECT_EQ(L"Body(B(I#a,I#b),B(I#c))", Shape(grid->Body));
}

TEST(GridPages, TemplateGivesEveryPageItsAttributes) {
  auto grid = GridOfCount(5, L"PageLength='2'");
  delete grid->PageTemplate;
  grid->PageTemplate = grid->Tree->CreateElement(L"B");
  grid->PageTemplate->SetString(L"Asum", L"0");
  grid->PageTemplate->SetString(L"CDef", L"T");
  grid->CreatePages();
  ASSERT_EQ((std::vector<int>{2, 2, 1}), PageSizes(*grid));
  for (TNode* page = grid->Body->FirstChild; page; page = page->Next) {
    EXPECT_EQ(L"B", Str(page->GetName()));
    EXPECT_EQ(L"0", Str(page->GetString(L"Asum")));
    EXPECT_EQ(L"T", Str(page->GetString(L"CDef")));
  }
}

TEST(GridPages, BodyWithoutPageGetsOne) {
  auto grid = GridOfCount(0);
  delete grid->Body->FirstChild;
  grid->CreatePages();
  EXPECT_EQ(L"Body(B)", Shape(grid->Body));
  EXPECT_EQ(0, grid->Cfg->GetInt(L"RootCount"));
  EXPECT_EQ(1, grid->Body->GetInt(L"PagesCreated"));
}

TEST(GridPages, NamesOfTextBorders) {
  struct Case {
    std::vector<std::wstring> values;
    int flags;
    std::vector<std::wstring> names;  // per page
  } cases[] = {
      // Common beginning "And" plus one character when four or more follow it.
      {{L"Adams", L"Anderson", L"Andrews", L"Baker"}, 0,
       {L"///Adams///Ande//", L"///Andr///Baker//"}},
      // Fewer than four characters behind the common beginning: the whole value.
      {{L"Adams", L"Anderson", L"Andy", L"Baker"}, 0,
       {L"///Adams///Ande//", L"///Andy///Baker//"}},
      // A page whose borders name the same value names it once (the last page has no
      // next page, so its last border is the whole value); "Same" against "Zed" is cut.
      {{L"Same", L"Same", L"Zed", L"Zed"}, 0, {L"///Same///S//", L"Zed////////"}},
      // Case-insensitive key: borders equal but for case are one value.
      {{L"alpha", L"Carlson", L"CARLSTON", L"delta"}, 4,
       {L"///alpha///Carlson//", L"///CARLSTON///delta//"}},
      // Exact key: the same borders differ at their second character.
      {{L"alpha", L"Carlson", L"CARLSTON", L"delta"}, 0,
       {L"///alpha///Ca//", L"///CA///delta//"}},
  };
  for (const Case& c : cases) {
    auto grid = GridOfRows(c.values, L"PageLength='2'");
    SortBy(*grid, L"A", c.flags);
    grid->CreatePages();
    std::vector<std::wstring> names;
    for (TNode* page = grid->Body->FirstChild; page; page = page->Next) names.push_back(Names(page));
    EXPECT_EQ(c.names, names) << c.values[1];
  }
}

TEST(GridPages, EmptyNamesAreStoredAsEmptyTexts) {
  auto grid = GridOfRows({L"a", L"b", L"c"}, L"PageLength='2'");
  SortBy(*grid, L"A");
  grid->CreatePages();
  TNode* page = grid->Body->FirstChild;
  EXPECT_EQ(L"///a///b//", Names(page));
  EXPECT_TRUE(page->Has(L"Name22"));
}

TEST(GridPages, NumberKeyGivesWholeValuesAndPageNameValueWins) {
  auto grid = GridOfRows({L"x", L"y", L"z"}, L"PageLength='2'");
  SortBy(*grid, L"N");
  grid->Tree->GetRowById(L"r2")->SetString(L"NPageNameValue", L"two");
  grid->CreatePages();
  EXPECT_EQ(L"///0///1//", Names(grid->Body->FirstChild));
  EXPECT_EQ(L"two////////", Names(grid->Body->LastChild));
}

TEST(GridPages, NoPagerSingleAndAllFilteredPages) {
  auto grid = GridOfRows({L"a", L"b", L"c"}, L"PageLength='2' NoPager='1'");
  SortBy(*grid, L"A");
  grid->CreatePages();
  for (TNode* page = grid->Body->FirstChild; page; page = page->Next)
    EXPECT_EQ(L"-/-/-/-/-/-/-/-/-", Names(page));
  EXPECT_FALSE(grid->Tree->GetIndex(L"Name00", 0) != -1 && grid->Body->FirstChild->Has(L"Name00"));

  // One page, all rows filtered out: nine empty names.
  grid = GridOfRows({L"a", L"b"}, L"PageLength='2'");
  SortBy(*grid, L"A");
  for (TNode* row = grid->Body->FirstChild->FirstChild; row; row = row->Next) row->Flags |= FFiltered;
  grid->CreatePages();
  EXPECT_EQ(L"////////", Names(grid->Body->FirstChild));

  // No sort key: no page is named. Regression: the first page, which outlives every
  // cut, kept the names of an earlier sort, so that the answer showed them.
  grid = GridOfRows({L"a", L"b", L"c"}, L"PageLength='2'");
  grid->Body->FirstChild->SetString(L"Name00", L"old");
  grid->CreatePages();
  EXPECT_EQ(L"-/-/-/-/-/-/-/-/-", Names(grid->Body->FirstChild));
  EXPECT_EQ(L"-/-/-/-/-/-/-/-/-", Names(grid->Body->LastChild));
}

TEST(GridPages, OneRowPagesNamedByMainCol) {
  auto grid = GridOfRows({L"alpha", L"beta"}, L"PageLength='1' MainCol='A'");
  grid->CreatePages();
  EXPECT_EQ(L"alpha////////", Names(grid->Body->FirstChild));
  EXPECT_EQ(L"beta////////", Names(grid->Body->LastChild));
  // Without MainCol the first sort key names them.
  grid = GridOfRows({L"alpha", L"beta"}, L"PageLength='1'");
  SortBy(*grid, L"N");
  grid->CreatePages();
  EXPECT_EQ(L"1////////", Names(grid->Body->LastChild));
}

TEST(GridPages, SecondAndThirdKeysNameWhereTheFirstAgrees) {
  auto grid = GridOfRows({L"k", L"k", L"k", L"m"}, L"PageLength='2'");
  grid->SortCount = 2;
  grid->SortCols[0] = grid->Tree->GetIndex(L"A", 1);
  grid->SortCols[1] = grid->Tree->GetIndex(L"N", 1);
  grid->SortTypes[0] = grid->SortTypes[1] = 0;
  grid->CreatePages();
  // Page 1 runs from (k,0) to (k,1); page 2 from (k,2) to (m,3).
  EXPECT_EQ(L"k///////1/", Names(grid->Body->FirstChild));
  EXPECT_EQ(L"///k/2//m//", Names(grid->Body->LastChild));
}

// Long border values with a long common beginning once asked the scratch ring for a
// block larger than the ring; names stay at most 64 characters.
TEST(GridPages, LongBorderValuesAreCutWithoutOverrun) {
  std::wstring common(20000, L'q');
  auto grid = GridOfRows({common + L"aaaaaa", common + L"bbbbbb", common + L"cccccc"}, L"PageLength='1'");
  SortBy(*grid, L"A");
  grid->Cfg->SetInt(L"PageLength", 2);
  grid->CreatePages();
  TNode* second = grid->Body->LastChild;
  // The border names differ beyond their 64th character, so they are two names.
  EXPECT_EQ(std::wstring(64, L'q'), Str(second->GetString(L"Name10")));
  EXPECT_EQ(std::wstring(64, L'q'), Str(second->GetString(L"Name20")));
  EXPECT_EQ(std::wstring(64, L'q'), Str(grid->Body->FirstChild->GetString(L"Name20")));
}

// A name cut at 64 characters once kept the first half of a surrogate pair that
// straddled the cut (16-bit wide characters).
TEST(GridPages, NameCutKeepsSurrogatePairsWhole) {
  auto grid = GridOfRows({L"x", L"y"}, L"PageLength='1' MainCol='A'");
  std::wstring value(63, L'a');
  value += static_cast<wchar_t>(0xD83D);
  value += static_cast<wchar_t>(0xDE00);
  value += L"tail";
  grid->Tree->GetRowById(L"r0")->SetString(L"A", value.c_str());
  grid->CreatePages();
  EXPECT_EQ(std::wstring(63, L'a'), Str(grid->Body->FirstChild->GetString(L"Name00")));
  EXPECT_EQ(L"y", Str(grid->Body->LastChild->GetString(L"Name00")));
}
