// Request configuration: merging a request's sections into the grid, the paging
// flags, the time zone and the session that every merge refreshes.
#include <climits>
#include <string>

#include "GridFixture.h"

namespace {

const wchar_t* const Layout =
    L"<Grid><Cfg Paging='0' Sort='A'/><IO Session='s0'/>"
    L"<Head><I Kind='Filter' id='f1' AFilter='1'/><I Kind='Filter' id='f2'/></Head>"
    L"<Body><B><I id='r1' A='1'/></B></Body></Grid>";

TNode* Section(TGrid& grid, const wchar_t* name) {
  return grid.Tree->Root->GetChildByName(name, false);
}

}  // namespace

TEST(GridCfg, EmptyRequestTouchesNothing) {
  auto grid = MakeGrid(Layout);
  grid->Cfg->SetInt(L"Paging", 3);
  EXPECT_TRUE(grid->AddCfg(static_cast<const wchar_t*>(nullptr)));
  EXPECT_TRUE(grid->AddCfg(L""));
  EXPECT_FALSE(grid->ServerPaging);
  EXPECT_EQ(0, grid->UpdateGrid(L""));
  EXPECT_FALSE(grid->ServerPaging);
}

TEST(GridCfg, PagingFlagsFollowCfg) {
  auto grid = MakeGrid(Layout);
  EXPECT_TRUE(grid->AddCfg(L"<Grid><Cfg Paging='3' ChildPaging='3'/></Grid>"));
  EXPECT_TRUE(grid->ServerPaging);
  EXPECT_TRUE(grid->ChildPaging);
  EXPECT_TRUE(grid->AddCfg(L"<Grid><Cfg Paging='0'/></Grid>"));
  EXPECT_FALSE(grid->ServerPaging);
  EXPECT_TRUE(grid->ChildPaging);
  // A request without sections derives the flags from Cfg again.
  grid->Cfg->SetInt(L"Paging", 3);
  EXPECT_TRUE(grid->AddCfg(L"<Grid/>"));
  EXPECT_TRUE(grid->ServerPaging);
  // Attributes the request does not repeat stay.
  EXPECT_EQ(L"A", Str(grid->Cfg->GetString(L"Sort")));
}

TEST(GridCfg, TimeZoneInMilliseconds) {
  struct Case {
    const wchar_t* zone;
    int ms;
  } cases[] = {
      {L"-90", -90 * 60000}, {L"60", 3600000}, {L"abc", 0}, {L"", 0},
      // Far beyond any zone: clamped rather than overflowed.
      {L"99999999", INT_MAX}, {L"-99999999", INT_MIN},
  };
  for (const Case& c : cases) {
    auto grid = MakeGrid(Layout);
    std::wstring request = std::wstring(L"<Grid><Cfg TimeZone='") + c.zone + L"'/></Grid>";
    EXPECT_TRUE(grid->AddCfg(request.c_str()));
    EXPECT_EQ(c.ms, grid->Tree->TimeZone) << c.zone;
  }
  auto grid = MakeGrid(Layout);
  EXPECT_TRUE(grid->AddCfg(L"<Grid><Cfg/></Grid>"));
  EXPECT_EQ(0, grid->Tree->TimeZone);
}

TEST(GridCfg, SectionsMergeIntoTheGrid) {
  auto grid = MakeGrid(Layout);
  std::wstring before = Shape(grid->Tree->Root);
  // Body and Changes of a request change nothing.
  EXPECT_TRUE(grid->AddCfg(L"<Grid><Body X='1'><B><I id='r1' A='9'/></B></Body><Changes><I id='r1' Deleted='1'/></Changes></Grid>"));
  EXPECT_EQ(before, Shape(grid->Tree->Root));
  EXPECT_EQ(1, grid->Tree->GetRowById(L"r1")->GetInt(L"A"));
  EXPECT_FALSE(grid->Body->Has(L"X"));
  // A section the grid lacks becomes its last child.
  EXPECT_TRUE(grid->AddCfg(L"<Grid><Toolbar Cells='A'><X/></Toolbar></Grid>"));
  EXPECT_EQ(L"Toolbar(X)", Shape(grid->Tree->Root->LastChild));
  EXPECT_EQ(L"A", Str(grid->Tree->Root->LastChild->GetString(L"Cells")));
  // Children of a known section are appended again with every request.
  for (int i = 0; i < 2; i++) EXPECT_TRUE(grid->AddCfg(L"<Grid><Cfg Focused='r1'><Child/></Cfg></Grid>"));
  EXPECT_EQ(L"Cfg(Child,Child)", Shape(grid->Cfg));
  EXPECT_EQ(L"r1", Str(grid->Cfg->GetString(L"Focused")));
  EXPECT_EQ(0, grid->Cfg->GetInt(L"Paging"));
}

TEST(GridCfg, FilterRowsByIdOrTheFirst) {
  auto grid = MakeGrid(Layout);
  TNode* f1 = grid->Tree->GetRowById(L"f1");
  TNode* f2 = grid->Tree->GetRowById(L"f2");
  ASSERT_TRUE(grid->AddCfg(L"<Grid><Filters><I id='f2' AFilter='3' A='x'/><I id='r1' B='b'/></Filters></Grid>"));
  EXPECT_EQ(3, f2->GetInt(L"AFilter"));
  EXPECT_EQ(L"x", Str(f2->GetString(L"A")));
  EXPECT_EQ(L"b", Str(grid->Tree->GetRowById(L"r1")->GetString(L"B")));
  // An id that names no row goes to the first filter row, id included, and the id
  // table follows the new id.
  ASSERT_TRUE(grid->AddCfg(L"<Grid><Filters><I id='fnew' AFilter='5'/></Filters></Grid>"));
  EXPECT_EQ(5, f1->GetInt(L"AFilter"));
  EXPECT_EQ(L"fnew", Str(f1->GetId()));
  EXPECT_EQ(f1, grid->Tree->GetRowById(L"fnew"));
  EXPECT_EQ(nullptr, grid->Tree->GetRowById(L"f1"));
  // A row without id goes to the first filter row too.
  ASSERT_TRUE(grid->AddCfg(L"<Grid><Filters><I AFilter='6'/></Filters></Grid>"));
  EXPECT_EQ(6, f1->GetInt(L"AFilter"));
}

// The root and the sections are no rows, even when their ids match the request's.
TEST(GridCfg, FilterRequestNeverMergesIntoASection) {
  auto grid = MakeGrid(L"<Grid><Toolbar id='t'/><Head><I Kind='Filter' id='f'/></Head></Grid>");
  ASSERT_TRUE(grid->AddCfg(L"<Grid><Filters><I id='t' AFilter='1'/></Filters></Grid>"));
  EXPECT_FALSE(Section(*grid, L"Toolbar")->Has(L"AFilter"));
  EXPECT_EQ(1, grid->FilterRows.Items[0]->GetInt(L"AFilter"));
}

TEST(GridCfg, FilterRowsDroppedWithoutFilterRows) {
  auto grid = MakeGrid(L"<Grid><Body><B><I id='r'/></B></Body></Grid>");
  std::wstring before = Shape(grid->Tree->Root);
  ASSERT_TRUE(grid->AddCfg(L"<Grid><Filters><I id='none' AFilter='1'/></Filters></Grid>"));
  EXPECT_EQ(before, Shape(grid->Tree->Root));
}

TEST(GridCfg, SessionFromTheRequest) {
  auto grid = MakeGrid(Layout);
  EXPECT_EQ(L"s0", std::wstring(grid->Session));
  ASSERT_TRUE(grid->AddCfg(L"<Grid><IO Session='s1'/></Grid>"));
  EXPECT_EQ(L"s1", std::wstring(grid->Session));
  EXPECT_EQ(L"s1", Str(grid->IO->GetString(L"Session")));
}

TEST(GridCfg, MalformedRequestLeavesTheGrid) {
  auto grid = MakeGrid(Layout);
  std::wstring before = Shape(grid->Tree->Root);
  EXPECT_EQ(-3, grid->UpdateGrid(L"<Grid><Cfg Paging='3'/>"));
  EXPECT_FALSE(grid->AddCfg(L"<Grid><Cfg Paging='3' x/></Grid>"));
  EXPECT_EQ(before, Shape(grid->Tree->Root));
  EXPECT_EQ(0, grid->Cfg->GetInt(L"Paging"));
  EXPECT_FALSE(grid->ServerPaging);
  EXPECT_EQ(0, grid->UpdateGrid(L"<Grid><Cfg Paging='3'/></Grid>"));
  EXPECT_TRUE(grid->ServerPaging);
}

// Every body request clears the sort, grouping and filter settings and brings them
// anew; the records that hold them used to grow by one slot with each request.
TEST(GridCfg, RepeatedRequestsKeepTheRecordsSmall) {
  auto grid = MakeGrid(Layout);
  TNode* filter = grid->FilterRows.Items[0];
  const wchar_t* request =
      L"<Grid><Cfg Sort='-A,B' SortCols='A' SortTypes='1' Group='B' GroupCols='B'/>"
      L"<Filters><I id='f1' AFilter='2' A='some text value'/></Filters></Grid>";
  int cfgUsed = 0, filterUsed = 0;
  for (int i = 0; i < 2000; i++) {
    for (const wchar_t* name : {L"Sort", L"SortCols", L"SortTypes", L"Group", L"GroupCols"})
      grid->Cfg->SetNull(name);
    filter->SetNull(L"AFilter");
    filter->SetNull(L"A");
    ASSERT_TRUE(grid->AddCfg(request));
    if (i == 0) {
      cfgUsed = grid->Cfg->Used;
      filterUsed = filter->Used;
    }
  }
  EXPECT_EQ(cfgUsed, grid->Cfg->Used);
  EXPECT_EQ(filterUsed, filter->Used);
  EXPECT_EQ(L"-A,B", Str(grid->Cfg->GetString(L"Sort")));
}
