// Formula evaluation: every operator and conversion, texts and numbers, row references,
// the aggregates over children and over the body, and the limits of one evaluation.
#include <clocale>
#include <cmath>
#include <string>

#include "GridFixture.h"
#include "engine/Nodes.h"

namespace {

const wchar_t* const Layout =
    L"<Grid><Cols><C Name='A'/><C Name='B'/></Cols>"
    L"<Foot><I id='foot'/></Foot>"
    L"<Body><B>"
    L"<I id='g' A='7'>"
    L"<I id='c1' A='1' B='x'/><I id='c2' A='2' B=''/><I id='c3' A='3'/>"
    L"<I id='grp' AggChildren='1' A='100'><I id='c4' A='4'/><I id='c5' A='5'/></I>"
    L"</I>"
    L"<I id='top' A='10' T='12' U='abc'/>"
    L"</B><B><I id='p2' A='20'/></B></Body></Grid>";

class FormulaEval : public ::testing::Test {
protected:
  std::unique_ptr<TGrid> Grid = MakeGrid(Layout);
  TCalcScratch Scratch;

  TNode* Row(const wchar_t* id) { return Grid->Tree->GetRowById(id); }

  // Runs formula on row into its attribute X, which holds the text "old" before, and
  // gives the result: a number as its text, a text between quotes.
  std::wstring Eval(TNode* row, const wchar_t* formula, const wchar_t* result = L"X") {
    int col = Grid->Tree->GetIndex(result, 1);
    row->SetString(col, L"old");
    unsigned char code[16384];
    int n = Grid->ParseFormula(formula, code, sizeof code);
    EXPECT_NE(0, n) << testing::PrintToString(formula);
    Scratch.ForgetBody();
    static_cast<TNodeCalc*>(row)->Calculate(col, n ? code : nullptr, Scratch);
    Scratch.Reset();
    return Value(row, col);
  }
  std::wstring Eval(const wchar_t* id, const wchar_t* formula) { return Eval(Row(id), formula); }

  static std::wstring Value(TNode* row, int col) {
    if (row->GetType(col) == TypeString) return L"'" + std::wstring(row->GetString(col)) + L"'";
    return row->GetString(col);
  }
};

struct Case {
  const wchar_t* formula;
  const wchar_t* result;
};

}  // namespace

TEST_F(FormulaEval, Operators) {
  const Case cases[] = {
      {L"7/2", L"3.5"},     {L"7%2", L"1"},        {L"-7%2", L"-1"},       {L"7%-2", L"1"},
      {L"7%0", L"0"},       {L"7/0", L"0"},        {L"7.9%2", L"1"},       {L"7%-1", L"0"},
      {L"2*3-1", L"5"},     {L"1/3", L"0.3333"},   {L"6&3", L"2"},         {L"6^3", L"5"},
      {L"6|3", L"7"},       {L"~5", L"-6"},        {L"-(-4)", L"4"},       {L"1<2", L"1"},
      {L"2<2", L"0"},       {L"2<=2", L"1"},       {L"3>2", L"1"},         {L"2>=3", L"0"},
      {L"2==2", L"1"},      {L"2!=2", L"0"},       {L"0.5 && 1", L"0"},    {L"2 && 1", L"1"},
      {L"0 || 0", L"0"},    {L"0 || 0.5", L"0"},   {L"0 || 3", L"1"},      {L"!0.5", L"0"},
      {L"!0", L"1"},        {L"0.5 ? 1 : 2", L"2"}, {L"1 ? 2 : 3 ? 4 : 5", L"4"},
      {L"1 ? 'a' : 2", L"'a'"}, {L"0 ? 'a' : 2", L"2"}, {L"2 A", L"10"},
      // Texts compare and compute by their numbers; a text without one is 0.
      {L"'abc' = 'xyz'", L"1"}, {L"'2' < '10'", L"1"}, {L"'12' - 2", L"10"}, {L"' 5x' * 2", L"10"},
      {L"'0x10' * 1 == 16", L"1"},
      // "+" joins as soon as one side is a text.
      {L"'12' + 3", L"'123'"}, {L"12 + 3", L"15"}, {L"3 + 'x'", L"'3x'"}, {L"'a' + 'b'", L"'ab'"},
      {L"1/3 + ''", L"'0.3333'"}, {L"'' + ''", L"''"},
      // Integers out of the 32-bit range and NaN are -2147483648.
      {L"1e10 | 0", L"-2147483648"}, {L"1e10 % 3", L"-2"}, {L"'nan' | 0", L"-2147483648"},
      {L"-2147483648.5 | 0", L"-2147483648"}, {L"2147483647.9 | 0", L"2147483647"},
      {L"'nan' = 'nan'", L"0"}, {L"'nan' != 'nan'", L"1"}, {L"'nan' < 1", L"0"},
      {L"!'nan'", L"0"}, {L"'nan' ? 1 : 2", L"1"}, {L"~1e10", L"2147483647"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result, Eval(L"top", c.formula)) << testing::PrintToString(c.formula);
}

TEST_F(FormulaEval, AttributesAndRowReferences) {
  const Case cases[] = {
      {L"A", L"10"},
      {L"U", L"'abc'"},
      {L"T * 2", L"24"},
      {L"Missing", L"0"},
      {L"Get(p2,'A') + Get(c4,\"A\")", L"24"},
      {L"Get(nobody,'A')", L"0"},
      {L"Get(Parent,'A')", L"0"},
      {L"Get(top,'U') + '!'", L"'abc!'"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result, Eval(L"top", c.formula)) << testing::PrintToString(c.formula);
  EXPECT_EQ(L"107", Eval(L"c4", L"Get(Parent,'A') + Get(g,'A')"));
  // A detached node has no parent to read.
  TNode* lone = Grid->Tree->CreateElement(L"I");
  EXPECT_EQ(L"0", Eval(lone, L"Get(Parent,'A')"));
  delete lone;
  // Code compiled while its row existed reads the row as missing once it is deleted.
  unsigned char code[64];
  ASSERT_NE(0, Grid->ParseFormula(L"Get(p2,'A') + 1", code, sizeof code));
  TNode* top = Row(L"top");
  int x = Grid->Tree->GetIndex(L"X", 1);
  static_cast<TNodeCalc*>(top)->Calculate(x, code, Scratch);
  EXPECT_EQ(L"21", Value(top, x));
  delete Row(L"p2");
  static_cast<TNodeCalc*>(top)->Calculate(x, code, Scratch);
  EXPECT_EQ(L"1", Value(top, x));
}

TEST_F(FormulaEval, NothingIsStoredWithoutAResult) {
  const wchar_t* cases[] = {L"1+", L"- -A", L"foo() + 1", L"?", L"max(,)"};
  for (const wchar_t* f : cases) EXPECT_EQ(L"'old'", Eval(L"top", f)) << testing::PrintToString(f);
  // The empty formula leaves nothing on the stack.
  EXPECT_EQ(L"'old'", Eval(L"top", L""));
}

TEST_F(FormulaEval, AggregatesOverChildren) {
  const Case cases[] = {
      {L"sum('A')", L"15"},     {L"sumsq('A')", L"55"},   {L"count('A')", L"5"},  {L"counta('B')", L"1"},
      {L"countblank('B')", L"4"}, {L"product('A')", L"120"}, {L"max('A')", L"5"}, {L"min('A')", L"1"},
      {L"foo('A')", L"0"},      {L"sum('Nope')", L"0"},   {L"sum(1)", L"0"},      {L"count(1)", L"5"},
      {L"max('A', 'B') + 1", L"6"}, {L"sum() + 1", L"1"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result, Eval(L"g", c.formula)) << testing::PrintToString(c.formula);
  // A call without arguments folds the calculated column.
  EXPECT_EQ(L"15", Eval(Row(L"g"), L"sum()", L"A"));
  // Filtered children do not count.
  Row(L"c2")->Flags |= FFiltered;
  Row(L"c5")->Flags |= FFiltered;
  EXPECT_EQ(L"8", Eval(L"g", L"sum('A')"));
  EXPECT_EQ(L"3", Eval(L"g", L"count()"));
}

TEST_F(FormulaEval, AggregatesOfChildlessRows) {
  // A data row inside another keeps the start value; a row outside the data rows
  // aggregates every page of the body.
  EXPECT_EQ(L"-1e+300", Eval(L"c1", L"max('A')"));
  EXPECT_EQ(L"1e+300", Eval(L"c1", L"min('A')"));
  EXPECT_EQ(L"0", Eval(L"c1", L"sum('A')"));
  EXPECT_EQ(L"20", Eval(L"foot", L"max('A')"));
  EXPECT_EQ(L"37", Eval(L"foot", L"sum('A')"));
  EXPECT_EQ(L"37", Eval(L"top", L"sum('A')"));
  EXPECT_EQ(L"3", Eval(L"foot", L"count('A')"));
  // A detached row counts as one outside the data rows.
  TNode* lone = Grid->Tree->CreateElement(L"I");
  EXPECT_EQ(L"20", Eval(lone, L"max('A')"));
  delete lone;
  // Nothing left unfiltered: the pending maximum becomes 0.
  for (const wchar_t* id : {L"g", L"top", L"p2"}) Row(id)->Flags |= FFiltered;
  EXPECT_EQ(L"0", Eval(L"foot", L"max('A')"));
}

// Over a body without rows a foot row's max and min answered -1e+300 and 1e+300: the
// column had no name yet, and a body without pages folded nothing.
TEST_F(FormulaEval, WholeBodyAggregatesOverNoRowsAreZero) {
  auto grid = MakeGrid(L"<Grid><Cols><C Name='A'/><C Name='X'/><C Name='Y'/></Cols>"
                       L"<Foot><I id='f' Calculated='1' XFormula=\"max('A')\" YFormula=\"min('A')\"/></Foot>"
                       L"<Body><B/></Body></Grid>");
  TNode* foot = grid->Tree->GetRowById(L"f");
  grid->CalcRow(foot);
  EXPECT_EQ(L"0", std::wstring(foot->GetString(L"X")));
  EXPECT_EQ(L"0", std::wstring(foot->GetString(L"Y")));
  // The same once the name is known and the body has no page at all; the value that
  // the pass keeps for its other rows is the clamped one.
  grid->Tree->GetIndex(L"A", 1);
  delete grid->Body->FirstChild;
  ASSERT_EQ(nullptr, grid->Body->FirstChild);
  TCalcScratch scratch;
  unsigned char code[64];
  ASSERT_NE(0, grid->ParseFormula(L"max('A')", code, sizeof code));
  int x = grid->Tree->GetIndex(L"X", 0);
  for (int pass = 0; pass < 2; pass++) {
    foot->SetString(x, L"old");
    static_cast<TNodeCalc*>(foot)->Calculate(x, code, scratch);
    EXPECT_EQ(L"0", std::wstring(foot->GetString(x))) << pass;
  }
}

TEST_F(FormulaEval, EveryFoldedLevelEndsOpenMaximaAtZero) {
  // Kept as specified: an empty AggChildren group ends its own fold at 0, which then
  // beats the negative values of its siblings.
  auto grid = MakeGrid(L"<Grid><Cols><C Name='A'/></Cols><Body><B><I id='p'>"
                       L"<I id='e' AggChildren='1'/><I A='-5'/><I A='-3'/></I></B></Body></Grid>");
  TCalcScratch scratch;
  TNode* p = grid->Tree->GetRowById(L"p");
  int x = grid->Tree->GetIndex(L"X", 1);
  unsigned char code[64];
  ASSERT_NE(0, grid->ParseFormula(L"max('A')", code, sizeof code));
  static_cast<TNodeCalc*>(p)->Calculate(x, code, scratch);
  EXPECT_EQ(0, p->GetDouble(x));
  grid->Tree->GetRowById(L"e")->SetInt(grid->Tree->GetIndex(L"AggChildren", 0), 0);
  static_cast<TNodeCalc*>(p)->Calculate(x, code, scratch);
  EXPECT_EQ(0, p->GetDouble(x)) << "a childless row counts with its own A, 0";
}

TEST_F(FormulaEval, DeepAggChildrenChainsFoldWithoutRecursion) {
  // The fold once recursed one level per AggChildren row; uploads decide the depth.
  auto grid = MakeGrid(L"<Grid><Cols><C Name='A'/></Cols><Body><B><I id='top'/></B></Body></Grid>");
  TTree* tree = grid->Tree;
  TNode* top = tree->GetRowById(L"top");
  int a = tree->GetIndex(L"A", 1);
  int agg = tree->GetIndex(L"AggChildren", 1);
  tree->AggChildrenIndex = agg;
  TNode* at = top;
  const int depth = 200000;
  for (int i = 0; i < depth; i++) {
    TNode* group = at->AppendChild(tree->CreateElement(L"I"));
    group->SetInt(agg, 1);
    TNode* leaf = at->AppendChild(tree->CreateElement(L"I"));
    leaf->SetInt(a, 1);
    at = group;
  }
  EXPECT_EQ(depth, static_cast<TNodeCalc*>(top)->AggCalc(a, agg, Fsum, 0));
  EXPECT_EQ(depth, static_cast<TNodeCalc*>(top)->AggCalc(a, agg, Fcount, 0));
}

TEST_F(FormulaEval, StackAndScratchLimitsStopWithoutResult) {
  // Values beyond the stack of 256 were written past it.
  std::wstring many, enough;
  for (int i = 0; i < 300; i++) many += L"1 ";
  for (int i = 0; i < 255; i++) enough += L"1 ";
  enough += L"9";
  EXPECT_EQ(L"'old'", Eval(L"top", many.c_str()));
  EXPECT_EQ(L"9", Eval(L"top", enough.c_str()));
  std::wstring args = L"max(";
  for (int i = 0; i < 299; i++) args += L"'A',";
  EXPECT_EQ(L"'old'", Eval(L"g", (args + L"'A')").c_str()));
  // Joined texts beyond the budget stop the evaluation; below it they grow the scratch.
  TNode* top = Row(L"top");
  top->SetString(L"Long", std::wstring(100000, L'x').c_str());
  std::wstring chain = L"Long";
  for (int i = 0; i < 200; i++) chain += L"+Long";
  EXPECT_EQ(L"'old'", Eval(L"top", chain.c_str()));
  EXPECT_EQ(200000u, Eval(L"top", L"Long+Long").size() - 2);
}

TEST_F(FormulaEval, TextResultsFromTheRowsOwnRecord) {
  // The result of "B" lies in the very record that makes room for it.
  TNode* top = Row(L"top");
  std::wstring text(3000, L'q');
  top->SetString(L"B", text.c_str());
  EXPECT_EQ(L"'" + text + L"'", Eval(top, L"B"));
  EXPECT_EQ(L"'" + text + L"'", Eval(top, L"0 ? 1 : B"));
  // The conditional without its else keeps the last operand, the then value.
  EXPECT_EQ(L"2", Eval(top, L"1 ? 2"));
}

TEST_F(FormulaEval, NumbersIgnoreTheProcessLocale) {
  const char* old = std::setlocale(LC_ALL, nullptr);
  std::string saved = old ? old : "C";
  bool set = false;
  for (const char* name : {"cs_CZ.UTF-8", "de_DE.UTF-8", "cs_CZ.utf8", "Czech_Czechia.1250", "German_Germany.1252", "German"})
    if (std::setlocale(LC_ALL, name)) {
      set = true;
      break;
    }
  std::wstring parsed = Eval(L"top", L"1.5 * 2");
  std::wstring text = Eval(L"top", L"'1.5' * 2");
  std::wstring joined = Eval(L"top", L"1.25 + ''");
  std::setlocale(LC_ALL, saved.c_str());
  if (!set) GTEST_SKIP() << "no locale with a decimal comma";
  EXPECT_EQ(L"3", parsed);
  EXPECT_EQ(L"3", text);
  EXPECT_EQ(L"'1.25'", joined);
}
