// Calculation order: which formulas run on a row and in which order, the caches and
// the numbers rows keep of them, the generated aggregates, the page template and the
// entry points CalcRow, CalcChildren, CalcPages and RecalcRow.
#include <string>
#include <vector>

#include "GridFixture.h"
#include "engine/Nodes.h"

namespace {

TNode* Row(TGrid& grid, const wchar_t* id) { return grid.Tree->GetRowById(id); }

std::wstring Get(TGrid& grid, const wchar_t* id, const wchar_t* name) {
  TNode* row = Row(grid, id);
  return row ? row->GetString(name) : L"<no row>";
}

// The result names of an order array, joined by ",".
std::wstring Names(TGrid& grid, const int* order) {
  if (!order) return L"<null>";
  std::wstring s;
  for (const int* e = order; e[0]; e += 4) {
    if (!s.empty()) s += L",";
    s += grid.Tree->GetName(e[0], 0);
  }
  return s;
}

}  // namespace

TEST(CalcOrder, ColumnsRunInTableOrderUnlessTheRowNamesOne) {
  auto grid = MakeGrid(L"<Grid><Cols><C Name='A' Formula='B*2'/><C Name='B' Formula='1'/><C Name='C'/></Cols>"
                       L"<Body><B><I id='r' B='5'/><I id='o' B='5' CalcOrder='B,A'/>"
                       L"<I id='s' A='0' B='5' CalcOrder='*X,A'/></B></Body></Grid>");
  for (const wchar_t* id : {L"r", L"o", L"s"}) grid->CalcRow(Row(*grid, id));
  EXPECT_EQ(L"10", Get(*grid, L"r", L"A"));
  EXPECT_EQ(L"1", Get(*grid, L"r", L"B"));
  EXPECT_EQ(L"2", Get(*grid, L"o", L"A"));
  EXPECT_EQ(L"10", Get(*grid, L"s", L"A"));
  EXPECT_EQ(L"5", Get(*grid, L"s", L"B"));
}

TEST(CalcOrder, ChoiceOfTheOrder) {
  auto grid = MakeGrid(
      L"<Grid><Def><D Name='R'/><D Name='Ord' CalcOrder='B'/><D Name='Calc' Calculated='1' BFormula='2'/></Def>"
      L"<Cols><C Name='A' Formula='1'/><C Name='B'/><C Name='C' Formula='3'/></Cols>"
      L"<Body><B><I id='plain'/><I id='own' CalcOrder='C,*A,B'/><I id='def' Def='Ord'/>"
      L"<I id='calc' Calculated='1' CFormula='4' AFormula=''/><I id='cdef' Def='Calc'/>"
      L"<I id='both' Def='Ord' CalcOrder='A'/></B></Body></Grid>");
  const struct {
    const wchar_t* id;
    const wchar_t* names;
  } cases[] = {
      {L"plain", L"A,C"}, {L"own", L"C,B"}, {L"def", L"B"}, {L"calc", L"C"}, {L"cdef", L"B"}, {L"both", L"A"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.names, Names(*grid, grid->GetCalcOrder(Row(*grid, c.id)))) << c.id;
  EXPECT_EQ(nullptr, grid->GetCalcOrder(nullptr));
  // A second call comes from the number the row keeps.
  int own = Row(*grid, L"own")->GetInt(L"#CalcOrder");
  EXPECT_GT(own, 0);
  EXPECT_EQ(grid->GetCalcOrder(Row(*grid, L"own")), grid->CalcOrders.GetValue(own));
  // A default row's number serves its rows without marking them.
  TNode* ord = grid->Defs.GetNode(L"Ord", 0);
  ASSERT_NE(nullptr, ord);
  grid->GetCalcOrder(ord);
  TNode* def = Row(*grid, L"def");
  def->SetNull(grid->CalcOrderTmpIndex);
  EXPECT_EQ(L"B", Names(*grid, grid->GetCalcOrder(def)));
  EXPECT_FALSE(def->HasBase(grid->CalcOrderTmpIndex));
  // The grid's Cfg may name the order of rows that name none.
  int n = Row(*grid, L"own")->GetInt(L"#CalcOrder");
  grid->Cfg->SetInt(grid->CalcOrderTmpIndex, n);
  EXPECT_EQ(L"C,B", Names(*grid, grid->GetCalcOrder(Row(*grid, L"plain"))));
}

// A row's own empty CalcOrder hid its default row's order: the row ran every column
// formula. An own empty formula of a calculated row likewise hid its default row's.
TEST(CalcOrder, OwnEmptyTextsHideNoDefaultRowsOrderOrFormula) {
  auto grid = MakeGrid(
      L"<Grid><Def><D Name='R'/><D Name='Ord' CalcOrder='B'/><D Name='Calc' Calculated='1' AFormula='7'/></Def>"
      L"<Cols><C Name='A' Formula='1'/><C Name='B' Formula='2'/></Cols>"
      L"<Body><B><I id='order' Def='Ord' CalcOrder=''/><I id='formula' Def='Calc' AFormula=''/>"
      L"<I id='both' Def='Calc' CalcOrder='A' AFormula=''/></B></Body></Grid>");
  const struct {
    const wchar_t* id;
    const wchar_t* names;
    const wchar_t* a;
    const wchar_t* b;
  } cases[] = {
      {L"order", L"B", L"", L"2"},
      {L"formula", L"A", L"7", L""},
      {L"both", L"A", L"7", L""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.names, Names(*grid, grid->GetCalcOrder(Row(*grid, c.id)))) << c.id;
    grid->CalcRow(Row(*grid, c.id));
    EXPECT_EQ(c.a, Get(*grid, c.id, L"A")) << c.id;
    EXPECT_EQ(c.b, Get(*grid, c.id, L"B")) << c.id;
  }
}

TEST(CalcOrder, OrderTextsAndTheirEntries) {
  auto grid = MakeGrid(L"<Grid><Cols><C Name='A'/><C Name='B'/></Cols></Grid>");
  std::vector<int> out;
  int bytes = grid->ParseCalcOrder(L"A,*X,,B,Q", out, false);
  EXPECT_EQ(static_cast<int>(out.size() * sizeof(int)), bytes);
  ASSERT_EQ(13u, out.size());
  int formula = grid->Tree->GetIndex(L"Formula", 0), number = grid->Tree->GetIndex(L"#Formula", 0);
  EXPECT_EQ((std::vector<int>{grid->Tree->GetIndex(L"A", 0), number, formula, grid->Cols.Get(L"A", 0)}),
            std::vector<int>(out.begin(), out.begin() + 4));
  EXPECT_EQ(-1, out[11]) << "Q is no column";
  EXPECT_EQ(0, out[12]);
  out.clear();
  grid->ParseCalcOrder(L"A", out, true);
  EXPECT_EQ((std::vector<int>{grid->Tree->GetIndex(L"A", 0), grid->Tree->GetIndex(L"#FormulaA", 0),
                              grid->Tree->GetIndex(L"AFormula", 0), 0, 0}),
            out);
}

TEST(CalcOrder, FormulasNeverWriteStructuralAttributes) {
  // An uploaded row could name id or Def as results: the id table then lost the row.
  auto grid = MakeGrid(L"<Grid><Cols><C Name='A'/></Cols><Body><B>"
                       L"<I id='r' Calculated='1' CalcOrder='id,Def,#Name,A' idFormula='1' DefFormula='2' AFormula='3'/>"
                       L"</B></Body></Grid>");
  TNode* r = Row(*grid, L"r");
  grid->CalcRow(r);
  EXPECT_EQ(L"r", std::wstring(r->GetId()));
  EXPECT_EQ(r, Row(*grid, L"r"));
  EXPECT_EQ(L"", std::wstring(r->GetStringBase(IndexDef)));
  EXPECT_EQ(L"I", std::wstring(r->GetName()));
  EXPECT_EQ(L"3", Get(*grid, L"r", L"A"));
}

TEST(CalcOrder, CalculatedRowsGetTheirAggregates) {
  auto grid = MakeGrid(L"<Grid><Cols><C Name='A'/><C Name='B'/><C Name='Amount'/></Cols><Body><B>"
                       L"<I id='p' Calculated='1' AFormula=\"sum('B') + max('B')\" AmountFormula='sum()*1'>"
                       L"<I B='2' Amount='5'/><I B='7' Amount='1'/></I></B></Body></Grid>");
  TNode* p = Row(*grid, L"p");
  EXPECT_EQ(L"A,Amount,Bsum,Bmax,Amountsum", Names(*grid, grid->GetCalcOrder(p)));
  grid->CalcRow(p);
  EXPECT_EQ(L"16", Get(*grid, L"p", L"A"));
  EXPECT_EQ(L"9", Get(*grid, L"p", L"Bsum"));
  EXPECT_EQ(L"7", Get(*grid, L"p", L"Bmax"));
  EXPECT_EQ(L"6", Get(*grid, L"p", L"Amountsum"));
  EXPECT_EQ(L"6", Get(*grid, L"p", L"Amount"));
  // The generated formula of a call without arguments names the column.
  int n = p->GetInt(L"#FormulaAmountsum");
  EXPECT_EQ(L"sum(\"Amount\")", std::wstring(grid->Formulas.GetKey(n)));
}

TEST(CalcOrder, GeneratedAggregateNames) {
  auto grid = MakeGrid(L"<Grid><Cols><C Name='A'/></Cols></Grid>");
  const struct {
    const wchar_t* formula;
    const wchar_t* text;
  } cases[] = {
      {L"sum('A')", L"A,Asum"},
      {L"sum(A)", L"A,_Asum"},
      {L"sum()", L"A,Asum"},
      {L"sum('A') + sum ( 'A' )", L"A,Asum"},
      {L"count()", L"A,count"},
      {L"counta()", L"A,Acounta"},
      {L"max('X', 'Y')", L"A,X_Ymax"},
      {L"sum('a-b')", L"A,a_bsum"},
      {L"sum('\x00e9')", L"A,_sum"},
      {L"min('A') + sum('B')", L"A,Bsum,Amin"},
      {L"sum(B+1, 'C')", L"A,_B+1_Csum"},
      {L"sum('')", L"A,Asum"},
      {L"sumsq('A')", L"A,Asumsq"},
  };
  for (const auto& c : cases) {
    TNode* row = grid->Tree->CreateElement(L"I");
    row->SetString(L"AFormula", c.formula);
    std::wstring text = L"A";
    grid->AddAggCalcOrder(row, text);
    EXPECT_EQ(c.text, text) << testing::PrintToString(c.formula);
    delete row;
  }
}

TEST(CalcOrder, LongGeneratedNamesHaveNoFixedLimit) {
  // Order texts of more than 8191 characters and calls of more than 133 overran buffers.
  auto grid = MakeGrid(L"<Grid><Cols><C Name='A'/></Cols><Body><B><I id='p' Calculated='1'><I/></I></B></Body></Grid>");
  TNode* p = Row(*grid, L"p");
  std::wstring formula, last;
  for (int i = 0; i < 6; i++) {
    last = std::wstring(3000, static_cast<wchar_t>(L'a' + i));
    formula += (i ? L" + sum('" : L"sum('") + last + L"')";
  }
  p->SetString(L"AFormula", formula.c_str());
  const int* order = grid->GetCalcOrder(p);
  ASSERT_NE(nullptr, order);
  int entries = 0;
  for (const int* e = order; e[0]; e += 4) entries++;
  EXPECT_EQ(7, entries);
  grid->CalcRow(p);
  EXPECT_EQ(L"0", Get(*grid, L"p", (last + L"sum").c_str()));
}

TEST(CalcOrder, CacheNumbersBeyond127) {
  // Numbers kept as signed bytes turned negative from the 128th formula on.
  std::wstring rows;
  for (int i = 0; i < 300; i++)
    rows += L"<I Calculated='1' AFormula='" + std::to_wstring(i) + L"+0' CalcOrder='A,Z" + std::to_wstring(i) + L"'/>";
  auto full = MakeGrid((L"<Grid><Cols><C Name='A'/></Cols><Body><B>" + rows + L"</B></Body></Grid>").c_str());
  full->CalcChildren(full->Body->FirstChild);
  int i = 0;
  for (TNode* row = full->Body->FirstChild->FirstChild; row; row = row->Next, i++)
    EXPECT_EQ(std::to_wstring(i), std::wstring(row->GetString(L"A"))) << i;
  // And again from the numbers the rows keep.
  full->CalcChildren(full->Body->FirstChild);
  i = 0;
  for (TNode* row = full->Body->FirstChild->FirstChild; row; row = row->Next, i++)
    EXPECT_EQ(std::to_wstring(i), std::wstring(row->GetString(L"A"))) << i;
}

TEST(CalcOrder, NumbersFromOutsideAreChecked) {
  // The reader takes "#" names from sources and uploads: numbers out of the caches'
  // range were read out of bounds, and numbers of another text gave its formula.
  auto grid = MakeGrid(L"<Grid><Cfg #CalcOrder='77'/><Cols><C Name='A' Formula='5' #Formula='99'/></Cols><Body><B>"
                       L"<I id='r' #CalcOrder='-3'/><I id='c' Calculated='1' AFormula='7' #FormulaA='1' #CalcOrder='120'/>"
                       L"</B></Body></Grid>");
  TNode* c = Row(*grid, L"c");
  ASSERT_EQ(-3, Row(*grid, L"r")->GetInt(L"#CalcOrder")) << "the reader keeps the attribute";
  grid->SetFormula(grid->Body, L"100", grid->Tree->GetIndex(L"#Formula", 1));
  int other = grid->Formulas.Get(L"100", 0);
  c->SetInt(L"#FormulaA", other);
  grid->CalcChildren(grid->Body->FirstChild);
  EXPECT_EQ(L"5", Get(*grid, L"r", L"A"));
  EXPECT_EQ(L"7", Get(*grid, L"c", L"A"));
}

TEST(CalcOrder, ChangedTextsReplaceCachedNumbers) {
  // An upload that merges a new formula or order into a row left its old numbers, and
  // the row went on computing the old formula.
  auto grid = MakeGrid(L"<Grid><Def><D Name='R'/><D Name='X' AFormula='30'/></Def><Cols><C Name='A'/><C Name='B'/></Cols>"
                       L"<Body><B><I id='r' Calculated='1' AFormula='1' BFormula='2' CalcOrder='A'/></B></Body></Grid>");
  TNode* r = Row(*grid, L"r");
  grid->CalcRow(r);
  EXPECT_EQ(L"1", Get(*grid, L"r", L"A"));
  r->SetString(L"AFormula", L"10");
  r->SetString(L"CalcOrder", L"A,B");
  grid->CalcRow(r);
  EXPECT_EQ(L"10", Get(*grid, L"r", L"A"));
  EXPECT_EQ(L"2", Get(*grid, L"r", L"B"));
  // A new default row gives its formula once the row's own is gone.
  r->SetNull(r->GetIndex(L"AFormula", 0));
  r->SetString(L"Def", L"X");
  r->BaseRecord = grid->Defs.GetNode(L"X", 0);
  grid->CalcRow(r);
  EXPECT_EQ(L"30", Get(*grid, L"r", L"A"));
}

TEST(CalcOrder, DefaultOrdersOfCalculatedRowsFollowTheirFormulas) {
  // A calculated row without CalcOrder kept the order of its first formulas: a formula
  // added, removed or given other aggregates by an upload went on the old way.
  auto grid = MakeGrid(L"<Grid><Cols><C Name='A'/><C Name='B'/></Cols><Body><B>"
                       L"<I id='p' Calculated='1' AFormula=\"sum('B')\"><I B='2'/><I B='5'/></I></B></Body></Grid>");
  TNode* p = Row(*grid, L"p");
  grid->CalcRow(p);
  EXPECT_EQ(L"A,Bsum", Names(*grid, grid->GetCalcOrder(p)));
  EXPECT_EQ(L"7", Get(*grid, L"p", L"A"));
  p->SetString(L"AFormula", L"max('B')");
  grid->CalcRow(p);
  EXPECT_EQ(L"A,Bmax", Names(*grid, grid->GetCalcOrder(p)));
  EXPECT_EQ(L"5", Get(*grid, L"p", L"A"));
  EXPECT_EQ(L"5", Get(*grid, L"p", L"Bmax"));
  p->SetString(L"BFormula", L"1");
  grid->CalcRow(p);
  EXPECT_EQ(L"A,B,Bmax", Names(*grid, grid->GetCalcOrder(p)));
  EXPECT_EQ(L"1", Get(*grid, L"p", L"B"));
  p->SetNull(p->GetIndex(L"AFormula", 0));
  p->SetString(L"A", L"kept");
  grid->CalcRow(p);
  EXPECT_EQ(L"B", Names(*grid, grid->GetCalcOrder(p)));
  EXPECT_EQ(L"kept", Get(*grid, L"p", L"A"));
}

TEST(CalcOrder, ChildrenBeforeParents) {
  auto grid = MakeGrid(L"<Grid><Cols><C Name='A'/><C Name='S' Formula=\"sum('S') + A\"/></Cols><Body><B>"
                       L"<I id='p' A='1'><I id='c' A='2'><I id='g' A='3'/></I><I id='d' A='4'/></I>"
                       L"</B></Body></Grid>");
  grid->CalcChildren(grid->Body->FirstChild);
  EXPECT_EQ(L"3", Get(*grid, L"g", L"S"));
  EXPECT_EQ(L"5", Get(*grid, L"c", L"S"));
  EXPECT_EQ(L"4", Get(*grid, L"d", L"S"));
  EXPECT_EQ(L"10", Get(*grid, L"p", L"S"));
}

TEST(CalcOrder, DeepSubtreesCalculateWithoutRecursion) {
  auto grid = MakeGrid(L"<Grid><Cols><C Name='A' Formula='Get(Parent,\"A\") + 1'/></Cols><Body><B><I id='top'/></B></Body></Grid>");
  TNode* at = Row(*grid, L"top");
  const int depth = 100000;
  for (int i = 0; i < depth; i++) at = at->AppendChild(grid->Tree->CreateElement(L"I"));
  grid->RecalcRow(Row(*grid, L"top"), TGridCalc::RecalcSubtree);
  // Children first: each row saw its parent's value before the parent was calculated.
  EXPECT_EQ(L"1", std::wstring(at->GetString(L"A")));
  grid->RecalcRow(at, TGridCalc::RecalcParents);
  EXPECT_EQ(L"1", Get(*grid, L"top", L"A"));
}

TEST(CalcOrder, RecalcRowFlags) {
  // Every calculated row counts up X by one; the page counts too.
  const wchar_t* layout =
      L"<Grid><Cols><C Name='X' Formula='X+1'/></Cols><Foot><I id='f' Calculated='1' XFormula='X+1'/></Foot>"
      L"<Body><B><I id='a' Calculated='1' XFormula='X+1'><I id='b'><I id='c'><I id='d'/></I></I></I></B></Body></Grid>";
  const struct {
    int flags;
    const wchar_t* counts;  // page, a, b, c, d
  } cases[] = {
      {1, L"00010"}, {16, L"00001"}, {17, L"00011"}, {8, L"00001"}, {24, L"00001"}, {9, L"00011"},
      {2, L"11000"}, {4, L"11100"}, {6, L"11100"}, {7, L"11110"},  {31, L"11111"}, {0, L"00000"},
  };
  for (const auto& c : cases) {
    auto grid = MakeGrid(layout);
    grid->RecalcRow(Row(*grid, L"c"), c.flags);
    TNode* page = grid->Body->FirstChild;
    std::wstring counts = page->GetString(L"X")[0] ? page->GetString(L"X") : L"0";
    for (const wchar_t* id : {L"a", L"b", L"c", L"d"}) counts += Get(*grid, id, L"X")[0] ? Get(*grid, id, L"X") : L"0";
    EXPECT_EQ(c.counts, counts) << c.flags;
  }
  // A row outside the pages stops at its section: nothing is written to Foot or Grid.
  auto grid = MakeGrid(layout);
  grid->RecalcRow(Row(*grid, L"f"), 7);
  EXPECT_EQ(L"1", Get(*grid, L"f", L"X"));
  TNode* foot = Row(*grid, L"f")->Parent;
  EXPECT_FALSE(foot->Has(L"X"));
  EXPECT_FALSE(grid->Tree->Root->Has(L"X"));
  grid->RecalcRow(nullptr, 31);
}

TEST(CalcOrder, PageTemplateCollectsTheFixedRowsAggregates) {
  auto grid = MakeGrid(
      L"<Grid><Cols><C Name='A'/><C Name='B'/></Cols>"
      L"<Head><I id='h' Calculated='1' AFormula=\"sum('B')\"/></Head>"
      L"<Foot><I id='f' Calculated='1' AFormula=\"sum('B') * 2\" BFormula=\"max('A')\"/><I id='u' AFormula=\"min('B')\"/></Foot>"
      L"<Solid><Space id='s' Calculated='1' Cells='A' AFormula=\"count()\"/></Solid>"
      L"<Body><B><I A='1' B='2'/><I A='3' B='4'/></B><B><I A='5' B='6'/></B></Body></Grid>");
  TNode* t = grid->PageTemplate;
  ASSERT_NE(nullptr, t);
  EXPECT_EQ(L"B", std::wstring(t->GetName()));
  EXPECT_EQ(nullptr, t->Parent);
  EXPECT_EQ(1, t->GetInt(grid->CalculatedIndex));
  EXPECT_EQ(L"Bsum,Amax,count", Names(*grid, grid->GetCalcOrder(t)));
  // Pages made from the template aggregate their own rows.
  for (TNode* page = grid->Body->FirstChild; page; page = page->Next) page->Merge(t, 1);
  grid->CalcPages();
  TNode* first = grid->Body->FirstChild;
  EXPECT_EQ(L"6", std::wstring(first->GetString(L"Bsum")));
  EXPECT_EQ(L"3", std::wstring(first->GetString(L"Amax")));
  EXPECT_EQ(L"2", std::wstring(first->GetString(L"count")));
  EXPECT_EQ(L"6", std::wstring(first->Next->GetString(L"Bsum")));
  EXPECT_EQ(L"1", std::wstring(first->Next->GetString(L"count")));
  // The foot row aggregates the whole body.
  grid->CalcRow(Row(*grid, L"f"));
  EXPECT_EQ(L"24", Get(*grid, L"f", L"A"));
  EXPECT_EQ(L"12", Get(*grid, L"f", L"Bsum"));
}

TEST(CalcOrder, WholeBodyAggregatesFollowWritesWithinAPass) {
  // A percentage of the total is computed once per pass, but again as soon as a
  // formula of the pass changes the column it sums.
  auto grid = MakeGrid(L"<Grid><Cols><C Name='A' Formula='B'/><C Name='P' Formula=\"A/sum('A')*100\"/>"
                       L"<C Name='Q' Formula=\"B/sum('B')*100\"/></Cols>"
                       L"<Body><B><I id='r1' B='1' A='0'/><I id='r2' B='3' A='0'/></B><B><I id='r3' B='4' A='0'/></B></Body></Grid>");
  grid->CalcChildren(grid->Body);
  EXPECT_EQ(L"100", Get(*grid, L"r1", L"P"));
  EXPECT_EQ(L"75", Get(*grid, L"r2", L"P"));
  EXPECT_EQ(L"50", Get(*grid, L"r3", L"P"));
  EXPECT_EQ(L"12.5", Get(*grid, L"r1", L"Q"));
  EXPECT_EQ(L"37.5", Get(*grid, L"r2", L"Q"));
  EXPECT_EQ(L"50", Get(*grid, L"r3", L"Q"));
  // A later pass sees values changed between passes.
  Row(*grid, L"r3")->SetInt(grid->Tree->GetIndex(L"B", 0), 12);
  grid->CalcChildren(grid->Body);
  EXPECT_EQ(L"6.25", Get(*grid, L"r1", L"Q"));
}
