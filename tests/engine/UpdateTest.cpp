// Layout normalisation: sections, columns and default rows merged by name, fixed rows
// sorted into their sections, the default rows "C" and "R", rows tied to their default
// rows, the first page, Cfg and IO, tree settings and the session.
#include <memory>
#include <string>

#include "GridFixture.h"
#include "engine/Nodes.h"

namespace {

TNode* Def(TGrid& grid, const wchar_t* name) { return grid.Defs.GetNode(name, 0); }
TNode* Row(TGrid& grid, const wchar_t* id) { return grid.Tree->GetRowById(id); }

}  // namespace

TEST(GridUpdate, TreeWithoutRootStaysEmpty) {
  TGrid grid;
  grid.Update();
  EXPECT_EQ(nullptr, grid.Tree->Root);
  EXPECT_EQ(nullptr, grid.Body);
  EXPECT_EQ(nullptr, grid.Cfg);
}

TEST(GridUpdate, MissingSectionsAreCreated) {
  auto grid = MakeGrid(L"<Grid/>");
  EXPECT_EQ(L"Grid(IO,Body(B),Cfg,Def(D:C,D:R))", Shape(grid->Tree->Root));
  EXPECT_EQ(grid->Tree->Root->FirstChild, grid->IO);
  EXPECT_EQ(L"Body", Str(grid->Body->GetName()));
  EXPECT_EQ(L"Cfg", Str(grid->Cfg->GetName()));
  EXPECT_EQ(L"Text", Str(Def(*grid, L"C")->GetString(L"Type")));
  TNode* page = grid->Body->FirstChild;
  EXPECT_EQ(L"R", Str(page->GetString(L"CDef")));
  EXPECT_FALSE(grid->ServerPaging);
  EXPECT_FALSE(grid->ChildPaging);
}

TEST(GridUpdate, ColumnSectionsMergeByName) {
  struct Case {
    const wchar_t* layout;
    const wchar_t* shape;
  } cases[] = {
      // The second Cols: the new X moves behind the first section's columns, the
      // repeated A is merged and deleted, the emptied section disappears.
      {L"<Grid><Cols><C Name='A' W='1' K='k'/></Cols><Cols><C Name='X'/><C Name='A' W='2'/></Cols></Grid>",
       L"Grid(IO,Cols(C:A,C:X),Body(B),Cfg,Def(D:C,D:R))"},
      // Column names are unique across the three column sections.
      {L"<Grid><LeftCols><C Name='A' W='1'/></LeftCols><Cols><C Name='A' W='2'/><C Name='B'/></Cols></Grid>",
       L"Grid(IO,LeftCols(C:A),Cols(C:B),Body(B),Cfg,Def(D:C,D:R))"},
      // Def and DefCols stay two sections but share one table of default rows.
      {L"<Grid><Def><D Name='X' W='1'/></Def><DefCols><D Name='X' W='2'/><D Name='Y'/></DefCols></Grid>",
       L"Grid(IO,Def(D:X,D:C,D:R),DefCols(D:Y),Body(B),Cfg)"},
      // Sections of other names: one of each, later ones merged into the first.
      {L"<Grid><Toolbar W='1'/><Lang><Format/></Lang><Toolbar W='2'><X/></Toolbar></Grid>",
       L"Grid(IO,Toolbar(X),Lang(Format),Body(B),Cfg,Def(D:C,D:R))"},
  };
  for (const Case& c : cases) {
    auto grid = MakeGrid(c.layout);
    EXPECT_EQ(std::wstring(c.shape), Shape(grid->Tree->Root)) << c.layout;
  }
  auto grid = MakeGrid(cases[0].layout);
  TNode* a = grid->Cols.GetNode(L"A", 0);
  ASSERT_NE(nullptr, a);
  EXPECT_EQ(2, a->GetInt(L"W"));
  EXPECT_EQ(L"k", Str(a->GetString(L"K")));
  ASSERT_EQ(2, grid->Cols.Count());
  EXPECT_EQ(L"A", Str(grid->Cols.GetNode(0)->GetString(L"Name")));
  EXPECT_EQ(L"X", Str(grid->Cols.GetNode(1)->GetString(L"Name")));
  auto defs = MakeGrid(cases[2].layout);
  EXPECT_EQ(2, Def(*defs, L"X")->GetInt(L"W"));
  auto other = MakeGrid(cases[3].layout);
  EXPECT_EQ(2, other->Tree->Root->GetChildByName(L"Toolbar", false)->GetInt(L"W"));
}

TEST(GridUpdate, ColumnsWithoutNameMergeIntoOne) {
  auto grid = MakeGrid(L"<Grid><Cols><C W='1'/><C V='2'/></Cols></Grid>");
  TNode* cols = grid->Tree->Root->GetChildByName(L"Cols", false);
  ASSERT_EQ(1, cols->GetChildCount());
  EXPECT_EQ(1, cols->FirstChild->GetInt(L"W"));
  EXPECT_EQ(2, cols->FirstChild->GetInt(L"V"));
}

TEST(GridUpdate, RowsSortedIntoHeadFootAndSolid) {
  auto grid = MakeGrid(
      L"<Grid>"
      L"<Head><I id='h1'/><I Kind='Filter' id='f1'/><I Kind='Group' id='g1'/><I Kind='User' id='u1'/></Head>"
      L"<Foot A='lost'><I Kind='Filter' id='f2'/><I id='t1'/></Foot>"
      L"<Solid><I id='s1'/><Space Cells='A,B' id='s2'/><Space id='s3'/></Solid>"
      L"<Filters><I id='f3'/><X id='x1'/><U id='u2'/></Filters>"
      L"</Grid>");
  EXPECT_EQ(L"Grid(IO,Head(I#h1,I#f1,I#u1,I#f3,U#u2),Solid(I#g1,I#s1,Space#s2,Space#s3,X#x1),"
            L"Foot(I#f2,I#t1),Body(B),Cfg,Def(D:C,D:R))",
            Shape(grid->Tree->Root));
  struct Kind {
    const wchar_t* id;
    const wchar_t* kind;
  } kinds[] = {{L"h1", L""},      {L"f1", L"Filter"}, {L"g1", L"Group"}, {L"u1", L"User"},
               {L"f2", L"Filter"}, {L"t1", L""},       {L"s1", L"I"},     {L"s2", L"Space"},
               {L"f3", L"Filter"}, {L"x1", L"X"},      {L"u2", L"User"}};
  for (const Kind& k : kinds) EXPECT_EQ(std::wstring(k.kind), Str(Row(*grid, k.id)->GetString(L"Kind"))) << k.id;
  EXPECT_EQ((std::vector<TNode*>{Row(*grid, L"h1"), Row(*grid, L"t1")}), ListOf(grid->FixedRows));
  EXPECT_EQ((std::vector<TNode*>{Row(*grid, L"f1"), Row(*grid, L"f2"), Row(*grid, L"f3")}),
            ListOf(grid->FilterRows));
  EXPECT_EQ((std::vector<TNode*>{Row(*grid, L"s2")}), ListOf(grid->SpaceRows));
  // The attributes of the loaded row sections are not carried over.
  EXPECT_FALSE(grid->Tree->Root->GetChildByName(L"Foot", false)->Has(L"A"));
  // Filter and fixed rows are tied to "R"; rows of Solid and user rows are not.
  TNode* r = Def(*grid, L"R");
  for (const wchar_t* id : {L"h1", L"t1", L"f1", L"f2", L"f3"}) EXPECT_EQ(r, Row(*grid, id)->BaseRecord) << id;
  for (const wchar_t* id : {L"s1", L"u1", L"g1"}) EXPECT_EQ(nullptr, Row(*grid, id)->BaseRecord) << id;
}

TEST(GridUpdate, SecondBodyPagesFollowTheFirst) {
  auto grid = MakeGrid(L"<Grid><Body><B N='1'/></Body></Grid>",
                       L"<Grid><Body Extra='x'><B N='2'/><B N='3'/><B N='4'/></Body></Grid>");
  EXPECT_EQ(L"Grid(IO,Body(B,B,B,B),Cfg,Def(D:C,D:R))", Shape(grid->Tree->Root));
  int n = 1;
  for (TNode* page = grid->Body->FirstChild; page; page = page->Next) EXPECT_EQ(n++, page->GetInt(L"N"));
  EXPECT_EQ(L"x", Str(grid->Body->GetString(L"Extra")));
}

TEST(GridUpdate, ColumnDefaultsAndCellSettingsOfR) {
  auto grid = MakeGrid(
      L"<Grid><Def><D Name='C' Format='##0.00' Width='50'/><D Name='R' BType='Float'/></Def>"
      L"<Cols><C Name='A' Type='Int' EnumKeys='|1|2' Enum='|a|b'/><C Name='B' Type='Date' Format='d'/>"
      L"<C Name='E'/></Cols></Grid>");
  TNode* c = Def(*grid, L"C");
  TNode* r = Def(*grid, L"R");
  EXPECT_EQ(L"Text", Str(c->GetString(L"Type")));
  TNode* a = grid->Cols.GetNode(L"A", 0);
  TNode* b = grid->Cols.GetNode(L"B", 0);
  TNode* e = grid->Cols.GetNode(L"E", 0);
  // Columns take what they lack from "C".
  EXPECT_EQ(L"Int", Str(a->GetString(L"Type")));
  EXPECT_EQ(L"##0.00", Str(a->GetString(L"Format")));
  EXPECT_EQ(L"d", Str(b->GetString(L"Format")));
  EXPECT_EQ(L"Text", Str(e->GetString(L"Type")));
  EXPECT_EQ(50, e->GetInt(L"Width"));
  struct Setting {
    const wchar_t* name;
    const wchar_t* value;
  } settings[] = {{L"AType", L"Int"},      {L"AFormat", L"##0.00"},  {L"AEnum", L"|a|b"},
                  {L"AEnumKeys", L"|1|2"}, {L"BType", L"Float"},   {L"BFormat", L"d"},
                  {L"EType", L"Text"},     {L"AWidth", L""},       {L"ARelated", L""}};
  for (const Setting& s : settings) EXPECT_EQ(std::wstring(s.value), Str(r->GetString(s.name))) << s.name;
}

TEST(GridUpdate, ColumnWithoutFormatGivesRNoFormat) {
  auto grid = MakeGrid(L"<Grid><Cols><C Name='A' Type='Int'/></Cols></Grid>");
  TNode* r = Def(*grid, L"R");
  EXPECT_EQ(L"Int", Str(r->GetString(L"AType")));
  EXPECT_FALSE(r->Has(L"AFormat"));
}

TEST(GridUpdate, DefaultRowChains) {
  auto grid = MakeGrid(
      L"<Grid><Cols><C Name='A' Type='Int'/></Cols>"
      L"<Def><D Name='X' Def='Nope' P='x'/><D Name='Y' Q='y'/><D Name='Z' Def='Y' Q='z0' S='z'/></Def>"
      L"<Body><B><I id='r1' Def='Nope'/><I id='r2' Def='Z'/></B></Body></Grid>");
  TNode* r = Def(*grid, L"R");
  TNode* x = Def(*grid, L"X");
  TNode* y = Def(*grid, L"Y");
  TNode* z = Def(*grid, L"Z");
  EXPECT_EQ(nullptr, x->BaseRecord);  // names no registered default row
  EXPECT_EQ(r, y->BaseRecord);
  EXPECT_EQ(y, z->BaseRecord);
  EXPECT_EQ(nullptr, r->BaseRecord);
  // Every default row holds what its chain holds, nearest first, its own values kept.
  EXPECT_EQ(L"Int", Str(y->GetStringBase(y->GetIndex(L"AType", 0))));
  EXPECT_EQ(L"Int", Str(z->GetStringBase(z->GetIndex(L"AType", 0))));
  EXPECT_EQ(L"z0", Str(z->GetString(L"Q")));
  EXPECT_EQ(L"", Str(x->GetString(L"AType")));
  EXPECT_EQ(r, Row(*grid, L"r1")->BaseRecord);  // a row falls back to "R"
  EXPECT_EQ(z, Row(*grid, L"r2")->BaseRecord);
  EXPECT_EQ(L"z", Str(Row(*grid, L"r2")->GetString(L"S")));
}

// A default row that names itself, or two that name each other, used to make the
// chain walk run for ever.
TEST(GridUpdate, LoopingDefaultRowChainsEnd) {
  auto grid = MakeGrid(
      L"<Grid><Def><D Name='X' Def='X' A='1'/><D Name='P' Def='Q' B='p'/><D Name='Q' Def='P' C='q'/>"
      L"<D Name='S' Def='P'/></Def><Body><B><I id='r' Def='S'/></B></Body></Grid>");
  TNode* p = Def(*grid, L"P");
  TNode* q = Def(*grid, L"Q");
  TNode* s = Def(*grid, L"S");
  EXPECT_EQ(Def(*grid, L"X"), Def(*grid, L"X")->BaseRecord);
  EXPECT_EQ(L"q", Str(p->GetString(L"C")));
  EXPECT_EQ(L"p", Str(q->GetString(L"B")));
  EXPECT_EQ(L"p", Str(s->GetString(L"B")));
  EXPECT_EQ(L"q", Str(s->GetString(L"C")));
  EXPECT_EQ(s, Row(*grid, L"r")->BaseRecord);
}

TEST(GridUpdate, RowsTiedToTheirDefaultRows) {
  auto grid = MakeGrid(
      L"<Grid><Def><D Name='Fold' CDef='Leaf'/><D Name='Leaf'/><D Name='Top' CDef='Leaf'/></Def>"
      L"<Body><B><I id='a'><I id='a1'/></I><I id='b' Def='Fold'><I id='b1'/></I>"
      L"<I id='c' CDef='Top'><I id='c1'><I id='c11'/></I></I><I id='m' Def='Missing'/></B>"
      L"<B CDef='Top'><I id='d'/></B><B><I id='e'/></B></Body></Grid>");
  struct Case {
    const wchar_t* id;
    const wchar_t* def;
  } cases[] = {
      {L"a", L"R"},      // the first page's CDef
      {L"a1", L"R"},     // nothing names another: "R"
      {L"b", L"Fold"},   // its own Def
      {L"b1", L"Leaf"},  // the CDef of its parent's default row
      {L"c", L"R"},   {L"c1", L"Top"},  // its parent's own CDef
      {L"c11", L"Leaf"}, {L"m", L"R"},  // an unknown name falls back to "R"
      {L"d", L"Top"},    {L"e", L"R"},
  };
  for (const Case& c : cases) {
    TNode* row = Row(*grid, c.id);
    ASSERT_NE(nullptr, row) << c.id;
    EXPECT_EQ(Def(*grid, c.def), row->BaseRecord) << c.id;
    EXPECT_TRUE(row->Flags & FState) << c.id;
  }
}

TEST(GridUpdate, ChildPagingClearsTheStateFlag) {
  auto grid = MakeGrid(L"<Grid><Cfg ChildPaging='3' Paging='3'/><Body><B><I id='a'><I id='b'/></I></B></Body></Grid>");
  EXPECT_TRUE(grid->ChildPaging);
  EXPECT_TRUE(grid->ServerPaging);
  EXPECT_FALSE(Row(*grid, L"a")->Flags & FState);
  EXPECT_FALSE(Row(*grid, L"b")->Flags & FState);
}

// Row nesting built by uploads can be arbitrarily deep: tying rows to their default
// rows must not recurse once per level.
TEST(GridUpdate, DeepRowNestingDoesNotRecurse) {
  auto grid = MakeGrid(L"<Grid/>");
  TTree* tree = grid->Tree;
  TNode* top = tree->CreateElement(L"I");
  grid->Body->FirstChild->AppendChild(top);
  TNode* deepest = top;
  for (int i = 0; i < 300000; i++) deepest = deepest->AppendChild(tree->CreateElement(L"I"));
  grid->UpdateRow(top, tree->DefIndex, tree->GetIndex(L"CDef", 0));
  TNode* r = Def(*grid, L"R");
  EXPECT_EQ(r, top->BaseRecord);
  EXPECT_EQ(r, deepest->BaseRecord);
}

TEST(GridUpdate, HeaderRootAndFirstPage) {
  auto grid = MakeGrid(
      L"<Grid><Header A='h' Calculate='1'/><Root A='r' B='r'/>"
      L"<Body><B id='p1' C='own'><I id='x'/></B></Body></Grid>");
  TNode* page = grid->Body->FirstChild;
  EXPECT_EQ(L"h", Str(page->GetString(L"A")));
  EXPECT_EQ(L"r", Str(page->GetString(L"B")));
  EXPECT_EQ(L"own", Str(page->GetString(L"C")));
  EXPECT_EQ(L"", Str(page->GetId()));
  EXPECT_EQ(nullptr, Row(*grid, L"p1"));
  EXPECT_EQ(L"R", Str(page->GetString(L"CDef")));
  TNode* header = grid->Tree->Root->GetChildByName(L"Header", false);
  EXPECT_EQ((std::vector<TNode*>{header}), ListOf(grid->FixedRows));
  EXPECT_EQ(Def(*grid, L"R"), header->BaseRecord);
  auto plain = MakeGrid(L"<Grid><Header/><Body><B CDef='Q'/></Body></Grid>");
  EXPECT_EQ(0, plain->FixedRows.Count);
  EXPECT_EQ(L"Q", Str(plain->Body->FirstChild->GetString(L"CDef")));
}

TEST(GridUpdate, ToolbarAndLang) {
  auto grid = MakeGrid(L"<Grid><Toolbar Cells='Formula' Formula='count()'/><Lang><Other/><Format Hirji='1'/></Lang></Grid>");
  TNode* toolbar = grid->Tree->Root->GetChildByName(L"Toolbar", false);
  EXPECT_EQ((std::vector<TNode*>{toolbar}), ListOf(grid->SpaceRows));
  EXPECT_EQ(L"count()", Str(toolbar->GetString(L"FormulaFormula")));
  ASSERT_NE(nullptr, grid->Tree->Format);
  EXPECT_EQ(L"Format", Str(grid->Tree->Format->GetName()));
  EXPECT_TRUE(grid->Tree->Hirji);
  auto plain = MakeGrid(L"<Grid><Toolbar Formula='x'/><Lang/></Grid>");
  EXPECT_EQ(0, plain->SpaceRows.Count);
  EXPECT_EQ(nullptr, plain->Tree->Format);
  EXPECT_FALSE(plain->Tree->Hirji);
}

TEST(GridUpdate, FilterRowsWithoutIdMergeIntoTheFirst) {
  auto grid = MakeGrid(
      L"<Grid><Head><I Kind='Filter' A='1' B='1'/><I Kind='Filter' id='f' A='f'/>"
      L"<I Kind='Filter' B='2'/><I Kind='Filter' A='3'/></Head></Grid>");
  ASSERT_EQ(2, grid->FilterRows.Count);
  TNode* first = grid->FilterRows.Items[0];
  EXPECT_EQ(3, first->GetInt(L"A"));
  EXPECT_EQ(2, first->GetInt(L"B"));
  EXPECT_EQ(Row(*grid, L"f"), grid->FilterRows.Items[1]);
  EXPECT_EQ(2, grid->Tree->Root->GetChildByName(L"Head", false)->GetChildCount());
}

TEST(GridUpdate, FixedDefaultRow) {
  auto grid = MakeGrid(
      L"<Grid><Def><D Name='Fixed' F='1'/></Def>"
      L"<Head><I id='h'/><I id='k' Def='R'/><I Kind='Filter' id='f'/></Head></Grid>");
  TNode* fixed = Def(*grid, L"Fixed");
  EXPECT_EQ(L"Fixed", Str(Row(*grid, L"h")->GetString(L"Def")));
  EXPECT_EQ(fixed, Row(*grid, L"h")->BaseRecord);
  EXPECT_EQ(fixed, Row(*grid, L"f")->BaseRecord);
  EXPECT_EQ(Def(*grid, L"R"), Row(*grid, L"k")->BaseRecord);
}

TEST(GridUpdate, TreeSettingsFromCfg) {
  struct Case {
    const wchar_t* cfg;
    int precision;
    int threshold;
  } cases[] = {
      {L"<Cfg/>", 10000, 3},
      {L"<Cfg Precision='2' MaxChildrenOffline='5'/>", 100, 5},
      {L"<Cfg Precision='0' MaxChildrenOffline='0'/>", 1, 0},
      // Out of range: ten to the 12th overflows, a negative count means nothing.
      {L"<Cfg Precision='12' MaxChildrenOffline='-1'/>", 1000000000, 0},
      {L"<Cfg Precision='-3' MaxChildrenOffline='2000000000'/>", 1, 1000000},
  };
  for (const Case& c : cases) {
    std::wstring layout = std::wstring(L"<Grid>") + c.cfg + L"</Grid>";
    auto grid = MakeGrid(layout.c_str());
    EXPECT_EQ(c.precision, grid->Tree->Precision) << c.cfg;
    EXPECT_EQ(c.threshold, grid->Tree->ChildThreshold) << c.cfg;
  }
}

TEST(GridUpdate, SavedBodyTakenApart) {
  auto grid = MakeGrid(L"<Grid><Body PagesCreated='-1'><B/></Body></Grid>");
  EXPECT_FALSE(grid->Body->Has(L"PagesCreated"));
  auto kept = MakeGrid(L"<Grid><Body PagesCreated='1'><B/></Body></Grid>");
  EXPECT_EQ(1, kept->Body->GetInt(L"PagesCreated"));
}

TEST(GridUpdate, SessionCopiedFromIO) {
  std::wstring exact(TGrid::MaxSession, L's');
  std::wstring longer(1500, L'l');
  struct Case {
    std::wstring io;
    std::wstring session;
  } cases[] = {
      {L"<IO Session='abc_1'/>", L"abc_1"},
      {L"<IO/>", L""},
      {L"", L""},
      {L"<IO Session='" + exact + L"'/>", exact},
      // Longer session texts are cut, never written past the grid's buffer.
      {L"<IO Session='" + longer + L"'/>", longer.substr(0, TGrid::MaxSession)},
      // A cut never splits a surrogate pair (16-bit wide characters only).
      {L"<IO Session='" + exact.substr(1) + L"\U0001D800'/>",
       sizeof(wchar_t) == 2 ? exact.substr(1) : exact.substr(1) + L"\U0001D800"},
  };
  for (const Case& c : cases) {
    std::wstring layout = L"<Grid>" + c.io + L"</Grid>";
    auto grid = MakeGrid(layout.c_str());
    EXPECT_EQ(c.session, std::wstring(grid->Session));
  }
}

TEST(GridUpdate, GridDeletedWithoutLoading) {
  TGrid* grid = new TGrid();
  EXPECT_EQ(nullptr, grid->Tree->Root);
  // Every node of the grid's tree is made as the engine's node class.
  EXPECT_EQ(&NewNodeCalc, grid->Tree->NodeFactory);
  EXPECT_EQ(0, grid->Session[0]);
  grid->CopySession();
  EXPECT_EQ(0, grid->Session[0]);
  delete grid;
}

namespace {

bool HasOwn(TNode* node, const wchar_t* name) { return node->HasBase(node->GetIndex(name, 0)); }

}  // namespace

TEST(GridUpdate, RequestCannotPlantInternalAttributes) {
  // Every way a request reaches the tree: a filter row by its id and through the first
  // filter row, a section merged by name, children appended to it, and a new section.
  auto grid = MakeGrid(L"<Grid><Head><I Kind='Filter' id='f'/></Head><Lang/>"
                       L"<Body><B><I id='r'/></B></Body></Grid>");
  std::unique_ptr<TTree> request(new TTree(nullptr));
  ASSERT_TRUE(request->SetXml(
      L"<Grid><Cfg Sort='A' #CalcOrder='1' #MainColGroup='X'/>"
      L"<Filters><I id='r' AFilter='1' #FormulaA='1'/><I id='none' BFilter='2' #CalcOrder='1'/></Filters>"
      L"<Lang #FormulaB='1'><Text W='1' #CalcOrder='1'/></Lang>"
      L"<Toolbar T='1' #CalcOrder='1'><Cell #FormulaA='1'/></Toolbar></Grid>"));
  grid->AddCfg(request.get());
  TNode* root = grid->Tree->Root;
  TNode* lang = root->GetChildByName(L"Lang", false);
  TNode* toolbar = root->GetChildByName(L"Toolbar", false);
  ASSERT_NE(nullptr, lang);
  ASSERT_NE(nullptr, toolbar);
  ASSERT_NE(nullptr, lang->FirstChild);
  ASSERT_NE(nullptr, toolbar->FirstChild);
  const struct {
    TNode* node;
    const wchar_t* kept;
    const wchar_t* dropped;
  } cases[] = {
      {grid->Cfg, L"Sort", L"#CalcOrder"},
      {grid->Cfg, L"Sort", L"#MainColGroup"},
      {Row(*grid, L"r"), L"AFilter", L"#FormulaA"},
      {grid->FilterRows.Items[0], L"BFilter", L"#CalcOrder"},
      {lang, L"#Name", L"#FormulaB"},
      {lang->FirstChild, L"W", L"#CalcOrder"},
      {toolbar, L"T", L"#CalcOrder"},
      {toolbar->FirstChild, L"#Name", L"#FormulaA"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(HasOwn(c.node, c.kept)) << Shape(c.node) << " " << c.kept;
    EXPECT_FALSE(HasOwn(c.node, c.dropped)) << Shape(c.node) << " " << c.dropped;
  }
  // Element names are no attributes and come through.
  EXPECT_EQ(L"Text", Str(lang->FirstChild->GetName()));
  EXPECT_EQ(L"Cell", Str(toolbar->FirstChild->GetName()));
  // The request stays the caller's, as it was.
  EXPECT_TRUE(HasOwn(request->Root->FirstChild, L"#CalcOrder"));
  EXPECT_EQ(L"1", Str(request->Root->GetChildByName(L"Filters", false)->FirstChild->GetString(L"#FormulaA")));
}

TEST(GridUpdate, MergedFilterRowFormulaOrOrderClearsItsCache) {
  const struct {
    const wchar_t* filter;
    bool cleared;
  } cases[] = {
      {L"<I id='r' BFormula='C*3'/>", true},
      {L"<I id='r' CalcOrder='B'/>", true},
      {L"<I id='r' Calculated='0'/>", true},
      {L"<I id='r' Def='R'/>", true},
      {L"<I id='r' BFilter='1'/>", false},
  };
  for (const auto& c : cases) {
    auto grid = MakeGrid(L"<Grid><Body><B><I id='r' Calculated='1' CalcOrder='A,B' AFormula='C+1' BFormula='C*2' C='1'/>"
                         L"</B></Body></Grid>");
    TNode* row = Row(*grid, L"r");
    grid->CalcRow(row);
    ASSERT_TRUE(HasOwn(row, L"#CalcOrder"));
    ASSERT_TRUE(HasOwn(row, L"#FormulaB"));
    ASSERT_TRUE(grid->AddCfg((std::wstring(L"<Grid><Filters>") + c.filter + L"</Filters></Grid>").c_str()));
    for (const wchar_t* name : {L"#CalcOrder", L"#FormulaA", L"#FormulaB"})
      EXPECT_EQ(!c.cleared, HasOwn(row, name)) << c.filter << name;
  }
  // What the stale numbers did: the merged formula is the one calculated.
  auto grid = MakeGrid(L"<Grid><Body><B><I id='r' Calculated='1' CalcOrder='A,B' AFormula='C+1' BFormula='C*2' C='1'/>"
                       L"</B></Body></Grid>");
  TNode* row = Row(*grid, L"r");
  grid->CalcRow(row);
  ASSERT_TRUE(grid->AddCfg(L"<Grid><Filters><I id='r' CalcOrder='A' C='5'/></Filters></Grid>"));
  grid->CalcRow(row);
  EXPECT_EQ(6, row->GetInt(L"A"));
  EXPECT_EQ(2, row->GetInt(L"B"));
}

namespace {

// Rows below the body, pages not counted.
int RowsBelowPages(const TGrid& grid) {
  int n = 0;
  for (const TNode* page = grid.Body->FirstChild; page; page = page->Next)
    for (const TNode* node = page->FirstChild; node;) {
      n++;
      if (node->FirstChild) {
        node = node->FirstChild;
        continue;
      }
      while (node->Parent != page && !node->Next) node = node->Parent;
      node = node->Parent == page && !node->Next ? nullptr : node->Next;
    }
  return n;
}

std::wstring Changes(const std::wstring& rows) { return L"<Grid><Changes>" + rows + L"</Changes></Grid>"; }

}  // namespace

// Fault guarded: each move of a row walked its whole subtree to learn its height for the
// depth check, and each child that a Copy copies likewise, so that moving a row of many
// children back and forth cost the subtree once per change row (seconds for an upload
// of 600 KB). An upload now walks each row once at most, whatever it moves or copies.
TEST(GridUpdate, DepthChecksOfAnUploadWalkEachRowOnce) {
  const wchar_t* layout = L"<Grid><Cfg IdChars='0123456789' NumberId='1'/><Def><D Name='R' Kind='Data'/></Def></Grid>";
  std::wstring data = L"<Grid><Body><B><I id='1'>";
  for (int i = 0; i < 2000; i++)
    data += L"<I id='c" + std::to_wstring(i) + L"'>" + (i % 500 ? L"" : L"<I id='g" + std::to_wstring(i) + L"'/>") + L"</I>";
  data += L"</I><I id='2'/><I id='3'/></B></Body></Grid>";
  std::wstring backAndForth, deeperAndBack, copies;
  for (int i = 0; i < 150; i++) {
    backAndForth += L"<I id='1' Moved='1' Next='2'/><I id='1' Moved='1' Next='3'/>";
    // The row's height falls and rises with a child moved out and in again.
    deeperAndBack += L"<I id='c0' Moved='1' Parent='0'/><I id='1' Moved='1' Parent='2'/><I id='c0' Moved='1' Parent='1'/>"
                     L"<I id='1' Moved='1' Next='3'/>";
  }
  for (int i = 0; i < 3; i++) copies += L"<I id='n" + std::to_wstring(i) + L"' Added='1' Parent='0' Copy='1'/><I id='1' Moved='1' Parent='2'/>";
  for (const std::wstring* rows : {&backAndForth, &deeperAndBack, &copies}) {
    auto grid = MakeGrid(layout, data.c_str());
    const uint64_t before = grid->DepthCheckRows;
    ASSERT_EQ(0, grid->Save(Changes(*rows).c_str(), 0));
    EXPECT_LE(grid->DepthCheckRows - before, static_cast<uint64_t>(RowsBelowPages(*grid))) << rows->substr(0, 120);
  }
}

// The heights the depth check knows follow the upload's own moves and additions: a row
// that lost its deepest rows earlier in the upload fits where it did not before, and
// one that gained rows (below a row that held none) no longer fits where it did.
TEST(GridUpdate, DepthCheckFollowsTheUploadsOwnChanges) {
  const wchar_t* layout = L"<Grid><Cfg IdChars='0123456789' NumberId='1'/><Def><D Name='R' Kind='Data'/></Def></Grid>";
  // top stands on level 3 (Grid, Body, page), d1019 on 1023, the deepest the XML reader
  // reads; d999 holds d1000 and lf.
  std::wstring data = L"<Grid><Body><B><I id='1'><I id='11'/></I><I id='top'>";
  for (int i = 0; i < 1020; i++) data += L"<I id='d" + std::to_wstring(i) + L"'>" + (i == 999 ? L"<I id='lf'/>" : L"");
  for (int i = 0; i < 1020; i++) data += L"</I>";
  data += L"</I></B></Body></Grid>";
  std::wstring rows =
      L"<I id='top' Moved='1' Parent='0'/>"
      // top keeps 1001 levels below it and fits below 11 (level 4).
      L"<I id='d1000' Moved='1' Parent='0'/><I id='top' Moved='1' Parent='11'/>"
      // 15 of them back below lf: top has 1016 levels below it.
      L"<I id='d1005' Moved='1' Parent='lf'/>";
  // x5 stands on level 7: top would reach 1024; x4 on level 6: 1023.
  for (int i = 1; i <= 5; i++)
    rows += L"<I id='x" + std::to_wstring(i) + L"' Added='1' Parent='" + (i == 1 ? std::wstring(L"0") : L"x" + std::to_wstring(i - 1)) + L"'/>";
  rows += L"<I id='top' Moved='1' Parent='x5'/><I id='top' Moved='1' Parent='x4'/>";
  auto grid = MakeGrid(layout, data.c_str());
  EXPECT_EQ(1, grid->Save(Changes(rows).c_str(), 0));
  TNode* top = Row(*grid, L"top");
  EXPECT_EQ(Row(*grid, L"x4"), top->Parent);
  EXPECT_EQ(Row(*grid, L"lf"), Row(*grid, L"d1005")->Parent);
  EXPECT_EQ(grid->Body->FirstChild, Row(*grid, L"d1000")->Parent);
  wchar_t* xml = grid->Tree->GetXml(nullptr, 0);
  TTree reread(nullptr);
  EXPECT_NE(nullptr, reread.SetXml(xml));
  TextFree(xml);
}
