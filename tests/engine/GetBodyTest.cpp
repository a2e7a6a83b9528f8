// Body and page answers: the whole and the paged form, the focused row, ShowFocused,
// the page list and its attributes, page requests and child windows.
#include <string>
#include <vector>

#include "GridFixture.h"
#include "store/System.h"

namespace {

bool Has(const std::wstring& text, const std::wstring& piece) { return text.find(piece) != std::wstring::npos; }

size_t Count(const std::wstring& text, const std::wstring& piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::wstring::npos; at = text.find(piece, at + 1)) n++;
  return n;
}

// The <Cfg .../> piece of an answer.
std::wstring CfgOf(const std::wstring& answer) {
  size_t start = answer.find(L"<Cfg");
  if (start == std::wstring::npos) return L"-";
  return answer.substr(start, answer.find(L"/>", start) + 2 - start);
}

std::wstring Xml(TNode* node, int flags) {
  return TakeAnswer(static_cast<TNodeXml*>(node)->GetXml(nullptr, nullptr, nullptr, flags));
}

std::wstring Body(TGrid& grid, const std::wstring& cfg) {
  return TakeAnswer(grid.GetBody((L"<Grid><Cfg " + cfg + L"/></Grid>").c_str(), nullptr));
}

// Rows of every kind the focus walk meets: expanded (a, b and its children), collapsed
// (c), without Expanded (g, which reads as collapsed), on a second page (e, f).
const wchar_t* const Rows =
    L"<Body><B><I id='a' Expanded='1'/><I id='b' Expanded='1'><I id='b1' Expanded='1'/><I id='b2' Expanded='1'/></I>"
    L"<I id='c' Expanded='0'><I id='c1' Expanded='1'/></I><I id='d' Expanded='1'/><I id='g'><I id='g1'/></I></B>"
    L"<B><I id='e' Expanded='1'/><I id='f' Expanded='1'/></B></Body>";

// Server paging over pages that exist already, so that the answer shows them as loaded.
std::unique_ptr<TGrid> PagedGrid(const std::wstring& cfg, const std::wstring& body) {
  // Loaded as pages already made, so that the settings read at loading are those of
  // the requests and nothing is rebuilt.
  std::wstring pages = body;
  if (pages.compare(0, 6, L"<Body>") == 0) pages = L"<Body PagesCreated='1'>" + pages.substr(6);
  std::wstring layout = L"<Grid><Cfg Paging='3' " + cfg + L"/><IO Session='S'/><Head><I id='h1'/></Head>" + pages +
                        L"</Grid>";
  auto grid = MakeGrid(layout.c_str());
  grid->Body->SetInt(L"PagesCreated", 1);
  return grid;
}

std::unique_ptr<TGrid> ClientGrid(const std::wstring& cfg = L"") {
  std::wstring layout = L"<Grid><Cfg Paging='0' " + cfg + L"/><IO Session='S'/><Head><I id='h1'/></Head>" +
                        Rows + L"</Grid>";
  return MakeGrid(layout.c_str());
}

// Pages of one row each with the page attributes X (integer), Y (text), Z (double).
std::wstring NumberedPages(int count) {
  std::wstring body = L"<Body PagesCreated='1'>";
  for (int k = 1; k <= count; k++) {
    std::wstring n = std::to_wstring(k);
    body += L"<B X='" + n + L"' Y='v" + n + L"' Z='" + n + L".5'><I id='r" + n + L"'/></B>";
  }
  return body + L"</Body>";
}

}  // namespace

TEST(GridBody, WholeForm) {
  auto grid = ClientGrid();
  std::wstring answer = Body(*grid, L"");
  // Without server paging the body is one page with every row.
  EXPECT_EQ(1, grid->Body->GetChildCount());
  EXPECT_EQ(L"<Grid><IO Session=\"S\"/><Cfg/>" + Xml(grid->Body, 6) + L"</Grid>", answer);
  int length = 0;
  wchar_t* text = grid->GetBody(L"", &length);
  EXPECT_EQ(static_cast<int>(std::wcslen(text)), length);
  TextFree(text);

  // Without an IO section the answer says so.
  grid->IO->SetString(IndexName, L"Other");
  EXPECT_EQ(0u, Body(*grid, L"").find(L"<Grid><IO Result='0'/><Cfg/><Body"));
}

TEST(GridBody, ChildPagingSendsCollapsedRowsWithTheirCount) {
  const std::wstring body = L"<Body><B><I id='p'><I/><I/><I/><I/></I></B></Body>";
  struct Case {
    const wchar_t* childPaging;
    bool collapsed;
  } cases[] = {{L"0", false}, {L"3", true}};
  for (const Case& c : cases) {
    auto grid = MakeGrid((L"<Grid><Cfg ChildPaging='" + std::wstring(c.childPaging) + L"'/>" + body + L"</Grid>").c_str());
    std::wstring answer = Body(*grid, L"");
    EXPECT_EQ(c.collapsed, Has(answer, L"State=\"0\" Count=\"4\"")) << answer;
    EXPECT_EQ(c.collapsed ? 0u : 4u, Count(answer, L"<I _0F")) << answer;
  }
}

TEST(GridBody, FocusedRowToPageAndLine) {
  struct Case {
    const wchar_t* focused;
    const wchar_t* filtered;  // rows hidden by the filter, comma-separated
    const wchar_t* cfg;       // the Cfg piece of the answer
  } cases[] = {
      {L"a", L"", L"<Cfg Focused=\"0\" FocusedPos=\"0\"/>"},
      {L"b1", L"", L"<Cfg Focused=\"0\" FocusedPos=\"2\"/>"},
      {L"b2", L"", L"<Cfg Focused=\"0\" FocusedPos=\"3\"/>"},
      // Inside a collapsed parent: the parent's line.
      {L"c1", L"", L"<Cfg Focused=\"0\" FocusedPos=\"4\"/>"},
      {L"d", L"", L"<Cfg Focused=\"0\" FocusedPos=\"5\"/>"},
      {L"g1", L"", L"<Cfg Focused=\"0\" FocusedPos=\"6\"/>"},
      // Filtered: the nearest unfiltered previous sibling, else the parent.
      {L"b2", L"b2", L"<Cfg Focused=\"0\" FocusedPos=\"2\"/>"},
      {L"b2", L"b1,b2", L"<Cfg Focused=\"0\" FocusedPos=\"1\"/>"},
      {L"d", L"b1,b2", L"<Cfg Focused=\"0\" FocusedPos=\"3\"/>"},
      // A row that does not exist loses its Focused; one outside the body keeps it.
      {L"zz", L"", L"<Cfg/>"},
      {L"h1", L"", L"<Cfg Focused=\"h1\"/>"},
  };
  for (const Case& c : cases) {
    auto grid = ClientGrid();
    std::wstring filtered = c.filtered;
    for (size_t at = 0; at < filtered.size();) {
      size_t comma = filtered.find(L',', at);
      if (comma == std::wstring::npos) comma = filtered.size();
      grid->Tree->GetRowById(filtered.substr(at, comma - at).c_str())->Flags |= FFiltered;
      at = comma + 1;
    }
    std::wstring answer = Body(*grid, std::wstring(L"Focused='") + c.focused + L"'");
    EXPECT_EQ(std::wstring(c.cfg), CfgOf(answer)) << c.focused << " " << c.filtered;
  }
  // On the second of the loaded pages (server paging: the pages stay).
  auto grid = PagedGrid(L"PageLength='20'", Rows);
  EXPECT_EQ(L"<Cfg Focused=\"1\" FocusedPos=\"1\" RootCount=\"\"/>", CfgOf(Body(*grid, L"Focused='f'")));
}

TEST(GridBody, AFocusTheHostSetsServesTheNextBodyRequest) {
  // Regression: every body request removed the focus before merging its own, so a
  // Focused or FocusedCol that the layout or UpdateGrid set never reached an answer.
  std::wstring rows = L"<Body><B>";
  for (int i = 0; i < 45; i++) rows += L"<I id='r" + std::to_wstring(i) + L"'/>";
  rows += L"</B></Body>";
  auto grid = MakeGrid((L"<Grid><Cfg Paging='3' PageLength='20' Focused='r30'/>" + rows + L"</Grid>").c_str());
  EXPECT_EQ(L"<Cfg Focused=\"1\" FocusedPos=\"10\" RootCount=\"45\"/>", CfgOf(Body(*grid, L"")));
  // Used by that request; a request's focus lasts no longer.
  EXPECT_EQ(L"<Cfg RootCount=\"45\"/>", CfgOf(Body(*grid, L"")));

  EXPECT_EQ(0, grid->UpdateGrid(L"<Grid><Cfg Focused='r41' FocusedCol='A'/></Grid>"));
  EXPECT_EQ(L"<Cfg Focused=\"2\" FocusedPos=\"1\" FocusedCol=\"A\" RootCount=\"45\"/>", CfgOf(Body(*grid, L"")));
  EXPECT_EQ(L"<Cfg RootCount=\"45\"/>", CfgOf(Body(*grid, L"")));

  // The host may set again the row a request asked for, and a request's own focus
  // goes before the host's in its answer.
  EXPECT_EQ(L"<Cfg Focused=\"0\" FocusedPos=\"3\" RootCount=\"45\"/>", CfgOf(Body(*grid, L"Focused='r3'")));
  EXPECT_EQ(0, grid->UpdateGrid(L"<Grid><Cfg Focused='r3'/></Grid>"));
  EXPECT_EQ(L"<Cfg Focused=\"0\" FocusedPos=\"3\" RootCount=\"45\"/>", CfgOf(Body(*grid, L"")));
  EXPECT_EQ(0, grid->UpdateGrid(L"<Grid><Cfg Focused='r3' FocusedCol='B'/></Grid>"));
  EXPECT_EQ(L"<Cfg Focused=\"1\" FocusedPos=\"0\" FocusedCol=\"B\" RootCount=\"45\"/>",
            CfgOf(Body(*grid, L"Focused='r20'")));

  // A host update without focus, or one that is not well-formed, gives no life to the
  // focus of the request before it.
  Body(*grid, L"Focused='r44' FocusedCol='C'");
  EXPECT_EQ(0, grid->UpdateGrid(L"<Grid><Cfg Sort=''/></Grid>"));
  EXPECT_EQ(L"<Cfg RootCount=\"45\"/>", CfgOf(Body(*grid, L"")));
  EXPECT_EQ(0, grid->UpdateGrid(L"<Grid><Cfg FocusedCol='D'/></Grid>"));
  EXPECT_EQ(-3, grid->UpdateGrid(L"<Grid><Cfg Focused='r1'/>"));
  EXPECT_EQ(L"<Cfg FocusedCol=\"D\" RootCount=\"45\"/>", CfgOf(Body(*grid, L"")));
  EXPECT_EQ(L"<Cfg RootCount=\"45\"/>", CfgOf(Body(*grid, L"")));
}

TEST(GridBody, VisibleHeight) {
  auto grid = ClientGrid();
  struct Case {
    const wchar_t* row;
    int lines;
  } cases[] = {{L"a", 1}, {L"b", 3}, {L"c", 1}, {L"g", 1}, {L"c1", 1}};
  for (const Case& c : cases) EXPECT_EQ(c.lines, TGrid::GetVisibleHeight(grid->Tree->GetRowById(c.row))) << c.row;
  grid->Tree->GetRowById(L"b2")->Flags |= FFiltered;
  EXPECT_EQ(2, TGrid::GetVisibleHeight(grid->Tree->GetRowById(L"b")));
  grid->Tree->GetRowById(L"b")->Flags |= FFiltered;
  EXPECT_EQ(0, TGrid::GetVisibleHeight(grid->Tree->GetRowById(L"b")));
  EXPECT_EQ(0, TGrid::GetVisibleHeight(nullptr));

  // A deep chain is walked without recursion.
  std::wstring deep = L"<Grid><Body><B>";
  for (int i = 0; i < 900; i++) deep += L"<I Expanded='1'>";
  for (int i = 0; i < 900; i++) deep += L"</I>";
  deep += L"</B></Body></Grid>";
  auto chain = MakeGrid(deep.c_str());
  EXPECT_EQ(900, TGrid::GetVisibleHeight(chain->Body->FirstChild->FirstChild));
}

TEST(GridBody, ShowFocusedOpensTheRowForThisAnswerOnly) {
  // Child paging, so that the answer shows which rows were opened.
  auto grid = PagedGrid(L"ChildPaging='3' PageLength='20'",
                        L"<Body><B><I id='a'/><I id='c' Expanded='0'><I id='c1'/><I/><I/><I/></I>"
                        L"<I id='g'><I id='g1'><I id='g2'/><I/><I/><I/></I></I><I/></B><B><I/><I/><I/><I/></B></Body>");
  std::vector<std::pair<TNode*, unsigned char>> flags;
  for (TNode* node = grid->Tree->Root; node;) {
    flags.emplace_back(node, node->Flags);
    if (node->FirstChild) {
      node = node->FirstChild;
      continue;
    }
    while (node && !node->Next) node = node->Parent;
    if (node) node = node->Next;
  }
  TNode* c = grid->Tree->GetRowById(L"c");
  TNode* g = grid->Tree->GetRowById(L"g");
  struct Case {
    const wchar_t* focused;
    const wchar_t* shown;  // a row id the answer holds only when its parent was opened
  } cases[] = {{L"c1", L"id=\"c1\""}, {L"g2", L"id=\"g2\""}};
  for (const Case& k : cases) {
    std::wstring answer = Body(*grid, std::wstring(L"Focused='") + k.focused + L"' ShowFocused='1'");
    EXPECT_TRUE(Has(answer, k.shown)) << answer;
    EXPECT_FALSE(Has(answer, L"<Par>"));  // the whole form
    EXPECT_TRUE(Has(answer, L"<B _0F=\"0\" State=\"0\" Count=\"4\">")) << answer;  // the other page stays closed
    // Everything as before: flags, the collapsed row's own 0, no Expanded where none was.
    for (auto& item : flags) EXPECT_EQ(item.second, item.first->Flags) << Str(item.first->GetId());
    EXPECT_TRUE(c->HasBase(IndexExpanded));
    EXPECT_EQ(0, c->GetIntBase(IndexExpanded));
    EXPECT_FALSE(g->HasBase(IndexExpanded));
    EXPECT_FALSE(grid->Tree->GetRowById(L"g1")->HasBase(IndexExpanded));
    EXPECT_FALSE(grid->Body->FirstChild->HasBase(IndexExpanded));
  }
  // The page keeps its state: a later answer still sends its rows.
  std::wstring later = Body(*grid, L"Focused='' ShowFocused='0'");
  EXPECT_TRUE(Has(later, L"<Par>"));
  EXPECT_TRUE(grid->Body->FirstChild->Flags & FState);
}

TEST(GridBody, ShowFocusedOutsideTheBodyChangesNothing) {
  auto grid = ClientGrid();
  for (const wchar_t* focused : {L"h1", L"zz"}) {
    std::wstring answer = Body(*grid, std::wstring(L"Focused='") + focused + L"' ShowFocused='1'");
    EXPECT_TRUE(Has(answer, L"<Body")) << focused;
  }
  EXPECT_EQ(L"<Cfg Focused=\"h1\"/>", CfgOf(Body(*grid, L"Focused='h1' ShowFocused='1'")));
}

TEST(GridBody, PageList) {
  auto grid = PagedGrid(L"PageLength='20' RootCount='12'", NumberedPages(12));
  std::wstring expected = L"<Grid><IO Session=\"S\"/><Root CDef=\"R\" AcceptDef=\"\"/><Cfg RootCount=\"12\"/>"
                          L"<Par><P Name=\"P\" List=\"X,Y,Z\"/></Par><Body>\"\"P\"12      ";
  for (int k = 1; k <= 12; k++) {
    std::wstring n = std::to_wstring(k);
    expected += L"\"" + n + L"\"v" + n + L"\"" + n + L".5";
  }
  expected += L"</Body></Grid>";
  int length = 0;
  wchar_t* answer = grid->GetBody(L"<Grid/>", &length);
  EXPECT_EQ(static_cast<int>(std::wcslen(answer)), length);
  // The Windows 64-bit build puts each page's values on a line of their own.
  EXPECT_EQ(AnswerLineBreaks ? 13u : 0u, Count(answer, L"\r\n"));
  EXPECT_EQ(expected, TakeAnswer(answer));

  // PageLength 1 sends the whole body instead.
  EXPECT_TRUE(Has(Body(*grid, L"PageLength='1'"), L"<Body PagesCreated=\"1\" _0F=\"16\"><B "));
}

TEST(GridBody, PageListValues) {
  // Texts with markup are escaped; a line feed alone is not; a page without a value
  // writes nothing after its separator; the first page's CDef is left out when the
  // last page has none.
  auto grid = PagedGrid(L"PageLength='20'",
                        L"<Body><B X='1' Y='a\"b&lt;c'/><B Y='l&#10;f'/><B X='-3' Y='' Z='2.25'/></Body>");
  std::wstring answer = Body(*grid, L"");
  EXPECT_TRUE(Has(answer, L"List=\"X,Y,Z\"")) << answer;
  EXPECT_TRUE(Has(answer, L"\"\"P\"3       \"1\"a&quot;b&lt;c\"\"\"l\nf\"\"-3\"\"2.25</Body>")) << answer;
}

TEST(GridBody, PageListSeparatorByPageCount) {
  struct Case {
    const wchar_t* cfg;
    int pages;
    bool wide;
  } cases[] = {
      {L"RootCount='10000' PageLength='20'", 201, true},
      {L"RootCount='9980' PageLength='20'", 3, false},  // 499 pages
      {L"RootCount='9981' PageLength='0'", 3, true},    // a length below 1 counts as 20
      // Counted in 64 bits: no overflow from values near the integer limits.
      {L"RootCount='2147483647' PageLength='2147483647'", 3, false},
      {L"RootCount='2147483647' PageLength='20'", 3, true},
      {L"RootCount='-2147483647' PageLength='2147483647'", 3, false},
  };
  for (const Case& c : cases) {
    auto grid = PagedGrid(c.cfg, NumberedPages(c.pages));
    std::wstring answer = Body(*grid, L"");
    std::wstring list = answer.substr(answer.find(L"<Body>") + 6);
    std::wstring count = std::to_wstring(c.pages);
    count.resize(8, L' ');
    if (!c.wide) {
      EXPECT_EQ(L"\"\"P\"" + count + L"\"1\"v1\"1.5\"2", list.substr(0, 4 + 8 + 11)) << c.cfg;
      continue;
    }
    EXPECT_EQ(L">\"\"P\"" + count + L"\">1>v1>1.5>2>v2>2.5>", list.substr(0, 5 + 8 + 20)) << c.cfg;
    // A double quote before pages 1, 101, 201...
    EXPECT_EQ(static_cast<size_t>(3 + (c.pages + 99) / 100), Count(list, L"\"")) << c.cfg;
    if (c.pages > 200) {
      EXPECT_TRUE(Has(list, L">100.5\">101>v101>"));
      EXPECT_TRUE(Has(list, L">200.5\">201>v201>201.5</Body>"));
    }
  }
  // Without page attributes the double quote is kept.
  auto bare = PagedGrid(L"RootCount='10000' PageLength='20'", L"<Body><B/><B/></Body>");
  EXPECT_TRUE(Has(Body(*bare, L""), L"List=\"\"/></Par><Body>\"\"P\"2       </Body>"));
}

TEST(GridBody, ManyPagesKeepTheirAttributes) {
  // Number values of thousands of pages are written while the attribute list is in use.
  auto grid = PagedGrid(L"PageLength='20'", NumberedPages(3000));
  std::wstring answer = Body(*grid, L"");
  EXPECT_TRUE(Has(answer, L"List=\"X,Y,Z\""));
  EXPECT_TRUE(Has(answer, L"\"1500\"v1500\"1500.5\"1501\"v1501\"1501.5\""));
  EXPECT_TRUE(Has(answer, L"\"3000\"v3000\"3000.5</Body></Grid>"));
}

TEST(GridBody, RequestValuesAreEscaped) {
  auto grid = PagedGrid(L"PageLength='20'", L"<Body><B AcceptDef='a&lt;b&quot;'/><B/></Body>");
  std::wstring answer =
      TakeAnswer(grid->GetBody(L"<Grid><Cfg FocusedCol='x\"/&gt;&lt;Body&gt;' FocusedPos='&amp;'/></Grid>",
                         nullptr));
  EXPECT_TRUE(Has(answer, L"<Root CDef=\"R\" AcceptDef=\"a&lt;b&quot;\"/>")) << answer;
  EXPECT_TRUE(Has(answer, L"<Cfg FocusedPos=\"&amp;\" FocusedCol=\"x&quot;/>&lt;Body>\" RootCount=\"\"/>"))
      << answer;
}

TEST(GridBody, LastIdOfTheIdScheme) {
  auto grid = MakeGrid(L"<Grid><Cfg IdChars='0123456789' NumberId='1'/><Def><D Name='R' Kind='Data'/></Def>"
                       L"<Body><B><I id='1'/><I id='15'/><I id='2'/></B></Body></Grid>");
  EXPECT_EQ(L"<Cfg LastId=\"15\"/>", CfgOf(Body(*grid, L"")));
}

TEST(GridBody, BadRequest) {
  auto grid = ClientGrid(L"Sort='a'");
  grid->AllocChanges();
  int length = 77;
  EXPECT_EQ(nullptr, grid->GetBody(L"<Grid><Cfg", &length));
  EXPECT_EQ(77, length);
  EXPECT_FALSE(grid->Cfg->Has(L"Sort"));      // the settings are removed first
  EXPECT_NE(nullptr, grid->Changes);          // the record stays
  TakeAnswer(grid->GetBody(nullptr, nullptr));
  EXPECT_EQ(nullptr, grid->Changes);          // every answered request discards it
}

// Fault: a body request's unknown sections are merged into the grid, and names holding
// "<" or quotes were taken: every later data answer was malformed.
TEST(GridBody, RequestWithBrokenNamesPlantsNothing) {
  auto grid = ClientGrid();
  const std::wstring before = TakeAnswer(grid->SaveToData(nullptr));
  EXPECT_EQ(nullptr, grid->GetBody(L"<Grid><<X a='1'/><Y=''2' b='2'/></Grid>", nullptr));
  EXPECT_EQ(before, TakeAnswer(grid->SaveToData(nullptr)));
  const std::wstring data = TakeAnswer(grid->GetData(255, nullptr));
  EXPECT_FALSE(Has(data, L"<<")) << data;
  EXPECT_FALSE(Has(data, L"''")) << data;
}

TEST(GridBody, BodyWithoutPages) {
  auto grid = ClientGrid();
  while (grid->Body->FirstChild) delete grid->Body->FirstChild;
  EXPECT_TRUE(Has(Body(*grid, L""), L"<B CDef=\"R\""));
  delete grid->Body->FirstChild;
  EXPECT_EQ(L"<Grid><Body><B CDef=\"R\" Pos=\"0\" _0F=\"16\"/></Body></Grid>",
            TakeAnswer(grid->GetPage(L"<Grid><Body><B Pos='0'/></Body></Grid>", nullptr)));
  delete grid->Body->FirstChild;
  EXPECT_TRUE(Has(TakeAnswer(grid->GetData(0, nullptr)), L"<B _0F=\"16\"/>"));
}

namespace {

// Five pages; the row p on the first has 25 children c1..c25.
std::unique_ptr<TGrid> PagesGrid(const wchar_t* childPageLength) {
  std::wstring body = L"<Body><B><I id='p' A='1'>";
  for (int k = 1; k <= 25; k++) body += L"<I id='c" + std::to_wstring(k) + L"'/>";
  body += L"</I></B><B><I id='q1'/></B><B><I id='q2'/></B><B><I id='q3'/></B><B><I id='q4'/></B></Body>";
  return PagedGrid(std::wstring(L"ChildPageLength='") + childPageLength + L"'", body);
}

// The ids of the children in an answer, as "first-last:count".
std::wstring ChildIds(const std::wstring& answer) {
  size_t n = Count(answer, L"<I id=\"c");
  if (!n) return L"none";
  size_t first = answer.find(L"<I id=\"c") + 7;
  size_t last = answer.rfind(L"<I id=\"c") + 7;
  return answer.substr(first, answer.find(L'"', first) - first) + L"-" +
         answer.substr(last, answer.find(L'"', last) - last) + L":" + std::to_wstring(n);
}

void ExpectChildrenIntact(TNode* row, int count) {
  int n = 0;
  TNode* prev = nullptr;
  for (TNode* child = row->FirstChild; child; prev = child, child = child->Next, n++) {
    EXPECT_EQ(prev, child->Prev);
    EXPECT_EQ(row, child->Parent);
  }
  EXPECT_EQ(prev, row->LastChild);
  EXPECT_EQ(count, n);
}

}  // namespace

TEST(GridPage, PagesAndChildWindows) {
  struct Case {
    const wchar_t* length;  // Cfg ChildPageLength
    const wchar_t* ask;     // the request's page element
    const wchar_t* start;   // the answer's start, "null" for none
    const wchar_t* children;
  } cases[] = {
      {L"10", L"<B Pos='2'/>", L"<Grid><Body><B Pos=\"2\" _0F=\"16\"><I id=\"q2\"", L"none"},
      {L"10", L"<B Pos='0'/>", L"<Grid><Body><B CDef=\"R\" Pos=\"0\" _0F=\"16\"><I id=\"p\"", L"c1-c25:25"},
      {L"10", L"<B Pos='7'/>", L"null", L""},
      {L"10", L"<B Pos='-1'/>", L"null", L""},
      {L"10", L"<X id='p' Pos='1'/>", L"<Grid><Body><B id=\"p\" A=\"1\"", L"c11-c20:10"},
      {L"10", L"<B id='p' Pos='2'/>", L"<Grid><Body><B id=\"p\"", L"c21-c25:5"},
      {L"10", L"<B id='p' Pos='3'/>", L"<Grid><Body><B id=\"p\"", L"c1-c25:25"},  // behind the last child
      {L"10", L"<B id='p'/>", L"<Grid><Body><B id=\"p\" A=\"1\" _0F=\"17\"><I id=\"c1\"", L"c1-c25:25"},
      {L"10", L"<B id='c3'/>", L"<Grid><Body><B id=\"c3\" _0F=\"17\"/></Body></Grid>", L"none"},
      // An id that names no row: Pos addresses a page; without Pos nothing.
      {L"10", L"<B id='zz' Pos='1'/>", L"<Grid><Body><B Pos=\"1\" _0F=\"16\"><I id=\"q1\"", L"none"},
      {L"10", L"<B id='zz'/>", L"null", L""},
      {L"10", L"<B id='' Pos='1'/>", L"<Grid><Body><B Pos=\"1\"", L"none"},
      // Window sizes and positions from the browser are checked.
      {L"0", L"<B id='p' Pos='1'/>", L"<Grid><Body><B id=\"p\"", L"c1-c25:25"},
      {L"-5", L"<B id='p' Pos='0'/>", L"<Grid><Body><B id=\"p\"", L"c1-c25:25"},
      {L"-5", L"<B id='p' Pos='-1'/>", L"<Grid><Body><B id=\"p\"", L"c1-c25:25"},
      {L"10", L"<B id='p' Pos='2000000000'/>", L"<Grid><Body><B id=\"p\"", L"c1-c25:25"},
      {L"2000000000", L"<B id='p' Pos='3'/>", L"<Grid><Body><B id=\"p\"", L"c1-c25:25"},
      {L"2000000000", L"<B id='p' Pos='0'/>", L"<Grid><Body><B id=\"p\"", L"c1-c25:25"},
  };
  for (const Case& c : cases) {
    auto grid = PagesGrid(c.length);
    TNode* p = grid->Tree->GetRowById(L"p");
    int length = -1;
    std::wstring request = std::wstring(L"<Grid><Body>") + c.ask + L"</Body></Grid>";
    std::wstring answer = TakeAnswer(grid->GetPage(request.c_str(), &length));
    if (std::wstring(c.start) == L"null") {
      EXPECT_EQ(L"<null>", answer) << c.ask;
      continue;
    }
    EXPECT_EQ(std::wstring(c.start), answer.substr(0, std::wcslen(c.start))) << c.ask << " " << answer;
    EXPECT_EQ(L"</Body></Grid>", answer.substr(answer.size() - 14)) << c.ask;
    EXPECT_EQ(static_cast<int>(answer.size()), length);
    EXPECT_EQ(std::wstring(c.children), ChildIds(answer)) << c.ask << " " << c.length;
    // The grid is as it was: names, Pos, children.
    EXPECT_EQ(L"I", Str(p->GetName())) << c.ask;
    for (TNode* page = grid->Body->FirstChild; page; page = page->Next) {
      EXPECT_EQ(L"B", Str(page->GetName()));
      EXPECT_FALSE(page->Has(L"Pos"));
    }
    EXPECT_FALSE(p->Has(L"Pos"));
    ExpectChildrenIntact(p, 25);
  }
}

TEST(GridPage, RequestsThatNameNothing) {
  auto grid = PagesGrid(L"10");
  int length = 5;
  for (const wchar_t* request : {static_cast<const wchar_t*>(nullptr), L"", L"<Grid><Body>", L"<Grid/>",
                                 L"<Grid><Cfg/></Grid>", L"<Grid><Body/></Grid>", L"garbage"}) {
    EXPECT_EQ(nullptr, grid->GetPage(request, &length)) << Str(request);
    EXPECT_EQ(5, length);
  }
}

// Regression: an id that named the Cfg, a header, filter, foot, column or default row
// answered that element as a page, with all its attributes.
TEST(GridPage, IdsOfElementsThatAreNoPagesNameNothing) {
  std::wstring layout =
      L"<Grid><Cfg id='cfg' Paging='3' Secret='s'/><IO Session='S'/><Head><I id='h1' A='Caption'/></Head>"
      L"<Filters><I id='f1' AFilter='1'/></Filters><Foot><I id='ft'/></Foot>"
      L"<Cols><C Name='A' id='ca'/></Cols><Def><D Name='R' id='dr'/></Def>"
      L"<Body PagesCreated='1'><B><I id='r1'/></B><B id='pg'><I id='r2'/></B></Body></Grid>";
  auto grid = MakeGrid(layout.c_str());
  auto ask = [&](const wchar_t* element) {
    return TakeAnswer(grid->GetPage((std::wstring(L"<Grid><Body>") + element + L"</Body></Grid>").c_str(), nullptr));
  };
  for (const wchar_t* id : {L"cfg", L"h1", L"f1", L"ft", L"ca", L"dr"}) {
    const std::wstring alone = std::wstring(L"<B id='") + id + L"'/>";
    EXPECT_EQ(L"<null>", ask(alone.c_str())) << id;
    // With Pos, as for an id that names no row: the page at that position.
    const std::wstring withPos = std::wstring(L"<B id='") + id + L"' Pos='1'/>";
    EXPECT_EQ(0u, ask(withPos.c_str()).find(L"<Grid><Body><B id=\"pg\" Pos=\"1\"")) << id;
  }
  EXPECT_NE(std::wstring::npos, ask(L"<B id='pg'/>").find(L"<I id=\"r2\""));
  EXPECT_EQ(0u, ask(L"<B id='r1'/>").find(L"<Grid><Body><B id=\"r1\""));
  EXPECT_EQ(L"Cfg", Str(grid->Cfg->GetName()));
}

namespace {

// 45 rows whose A runs down from 45 to 1, with the layers that paging drives.
std::unique_ptr<TGrid> SortedPagesGrid() {
  std::wstring body = L"<Body><B>";
  for (int k = 1; k <= 45; k++) body += L"<I id='r" + std::to_wstring(k) + L"' A='" + std::to_wstring(46 - k) + L"'/>";
  body += L"</B></Body>";
  return MakeGrid((L"<Grid><Cfg Paging='3' PageLength='20' Sorting='1'/><Cols><C Name='A' Type='Int'/></Cols>" +
                   body + L"</Grid>").c_str());
}

// The pages of a paged answer: the number in its count field.
std::wstring PageCount(const std::wstring& answer) {
  size_t at = answer.find(L"\"\"P\"");
  return at == std::wstring::npos ? L"-" : answer.substr(at + 4, 8);
}

}  // namespace

TEST(GridBody, ServerPagingRebuildsOnlyWhatChanged) {
  auto grid = SortedPagesGrid();
  std::wstring first = Body(*grid, L"Sort='A'");
  EXPECT_EQ(L"3       ", PageCount(first)) << first;
  EXPECT_EQ(3, grid->Body->GetChildCount());
  EXPECT_EQ(L"45", Str(grid->Cfg->GetString(L"RootCount")));
  EXPECT_TRUE(Has(first, L"<Root CDef=\"R\" AcceptDef=\"\"/><Cfg RootCount=\"45\"/>")) << first;
  EXPECT_EQ(L"r45", Str(grid->Body->FirstChild->FirstChild->GetId()));  // A = 1 first

  // The same request rebuilds nothing: a mark left on the last page stays.
  grid->Body->LastChild->SetString(L"Mark", L"m");
  std::wstring same = Body(*grid, L"Sort='A'");
  EXPECT_TRUE(Has(same, L",Mark\"/></Par>")) << same;
  // An upload's update mark with an active sort rebuilds the pages.
  grid->Body->SetInt(L"UpdateState", 1);
  std::wstring again = Body(*grid, L"Sort='A'");
  EXPECT_FALSE(Has(again, L"Mark")) << again;
  EXPECT_FALSE(grid->Body->Has(L"UpdateState"));
  // Another sort rebuilds too.
  std::wstring down = Body(*grid, L"Sort='-A'");
  EXPECT_EQ(L"r1", Str(grid->Body->FirstChild->FirstChild->GetId()));
  EXPECT_EQ(L"3       ", PageCount(down));

  // A page of the sorted body.
  std::wstring page = TakeAnswer(grid->GetPage(L"<Grid><Body><B Pos='2'/></Body></Grid>", nullptr));
  EXPECT_EQ(5u, Count(page, L"<I id=")) << page;
  EXPECT_TRUE(Has(page, L"<I id=\"r41\"")) << page;
}

TEST(GridBody, ChangesRecordedByAnUploadAreDiscarded) {
  auto grid = SortedPagesGrid();
  TakeAnswer(grid->GetBody(L"<Grid><Cfg Sort='A'/></Grid>", nullptr));
  EXPECT_EQ(0, grid->Save(L"<Grid><Changes><I id='r3' A='100' Changed='1'/></Changes></Grid>", 1));
  std::wstring changes = TakeAnswer(grid->GetChanges(0));
  EXPECT_TRUE(Has(changes, L"<Changes")) << changes;
  EXPECT_TRUE(Has(changes, L"id=\"r3\"")) << changes;
  EXPECT_EQ(changes, TakeAnswer(grid->GetChanges(1)));
  EXPECT_EQ(L"<null>", TakeAnswer(grid->GetChanges(1)));
  EXPECT_EQ(0, grid->Save(L"<Grid><Changes><I id='r4' A='101' Changed='1'/></Changes></Grid>", 1));
  TakeAnswer(grid->GetBody(L"<Grid><Cfg Sort='A'/></Grid>", nullptr));
  EXPECT_EQ(nullptr, grid->Changes);
}

TEST(GridBody, ServerPagingFiltersAndGroupsBeforeItSortsAndPages) {
  auto grid = MakeGrid(
      L"<Grid><Cfg Paging='3' PageLength='2' Sorting='1'/>"
      L"<Def><D Name='R' CanGroup='1' CanFilter='1'/><D Name='Group' Group='1' CanFilter='1' Expanded='1'/></Def>"
      L"<Cols><C Name='K' Type='Text' GroupDef='Group'/><C Name='A' Type='Int'/></Cols>"
      L"<Head><I Kind='Filter' id='F'/></Head>"
      L"<Body><B><I id='r1' K='x' A='1'/><I id='r2' K='y' A='3'/><I id='r3' K='x' A='5'/>"
      L"<I id='r4' K='y' A='2'/><I id='r5' K='x' A='4'/><I id='r6' K='z' A='6'/></B></Body></Grid>");
  std::wstring answer = TakeAnswer(grid->GetBody(
      L"<Grid><Cfg Group='K' Sort='-A'/><Filters><I id='F' A='3' AFilter='6'/></Filters></Grid>", nullptr));
  EXPECT_TRUE(Has(answer, L"<Par><P Name=\"P\"")) << answer;
  EXPECT_TRUE(grid->Tree->GetRowById(L"r1")->Flags & FFiltered);
  EXPECT_TRUE(grid->Tree->GetRowById(L"r4")->Flags & FFiltered);
  EXPECT_FALSE(grid->Tree->GetRowById(L"r3")->Flags & FFiltered);
  // The rows are under group rows, and the pages hold the group rows.
  TNode* first = grid->Body->FirstChild->FirstChild;
  ASSERT_NE(nullptr, first);
  EXPECT_TRUE(first->Flags & FGrouped) << Shape(grid->Body);
  EXPECT_EQ(grid->Tree->GetRowById(L"r3")->Parent->Parent->Parent, grid->Body) << Shape(grid->Body);

  // Without grouping and filter the rows come back, unfiltered, sorted and paged.
  answer = TakeAnswer(grid->GetBody(L"<Grid><Cfg Sort='-A'/><Filters><I id='F' AFilter='0'/></Filters></Grid>", nullptr));
  EXPECT_EQ(3, grid->Body->GetChildCount()) << Shape(grid->Body);
  EXPECT_EQ(L"6", Str(grid->Cfg->GetString(L"RootCount")));
  EXPECT_EQ(L"r6", Str(grid->Body->FirstChild->FirstChild->GetId()));
  EXPECT_FALSE(grid->Tree->GetRowById(L"r1")->Flags & FFiltered);
  EXPECT_TRUE(Has(answer, L"\"\"P\"3       ")) << answer;

  // Switched to client paging, the grid leaves grouping and filtering to the browser:
  // no group rows and no rows left out, also when the server had grouped and filtered.
  TakeAnswer(grid->GetBody(L"<Grid><Cfg Group='K' Sort='-A'/><Filters><I id='F' A='3' AFilter='6'/></Filters></Grid>",
                     nullptr));
  answer = TakeAnswer(grid->GetBody(L"<Grid><Cfg Paging='0' Group='K'/><Filters><I id='F' A='3' AFilter='6'/></Filters></Grid>",
                              nullptr));
  EXPECT_EQ(6u, Count(answer, L"<I id=\"r")) << answer;
  EXPECT_EQ(6, grid->Body->FirstChild->GetChildCount()) << Shape(grid->Body);
  for (TNode* row = grid->Body->FirstChild->FirstChild; row; row = row->Next)
    EXPECT_FALSE(row->Flags & (FGrouped | FFiltered)) << Shape(grid->Body);
  // Paging again groups and filters again.
  TakeAnswer(grid->GetBody(L"<Grid><Cfg Paging='3' Group='K'/><Filters><I id='F' A='3' AFilter='6'/></Filters></Grid>",
                     nullptr));
  EXPECT_TRUE(grid->Tree->GetRowById(L"r1")->Flags & FFiltered);
  EXPECT_TRUE(grid->Body->FirstChild->FirstChild->Flags & FGrouped) << Shape(grid->Body);
}
