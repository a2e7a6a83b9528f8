// Loading grid sources: source order and merging, text or file, result codes.
#include "GridFixture.h"

TEST(GridLoad, SixNullSourcesLoadNothing) {
  TGrid grid;
  EXPECT_EQ(0, LoadSources(grid, Sources()));
  EXPECT_EQ(nullptr, grid.Tree->Root);
}

TEST(GridLoad, NullArrayOrNoEntriesIsMinusOne) {
  TGrid grid;
  const wchar_t* one[1] = {L"<Grid/>"};
  EXPECT_EQ(-1, grid.Load(nullptr, 6));
  EXPECT_EQ(-1, grid.Load(one, 0));
  EXPECT_EQ(nullptr, grid.Tree->Root);
}

TEST(GridLoad, TextSourcesAfterBlanks) {
  struct Case {
    const wchar_t* source;
    const wchar_t* shape;
  } cases[] = {
      {L"  \n<Grid><Cfg/></Grid>", L"Grid(Cfg)"},
      {L"\t\r\n <Grid/>", L"Grid"},
      // Escaped markup goes to the parser, not to the file system.
      {L"&lt;Grid&gt;&lt;Cfg/&gt;&lt;/Grid&gt;", L"Grid(Cfg)"},
      // A byte-order mark in front of XML text leaves it text.
      {L"\xFEFF<Grid><IO/></Grid>", L"Grid(IO)"},
      {L"  \xFEFF<Grid><IO/></Grid>", L"Grid(IO)"},
  };
  for (const Case& c : cases) {
    TGrid grid;
    Sources s;
    s.Layout = c.source;
    EXPECT_EQ(0, LoadSources(grid, s)) << c.source;
    EXPECT_EQ(std::wstring(c.shape), Shape(grid.Tree->Root)) << c.source;
  }
}

TEST(GridLoad, ResultCodes) {
  std::wstring missing = DataPath("no-such-file.xml");
  std::wstring empty = DataPath("empty.xml");
  std::wstring bad = DataPath("bad.xml");
  std::wstring folder = DataPath("");
  struct Case {
    const wchar_t* source;
    int result;
  } cases[] = {
      {L"   ", -1},  // blanks only: an empty file name
      {L" \n\t", -1},
      {missing.c_str(), -1},
      {folder.c_str(), -1},  // a folder holds no source (it once asked for 2^63-1 bytes)
      {empty.c_str(), -2},
      {bad.c_str(), -3},
      {L"<Grid><Cfg a='1></Grid>", -3},
      {L"<Grid><Cfg>", -3},
      {L"<!-- no element -->x", -3},  // a root without name: no answer could be XML
      {L"<Grid>< x='1'/></Grid>", -3},  // an element without name
      {L"", 0},
  };
  for (const Case& c : cases) {
    TGrid grid;
    Sources s;
    s.Data = c.source;
    EXPECT_EQ(c.result, LoadSources(grid, s)) << c.source;
  }
}

TEST(GridLoad, FileSources) {
  std::wstring trailing = DataPath("trailing.xml");
  std::wstring bom = DataPath("bom.xml");
  TGrid grid;
  Sources s;
  // Text behind the root element is ignored; the load succeeds.
  s.Layout = trailing.c_str();
  std::wstring data = L"  " + bom;
  s.Data = data.c_str();
  ASSERT_EQ(0, LoadSources(grid, s));
  EXPECT_EQ(L"Grid(Cfg,Cfg)", Shape(grid.Tree->Root));
  TNode* first = grid.Tree->Root->FirstChild;
  EXPECT_EQ(L"file", Str(first->GetString(L"Id")));
  EXPECT_EQ(L"\xE9", Str(first->Next->GetString(L"Code")));
}

TEST(GridLoad, SourcesMergeInOrder) {
  TGrid grid;
  Sources s;
  s.Text = L"<Grid A='text' B='text'><Lang/></Grid>";
  s.Defaults = L"<Grid B='defaults'><Def/></Grid>";
  s.Layout = L"<Grid C='layout'><Cfg From='layout'/></Grid>";
  s.Data = L"<Grid C='data'><Cfg From='data'/><Body/></Grid>";
  ASSERT_EQ(0, LoadSources(grid, s));
  TNode* root = grid.Tree->Root;
  // Sections of every source stay side by side, those of Layout before those of Data.
  EXPECT_EQ(L"Grid(Lang,Def,Cfg,Cfg,Body)", Shape(root));
  EXPECT_EQ(L"layout", Str(root->FirstChild->Next->Next->GetString(L"From")));
  EXPECT_EQ(L"text", Str(root->GetString(L"A")));
  EXPECT_EQ(L"defaults", Str(root->GetString(L"B")));
  EXPECT_EQ(L"data", Str(root->GetString(L"C")));
}

TEST(GridLoad, RootOfAnotherNameReplacesEverything) {
  TGrid grid;
  Sources s;
  s.Defaults = L"<Grid><Def/></Grid>";
  s.Layout = L"<Other><Cols/></Other>";
  ASSERT_EQ(0, LoadSources(grid, s));
  EXPECT_EQ(L"Other(Cols)", Shape(grid.Tree->Root));
}

TEST(GridLoad, RowOfKnownIdReplacesTheEarlierOne) {
  TGrid grid;
  Sources s;
  s.Layout = L"<Grid><Body><B><I id='r1' A='old' B='kept'><I id='c1'/></I></B></Body></Grid>";
  s.Data = L"<Grid><Body><B><I id='r1' A='new'/></B></Body></Grid>";
  ASSERT_EQ(0, LoadSources(grid, s));
  TNode* row = grid.Tree->GetRowById(L"r1");
  ASSERT_NE(nullptr, row);
  EXPECT_EQ(L"new", Str(row->GetString(L"A")));
  EXPECT_EQ(L"kept", Str(row->GetString(L"B")));
  EXPECT_EQ(L"I#r1(I#c1)", Shape(row));
  EXPECT_EQ(L"Grid(Body(B),Body(B(I#r1(I#c1))))", Shape(grid.Tree->Root));
}

TEST(GridLoad, FailingEntryEndsTheLoad) {
  TGrid grid;
  const wchar_t* list[6] = {L"<Grid><Lang/></Grid>", L"<Grid><Def/></Grid>", L"<Grid><Cfg",
                            L"<Grid><Toolbar/></Grid>", nullptr, L"<Grid><Body/></Grid>"};
  EXPECT_EQ(-3, grid.Load(list, 6));
  // The first two stay; the entries behind the failing one are not read.
  EXPECT_EQ(L"Grid(Lang,Def)", Shape(grid.Tree->Root));
}
