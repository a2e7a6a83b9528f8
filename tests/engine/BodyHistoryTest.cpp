// A body answer depends on the grid and the request, not on the requests before it:
// each case sends requests in a row to one grid and compares every answer (the rows
// shown, their order, the page list, the focus) with the answer that the same request
// gets from a freshly loaded copy, uploads in between applied to both. A randomised
// test does the same with random grids and requests.
#include <algorithm>
#include <cwchar>
#include <random>
#include <string>
#include <vector>

#include "GridFixture.h"
#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#endif
#include "engine/Nodes.h"
#include "tests/AnswerCompare.h"

namespace {

// The rows of the body page by page: a row by its id, a group row as "#" and its
// grouping column, the rows it holds in brackets, a filtered row after "-" (the marks
// below a filtered row are not shown: they are not tested again while it is hidden).
std::wstring Rows(const TNode* node, bool hidden = false) {
  std::wstring s;
  for (const TNode* row = node->FirstChild; row; row = row->Next) {
    if (!s.empty()) s += L",";
    const bool filtered = (row->Flags & FFiltered) != 0;
    if (filtered && !hidden) s += L"-";
    if (row->Flags & FGrouped) s += std::wstring(L"#") + row->GetString(L"GroupCol");
    else s += row->GetId();
    if (row->FirstChild) s += L"(" + Rows(row, hidden || filtered) + L")";
  }
  return s;
}

std::wstring Pages(TGrid& grid) {
  std::wstring s;
  for (const TNode* page = grid.Body->FirstChild; page; page = page->Next) s += L"[" + Rows(page) + L"]";
  return s;
}

// What a browser sees of an answer: the answer without the highest row id (which
// counts the ids of every group row ever made), and each page as a page request gets
// it, the ids of generated group rows left out as their numbering follows the ids
// taken before.
std::wstring Seen(TGrid& grid, const std::wstring& request) {
  // The answer first: the rows are read as it leaves them.
  const std::wstring answer = WithoutLastId(TakeAnswer(grid.GetBody(request.c_str(), nullptr)));
  std::wstring seen = SortedAttributes(answer) + L"\n" + Pages(grid);
  if (grid.ServerPaging) {
    int n = 0;
    for (const TNode* page = grid.Body->FirstChild; page; page = page->Next, n++) {
      std::wstring ask = L"<Grid><Body><B Pos='" + std::to_wstring(n) + L"'/></Body></Grid>";
      seen += L"\n" + SortedAttributes(TakeAnswer(grid.GetPage(ask.c_str(), nullptr)));
    }
  }
  return seen;
}

// One step of a history: a body request, or an upload (applied to both grids).
struct Step {
  bool Upload;
  std::wstring Text;
};

// Sends the steps to one grid and each request also to a fresh copy (loaded from
// the same sources, with the uploads so far); every answer must be the fresh copy's.
void ExpectNoHistory(const std::wstring& layout, const std::wstring& data, const std::vector<Step>& steps,
                     const std::string& what = "") {
  auto grid = MakeGrid(layout.c_str(), data.c_str());
  std::vector<std::wstring> uploads;
  for (size_t i = 0; i < steps.size(); i++) {
    const Step& step = steps[i];
    if (step.Upload) {
      grid->Save(step.Text.c_str(), 0);
      uploads.push_back(step.Text);
      continue;
    }
    auto fresh = MakeGrid(layout.c_str(), data.c_str());
    for (const std::wstring& u : uploads) fresh->Save(u.c_str(), 0);
    const std::wstring expected = Seen(*fresh, step.Text);
    const std::wstring got = Seen(*grid, step.Text);
    if (expected != got) {
      std::string history;
      for (size_t k = 0; k <= i; k++)
        history += std::string(steps[k].Upload ? "upload " : "request ") +
                   std::string(steps[k].Text.begin(), steps[k].Text.end()) + "\n";
      ADD_FAILURE() << what << "step " << i << "\n" << history << "fresh:\n"
                    << std::string(expected.begin(), expected.end()) << "\ngot:\n"
                    << std::string(got.begin(), got.end()) << "\nlayout " << std::string(layout.begin(), layout.end())
                    << "\ndata " << std::string(data.begin(), data.end());
      return;
    }
  }
}

std::vector<Step> Requests(std::initializer_list<const wchar_t*> cfgs) {
  std::vector<Step> steps;
  for (const wchar_t* cfg : cfgs) steps.push_back({false, std::wstring(L"<Grid>") + cfg + L"</Grid>"});
  return steps;
}

// Columns K (text) and A (int), server paging, the default row Group.
std::wstring Layout(const std::wstring& cfg = L"", const std::wstring& kAttrs = L"") {
  return L"<Grid><Cfg Paging='3' Sorting='1' GroupIdPrefix='G' " + cfg + L"/><Cols><C Name='K' Type='Text' " + kAttrs +
         L"/><C Name='A' Type='Int'/><C Name='N' Type='Int'/></Cols><Def><D Name='R' CanGroup='1' CanFilter='1'/>"
         L"<D Name='Group' Group='1' CanFilter='1'/></Def><Head><I Kind='Filter' id='F'/></Head></Grid>";
}

std::wstring Data(std::initializer_list<std::pair<const wchar_t*, int>> rows) {
  std::wstring xml = L"<Grid><Body><B>";
  int id = 1;
  for (const auto& r : rows) xml += L"<I id='r" + std::to_wstring(id++) + L"' K='" + r.first + L"' A='" + std::to_wstring(r.second) + L"'/>";
  return xml + L"</B></Body></Grid>";
}

std::wstring RowsAfter(TGrid& grid, const wchar_t* cfg) {
  TextFree(grid.GetBody((std::wstring(L"<Grid><Cfg ") + cfg + L"/></Grid>").c_str(), nullptr));
  return Pages(grid);
}

}  // namespace

TEST(BodyHistory, RowsInsideGroupsFollowTheRequestedSort) {
  // Regression: the keys in effect while grouped were those saved at load when the
  // grouping changed in the request, and the requested ones when it did not.
  const std::wstring layout = Layout(), data = Data({{L"x", 1}, {L"y", 3}, {L"x", 5}, {L"y", 2}, {L"x", 4}, {L"z", 6}});
  auto grid = MakeGrid(layout.c_str(), data.c_str());
  EXPECT_EQ(L"[#K(r3,r5,r1),#K(r2,r4),#K(r6)]", RowsAfter(*grid, L"Group='K' Sort='-A'"));
  EXPECT_EQ(L"[#K(r1,r5,r3),#K(r4,r2),#K(r6)]", RowsAfter(*grid, L"Group='K' Sort='A'"));
  EXPECT_EQ(L"[#K(r3,r5,r1),#K(r2,r4),#K(r6)]", RowsAfter(*grid, L"Group='K' Sort='-A'"));
  // The grouping's own key: one key, the main column (K here), with the direction of
  // GroupSortMain - 1; the rows of a group keep their own order.
  EXPECT_EQ(L"[#K(r6),#K(r2,r4),#K(r1,r3,r5)]", RowsAfter(*grid, L"Group='K' Sort='A' GroupSortMain='2'"));
  // GroupSortMain stays in Cfg as every setting but sort, grouping, filter and focus.
  EXPECT_EQ(L"[#K(r1,r5,r3),#K(r4,r2),#K(r6)]", RowsAfter(*grid, L"Group='K' Sort='A' GroupSortMain='0'"));
  // Without sort the rows go back to their own order.
  EXPECT_EQ(L"[r1,r2,r3,r4,r5,r6]", RowsAfter(*grid, L""));

  ExpectNoHistory(layout, data,
                  Requests({L"<Cfg Group='K' Sort='-A'/>", L"<Cfg Group='K' Sort='A'/>", L"<Cfg Group='K' Sort='-A'/>",
                            L"<Cfg Sort='A'/>", L"<Cfg Group='K' Sort='-A'/>", L"<Cfg Group='K' GroupSortMain='2'/>",
                            L"<Cfg Group='K' GroupSortMain='2' Sort='A'/>", L"<Cfg Sort='-A' GroupSortMain='0'/>",
                            L"<Cfg/>"}));
}

TEST(BodyHistory, EqualKeysKeepTheRowsOwnOrder) {
  // Rows equal on every key come in the order of the data, not in the order an earlier
  // sort left them in; and without a sort the rows stand in that order again.
  const std::wstring data = Data({{L"b", 1}, {L"a", 2}, {L"b", 2}, {L"a", 1}, {L"c", 1}});
  auto grid = MakeGrid(Layout().c_str(), data.c_str());
  EXPECT_EQ(L"[r2,r4,r1,r3,r5]", RowsAfter(*grid, L"Sort='K'"));
  EXPECT_EQ(L"[r1,r4,r5,r2,r3]", RowsAfter(*grid, L"Sort='A'"));
  EXPECT_EQ(L"[r1,r2,r3,r4,r5]", RowsAfter(*grid, L""));
  ExpectNoHistory(Layout(), data,
                  Requests({L"<Cfg Sort='-K'/>", L"<Cfg Sort='A'/>", L"<Cfg Sort='K,A'/>", L"<Cfg/>", L"<Cfg Sort='A'/>",
                            L"<Cfg Group='A'/>", L"<Cfg Paging='0'/>", L"<Cfg Paging='3' Sort='-A'/>"}));
}

TEST(BodyHistory, AFilterRangeDoesNotOutliveItsRequest) {
  // Regression: ClearFilters left NRange, so a later "less than 5" filtered as the
  // range 5~5.
  const std::wstring data = Data({{L"a", 1}, {L"b", 4}, {L"c", 5}, {L"d", 7}});
  auto grid = MakeGrid(Layout().c_str(), data.c_str());
  auto filter = [&](const wchar_t* row) {
    TextFree(grid->GetBody((std::wstring(L"<Grid><Filters>") + row + L"</Filters></Grid>").c_str(), nullptr));
    return Pages(*grid);
  };
  EXPECT_EQ(L"[r1,-r2,r3,-r4]", filter(L"<I id='F' A='1;5' AFilter='1' ARange='1'/>"));
  EXPECT_EQ(L"[r1,r2,-r3,-r4]", filter(L"<I id='F' A='5' AFilter='3'/>"));
  // A setting the filter row had before the first request stays.
  auto ranged = MakeGrid(Layout().c_str(), (data.substr(0, data.size() - 7) + L"</Grid>").c_str());
  TNode* f = ranged->Tree->GetRowById(L"F");
  f->SetInt(L"ARange", 1);
  TextFree(ranged->GetBody(L"<Grid><Filters><I id='F' A='1;7' AFilter='1' ARange='0' ACaseSensitive='1'/></Filters></Grid>", nullptr));
  TextFree(ranged->GetBody(L"<Grid/>", nullptr));
  EXPECT_EQ(1, f->GetInt(L"ARange"));
  EXPECT_FALSE(f->Has(L"ACaseSensitive"));

  ExpectNoHistory(Layout(), data,
                  Requests({L"<Filters><I id='F' A='1;5' AFilter='1' ARange='1'/></Filters>",
                            L"<Filters><I id='F' A='5' AFilter='3'/></Filters>",
                            L"<Filters><I id='F' K='A' KFilter='1' KCaseSensitive='1'/></Filters>",
                            L"<Filters><I id='F' K='A' KFilter='1'/></Filters>",
                            L"<Filters><I id='F' K='a;b' KFilter='1' KRange='1' KType='Text'/></Filters>",
                            L"<Filters><I id='F' K='a;b' KFilter='1'/></Filters>"}));
}

TEST(BodyHistory, AFilterChangeRegroups) {
  // Regression: with GroupSingle 0 the one group left shown is dissolved when the
  // grouping and the filter come together, but was kept when only the filter changed.
  const std::wstring layout = Layout(L"", L"GroupSingle='0'");
  const std::wstring data = Data({{L"x", 1}, {L"x", 2}, {L"y", 5}, {L"y", 6}});
  auto grid = MakeGrid(layout.c_str(), data.c_str());
  EXPECT_EQ(L"[#K(r1,r2),#K(r3,r4)]", RowsAfter(*grid, L"Group='K'"));
  TextFree(grid->GetBody(L"<Grid><Cfg Group='K'/><Filters><I id='F' A='3' AFilter='5'/></Filters></Grid>", nullptr));
  EXPECT_EQ(L"[-#K(r1,r2),r3,r4]", Pages(*grid));
  ExpectNoHistory(layout, data,
                  Requests({L"<Cfg Group='K'/>", L"<Cfg Group='K'/><Filters><I id='F' A='3' AFilter='5'/></Filters>",
                            L"<Cfg Group='K'/>", L"<Cfg Group='K' Sort='-A'/><Filters><I id='F' A='1' AFilter='2'/></Filters>",
                            L"<Cfg Group='K' Sort='-A'/>"}));
}

TEST(BodyHistory, AFocusIsNeverReadBackAsARow) {
  // Regression: the page and line of a focus were written over Cfg Focused, and the
  // next request without focus looked the page number up as a row id.
  std::wstring data = L"<Grid><Body><B>";
  for (int i = 0; i < 45; i++) data += L"<I id='" + std::to_wstring(i) + L"'/>";
  data += L"</B></Body></Grid>";
  const std::wstring layout = Layout(L"PageLength='20'");
  auto grid = MakeGrid(layout.c_str(), data.c_str());
  auto cfgOf = [&](const wchar_t* cfg) {
    std::wstring answer = TakeAnswer(grid->GetBody((std::wstring(L"<Grid><Cfg ") + cfg + L"/></Grid>").c_str(), nullptr));
    const size_t at = answer.find(L"<Cfg");
    return WithoutLastId(answer.substr(at, answer.find(L"/>", at) + 2 - at));
  };
  EXPECT_EQ(L"<Cfg Focused=\"1\" FocusedPos=\"10\" RootCount=\"45\"/>", cfgOf(L"Focused='30'"));
  // The grid keeps the row asked for, not the page.
  EXPECT_EQ(L"30", Str(grid->Cfg->GetString(L"Focused")));
  EXPECT_EQ(L"<Cfg RootCount=\"45\"/>", cfgOf(L""));
  EXPECT_EQ(L"<Cfg RootCount=\"45\"/>", cfgOf(L""));
  EXPECT_EQ(L"<Cfg Focused=\"1\" FocusedPos=\"10\" RootCount=\"45\"/>", cfgOf(L"Focused='30'"));
  EXPECT_EQ(L"<Cfg Focused=\"1\" FocusedPos=\"10\" RootCount=\"45\"/>", cfgOf(L"Focused='30'"));
  ExpectNoHistory(layout, data,
                  Requests({L"<Cfg Focused='30'/>", L"<Cfg/>", L"<Cfg Focused='1'/>", L"<Cfg FocusedCol='A' Focused='44'/>",
                            L"<Cfg/>", L"<Cfg Focused='3' ShowFocused='1'/>", L"<Cfg Focused='3'/>"}));
}

TEST(BodyHistory, OneGroupValueMakesOneGroupRow) {
  // Regression: texts sharing more than 19 key characters fell back on comparing the
  // stored texts, while grouping compares the key texts (here without "-"), so equal
  // keys were not next to each other and made two group rows.
  const std::wstring layout = Layout(L"GroupSingle='1'", L"WhiteChars='-' GroupSingle='1'");
  const std::wstring data = Data({{L"aaaaaaaaaaaaaaaaaaaa-c", 1}, {L"aaaaaaaaaaaaaaaaaaaab", 2}, {L"aaaaaaaaaaaaaaaaaaaac", 3}});
  auto grid = MakeGrid(layout.c_str(), data.c_str());
  EXPECT_EQ(L"[r2,#K(r1,r3)]", RowsAfter(*grid, L"Group='K'"));
  EXPECT_EQ(L"[r2,r1,r3]", RowsAfter(*grid, L"Sort='K'"));
  EXPECT_EQ(L"[r1,r3,r2]", RowsAfter(*grid, L"Sort='-K'"));
  // The same with case and a code map: what the key text makes equal is equal.
  const std::wstring layout2 = Layout(L"GroupSingle='1'", L"CharCodes=',ä,a' GroupSingle='1'");
  const std::wstring data2 = Data({{L"AAAAAAAAAAAAAAAAAAAAäx", 1}, {L"aaaaaaaaaaaaaaaaaaaaAb", 2}, {L"aaaaaaaaaaaaaaaaaaaaaX", 3}});
  auto grid2 = MakeGrid(layout2.c_str(), data2.c_str());
  EXPECT_EQ(L"[r2,#K(r1,r3)]", RowsAfter(*grid2, L"Group='K'"));
  // Numbers in a text column are key texts too: without "-", -5 and 5 are one value.
  const std::wstring data3 = L"<Grid><Body><B><I id='r1' K='5'/><I id='r2' K='7'/><I id='r3' K='-5'/></B></Body></Grid>";
  auto grid3 = MakeGrid(layout.c_str(), data3.c_str());
  EXPECT_EQ(L"[#K(r1,r3),#K(r2)]", RowsAfter(*grid3, L"Group='K'"));
}

TEST(BodyHistory, NumbersOfARequestOrUploadAtTheirLimits) {
  // Regression: the lowest integer and its neighbours in request and upload settings
  // were computed with (undefined behaviour, which the sanitizer build reports).
  const std::wstring data = Data({{L"x", 1}, {L"y", 2}, {L"x", 3}});
  for (const wchar_t* n : {L"-2147483648", L"2147483647", L"4294967296", L"-1e308", L"nan", L"-2147483649"}) {
    auto grid = MakeGrid(Layout().c_str(), data.c_str());
    const std::wstring v(n);
    const std::wstring request = L"<Grid><Cfg Group='K' GroupSortMain='" + v + L"' PageLength='" + v + L"' RootCount='" +
                                 v + L"' MaxGroupLength='" + v + L"' Focused='r1' FocusedPos='" + v + L"' TimeZone='" + v +
                                 L"' ChildPageLength='" + v + L"' GroupIdValue='" + v + L"'/><Filters><I id='F' A='" + v +
                                 L"' AFilter='" + v + L"' N='" + v + L"' NFilter='3' NRange='1'/></Filters></Grid>";
    EXPECT_NE(L"<null>", TakeAnswer(grid->GetBody(request.c_str(), nullptr))) << n;
    grid->Cfg->SetString(L"RootCount", n);
    grid->Save((L"<Grid><Changes><I id='n1' Added='1' Parent='0' A='" + v + L"'/><I id='r2' Deleted='1'/></Changes></Grid>").c_str(), 1);
    EXPECT_NE(L"<null>", TakeAnswer(grid->GetPage((L"<Grid><Body><B id='r1' Pos='" + v + L"'/></Body></Grid>").c_str(), nullptr)));
    EXPECT_NE(L"<null>", TakeAnswer(grid->GetBody(L"<Grid><Cfg Paging='0'/></Grid>", nullptr)));
  }
}

TEST(BodyHistory, UploadsBetweenRequests) {
  const std::wstring data = Data({{L"x", 1}, {L"y", 3}, {L"x", 5}, {L"y", 2}});
  std::vector<Step> steps = Requests({L"<Cfg Sort='A'/>"});
  steps.push_back({true, L"<Grid><Changes><I id='r2' A='0'/><I id='n1' Added='1' Parent='r1' K='y' A='3'/></Changes></Grid>"});
  for (const Step& s : Requests({L"<Cfg Sort='A'/>", L"<Cfg Group='K'/>"})) steps.push_back(s);
  steps.push_back({true, L"<Grid><Changes><I id='r3' Deleted='1'/><I id='n2' Added='1' K='x' A='3'/></Changes></Grid>"});
  for (const Step& s : Requests({L"<Cfg Group='K'/>", L"<Cfg/>", L"<Cfg Sort='K'/>"})) steps.push_back(s);
  ExpectNoHistory(Layout(L"PageLength='2'"), data, steps);
}

TEST(BodyHistory, ARowMovedWhileSortedTakesThePlaceItWasDroppedAt) {
  // Regression: a row moved while the rows stood sorted kept its former own order, so
  // that among equal keys it came before the rows it was appended behind, unlike on a
  // grid that got the same upload before any sort, and stayed there without a sort.
  // (This test held the rule that a row moved while sorted comes last among its equals
  // also when the upload named the row it goes before; it now goes there.)
  const std::wstring layout = Layout(L"PageLength='1'");
  const std::wstring data =
      L"<Grid><Body><B><I id='r0' A='1'/><I id='r1' A='2'><I id='c1' A='1'/><I id='c2' A='1'/></I></B></Body></Grid>";
  const std::wstring move = L"<Grid><Changes><I id='r0' Moved='1' Parent='r1'/></Changes></Grid>";
  auto grid = MakeGrid(layout.c_str(), data.c_str());
  EXPECT_EQ(L"[r0][r1(c1,c2)]", RowsAfter(*grid, L"Sort='A'"));
  grid->Save(move.c_str(), 0);
  EXPECT_EQ(L"[r1(c1,c2,r0)]", RowsAfter(*grid, L"Sort='A'"));
  EXPECT_EQ(L"[r1(c1,c2,r0)]", RowsAfter(*grid, L""));
  // Moved while sorted before a row: before it among equals; back to the top: last.
  EXPECT_EQ(L"[r1(c1,c2,r0)]", RowsAfter(*grid, L"Sort='A'"));
  grid->Save(L"<Grid><Changes><I id='c2' Moved='1' Next='c1'/><I id='r0' Moved='1' Parent='0'/></Changes></Grid>", 0);
  EXPECT_EQ(L"[r0][r1(c2,c1)]", RowsAfter(*grid, L"Sort='A'"));
  EXPECT_EQ(L"[r1(c2,c1)][r0]", RowsAfter(*grid, L""));

  std::vector<Step> steps = Requests({L"<Cfg Sort='A'/>"});
  steps.push_back({true, move});
  for (const Step& s : Requests({L"<Cfg Sort='A'/>", L"<Cfg/>", L"<Cfg Sort='-A'/>"})) steps.push_back(s);
  steps.push_back({true, L"<Grid><Changes><I id='c1' Moved='1'/></Changes></Grid>"});
  for (const Step& s : Requests({L"<Cfg Sort='-A'/>", L"<Cfg/>"})) steps.push_back(s);
  ExpectNoHistory(layout, data, steps);
}

TEST(BodyHistory, MovesAmongEqualsLandWhereTheyWereDropped) {
  // Regression: a row moved while the rows stood sorted or grouped took the last own
  // order, so that among rows of equal keys it jumped behind all of them, and to the end
  // of its parent once the sort or grouping was dropped, wherever it was dropped.
  const std::wstring ties = Data({{L"x", 1}, {L"x", 1}, {L"x", 1}, {L"x", 1}, {L"x", 1}, {L"x", 1}});
  const std::wstring pairs = Data({{L"x", 1}, {L"y", 2}, {L"x", 1}, {L"y", 2}, {L"x", 1}, {L"y", 2}});
  const std::wstring tree =
      L"<Grid><Body><B><I id='r1' A='1'><I id='c1' A='1'/><I id='c2' A='1'/></I><I id='r2' A='1'/><I id='r3' A='1'/>"
      L"</B></Body></Grid>";
  const struct {
    const std::wstring& data;
    const wchar_t* cfg;      // the view while the upload comes
    const wchar_t* changes;  // the upload's change rows
    const wchar_t* shown;    // the same view after it
    const wchar_t* own;      // without sort and grouping
  } cases[] = {
      {ties, L"Sort='A'", L"<I id='r5' Moved='1' Next='r1'/>", L"[r5,r1,r2,r3,r4,r6]", L"[r5,r1,r2,r3,r4,r6]"},
      {ties, L"Sort='-K'", L"<I id='r2' Moved='1' Prev='r5'/>", L"[r1,r3,r4,r5,r2,r6]", L"[r1,r3,r4,r5,r2,r6]"},
      // Moves of one upload that name rows moved before them.
      {ties, L"Sort='A'", L"<I id='r5' Moved='1' Next='r1'/><I id='r3' Moved='1' Next='r5'/><I id='r1' Moved='1' Prev='r6'/>",
       L"[r3,r5,r2,r4,r6,r1]", L"[r3,r5,r2,r4,r6,r1]"},
      // Keys decide first; the move orders the row among its equals only.
      {pairs, L"Sort='A'", L"<I id='r5' Moved='1' Next='r1'/>", L"[r5,r1,r3,r2,r4,r6]", L"[r5,r1,r2,r3,r4,r6]"},
      {pairs, L"Sort='-A'", L"<I id='r5' Moved='1' Next='r4'/>", L"[r2,r4,r6,r1,r3,r5]", L"[r1,r2,r3,r5,r4,r6]"},
      // Grouped: dropped in its own group, or in another one, whose place it keeps among
      // its own group's rows when the rows are grouped again.
      {pairs, L"Group='K'", L"<I id='r5' Moved='1' Next='r1'/>", L"[#K(r5,r1,r3),#K(r2,r4,r6)]", L"[r5,r1,r2,r3,r4,r6]"},
      {pairs, L"Group='K'", L"<I id='r5' Moved='1' Next='r2'/>", L"[#K(r1,r5,r3),#K(r2,r4,r6)]", L"[r1,r5,r2,r3,r4,r6]"},
      {pairs, L"Group='K'", L"<I id='r1' Moved='1' Prev='r6'/>", L"[#K(r3,r5,r1),#K(r2,r4,r6)]", L"[r2,r3,r4,r5,r6,r1]"},
      // Under a parent: last among its children; before a row of another parent.
      {tree, L"Sort='A'", L"<I id='r2' Moved='1' Parent='r1'/>", L"[r1(c1,c2,r2),r3]", L"[r1(c1,c2,r2),r3]"},
      {tree, L"Sort='A'", L"<I id='c2' Moved='1' Next='c1'/>", L"[r1(c2,c1),r2,r3]", L"[r1(c2,c1),r2,r3]"},
      {tree, L"Sort='A'", L"<I id='r3' Moved='1' Next='c2'/><I id='c1' Moved='1' Prev='r2'/>", L"[r1(r3,c2),r2,c1]",
       L"[r1(r3,c2),r2,c1]"},
  };
  for (const auto& c : cases) {
    const std::wstring upload = std::wstring(L"<Grid><Changes>") + c.changes + L"</Changes></Grid>";
    auto grid = MakeGrid(Layout().c_str(), c.data.c_str());
    RowsAfter(*grid, c.cfg);
    grid->Save(upload.c_str(), 0);
    EXPECT_EQ(c.shown, RowsAfter(*grid, c.cfg)) << c.cfg << " " << c.changes;
    EXPECT_EQ(c.own, RowsAfter(*grid, L"")) << c.cfg << " " << c.changes;
    const std::wstring cfg = std::wstring(L"<Cfg ") + c.cfg + L"/>";
    std::vector<Step> steps = {{false, L"<Grid>" + cfg + L"</Grid>"}, {true, upload}};
    for (const Step& s : Requests({cfg.c_str(), L"<Cfg/>", cfg.c_str(), L"<Cfg Sort='-A' Group='K'/>"})) steps.push_back(s);
    ExpectNoHistory(Layout(), c.data, steps, std::string(c.changes, c.changes + std::wcslen(c.changes)) + " ");
  }
}

TEST(BodyHistory, AMoveToAPagesEndLandsThereWhileSortedOrGrouped) {
  // Regression: a row appended to a page that Parent names, while the rows stood
  // sorted or grouped, took the last own order of the whole grid, so that it read last
  // once the sort was dropped. Each upload goes to a grid standing sorted or grouped and
  // to one standing unsorted with the same pages: the own order is the unsorted one, and
  // the sorted view orders the ties by it.
  const std::wstring layout = Layout(L"PageLength='2'");
  const std::wstring ties = Data({{L"x", 1}, {L"x", 1}, {L"x", 1}, {L"x", 1}, {L"x", 1}, {L"x", 1}});
  const struct {
    const wchar_t* changes;
    const wchar_t* own;  // after the sort or grouping is dropped
  } cases[] = {
      {L"<I id='r6' Moved='1' Parent='0'/>", L"[r1,r2][r6,r3][r4,r5]"},
      {L"<I id='r6' Moved='1' Parent='0' Prev='r2'/>", L"[r1,r2][r6,r3][r4,r5]"},
      {L"<I id='r1' Moved='1' Parent='1'/>", L"[r2,r3][r4,r1][r5,r6]"},
      {L"<I id='r1' Moved='1' Parent='1' Prev='r4'/>", L"[r2,r3][r4,r1][r5,r6]"},
      // Into the last page, and into the first from the first.
      {L"<I id='r1' Moved='1' Parent='2'/>", L"[r2,r3][r4,r5][r6,r1]"},
      {L"<I id='r1' Moved='1' Parent='0'/>", L"[r2,r1][r3,r4][r5,r6]"},
      // Beside the ordinary places: before Next, after Prev, and no place (the end).
      {L"<I id='r6' Moved='1' Parent='0' Next='r2'/>", L"[r1,r6][r2,r3][r4,r5]"},
      {L"<I id='r1' Moved='1' Prev='r4'/>", L"[r2,r3][r4,r1][r5,r6]"},
      {L"<I id='r1' Moved='1'/>", L"[r2,r3][r4,r5][r6,r1]"},
      // Several moves to page ends in one upload.
      {L"<I id='r6' Moved='1' Parent='0'/><I id='r5' Moved='1' Parent='0'/><I id='r1' Moved='1' Parent='1'/>",
       L"[r2,r6][r5,r3][r4,r1]"},
  };
  for (const wchar_t* cfg : {L"Sort='A'", L"Group='K'", L"Sort='-K' Group='A'"}) {
    for (const auto& c : cases) {
      const std::wstring upload = std::wstring(L"<Grid><Changes>") + c.changes + L"</Changes></Grid>";
      auto sorted = MakeGrid(layout.c_str(), ties.c_str());
      auto unsorted = MakeGrid(layout.c_str(), ties.c_str());
      RowsAfter(*sorted, cfg);
      RowsAfter(*unsorted, L"");
      sorted->Save(upload.c_str(), 0);
      unsorted->Save(upload.c_str(), 0);
      EXPECT_EQ(RowsAfter(*unsorted, cfg), RowsAfter(*sorted, cfg)) << cfg << " " << c.changes;
      EXPECT_EQ(c.own, RowsAfter(*unsorted, L"")) << c.changes;
      EXPECT_EQ(c.own, RowsAfter(*sorted, L"")) << cfg << " " << c.changes;
    }
  }
}

namespace {

// The id of the generated group row whose rows hold value in K (empty when none).
std::wstring GroupRowOf(TGrid& grid, const wchar_t* value) {
  for (const TNode* page = grid.Body->FirstChild; page; page = page->Next)
    for (const TNode* row = page->FirstChild; row; row = row->Next)
      if ((row->Flags & FGrouped) && row->FirstChild && std::wcscmp(row->FirstChild->GetString(L"K"), value) == 0)
        return row->GetId();
  return L"";
}

}  // namespace

TEST(BodyHistory, AGroupRowDeletedOrMovedTakesItsRowsOutOfItsPage) {
  // Regression: a group row deleted in an upload left its rows' keys among those of
  // its page that the upload gathered for rows appended there, so that a row appended
  // to the page later in the same upload went behind the deleted rows' keys (behind the
  // next page's rows), unlike the same changes in two uploads. A group row moved to
  // another page likewise left its rows' keys in its old page and took none to the new.
  // Rows r1..r6 with K = x, y, x, z, x, y, two rows a page: grouped by K, page 0 holds
  // the x and y groups, page 1 the z group. Each upload is sent whole, and cut in two at
  // every change row, to a grid grouped by K: the own order is the same.
  const std::wstring layout = Layout(L"PageLength='2'");
  const std::wstring data = Data({{L"x", 1}, {L"y", 1}, {L"x", 1}, {L"z", 1}, {L"x", 1}, {L"y", 1}});
  const struct {
    std::vector<std::wstring> changes;  // Y: the y group row's id, Z: the z group row's
    const wchar_t* own;                 // the own order after them, two rows a page
  } cases[] = {
      // The issue's upload: r5 appended to page 0, the y group deleted, r5 appended again.
      {{L"<I id='r5' Moved='1' Parent='0'/>", L"<I id='Y' Deleted='1'/>", L"<I id='r5' Moved='1' Parent='0'/>"},
       L"[r1,r3][r5,r4]"},
      // The y group moved to page 1's end between appends to both pages: its rows keep
      // their own order, now among page 1's.
      {{L"<I id='r5' Moved='1' Parent='0'/>", L"<I id='r4' Moved='1' Parent='1'/>", L"<I id='Y' Moved='1' Parent='1'/>",
        L"<I id='r5' Moved='1' Parent='0'/>", L"<I id='r1' Moved='1' Parent='1'/>"},
       L"[r2,r3][r5,r6][r4,r1]"},
      // The y group appended to page 1 and taken back out before a row is appended there.
      {{L"<I id='Y' Moved='1' Parent='1'/>", L"<I id='Y' Moved='1' Parent='0'/>", L"<I id='r1' Moved='1' Parent='1'/>"},
       L"[r2,r3][r4,r1][r5,r6]"},
      // The z group (page 1's only rows) deleted, then rows appended to page 1.
      {{L"<I id='r3' Moved='1' Parent='1'/>", L"<I id='Z' Deleted='1'/>", L"<I id='r1' Moved='1' Parent='1'/>"},
       L"[r2,r3][r1,r5][r6]"},
      // Beside them, the ordinary deletes and moves of data rows between appends.
      {{L"<I id='r5' Moved='1' Parent='0'/>", L"<I id='r6' Deleted='1'/>", L"<I id='r5' Moved='1' Parent='0'/>"},
       L"[r1,r2][r3,r5][r4]"},
      {{L"<I id='r5' Moved='1' Parent='0'/>", L"<I id='r2' Moved='1' Parent='1'/>", L"<I id='r1' Moved='1' Parent='0'/>"},
       L"[r3,r4][r2,r6][r5,r1]"},
  };
  for (const auto& c : cases) {
    std::vector<std::wstring> owns;
    for (size_t cut = 0; cut < c.changes.size(); cut++) {
      auto grid = MakeGrid(layout.c_str(), data.c_str());
      RowsAfter(*grid, L"Group='K'");
      const std::wstring y = GroupRowOf(*grid, L"y"), z = GroupRowOf(*grid, L"z");
      ASSERT_FALSE(y.empty() || z.empty());
      std::wstring first = L"<Grid><Changes>", second = first;
      for (size_t k = 0; k < c.changes.size(); k++) {
        std::wstring change = c.changes[k];
        const size_t at = change.find(L"id='");
        if (change.compare(at, 7, L"id='Y' ") == 0) change.replace(at + 4, 1, y);
        if (change.compare(at, 7, L"id='Z' ") == 0) change.replace(at + 4, 1, z);
        (k < cut || cut == 0 ? first : second) += change;
      }
      grid->Save((first + L"</Changes></Grid>").c_str(), 0);
      if (cut) grid->Save((second + L"</Changes></Grid>").c_str(), 0);
      owns.push_back(RowsAfter(*grid, L""));
    }
    const std::wstring all = c.changes[0] + c.changes[1];
    for (size_t cut = 0; cut < owns.size(); cut++)
      EXPECT_EQ(c.own, owns[cut]) << (cut ? "cut before change " + std::to_string(cut) : std::string("one upload"))
                                  << ": " << std::string(all.begin(), all.end());
  }
}

namespace {

// Runs f on a thread of its own with a stack of bytes, as a host's pool thread may have;
// false when no such thread could be made.
bool OnStackOf(size_t bytes, const std::function<void()>& f) {
#if defined(_WIN32)
  struct TStart {
    static DWORD WINAPI Go(void* arg) {
      (*static_cast<const std::function<void()>*>(arg))();
      return 0;
    }
  };
  HANDLE thread = CreateThread(nullptr, bytes, TStart::Go, const_cast<std::function<void()>*>(&f),
                               STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (!thread) return false;
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  return true;
#else
  struct TStart {
    static void* Go(void* arg) {
      (*static_cast<const std::function<void()>*>(arg))();
      return nullptr;
    }
  };
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, bytes);
  pthread_t thread;
  const bool made = pthread_create(&thread, &attr, TStart::Go, const_cast<std::function<void()>*>(&f)) == 0;
  pthread_attr_destroy(&attr);
  if (made) pthread_join(thread, nullptr);
  return made;
#endif
}

}  // namespace

TEST(BodyHistory, GroupRowsNestedAsDeepAsAnUploadPlacesThemNeedNoStackOfTheirDepth) {
  // Regression: the keys of a page that an upload appends a row to were gathered
  // through nested group rows by a recursion of a level per group row, so that group
  // rows moved one into the next as deep as an upload places a row, then a row
  // appended to their page, ended the process on a thread of 128 KB of stack (a pool's
  // threads often have no more). The upload, and the requests after it, run there.
  // Beside it, a row appended to a page of group rows that stand side by side.
  const int groups = 1100;
  std::wstring data = L"<Grid><Body><B>";
  for (int i = 0; i < 2 * groups; i++)
    data += L"<I id='r" + std::to_wstring(i) + L"' K='k" + std::to_wstring(10000 + i / 2) + L"' A='1'/>";
  data += L"</B></Body></Grid>";
  const std::wstring layout = Layout(L"PageLength='5000'");
  for (bool nested : {true, false}) {
    auto grid = MakeGrid(layout.c_str(), data.c_str());
    RowsAfter(*grid, L"Group='K'");
    std::vector<std::wstring> ids;
    for (const TNode* row = grid->Body->FirstChild->FirstChild; row; row = row->Next)
      if (row->Flags & FGrouped) ids.push_back(row->GetId());
    ASSERT_EQ(static_cast<size_t>(groups), ids.size());
    std::wstring upload = L"<Grid><Changes>";
    // Each group row into the one before it: the deeper ones than an upload places a
    // row are refused.
    if (nested)
      for (int i = 1; i < groups; i++) upload += L"<I id='" + ids[i] + L"' Moved='1' Parent='" + ids[i - 1] + L"'/>";
    upload += L"<I id='r0' Moved='1' Parent='0'/></Changes></Grid>";
    // The grid's calls alone run on the small stack (the test reads the rows by
    // recursion on its own).
    const size_t stack = 128 * 1024;
    ASSERT_TRUE(OnStackOf(stack, [&] { grid->Save(upload.c_str(), 0); }));
    const std::wstring own = Pages(*grid);
    ASSERT_TRUE(OnStackOf(stack, [&] { TextFree(grid->GetBody(L"<Grid><Cfg Group='K' Sort='A'/></Grid>", nullptr)); }));
    const std::wstring body = Pages(*grid);
    std::wstring saved;
    int deleted = -1;
    ASSERT_TRUE(OnStackOf(stack, [&] {
      wchar_t* text = grid->GetData(0, nullptr);
      saved = text ? text : L"";
      TextFree(text);
      deleted = grid->Save((L"<Grid><Changes><I id='" + ids[0] + L"' Deleted='1'/></Changes></Grid>").c_str(), 0);
    }));
    // r0 went last in its page, behind its group's rows and all nested below.
    const size_t at = own.rfind(L"r0");
    ASSERT_NE(std::wstring::npos, at) << nested;
    EXPECT_EQ(L"]", own.substr(at + 2, 1)) << nested;
    int depth = 0, deepest = 0;
    for (wchar_t c : own) {
      if (c == L'(') deepest = std::max(deepest, ++depth);
      if (c == L')') depth--;
    }
    EXPECT_EQ(nested ? 1020 : 1, deepest);
    EXPECT_NE(std::wstring::npos, body.find(L"r1")) << nested;
    EXPECT_NE(std::wstring::npos, saved.find(L"id=\"r1\"")) << nested;
    EXPECT_EQ(0, deleted) << nested;
  }
}

TEST(BodyHistory, AppendsToALargePageReadItOnceAnUpload) {
  // Regression: each row appended to a page while the rows stood sorted read every row
  // of that page for its last key, so that an upload of many such moves to a large page
  // (a grouped page holds all its groups' rows) cost the page's size times the moves.
  // Rows come and go between the appends, the page's last row among them; the own order
  // stays what the same upload gives the grid standing unsorted.
  const int count = 2000;
  std::wstring data = L"<Grid><Body><B>";
  for (int i = 1; i <= count; i++) data += L"<I id='r" + std::to_wstring(i) + L"' K='x' A='1'/>";
  data += L"</B></Body></Grid>";
  const std::wstring layout = Layout(L"PageLength='1000'");
  auto id = [](int i) { return L"r" + std::to_wstring(i); };
  std::wstring upload = L"<Grid><Changes>";
  for (int i = 0; i < 600; i++) {
    const int from = 1001 + i, out = 1 + i;
    upload += L"<I id='" + id(from) + L"' Moved='1' Parent='0'/>";
    if (i % 3 == 0) upload += L"<I id='" + id(from) + L"' Moved='1' Parent='1'/>";  // the last row leaves again
    else if (i % 3 == 1) upload += L"<I id='" + id(out) + L"' Moved='1' Next='r2000'/>";
    else upload += L"<I id='" + id(out) + L"' Deleted='1'/>";
  }
  upload += L"</Changes></Grid>";
  auto sorted = MakeGrid(layout.c_str(), data.c_str());
  auto unsorted = MakeGrid(layout.c_str(), data.c_str());
  RowsAfter(*sorted, L"Sort='A'");
  RowsAfter(*unsorted, L"");
  const uint64_t before = sorted->PageRowsRead;
  sorted->Save(upload.c_str(), 0);
  unsorted->Save(upload.c_str(), 0);
  EXPECT_LE(sorted->PageRowsRead - before, 2u * count);  // (600,000 before)
  EXPECT_TRUE(RowsAfter(*unsorted, L"") == RowsAfter(*sorted, L""));
  EXPECT_TRUE(RowsAfter(*unsorted, L"Sort='A'") == RowsAfter(*sorted, L"Sort='A'"));
}

TEST(BodyHistory, ManyMovesKeepTheOwnOrderTheUnsortedGridGives) {
  // Moves while sorted take keys between their neighbours' own orders: a thousand rows
  // dropped at one place use up the room there (the gaps narrowed), so that ranges of
  // keys around it are spread over again, wider and wider, and never the whole grid
  // numbered anew (it was, before the spread's limits tightened with the range). In one
  // upload or in many, with requests between them or not, the own order is the one the
  // same uploads give a grid standing unsorted.
  const int count = 1200;
  std::wstring data = L"<Grid><Body><B>";
  for (int i = 1; i <= count; i++) data += L"<I id='r" + std::to_wstring(i) + L"' K='x' A='1'/>";
  data += L"</B></Body></Grid>";
  std::vector<std::wstring> moves;
  auto id = [](int i) { return L"r" + std::to_wstring(i); };
  for (int i = 2; i <= 1101; i++) moves.push_back(L"<I id='" + id(i) + L"' Moved='1' Next='r1'/>");
  for (int i = 0; i < 300; i++) {
    const int row = 1 + i * 613 % count, other = 1 + i * 389 % count;
    if (row == other) continue;
    switch (i % 4) {
      case 0: moves.push_back(L"<I id='" + id(row) + L"' Moved='1' Prev='" + id(other) + L"'/>"); break;
      case 1: moves.push_back(L"<I id='" + id(row) + L"' Moved='1' Next='" + id(other) + L"'/>"); break;
      case 2: moves.push_back(L"<I id='" + id(row) + L"' Moved='1' Parent='" + std::to_wstring(i % 50) + L"'/>"); break;
      default: moves.push_back(L"<I id='" + id(row) + L"' Moved='1'/>"); break;
    }
  }
  // Grouped, the pages hold group rows: moves to a page's end are left out there.
  auto uploads = [&](size_t each, bool pages) {
    std::vector<std::wstring> list;
    for (size_t at = 0; at < moves.size(); at += each) {
      std::wstring u = L"<Grid><Changes>";
      for (size_t k = at; k < moves.size() && k < at + each; k++)
        if (pages || moves[k].find(L"Parent") == std::wstring::npos) u += moves[k];
      list.push_back(u + L"</Changes></Grid>");
    }
    return list;
  };
  // One group of all rows is kept, so that the rows stand grouped.
  const std::wstring layout = Layout(L"", L"GroupSingle='1'");
  // The grid after the uploads, the view cfg asked for before them and, with between,
  // again after each (pages are cut anew, so Parent names other rows' pages).
  auto after = [&](const wchar_t* cfg, size_t each, bool between, bool pages) {
    auto grid = MakeGrid(layout.c_str(), data.c_str());
    // Narrow gaps, so that a few hundred moves use up the room.
    grid->MaxOrderGap = 64;
    RowsAfter(*grid, cfg);
    for (const std::wstring& u : uploads(each, pages)) {
      grid->Save(u.c_str(), 0);
      if (between) RowsAfter(*grid, cfg);
    }
    return grid;
  };
  const struct {
    const wchar_t* cfg;  // the view while the uploads come
    size_t each;         // moves per upload
    bool between;
  } cases[] = {{L"Sort='A'", 100000, false}, {L"Sort='A'", 37, false}, {L"Sort='A'", 37, true},
               {L"Group='K'", 200, true}, {L"Sort='-A'", 1, false}, {L"", 37, false}};
  for (const auto& c : cases) {
    const bool pages = !std::wcsstr(c.cfg, L"Group");
    auto reference = after(L"", c.each, c.between, pages);
    const std::wstring own = RowsAfter(*reference, L""), shown = RowsAfter(*reference, L"Sort='A'");
    ASSERT_NE(own, RowsAfter(*MakeGrid(layout.c_str(), data.c_str()), L""));
    auto grid = after(c.cfg, c.each, c.between, pages);
    // Compared whole; the lists are too long to print.
    EXPECT_TRUE(shown == RowsAfter(*grid, L"Sort='A'")) << c.cfg << " " << c.each;
    EXPECT_TRUE(own == RowsAfter(*grid, L"")) << c.cfg << " " << c.each;
    if (c.cfg[0]) {
      EXPECT_GT(grid->KeysSpread, 0u) << c.cfg << " " << c.each;
      EXPECT_EQ(0u, grid->KeysRenumbered) << c.cfg << " " << c.each;
    }
  }
}

namespace {

// The ways a browser drops many rows at few places, as change rows: count moves of rows
// r17 and up (rows r1 to r16 are the places named), rows in all, pages of the grid for
// page ends.
struct TMovePattern {
  const char* Name;
  std::wstring (*Change)(int i, int rows, int pages);
};

std::wstring MovedRow(int i, int rows) { return L"r" + std::to_wstring(17 + i * 7919 % (rows - 16)); }

std::wstring MoveTo(const std::wstring& id, const wchar_t* place, const std::wstring& anchor) {
  return L"<I id='" + id + L"' Moved='1' " + place + L"='" + anchor + L"'/>";
}

const TMovePattern MovePatterns[] = {
    {"after one row", [](int i, int rows, int) { return MoveTo(MovedRow(i, rows), L"Prev", L"r1"); }},
    {"before one row", [](int i, int rows, int) { return MoveTo(MovedRow(i, rows), L"Next", L"r2"); }},
    {"one place from either side",
     [](int i, int rows, int) { return i % 2 ? MoveTo(MovedRow(i, rows), L"Next", L"r2") : MoveTo(MovedRow(i, rows), L"Prev", L"r1"); }},
    {"each before the last moved",
     [](int i, int rows, int) { return MoveTo(MovedRow(i, rows), L"Next", i ? MovedRow(i - 1, rows) : L"r2"); }},
    {"each after the last moved",
     [](int i, int rows, int) { return MoveTo(MovedRow(i, rows), L"Prev", i ? MovedRow(i - 1, rows) : L"r1"); }},
    {"beside rows moved before",
     [](int i, int rows, int) { return MoveTo(MovedRow(i, rows), i % 2 ? L"Next" : L"Prev", MovedRow(i / 2, rows)); }},
    {"two places in turn",
     [](int i, int rows, int) { return MoveTo(MovedRow(i, rows), L"Prev", L"r" + std::to_wstring(1 + i % 2 * 8)); }},
    {"eight places in turn",
     [](int i, int rows, int) { return MoveTo(MovedRow(i, rows), L"Next", L"r" + std::to_wstring(2 + i % 8 * 2)); }},
    {"with deletes between",
     [](int i, int rows, int) {
       return i % 3 == 2 ? L"<I id='" + MovedRow(i - 1, rows) + L"' Deleted='1'/>" : MoveTo(MovedRow(i, rows), L"Prev", L"r1");
     }},
    {"no place", [](int i, int rows, int) { return L"<I id='" + MovedRow(i, rows) + L"' Moved='1'/>"; }},
    {"page ends",
     [](int i, int rows, int pages) {
       return MoveTo(MovedRow(i, rows), L"Parent", std::to_wstring(i % 8 * pages / 8)) +
              (i % 5 == 4 ? MoveTo(MovedRow(i / 2, rows), L"Parent", std::to_wstring(pages - 1)) : L"");
     }},
};

// The uploads of a pattern: count moves, each moves per upload.
std::vector<std::wstring> PatternUploads(const TMovePattern& pattern, int count, int each, int rows, int pages) {
  std::vector<std::wstring> uploads;
  for (int at = 0; at < count; at += each) {
    std::wstring u = L"<Grid><Changes>";
    for (int i = at; i < count && i < at + each; i++) u += pattern.Change(i, rows, pages);
    uploads.push_back(u + L"</Changes></Grid>");
  }
  return uploads;
}

}  // namespace

// The rows of the body page by page as Rows gives them, a row without id by its N.
std::wstring Named(const TNode* node) {
  std::wstring s;
  for (const TNode* row = node->FirstChild; row; row = row->Next) {
    if (!s.empty()) s += L",";
    if (row->Flags & FGrouped) s += L"#";
    else if (row->GetId()[0]) s += row->GetId();
    else s += L"n" + std::to_wstring(row->GetInt(L"N"));
    if (row->FirstChild) s += L"(" + Named(row) + L")";
  }
  return s;
}

std::wstring NamedAfter(TGrid& grid, const wchar_t* cfg) {
  RowsAfter(grid, cfg);
  std::wstring s;
  for (const TNode* page = grid.Body->FirstChild; page; page = page->Next) s += L"[" + Named(page) + L"]";
  return s;
}

TEST(BodyHistory, EveryPatternOfManyMovesKeepsTheOwnOrderTheUnsortedGridGives) {
  // Rows dropped many at a time at few places while the rows stand sorted or grouped:
  // after one row, before one, both, each before or after the row moved just before it,
  // at places in turn, with deletes between, without place, at page ends. The gaps are
  // narrowed, so that the room at a place runs out within a few moves and ranges of
  // keys of moved and unmoved rows alike are spread over again, time and again; with
  // the keys nearly used up, the whole grid is numbered anew too. In one upload, or in
  // many with requests between, the own order is the one the same uploads give the grid
  // standing unsorted, and the sorted view orders the ties by it. Rows without id,
  // which no id table finds, are spread with the others: every 7th, every 3rd (and rows
  // with children without id, deleted with them), or a run of them right beside the
  // places.
  const int rows = 600, pages = 24, count = 1500;
  auto row = [](int i, bool named) {
    return named ? L"<I id='r" + std::to_wstring(i) + L"' K='x' A='1'/>"
                 : L"<I K='x' A='1' N='" + std::to_wstring(i) + L"'/>";
  };
  std::wstring data = L"<Grid><Body><B>", unnamed = data, thirds = data, run = data;
  for (int i = 1; i <= rows; i++) {
    data += row(i, true);
    unnamed += row(i, i <= 16 || i % 7);
    if (i > 16 && i % 5 == 0)
      thirds += L"<I id='r" + std::to_wstring(i) + L"' K='x' A='1'>" + row(1000 + i, false) + row(2000 + i, false) + L"</I>";
    else
      thirds += row(i, i <= 16 || i % 3);
    run += row(i, true);
    if (i == 1)
      for (int k = 1; k <= 30; k++) run += row(3000 + k, false);
  }
  for (std::wstring* rowsOf : {&data, &unnamed, &thirds, &run}) *rowsOf += L"</B></Body></Grid>";
  // One group of all rows is kept, so that the rows stand grouped.
  const std::wstring layout = Layout(L"PageLength='25'", L"GroupSingle='1'");
  struct TRun {
    const wchar_t* cfg;         // the view while the uploads come
    int each;                   // moves per upload, with a request between uploads
    uint64_t keys;              // keys in all (0: all of 32 bits)
    const std::wstring& rows;  // the grid's rows
    const char* name;
  };
  // Grouped, a page holds the one group row: moves to page ends are left out there.
  const TRun runs[] = {{L"Sort='A'", count, 0, data, ""},           {L"Sort='A'", 50, 0, data, ""},
                       {L"Sort='-A'", count, 0, data, ""},          {L"Group='K'", 300, 0, data, ""},
                       {L"Sort='A'", count, 10700, data, ""},       {L"Sort='A'", count, 0, unnamed, "7th"},
                       {L"Sort='A'", 50, 0, unnamed, "7th"},        {L"Sort='A'", 50, 10700, unnamed, "7th"},
                       {L"Sort='A'", count, 0, thirds, "3rd"},      {L"Sort='A'", 50, 0, thirds, "3rd"},
                       {L"Group='K'", 300, 0, thirds, "3rd"},       {L"Sort='A'", count, 0, run, "run"},
                       {L"Sort='A'", 50, 0, run, "run"}};
  for (const TMovePattern& pattern : MovePatterns) {
    for (const TRun& run : runs) {
      const bool grouped = std::wcsstr(run.cfg, L"Group") != nullptr;
      if (grouped && std::string(pattern.Name) == "page ends") continue;
      auto after = [&](const wchar_t* cfg) {
        auto grid = MakeGrid(layout.c_str(), run.rows.c_str());
        grid->MaxOrderGap = 64;
        if (run.keys) grid->OrderKeys = run.keys;
        RowsAfter(*grid, cfg);
        const auto uploads = PatternUploads(pattern, count, run.each, rows, pages);
        for (const std::wstring& u : uploads) {
          grid->Save(u.c_str(), 0);
          if (uploads.size() > 1) RowsAfter(*grid, cfg);
        }
        return grid;
      };
      auto reference = after(L"");
      auto grid = after(run.cfg);
      const std::wstring own = NamedAfter(*reference, L"");
      ASSERT_NE(NamedAfter(*MakeGrid(layout.c_str(), run.rows.c_str()), L""), own) << pattern.Name;
      const std::string what = std::string(pattern.Name) + " " + std::string(run.cfg, run.cfg + std::wcslen(run.cfg)) +
                               " " + std::to_string(run.each) + (run.keys ? " narrow " : " ") + run.name;
      // Compared whole; the lists are too long to print.
      EXPECT_TRUE(own == NamedAfter(*grid, L"")) << what;
      EXPECT_TRUE(NamedAfter(*reference, L"Sort='A'") == NamedAfter(*grid, L"Sort='A'")) << what;
      if (std::string(pattern.Name) != "no place") {
        EXPECT_GT(grid->KeysSpread, 0u) << what;
        if (run.keys) {
          EXPECT_GT(grid->KeysRenumbered, 0u) << what;
        }
      }
    }
  }
}

TEST(BodyHistory, RowsWithoutIdDeletedUnawaresAreNeverReadAgain) {
  // Rows that no id finds are named for the spreads by their nodes, kept up as uploads
  // delete rows. A node deleted by any other way (here the test's own) makes that table
  // read again from the rows before a spread next reads it: the rows deleted are not
  // read (the sanitizer build would tell), and the own order stays the one the grid
  // standing unsorted gives. Beside it, the same without the deletion.
  const int rows = 300;
  std::wstring data = L"<Grid><Body><B>";
  for (int i = 1; i <= rows; i++)
    data += i > 16 && i % 3 == 0 ? L"<I K='x' A='1' N='" + std::to_wstring(i) + L"'/>"
                                 : L"<I id='r" + std::to_wstring(i) + L"' K='x' A='1'/>";
  data += L"</B></Body></Grid>";
  const std::wstring layout = Layout(L"PageLength='20'");
  auto moves = [](int from, const wchar_t* place, const wchar_t* anchor) {
    std::wstring u = L"<Grid><Changes>";
    for (int i = from; i < from + 60; i++)
      if (i % 3) u += L"<I id='r" + std::to_wstring(i) + L"' Moved='1' " + place + L"='" + anchor + L"'/>";
    return u + L"</Changes></Grid>";
  };
  for (bool unawares : {true, false}) {
    auto after = [&](const wchar_t* cfg) {
      auto grid = MakeGrid(layout.c_str(), data.c_str());
      grid->MaxOrderGap = 4;
      RowsAfter(*grid, cfg);
      grid->Save(moves(20, L"Next", L"r2").c_str(), 0);
      if (unawares) {
        // Every row without id among the first hundred, and a node beside the body.
        std::vector<TNode*> gone;
        for (TNode* page = grid->Body->FirstChild; page; page = page->Next)
          for (TNode* row = page->FirstChild; row; row = row->Next)
            if (!row->GetId()[0] && row->GetInt(L"N") < 100) gone.push_back(row);
        for (TNode* row : gone) delete row;
        delete grid->Tree->CreateElement(L"I");
      }
      grid->Save(moves(100, L"Prev", L"r1").c_str(), 0);
      grid->Save(moves(160, L"Next", L"r2").c_str(), 0);
      return grid;
    };
    auto grid = after(L"Sort='A'");
    EXPECT_FALSE(grid->KeylessRows.empty()) << unawares;
    EXPECT_TRUE(NamedAfter(*after(L""), L"") == NamedAfter(*grid, L"")) << unawares;
  }
}

TEST(BodyHistory, ManyMovesToFewPlacesMoveFewKeysEach) {
  // Regression: where many rows were dropped at one place in one upload, the range of
  // keys spread to make room was the one the next move there spread again, so that each
  // move gave new keys to about as many rows as had been dropped there before: 20,000
  // drops after one row of a million rows took 19 s. The keys given to other rows per
  // move, counted over each pattern, stay few, against several hundred per move before,
  // in one upload and in an upload a move.
  // Regression: rows that no id finds kept their keys in a spread, so that all that was
  // dropped beside one had to fit between two such keys; a spread judged by all the keys
  // of its range made that stretch no roomier, and once it was full every move there
  // gave new keys to all the rows in it (a million rows with every 7th without id:
  // 40,000 drops before one row took 15 s). Such rows take new keys like the others.
  const int rows = 2000, count = 6000;
  std::wstring data = L"<Grid><Body><B>", unnamed = data;
  for (int i = 1; i <= rows; i++) {
    data += L"<I id='r" + std::to_wstring(i) + L"' K='x' A='1'/>";
    unnamed += i > 16 && i % 7 == 0 ? L"<I K='x' A='1'/>" : L"<I id='r" + std::to_wstring(i) + L"' K='x' A='1'/>";
  }
  data += L"</B></Body></Grid>";
  unnamed += L"</B></Body></Grid>";
  const std::wstring layout = Layout(L"PageLength='100'");
  for (const TMovePattern& pattern : MovePatterns) {
    for (const std::wstring* rowsOf : {&data, &unnamed}) {
      for (int each : {count, 1}) {
        auto grid = MakeGrid(layout.c_str(), rowsOf->c_str());
        // Narrow gaps, so that the stretches between rows without id fill within the
        // moves.
        if (rowsOf == &unnamed) grid->MaxOrderGap = 64;
        RowsAfter(*grid, L"Sort='A'");
        for (const std::wstring& u : PatternUploads(pattern, count, each, rows, rows / 100)) grid->Save(u.c_str(), 0);
        EXPECT_LE(grid->KeysMoved, 40u * count) << pattern.Name << (rowsOf == &unnamed ? " every 7th without id " : " ")
                                                << each << " a time: " << grid->KeysMoved / count << " keys a move";
      }
    }
  }
}

namespace {

// Random grids and histories: rows with few distinct values (so that keys tie often)
// in columns K (text, with case and white characters), A and N (numbers), some rows
// with children; requests with random sort, grouping, filter, focus and page length;
// uploads that change values, add rows (appended), move rows (appended under a row or
// at the end, or before or after a row) and delete rows.
class RandomHistory {
public:
  explicit RandomHistory(unsigned seed) : Random(seed) {}

  int Pick(int n) { return static_cast<int>(Random() % static_cast<unsigned>(n)); }
  template <typename T>
  T Pick(std::initializer_list<T> items) {
    return items.begin()[Pick(static_cast<int>(items.size()))];
  }

  std::wstring Layout() {
    const std::wstring single = std::to_wstring(Pick(2)), sole = std::to_wstring(Pick(2)), empty = std::to_wstring(Pick(3));
    std::wstring groupCols = L" GroupSingle='" + single + L"' GroupSole='" + sole + L"' GroupEmpty='" + empty + L"'";
    return L"<Grid><Cfg Sorting='1' GroupIdPrefix='G' MaxGroupLength='" + std::to_wstring(Pick({0, 0, 2, 3})) +
           L"'/><Cols><C Name='K' Type='Text' WhiteChars='-'" + groupCols + L"/><C Name='A' Type='Int'" + groupCols +
           L"/><C Name='N' Type='Float'" + groupCols +
           L"/></Cols><Def><D Name='R' CanGroup='1' CanFilter='1'/><D Name='Group' Group='1' CanFilter='1'/></Def>"
           L"<Head><I Kind='Filter' id='F'/></Head></Grid>";
  }

  std::wstring Row(int id, bool children) {
    std::wstring s = L"<I id='r" + std::to_wstring(id) + L"'";
    if (Pick(5)) s += std::wstring(L" K='") + Pick({L"a", L"B", L"b", L"a-", L"", L"0", L"ab"}) + L"'";
    if (Pick(5)) s += L" A='" + std::to_wstring(Pick(4)) + L"'";
    if (Pick(3)) s += std::wstring(L" N='") + Pick({L"0.5", L"1", L"-2", L"1.0", L"x"}) + L"'";
    if (!children || Pick(4)) return s + L"/>";
    s += L">";
    const int kids = 1 + Pick(3);
    for (int k = 0; k < kids; k++) s += Row(id * 10 + k, false);
    return s + L"</I>";
  }

  std::wstring Data(int rows) {
    std::wstring s = L"<Grid><Body><B>";
    for (int i = 1; i <= rows; i++) s += Row(i, true);
    return s + L"</B></Body></Grid>";
  }

  std::wstring Keys(int most) {
    std::wstring s;
    const int n = Pick(most + 1);
    for (int i = 0; i < n; i++) {
      if (i) s += L",";
      if (Pick(2)) s += L"-";
      s += Pick({L"K", L"A", L"N"});
    }
    return s;
  }

  std::wstring Request(int rows) {
    std::wstring cfg = L"<Cfg Paging='" + std::wstring(Pick(6) ? L"3" : L"0") + L"' PageLength='" +
                       std::to_wstring(Pick({1, 2, 3, 5, 20})) + L"'";
    if (Pick(3)) cfg += L" Sort='" + Keys(3) + L"'";
    if (Pick(2)) cfg += L" Group='" + Keys(2) + L"'";
    // Every other setting stays in Cfg until a request replaces it: the browser sends
    // them with every request.
    cfg += L" GroupSortMain='" + std::to_wstring(Pick({0, 0, 0, 1, 2, -2147483647 - 1})) + L"'";
    if (Pick(2)) cfg += L" Focused='r" + std::to_wstring(1 + Pick(rows + 2)) + L"'";
    if (Pick(6) == 0) cfg += L" ShowFocused='1'";
    cfg += L"/>";
    if (Pick(2)) {
      cfg += L"<Filters><I id='F'";
      switch (Pick(4)) {
        case 0: cfg += std::wstring(L" K='") + Pick({L"a", L"b", L"a;b"}) + L"' KFilter='" + std::to_wstring(1 + Pick(12)) + L"'"; break;
        case 1: cfg += L" A='" + std::to_wstring(Pick(4)) + L"' AFilter='" + std::to_wstring(1 + Pick(6)) + L"'"; break;
        case 2: cfg += std::wstring(L" A='") + Pick({L"1~2", L"0;3", L"2"}) + L"' AFilter='" + std::to_wstring(Pick({1, 2})) + L"' ARange='1'"; break;
        default: cfg += std::wstring(L" K='") + Pick({L"A", L"b"}) + L"' KFilter='1' KCaseSensitive='1'"; break;
      }
      cfg += L"/></Filters>";
    }
    return L"<Grid>" + cfg + L"</Grid>";
  }

  std::wstring Upload(int rows, int& added) {
    std::wstring s = L"<Grid><Changes>";
    const int n = 1 + Pick(3);
    for (int i = 0; i < n; i++) {
      const std::wstring id = L"r" + std::to_wstring(1 + Pick(rows));
      switch (Pick(5)) {
        case 0: s += L"<I id='" + id + L"' Deleted='1'/>"; break;
        case 3: {
          // Moved, a row or a child row: appended under a row, or, without a parent, at
          // the end of the body. Its keys mostly tie with those of its new siblings.
          // Or before or after a row (of the body or a child row): among its equals it
          // takes that place whether the rows stand sorted, grouped or not.
          auto anyRow = [&]() { return Pick(2) ? id : L"r" + std::to_wstring((1 + Pick(rows)) * 10 + Pick(3)); };
          const std::wstring what = anyRow();
          s += L"<I id='" + what + L"' Moved='1'";
          switch (Pick(6)) {
            case 0: break;
            case 1: s += L" Next='" + anyRow() + L"'"; break;
            case 2: s += L" Prev='" + anyRow() + L"'"; break;
            default: s += L" Parent='r" + std::to_wstring(1 + Pick(rows)) + L"'"; break;
          }
          s += L"/>";
          break;
        }
        case 1: {
          // Appended: under a row, or, without a parent, at the end of the body.
          s += L"<I id='n" + std::to_wstring(++added) + L"' Added='1' K='a' A='" + std::to_wstring(Pick(4)) + L"'";
          if (Pick(2)) s += L" Parent='" + id + L"'";
          s += L"/>";
          break;
        }
        default: s += L"<I id='" + id + L"' A='" + std::to_wstring(Pick(4)) + L"' K='" + Pick({L"b", L"a-", L"ab"}) + L"'/>"; break;
      }
    }
    return s + L"</Changes></Grid>";
  }

private:
  std::mt19937 Random;
};

}  // namespace

namespace {

// Rounds of random grids of fewest to fewest + spread - 1 rows, each sent stepCount
// random requests with an upload at about every uploadEvery-th step.
void RandomRounds(uint32_t seed, int rounds, int fewest, int spread, int stepCount, int uploadEvery) {
  RandomHistory random(seed);
  for (int round = 0; round < rounds; round++) {
    const int rows = fewest + random.Pick(spread);
    const std::wstring layout = random.Layout(), data = random.Data(rows);
    std::vector<Step> steps;
    int added = 0;
    for (int i = 0; i < stepCount; i++) {
      if (random.Pick(uploadEvery) == 0) steps.push_back({true, random.Upload(rows, added)});
      else steps.push_back({false, random.Request(rows)});
    }
    ExpectNoHistory(layout, data, steps, "round " + std::to_string(round) + " ");
    if (::testing::Test::HasFailure()) return;
  }
}

}  // namespace

TEST(BodyHistory, RandomRequestsAnswerAsOnAFreshGrid) { RandomRounds(20261215, 300, 3, 10, 10, 5); }

TEST(BodyHistory, LongListsAnswerAsOnAFreshGrid) {
  // Lists long enough to be sorted by the bits of their keys, re-sorted along the order
  // the last sort left (pages joined and cut again), with uploads deleting and moving
  // rows in between: the answers are still those of a fresh grid.
  RandomRounds(1215, 10, 1100, 400, 8, 4);
}

TEST(BodyHistory, ResortAfterRowsWereDeletedOrMoved) {
  // A paged body re-sorted after an upload deleted rows the last sort's order still
  // names (among those read ahead) and moved others under a row: the walk must not
  // read a deleted row, and the answers are those of a fresh grid.
  std::wstring data = L"<Grid><Body><B>";
  for (int i = 1; i <= 2000; i++)
    data += L"<I id='r" + std::to_wstring(i) + L"' K='k" + std::to_wstring(i % 37) + L"' A='" + std::to_wstring(i % 101) +
            L"' N='" + std::to_wstring(i * 7 % 1999) + L"'/>";
  data += L"</B></Body></Grid>";
  const std::wstring layout =
      L"<Grid><Cfg Sorting='1'/><Cols><C Name='K' Type='Text'/><C Name='A' Type='Int'/><C Name='N' Type='Int'/>"
      L"</Cols><Def><D Name='R' CanFilter='1'/></Def></Grid>";
  std::wstring deletions = L"<Grid><Changes>";
  // Not among the first rows of the sort by N, so that the re-sort starts along the
  // old order and meets the deleted rows within its reach ahead.
  for (int i = 3; i <= 2000; i += 3)
    if (i * 7 % 1999 >= 200) deletions += L"<I id='r" + std::to_wstring(i) + L"' Deleted='1'/>";
  deletions += L"</Changes></Grid>";
  const std::vector<Step> steps = {
      {false, L"<Grid><Cfg Paging='3' PageLength='10' Sort='N'/></Grid>"},
      {true, deletions},
      {false, L"<Grid><Cfg Paging='3' PageLength='10' Sort='-N'/></Grid>"},
      {true, L"<Grid><Changes><I id='r5' Parent='r7'/><I id='r8' Parent='r7'/><I id='r10' A='5'/></Changes></Grid>"},
      {false, L"<Grid><Cfg Paging='3' PageLength='7' Sort='A,K'/></Grid>"},
      {false, L"<Grid><Cfg Paging='3' PageLength='7' Sort='-K,N'/></Grid>"},
  };
  ExpectNoHistory(layout, data, steps);
}


TEST(BodyHistory, AGroupRowMovedBackAndForthIsNotWalkedEachTime) {
  // Regression: once rows were appended to pages in an upload, every move of a generated
  // group row out of or into such a page put each of its rows' keys on the keys gathered
  // for the page, so that an upload moving a large group row back and forth cost and
  // held the group's size times the moves. Rows r1..r3000 with K = x, y, z in turn, one
  // group row a page; the y group row goes between the pages of the x and z group rows,
  // beside them or to their ends, rows appended to the pages' ends now and then. The own
  // order is the one that the changes give sent one an upload.
  const int count = 3000, moves = 300;
  std::wstring data = L"<Grid><Body><B>";
  for (int i = 1; i <= count; i++)
    data += L"<I id='r" + std::to_wstring(i) + L"' K='" + (i % 3 == 1 ? L"x" : i % 3 == 2 ? L"y" : L"z") + L"' A='1'/>";
  data += L"</B></Body></Grid>";
  const std::wstring layout = Layout(L"PageLength='1'");
  auto grouped = [&] {
    auto grid = MakeGrid(layout.c_str(), data.c_str());
    RowsAfter(*grid, L"Group='K'");
    return grid;
  };
  auto probe = grouped();
  const std::wstring x = GroupRowOf(*probe, L"x"), y = GroupRowOf(*probe, L"y"), z = GroupRowOf(*probe, L"z");
  ASSERT_FALSE(x.empty() || y.empty() || z.empty());
  const struct {
    const char* how;
    std::wstring there, back;  // where the y group row goes, in turn
    bool appends;
  } cases[] = {
      {"beside", L"Next='" + z + L"'", L"Next='" + x + L"'", true},
      {"to the ends", L"Parent='2'", L"Parent='0'", true},
      {"to the ends, nothing appended", L"Parent='2'", L"Parent='0'", false},
      {"after the rows", L"Prev='r3000'", L"Prev='r2998'", true},
  };
  for (const auto& c : cases) {
    std::vector<std::wstring> changes = {L"<I id='r1' Moved='1' Parent='0'/>", L"<I id='r2' Moved='1' Parent='1'/>",
                                         L"<I id='r3' Moved='1' Parent='2'/>"};
    for (int i = 0; i < moves; i++) {
      changes.push_back(L"<I id='" + y + L"' Moved='1' " + (i % 2 ? c.back : c.there) + L"/>");
      // A data row appended to a page end between them, to the page the group row is in
      // or another one: still placed after the page's last row.
      if (c.appends && i % 50 == 7)
        changes.push_back(L"<I id='r" + std::to_wstring(4 + i) + L"' Moved='1' Parent='" + (i % 100 < 50 ? L"0" : L"2") + L"'/>");
    }
    std::wstring whole = L"<Grid><Changes>";
    for (const std::wstring& change : changes) whole += change;
    auto grid = grouped();
    const uint64_t read = grid->PageRowsRead, pushed = grid->PageKeysPushed;
    grid->Save((whole + L"</Changes></Grid>").c_str(), 0);
    EXPECT_LE(grid->PageRowsRead - read + grid->PageKeysPushed - pushed, 2u * count) << c.how;  // (300,000 before)
    auto apart = grouped();
    for (const std::wstring& change : changes) apart->Save((L"<Grid><Changes>" + change + L"</Changes></Grid>").c_str(), 0);
    EXPECT_TRUE(RowsAfter(*apart, L"") == RowsAfter(*grid, L"")) << c.how;
    EXPECT_TRUE(RowsAfter(*apart, L"Sort='A'") == RowsAfter(*grid, L"Sort='A'")) << c.how;
  }
}

TEST(BodyHistory, RandomMovesOfGroupRowsKeepTheOwnOrderOfSeparateUploads) {
  // Group rows of two levels and rows moved, appended to page ends and deleted at
  // random in one upload give the own order that the same changes give sent one an
  // upload (the keys gathered for pages then last one change). Some rows have no id,
  // and some rows hold a row without id, deleted with them: rows that no id finds are
  // spread with the others and never read once deleted.
  std::mt19937 random(20261216);
  const wchar_t* ks[] = {L"x", L"y", L"z", L"w"};
  uint64_t spread = 0;
  for (int round = 0; round < 1000; round++) {
    const int count = 20 + static_cast<int>(random() % 40);
    std::wstring data = L"<Grid><Body><B>";
    for (int i = 1; i <= count; i++) {
      const std::wstring values = std::wstring(L"K='") + ks[random() % 4] + L"' A='" + std::to_wstring(random() % 3) + L"'";
      if (i % 6 == 5) data += L"<I " + values + L" N='" + std::to_wstring(i) + L"'/>";
      else if (i % 5 == 3) data += L"<I id='r" + std::to_wstring(i) + L"' " + values + L"><I " + values + L" N='" + std::to_wstring(1000 + i) + L"'/></I>";
      else data += L"<I id='r" + std::to_wstring(i) + L"' " + values + L"/>";
    }
    data += L"</B></Body></Grid>";
    const std::wstring layout = Layout(L"PageLength='2'");
    const wchar_t* grouping = round % 2 ? L"Group='K,A'" : L"Group='K'";
    // Keys close together in half the rounds: moves spread the keys around them.
    auto grouped = [&] {
      auto grid = MakeGrid(layout.c_str(), data.c_str());
      if (round % 4 >= 2) grid->MaxOrderGap = 2;
      RowsAfter(*grid, grouping);
      return grid;
    };
    auto probe = grouped();
    std::vector<std::wstring> groups, rows;
    int pages = 0;
    for (const TNode* page = probe->Body->FirstChild; page; page = page->Next, pages++)
      for (const TNode* node = page->FirstChild; node;) {
        if (node->GetId()[0]) ((node->Flags & FGrouped) ? groups : rows).push_back(node->GetId());
        if ((node->Flags & FGrouped) && node->FirstChild) {
          node = node->FirstChild;
          continue;
        }
        while (node != page && !node->Next) node = node->Parent;
        node = node == page ? nullptr : node->Next;
      }
    ASSERT_FALSE(groups.empty());
    std::vector<std::wstring> changes;
    const int n = 5 + static_cast<int>(random() % 25);
    for (int i = 0; i < n; i++) {
      const int what = static_cast<int>(random() % 10);
      const std::wstring& id = what < 5 ? groups[random() % groups.size()] : rows[random() % rows.size()];
      const std::wstring page = std::to_wstring(random() % pages);
      const std::wstring& other = random() % 2 ? groups[random() % groups.size()] : rows[random() % rows.size()];
      std::wstring change = L"<I id='" + id + L"' ";
      switch (what) {
        case 0: case 1: case 5: case 6: change += L"Moved='1' Parent='" + page + L"'"; break;
        case 2: case 7: change += L"Moved='1' Next='" + other + L"'"; break;
        case 3: case 8: change += L"Moved='1' Prev='" + other + L"'"; break;
        default: change += random() % 4 ? L"Moved='1' Parent='" + page + L"'" : std::wstring(L"Deleted='1'");
      }
      changes.push_back(change + L"/>");
    }
    std::wstring whole = L"<Grid><Changes>";
    for (const std::wstring& c : changes) whole += c;
    auto grid = grouped();
    grid->Save((whole + L"</Changes></Grid>").c_str(), 0);
    auto apart = grouped();
    for (const std::wstring& c : changes) apart->Save((L"<Grid><Changes>" + c + L"</Changes></Grid>").c_str(), 0);
    spread += grid->KeysSpread;
    const std::wstring expected = NamedAfter(*apart, L""), got = NamedAfter(*grid, L"");
    EXPECT_TRUE(expected == got) << "round " << round << " " << std::string(whole.begin(), whole.end()) << "\napart "
                                 << std::string(expected.begin(), expected.end()) << "\nwhole "
                                 << std::string(got.begin(), got.end());
  }
  EXPECT_GT(spread, 0u);
}
