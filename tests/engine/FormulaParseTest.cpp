// Formula parser: the byte code of small formulas, token by token and by priority, and
// the formulas it refuses.
#include <cstring>
#include <string>
#include <vector>

#include "GridFixture.h"
#include "engine/Nodes.h"

namespace {

typedef std::vector<unsigned char> Code;

// Builds expected byte code the way the parser lays it out.
struct Expect {
  Code Bytes;
  Expect& Raw(const void* p, std::size_t n) {
    Bytes.insert(Bytes.end(), static_cast<const unsigned char*>(p), static_cast<const unsigned char*>(p) + n);
    return *this;
  }
  Expect& Num(double v) {
    Bytes.push_back(FcNumber);
    return Raw(&v, 8);
  }
  Expect& Text(const wchar_t* t) {
    std::size_t len = std::wcslen(t);
    wchar_t unit = static_cast<wchar_t>((len + 2) * sizeof(wchar_t));
    wchar_t zero = 0;
    Bytes.push_back(FcText);
    Raw(&unit, sizeof unit);
    Raw(t, len * sizeof(wchar_t));
    return Raw(&zero, sizeof zero);
  }
  Expect& Op(int code, int operand) {
    Bytes.push_back(static_cast<unsigned char>(code));
    Bytes.push_back(static_cast<unsigned char>(operand));
    return *this;
  }
  Expect& Attr(int index) {
    Bytes.push_back(FcAttr);
    std::int32_t v = index;
    return Raw(&v, 4);
  }
  Expect& Row(int entry, int index) {
    Bytes.push_back(FcRowAttr);
    std::int32_t e = entry, v = index;
    Raw(&e, 4);
    return Raw(&v, 4);
  }
  Expect& ParentAttr(int index) {
    Bytes.push_back(FcParentAttr);
    std::int32_t v = index;
    return Raw(&v, 4);
  }
  Code End() {
    Bytes.push_back(FcEnd);
    return Bytes;
  }
};

class FormulaParse : public ::testing::Test {
protected:
  std::unique_ptr<TGrid> Grid = MakeGrid(L"<Grid><Cols><C Name='A'/><C Name='B'/></Cols></Grid>");
  // The index the parser gives a name (entering it first, as the parser does).
  int Index(const wchar_t* name) { return Grid->Tree->GetIndex(name, 1); }
  int A() { return Index(L"A"); }
  int B() { return Index(L"B"); }
  Code Parse(const wchar_t* formula, int size = TGridCalc::MaxCode) {
    std::vector<unsigned char> buffer(static_cast<std::size_t>(size) + 64, 0xEE);
    int n = Grid->ParseFormula(formula, buffer.data(), size);
    for (std::size_t i = static_cast<std::size_t>(size); i < buffer.size(); i++)
      EXPECT_EQ(0xEE, buffer[i]) << "written past the buffer for " << testing::PrintToString(formula);
    return Code(buffer.begin(), buffer.begin() + n);
  }
};

}  // namespace

TEST_F(FormulaParse, ByteCodeOfSmallFormulas) {
  struct Case {
    const wchar_t* formula;
    Code code;
  } cases[] = {
      {L"A + B * 2", Expect().Attr(A()).Attr(B()).Num(2).Op(FcBinary, '*').Op(FcBinary, '+').End()},
      {L"1+2*3", Expect().Num(1).Num(2).Num(3).Op(FcBinary, '*').Op(FcBinary, '+').End()},
      {L"(1+2)*3", Expect().Num(1).Num(2).Op(FcBinary, '+').Num(3).Op(FcBinary, '*').End()},
      {L"1-2-3", Expect().Num(1).Num(2).Op(FcBinary, '-').Num(3).Op(FcBinary, '-').End()},
      {L"-A", Expect().Attr(A()).Op(FcUnary, '#').End()},
      {L"A-B", Expect().Attr(A()).Attr(B()).Op(FcBinary, '-').End()},
      {L"-A*B", Expect().Attr(A()).Op(FcUnary, '#').Attr(B()).Op(FcBinary, '*').End()},
      {L"2*-A", Expect().Num(2).Attr(A()).Op(FcUnary, '#').Op(FcBinary, '*').End()},
      {L"!A && ~B", Expect().Attr(A()).Op(FcUnary, '!').Attr(B()).Op(FcUnary, '~').Op(FcBinary, '{').End()},
      {L"sum('A')", Expect().Text(L"A").Op(FcAggArgs, Fsum).End()},
      {L"sum()", Expect().Op(FcAgg, Fsum).End()},
      {L"sum ( )", Expect().Op(FcAgg, Fsum).End()},
      {L"max('X', 'Y')", Expect().Text(L"X").Text(L"Y").Op(FcComma, ',').Op(FcAggArgs, Fmax).End()},
      {L"min(\"A\")*2", Expect().Text(L"A").Op(FcAggArgs, Fmin).Num(2).Op(FcBinary, '*').End()},
      {L"foo(1)", Expect().Num(1).Op(FcAggArgs, 0).End()},
      {L"a ? b : c", Expect().Attr(Index(L"a")).Attr(Index(L"b")).Attr(Index(L"c")).Op(FcCond, '?').End()},
      // The conditional associates to the left like every operator.
      {L"1?2:3?4:5", Expect().Num(1).Num(2).Num(3).Op(FcCond, '?').Num(4).Num(5).Op(FcCond, '?').End()},
      {L"A<=B", Expect().Attr(A()).Attr(B()).Op(FcBinary, '[').End()},
      {L"A>=B", Expect().Attr(A()).Attr(B()).Op(FcBinary, ']').End()},
      {L"A!=B", Expect().Attr(A()).Attr(B()).Op(FcBinary, '@').End()},
      {L"A||B|1", Expect().Attr(A()).Attr(B()).Num(1).Op(FcBinary, '|').Op(FcBinary, '}').End()},
      {L"1|2^3&4", Expect().Num(1).Num(2).Num(3).Num(4).Op(FcBinary, '&').Op(FcBinary, '^').Op(FcBinary, '|').End()},
      {L"1<2==3>4", Expect().Num(1).Num(2).Op(FcBinary, '<').Num(3).Num(4).Op(FcBinary, '>').Op(FcBinary, '=').End()},
      {L"A&&B||1", Expect().Attr(A()).Attr(B()).Op(FcBinary, '{').Num(1).Op(FcBinary, '}').End()},
      {L"7%2/3", Expect().Num(7).Num(2).Op(FcBinary, '%').Num(3).Op(FcBinary, '/').End()},
      {L"1.5e+2 + 2E-1", Expect().Num(150).Num(0.2).Op(FcBinary, '+').End()},
      {L"'it''s'", Expect().Text(L"it").Text(L"s").End()},
      // Adjacent operands are both emitted; the evaluator keeps the last.
      {L"2 A", Expect().Num(2).Attr(A()).End()},
      {L"\t\nA\r", Expect().Attr(A()).End()},
  };
  for (const Case& c : cases) EXPECT_EQ(c.code, Parse(c.formula)) << testing::PrintToString(c.formula);
}

TEST_F(FormulaParse, SpellingsOfOneOperatorGiveOneCode) {
  EXPECT_EQ(Parse(L"A = 1"), Parse(L"A == 1"));
  EXPECT_EQ(Parse(L"A != 1"), Parse(L"A @ 1"));
  EXPECT_EQ(Parse(L"-A"), Parse(L"#A"));
}

TEST_F(FormulaParse, NamesAndCalls) {
  // summary is an attribute, not a call of sum; a blank before the parenthesis still
  // makes a call; unknown names are entered in the name table.
  EXPECT_EQ(Expect().Attr(Index(L"summary")).End(), Parse(L"summary"));
  EXPECT_EQ(Expect().Attr(A()).Op(FcAggArgs, Fsum).End(), Parse(L"sum (A)"));
  EXPECT_NE(-1, Grid->Tree->GetIndex(L"summary", 0));
  for (int fn = 1; fn <= FuncCount; fn++) {
    std::wstring f = std::wstring(FuncNames[fn]) + L"()";
    EXPECT_EQ(Expect().Op(FcAgg, fn).End(), Parse(f.c_str())) << fn;
  }
  // An unknown function without arguments stacks as code 0, whose priority is that of
  // the end: it is emitted only there, behind what follows it.
  EXPECT_EQ(Expect().Num(1).Op(FcBinary, '+').Op(FcAgg, 0).End(), Parse(L"foo() + 1"));
}

TEST_F(FormulaParse, RowReferences) {
  Code code = Parse(L"Get(R5,'A') + Get(Parent,\"B\")");
  int entry = Grid->Tree->GetIdIndex(L"R5", 0);
  ASSERT_NE(-1, entry);
  EXPECT_EQ(Expect().Row(entry, A()).ParentAttr(B()).Op(FcBinary, '+').End(), code);
  // Anything between the closing quote and the parenthesis is skipped.
  EXPECT_EQ(Expect().Row(entry, A()).End(), Parse(L"Get(R5,'A' x)"));
  const wchar_t* bad[] = {L"Get(R5 'A')", L"Get(R5,A)", L"Get(R5,'A)", L"Get(R5,'A'", L"Get(R-5,'A')"};
  for (const wchar_t* f : bad) EXPECT_EQ(Code(), Parse(f)) << testing::PrintToString(f);
}

TEST_F(FormulaParse, InvalidFormulasGiveNothing) {
  const wchar_t* cases[] = {
      L"(1+2", L"1+2)", L"'abc", L"\"abc'", L".5", L"A $ B", L"\x00e9t\x00e9", L"A.B",
      // A closing parenthesis before its opening one was taken as balanced.
      L"1)+(2",
  };
  for (const wchar_t* f : cases) EXPECT_EQ(Code(), Parse(f)) << testing::PrintToString(f);
}

TEST_F(FormulaParse, NumbersIgnoreTheProcessLocaleAndEndAtTheToken) {
  // 0x1A is the number 0 followed by the name x1A, never hexadecimal 26.
  EXPECT_EQ(Expect().Num(0).Attr(Index(L"x1A")).End(), Parse(L"0x1A"));
  EXPECT_EQ(Expect().Num(1.25).End(), Parse(L"1.25"));
  // The token runs over every digit, point and exponent; its value is its longest number.
  EXPECT_EQ(Expect().Num(1.2).End(), Parse(L"1.2.3"));
  EXPECT_EQ(Expect().Num(1).Attr(Index(L"x")).End(), Parse(L"1e+x"));
}

TEST_F(FormulaParse, LimitsAreRefusedNotOverrun) {
  // Pending operators beyond the stack of 256 entries were written past it.
  std::wstring deep;
  for (int i = 0; i < 300; i++) deep += L"1+";
  deep += L"1";
  EXPECT_NE(0u, Parse(deep.c_str(), 1 << 16).size()) << "left-associative chains pop as they go";
  // Twelve operators wait on each of 30 levels: 360 entries.
  std::wstring pending;
  for (int i = 0; i < 30; i++) pending += L"1,1?1||1&&1|1^1&1==1<1+1*-(";
  pending += L"1" + std::wstring(30, L')');
  EXPECT_EQ(Code(), Parse(pending.c_str(), 1 << 16));
  std::wstring fewer;
  for (int i = 0; i < 21; i++) fewer += L"1,1?1||1&&1|1^1&1==1<1+1*-(";
  fewer += L"1" + std::wstring(21, L')');
  EXPECT_NE(0u, Parse(fewer.c_str(), 1 << 16).size());
  // Nesting beyond 127 levels wrapped a signed byte and compiled wrong code.
  std::wstring nested(127, L'('), over(128, L'(');
  nested += L"1" + std::wstring(127, L')');
  over += L"1" + std::wstring(128, L')');
  EXPECT_EQ(Expect().Num(1).End(), Parse(nested.c_str()));
  EXPECT_EQ(Code(), Parse(over.c_str()));
  // The code buffer: a formula whose code does not fit is refused, never written past.
  std::wstring literal = L"'" + std::wstring(600, L'x') + L"'";
  EXPECT_EQ(Code(), Parse(literal.c_str()));
  EXPECT_EQ(Expect().Text(std::wstring(600, L'x').c_str()).End(), Parse(literal.c_str(), 4096));
  Code small = Expect().Num(1).Num(2).Op(FcBinary, '+').End();
  for (int size = 0; size < static_cast<int>(small.size()); size++) EXPECT_EQ(Code(), Parse(L"1+2", size)) << size;
  EXPECT_EQ(small, Parse(L"1+2", static_cast<int>(small.size())));
}

TEST_F(FormulaParse, TextLiteralsKeepTheSameLimitOnEveryBuild) {
  // The length unit of a 16-bit build holds at most 65535 bytes.
  std::wstring fits = L"'" + std::wstring(32765, L'x') + L"'";
  std::wstring over = L"'" + std::wstring(32766, L'x') + L"'";
  EXPECT_NE(0u, Parse(fits.c_str(), 1 << 20).size());
  EXPECT_EQ(Code(), Parse(over.c_str(), 1 << 20));
}

TEST_F(FormulaParse, SetFormulaCompilesLongFormulasByTheirLength) {
  TNode* row = Grid->Body->FirstChild;
  int cache = Grid->Tree->GetIndex(L"#FormulaA", 1);
  std::wstring text;
  for (int i = 0; i < 200; i++) text += L"1+";
  text += L"'" + std::wstring(500, L'y') + L"'";
  const unsigned char* code = Grid->SetFormula(row, text.c_str(), cache);
  ASSERT_NE(nullptr, code);
  int n = row->GetInt(cache);
  EXPECT_EQ(n, Grid->Formulas.Get(text.c_str(), 0));
  // The same text is compiled once.
  EXPECT_EQ(code, Grid->SetFormula(Grid->Body, text.c_str(), cache));
}
