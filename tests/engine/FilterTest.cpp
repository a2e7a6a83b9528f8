// Filtering: conditions read from the filter rows, every operator on numbers and texts,
// ranges and value lists, the row switches CanFilter, the change detection that decides
// whether rows are filtered again, and the limits a browser's values must not pass.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "GridFixture.h"
#include "engine/Collation.h"
#include "engine/Nodes.h"
#include "store/Alloc.h"

namespace {

// Five rows with a number column N and a text column T.
const wchar_t* const Data =
    L"<Grid><Body><B>"
    L"<I id='1' N='1' T='abc'/><I id='2' N='5' T='ABD'/><I id='3' N='9' T='xabc'/>"
    L"<I id='4' N='10' T='b'/><I id='5' N='-3'/>"
    L"</B></Body></Grid>";

std::wstring LayoutWith(const wchar_t* cols, const wchar_t* extra = L"") {
  return std::wstring(L"<Grid><Cfg/><Cols>") + cols +
         L"</Cols><Def><D Name='R' CanFilter='1'/></Def><Head><I Kind='Filter' id='F'/></Head>" + extra +
         L"</Grid>";
}

const wchar_t* const Cols = L"<C Name='N' Type='Int'/><C Name='T' Type='Text'/>";

struct FilterGrid {
  std::unique_ptr<TGrid> Grid;
  TNode* F;

  explicit FilterGrid(const std::wstring& layout, const wchar_t* data = Data)
      : Grid(MakeGrid(layout.c_str(), data)), F(Grid->Tree->GetRowById(L"F")) {
    EXPECT_NE(nullptr, F);
  }
  void Set(const wchar_t* col, int op, const wchar_t* value, TNode* row = nullptr) {
    if (!row) row = F;
    row->SetInt(col, L"Filter", op);
    if (value) row->SetString(col, value);
    else row->SetNull(col);
  }
  bool Update() { return Grid->UpdateFilter(); }
  // Reads the filter and applies it; the ids of the rows left shown, in document order.
  std::wstring Apply() {
    Grid->UpdateFilter();
    Grid->Filter();
    return Shown();
  }
  std::wstring Shown() const {
    std::wstring ids;
    std::vector<TNode*> stack;
    for (TNode* row = Grid->Body->FirstChild->LastChild; row; row = row->Prev) stack.push_back(row);
    while (!stack.empty()) {
      TNode* row = stack.back();
      stack.pop_back();
      if (!(row->Flags & FFiltered)) {
        if (!ids.empty()) ids += L",";
        ids += row->GetId();
      }
      for (TNode* c = row->LastChild; c; c = c->Prev) stack.push_back(c);
    }
    return ids;
  }
};

struct OpCase {
  const wchar_t* col;
  int op;
  const wchar_t* value;
  bool range;
  const wchar_t* shown;
};

}  // namespace

TEST(GridFilter, EveryOperatorOnNumbersAndTexts) {
  const OpCase cases[] = {
      // Numbers without range: 1-6 compare, 7-12 and unknown codes let every row pass.
      {L"N", 1, L"5", false, L"2"},
      {L"N", 2, L"5", false, L"1,3,4,5"},
      {L"N", 3, L"5", false, L"1,5"},
      {L"N", 4, L"5", false, L"1,2,5"},
      {L"N", 5, L"5", false, L"3,4"},
      {L"N", 6, L"5", false, L"2,3,4"},
      {L"N", 7, L"5", false, L"1,2,3,4,5"},
      {L"N", 12, L"5", false, L"1,2,3,4,5"},
      {L"N", 40, L"5", false, L"1,2,3,4,5"},
      // Number ranges: 1~5 and 10 alone; operator 2 keeps the rows in no range, every
      // other operator the rows in one.
      {L"N", 1, L"1~5;10", true, L"1,2,4"},
      {L"N", 2, L"1~5;10", true, L"3,5"},
      {L"N", 5, L"1~5;10", true, L"1,2,4"},
      {L"N", 1, L" -4 ~ 0 ;;", true, L"5"},
      // Texts, case ignored by default; the missing text of row 5 is the empty text.
      {L"T", 1, L"abc", false, L"1"},
      {L"T", 1, L"abd", false, L"2"},
      {L"T", 2, L"abc", false, L"2,3,4,5"},
      {L"T", 3, L"b", false, L"1,2,5"},
      {L"T", 4, L"b", false, L"1,2,4,5"},
      {L"T", 5, L"b", false, L"3"},
      {L"T", 6, L"b", false, L"3,4"},
      {L"T", 7, L"ab", false, L"1,2"},
      {L"T", 8, L"ab", false, L"3,4,5"},
      {L"T", 9, L"bc", false, L"1,3"},
      {L"T", 10, L"bc", false, L"2,4,5"},
      {L"T", 9, L"xxabc", false, L""},
      {L"T", 11, L"b", false, L"1,2,3,4"},
      {L"T", 12, L"b", false, L"5"},
      // An empty value starts, ends and is contained in every text.
      {L"T", 7, L"", false, L"1,2,3,4,5"},
      {L"T", 9, L"", false, L"1,2,3,4,5"},
      {L"T", 11, L"", false, L"1,2,3,4,5"},
      // Value lists: any value for plain operators, none for negated ones.
      {L"T", 7, L"x;ab", true, L"1,2,3"},
      {L"T", 12, L"a;x", true, L"4,5"},
      {L"T", 1, L";abc;;b;", true, L"1,4"},
      {L"T", 2, L"abc;b", true, L"2,3,5"},
      // Only the first 20 ranges and the first 20 text values count.
      {L"N", 1, L"100;101;102;103;104;105;106;107;108;109;110;111;112;113;114;115;116;117;118;119;1;5", true, L""},
      {L"N", 1, L"100;101;102;103;104;105;106;107;108;109;110;111;112;113;114;115;116;117;118;1;5", true, L"1"},
      {L"T", 1, L"q;q;q;q;q;q;q;q;q;q;q;q;q;q;q;q;q;q;q;q;abc", true, L""},
      {L"T", 1, L"q;q;q;q;q;q;q;q;q;q;q;q;q;q;q;q;q;q;q;abc", true, L"1"},
      // A code outside 1 to 12 never passes a text.
      {L"T", 13, L"b", false, L""},
      {L"T", -1, L"b", false, L""},
  };
  for (const OpCase& c : cases) {
    FilterGrid g(LayoutWith(Cols));
    g.Set(c.col, c.op, c.value);
    if (c.range) g.F->SetInt(c.col, L"Range", 1);
    EXPECT_EQ(std::wstring(c.shown), g.Apply()) << c.col << " op " << c.op << " '" << c.value << "'";
  }
}

TEST(GridFilter, ConditionsOfSeveralColumnsAndRowsAllHold) {
  FilterGrid g(LayoutWith(Cols, L"<Solid><I Kind='Filter' id='G'/></Solid>"));
  g.Set(L"T", 11, L"a");
  EXPECT_EQ(L"1,2,3", g.Apply());
  g.Set(L"N", 5, L"1");
  EXPECT_EQ(L"2,3", g.Apply());
  g.Set(L"N", 4, L"5", g.Grid->Tree->GetRowById(L"G"));
  EXPECT_EQ(2, g.Grid->FilterCount);
  EXPECT_EQ(L"2", g.Apply());
  EXPECT_EQ(3, g.Grid->FilterCount);
  EXPECT_EQ(1, g.Grid->Cells[2].Row);
}

TEST(GridFilter, CaseSensitivityFromColumnOrFilterRow) {
  struct Case {
    const wchar_t* colAttrs;
    const wchar_t* rowSetting;  // the filter row's TCaseSensitive, or null
    const wchar_t* value;
    const wchar_t* shown;
  } cases[] = {
      {L"", nullptr, L"ABC", L"1"},
      {L"CaseSensitive='0'", nullptr, L"abd", L"2"},
      {L"CaseSensitive='1'", nullptr, L"ABD", L"2"},
      {L"CaseSensitive='1'", nullptr, L"abd", L""},
      {L"CaseSensitive='1'", L"0", L"abd", L"2"},
      {L"", L"1", L"abd", L""},
  };
  for (const Case& c : cases) {
    FilterGrid g(LayoutWith((std::wstring(L"<C Name='N' Type='Int'/><C Name='T' Type='Text' ") + c.colAttrs + L"/>").c_str()));
    g.Set(L"T", 1, c.value);
    if (c.rowSetting) g.F->SetString(L"TCaseSensitive", c.rowSetting);
    EXPECT_EQ(std::wstring(c.shown), g.Apply()) << c.colAttrs << " " << c.value;
  }
}

TEST(GridFilter, WhiteCharsCharCodesAndFilterValue) {
  const wchar_t* data =
      L"<Grid><Body><B><I id='1' T='a-b'/><I id='2' T='a b'/><I id='3' T='ab'/><I id='4' T='äb'/>"
      L"<I id='5' T='zz' TFilterValue='ab'/></B></Body></Grid>";
  FilterGrid g(LayoutWith(L"<C Name='T' Type='Text' WhiteChars=' -' CharCodes=',ä,a'/>"), data);
  g.Set(L"T", 1, L"A B");
  // White characters leave the value and the rows alike, ä maps to a, and row 5 is
  // compared by its FilterValue.
  EXPECT_EQ(L"1,2,3,4,5", g.Apply());
  EXPECT_EQ(8 | 4, g.Grid->Cells[0].Flags);
}

TEST(GridFilter, CanFilterSwitchesOfRowsAndColumns) {
  // Row P (CanFilter 3: tested itself, shown while a child is) holds two children;
  // row Q (CanFilter 2) only follows its children; row U is never tested.
  const wchar_t* data =
      L"<Grid><Body><B>"
      L"<I id='P' CanFilter='3' T='keep'><I id='p1' T='x'/><I id='p2' T='keep'/></I>"
      L"<I id='Q' CanFilter='2' T='x'><I id='q1' T='x'/></I>"
      L"<I id='U' CanFilter='0' T='x'/>"
      L"<I id='V' T='x' TCanFilter='0'/>"
      L"</B></Body></Grid>";
  FilterGrid g(LayoutWith(L"<C Name='T' Type='Text' CanFilter='2'/>"), data);
  g.Set(L"T", 1, L"keep");
  EXPECT_EQ(L"P,p2,U,V", g.Apply());
  // One child of Q passes: Q shows again.
  g.Grid->Tree->GetRowById(L"q1")->SetString(L"T", L"keep");
  EXPECT_EQ(L"P,p2,Q,q1,U,V", g.Apply());
  // P fails: its children are not visited and keep their flags (p2 stays unmarked).
  g.Grid->Tree->GetRowById(L"P")->SetString(L"T", L"x");
  g.Grid->Tree->GetRowById(L"p2")->SetString(L"T", L"x");
  EXPECT_EQ(L"p2,Q,q1,U,V", g.Apply());
  g.Set(L"T", 0, nullptr);
  // A row without bit 1 keeps the flag it had; the others are shown again.
  g.Grid->Tree->GetRowById(L"U")->Flags |= FFiltered;
  EXPECT_EQ(L"P,p1,p2,Q,q1,V", g.Apply());
  EXPECT_EQ(0, g.Grid->FilterCount);
}

TEST(GridFilter, ChangeDetection) {
  FilterGrid g(LayoutWith(Cols));
  EXPECT_FALSE(g.Update()) << "no conditions before or now";
  g.Set(L"T", 11, L"abc");
  EXPECT_TRUE(g.Update());
  EXPECT_FALSE(g.Update()) << "the same filter again";
  g.Grid->ClearFilters();
  EXPECT_EQ(0, g.F->GetInt(L"TFilter"));
  g.Set(L"T", 11, L"abc");
  EXPECT_FALSE(g.Update()) << "the same filter sent again after clearing";
  // Regression: the new condition used to be built over the previous one before being
  // compared with it, so a changed value went unnoticed.
  g.Set(L"T", 11, L"abd");
  EXPECT_TRUE(g.Update());
  // Regression: switching case sensitivity with a value already in lower case was
  // reported unchanged, and "ABD" stayed shown.
  g.F->SetInt(L"TCaseSensitive", 1);
  EXPECT_TRUE(g.Update());
  g.Grid->Filter();
  EXPECT_EQ(L"", g.Shown());
  // The same operator and value moved to another column.
  g.F->SetNull(L"TCaseSensitive");
  g.Set(L"T", 0, nullptr);
  g.Set(L"N", 1, L"5");
  EXPECT_TRUE(g.Update());
  g.Set(L"N", 0, nullptr);
  g.Set(L"T", 1, L"5");
  EXPECT_TRUE(g.Update());
  g.Set(L"T", 0, nullptr);
  EXPECT_TRUE(g.Update()) << "conditions removed";
  EXPECT_FALSE(g.Update());
}

TEST(GridFilter, NumbersThatAreNoNumbersReadAsZero) {
  const wchar_t* data = L"<Grid><Body><B><I id='1' N='nan'/><I id='2' N='0'/><I id='3' N='1'/></B></Body></Grid>";
  FilterGrid g(LayoutWith(Cols), data);
  g.Set(L"N", 1, L"0");
  EXPECT_EQ(L"1,2", g.Apply());
  g.Set(L"N", 1, L"nan~nan");
  g.F->SetInt(L"NRange", 1);
  EXPECT_EQ(L"1,2", g.Apply());
}

TEST(GridFilter, SeparatorsOfTheLanguageFormat) {
  struct Case {
    const wchar_t* format;
    const wchar_t* value;
    const wchar_t* shown;
  } cases[] = {
      {L"<Lang><Format ValueSeparator=',' RangeSeparator=':-'/></Lang>", L"1:5,10", L"1,2,4"},
      // Regression: a Format node without separators split nothing and read 1~5 as
      // the range from 1 to 0.
      {L"<Lang><Format/></Lang>", L"1~5;10", L"1,2,4"},
      {L"<Lang><Format ValueSeparator='' RangeSeparator=''/></Lang>", L"1~5;10", L"1,2,4"},
  };
  for (const Case& c : cases) {
    FilterGrid g(LayoutWith(Cols, c.format));
    g.Set(L"N", 1, c.value);
    g.F->SetInt(L"NRange", 1);
    EXPECT_EQ(std::wstring(c.shown), g.Apply()) << c.format;
  }
}

TEST(GridFilter, GroupRowsShowWhileOneOfTheirRowsDoes) {
  // Regression: group rows were tested like data rows; holding no value of the
  // filtered column they failed and hid their whole group.
  const wchar_t* layout =
      L"<Grid><Cfg/><Cols><C Name='T' Type='Text'/></Cols>"
      L"<Def><D Name='R' CanFilter='1'/><D Name='G' Group='1' CanFilter='1'/><D Name='H' Group='1' CanFilter='0'/></Def>"
      L"<Head><I Kind='Filter' id='F'/></Head></Grid>";
  const wchar_t* data =
      L"<Grid><Body><B><I id='g1' Def='G'><I id='1' T='a'/><I id='2' T='b'/></I>"
      L"<I id='g2' Def='G'><I id='3' T='b'/></I><I id='g3' Def='H'><I id='4' T='b'/></I></B></Body></Grid>";
  FilterGrid g(layout, data);
  g.Set(L"T", 1, L"a");
  EXPECT_EQ(L"g1,1,g3", g.Apply());
  g.Set(L"T", 1, L"b");
  EXPECT_EQ(L"g1,2,g2,3,g3,4", g.Apply());
}

TEST(GridFilter, ClearFiltersKeepsTheFilterRowsOwnAttributes) {
  // Regression: a column named id erased the filter row's id on every request.
  FilterGrid g(LayoutWith(L"<C Name='id' Type='Text'/><C Name='Def' Type='Text'/><C Name='T' Type='Text'/>"));
  g.Set(L"T", 1, L"a");
  g.F->SetInt(L"idFilter", 1);
  g.Grid->ClearFilters();
  EXPECT_EQ(L"F", Str(g.F->GetId()));
  EXPECT_EQ(g.F, g.Grid->Tree->GetRowById(L"F"));
  EXPECT_FALSE(g.F->Has(L"T"));
  EXPECT_FALSE(g.F->Has(L"TFilter"));
  EXPECT_FALSE(g.F->Has(L"idFilter"));
}

TEST(GridFilter, MoreThanFiftyConditionsKeepTheFirstFifty) {
  // Regression: the 51st condition was written past the end of the cells.
  std::wstring cols, row1, row2;
  for (int i = 0; i < 30; i++) {
    std::wstring name = L"C" + std::to_wstring(i);
    cols += L"<C Name='" + name + L"' Type='Int'/>";
  }
  FilterGrid g(LayoutWith(cols.c_str(), L"<Head><I Kind='Filter' id='F2'/></Head>"),
               L"<Grid><Body><B><I id='1'/></B></Body></Grid>");
  TNode* f2 = g.Grid->Tree->GetRowById(L"F2");
  ASSERT_NE(nullptr, f2);
  for (int i = 0; i < 30; i++) {
    std::wstring name = L"C" + std::to_wstring(i);
    g.Set(name.c_str(), 1, L"0");
    g.Set(name.c_str(), 1, L"0", f2);
  }
  EXPECT_TRUE(g.Update());
  EXPECT_EQ(TGridFilter::MaxFilterCells, g.Grid->FilterCount);
  EXPECT_EQ(1, g.Grid->Cells[49].Row);
  EXPECT_EQ(g.Grid->Tree->GetIndex(L"C19", 0), g.Grid->Cells[49].Col);
  EXPECT_FALSE(g.Update());
  g.Grid->Filter();
  EXPECT_EQ(L"1", g.Shown());
}

TEST(GridFilter, TextValuesStayInsideTheirBuffer) {
  // Regression: values beyond the 255 characters got no room left and were written
  // past the buffer. Collation weights take four units a character here.
  std::vector<int64_t> table(65536);
  for (int c = 0; c < 65536; c++)
    table[c] = static_cast<int64_t>((static_cast<uint64_t>(c + 1) << 48) | (1ull << 32) | (2ull << 16) | 3ull);
  struct Case {
    bool locale;
    int values;      // values of 30 characters each
    int count;       // values kept
    int lastLength;  // most prepared units of the last value kept
  } cases[] = {
      // The text is read up to 255 characters: 8 values and their separators take 248,
      // the 9th keeps the 7 characters left.
      {false, 20, 9, 7},
      // 120 units of weights a value: the third gets the 13 units left, the fourth
      // finds no room and is dropped.
      {true, 20, 3, 13},
      {false, 3, 3, 30},
  };
  for (const Case& c : cases) {
    FilterGrid g(LayoutWith(L"<C Name='T' Type='Text' LocaleCompare='1'/>"));
    if (c.locale) g.Grid->Locale = table.data();
    std::wstring value;
    for (int i = 0; i < c.values; i++) {
      if (i) value += L";";
      value += std::wstring(30, static_cast<wchar_t>(L'a' + i));
    }
    g.Set(L"T", 11, value.c_str());
    g.F->SetInt(L"TRange", 1);
    g.Update();
    const TFilterCell& cell = g.Grid->Cells[0];
    int used = 0;
    for (int i = 0; i < cell.Count; i++) {
      const int len = static_cast<int>(std::wcslen(cell.Values.Texts + cell.Starts[i]));
      EXPECT_EQ(used, cell.Starts[i]);
      used = cell.Starts[i] + len + 1;
      EXPECT_LE(used, TFilterCell::MaxFilterString + 1);
      EXPECT_GT(len, 0);
    }
    EXPECT_LE(cell.Count, TFilterCell::MaxTexts);
    ASSERT_EQ(c.count, cell.Count) << c.locale << " " << c.values;
    EXPECT_GE(c.lastLength, static_cast<int>(std::wcslen(cell.Values.Texts + cell.Starts[cell.Count - 1])));
    g.Grid->Filter();
  }
}

TEST(GridFilter, LongAndRepetitiveTextsAreSearchedExactly) {
  // Contains and ends-with over texts where a naive scan backtracks a lot.
  std::wstring row(300, L'a');
  row += L"b";
  std::wstring data = L"<Grid><Body><B><I id='1' T='" + row + L"'/><I id='2' T='" + std::wstring(300, L'a') +
                      L"'/></B></Body></Grid>";
  struct Case {
    int op;
    std::wstring value;
    const wchar_t* shown;
  } cases[] = {
      {11, std::wstring(100, L'a') + L"b", L"1"},
      {12, std::wstring(100, L'a') + L"b", L"2"},
      {11, L"aab", L"1"},
      {11, L"aba", L""},
      {9, L"ab", L"1"},
      {10, L"aa", L"1"},
  };
  for (const Case& c : cases) {
    FilterGrid g(LayoutWith(L"<C Name='T' Type='Text' CaseSensitive='1'/>"), data.c_str());
    g.Set(L"T", c.op, c.value.c_str());
    EXPECT_EQ(std::wstring(c.shown), g.Apply()) << c.op << " " << c.value.size();
  }
}

TEST(GridFilter, ContainsIgnoringCaseReadsTheRowsTextInPlace) {
  // "contains" ignoring case is searched on the row's own text, lowered as it is read:
  // it must still see only the first 255 characters that a prepared copy would hold,
  // lower case beyond ASCII, and each row's CanFilter from the row or its own default
  // row (rows of two default rows interleave).
  const std::wstring cut = std::wstring(253, L'a') + L"Abc";  // "abc" ends at character 256
  const std::wstring data = L"<Grid><Body><B><I id='1' T='xxAbCyy'/><I id='2' T='ABD'/><I id='3' T='" + cut +
                            L"'/><I id='4' T='\x00C4" L"BC'/><I id='5' Def='S' T='q'/><I id='6' T='q' CanFilter='0'/>"
                            L"<I id='7' T='q'/><I id='8' Def='S' T='abc'/></B></Body></Grid>";
  const std::wstring layout =
      L"<Grid><Cfg/><Cols><C Name='T' Type='Text'/></Cols><Def><D Name='R' CanFilter='1'/><D Name='S' CanFilter='0'/>"
      L"</Def><Head><I Kind='Filter' id='F'/></Head></Grid>";
  const OpCase cases[] = {
      {L"T", 11, L"aBc", false, L"1,5,6,8"},
      {L"T", 11, L"aab", false, L"3,5,6,8"},
      {L"T", 12, L"abc", false, L"2,3,4,5,6,7,8"},
      {L"T", 11, L"\x00E4" L"b", false, L"4,5,6,8"},
      {L"T", 11, L"zz;abd", true, L"2,5,6,8"},
      {L"T", 12, L"q;b", true, L"5,6,8"},
  };
  for (const OpCase& c : cases) {
    FilterGrid g(layout, data.c_str());
    g.Set(c.col, c.op, c.value);
    if (c.range) g.F->SetInt(c.col, L"Range", 1);
    EXPECT_EQ(std::wstring(c.shown), g.Apply()) << c.op << " " << c.value;
  }
}

TEST(GridFilter, DeepNestingIsFilteredWithoutRecursion) {
  FilterGrid g(LayoutWith(Cols), L"<Grid><Body><B/></Body></Grid>");
  const int depth = 200000;
  TTree* tree = g.Grid->Tree;
  TNode* top = nullptr;
  TNode* defR = g.Grid->Defs.GetNode(L"R", 0);
  for (int i = 0; i < depth; i++) {
    TNode* row = tree->CreateElement(L"I");
    row->BaseRecord = defR;
    row->SetString(L"T", i == 0 ? L"yes" : L"no");
    row->SetInt(L"CanFilter", i == 0 ? 1 : 2);
    if (top) row->AppendChild(top);
    top = row;
  }
  g.Grid->Body->FirstChild->AppendChild(top);
  g.Set(L"T", 1, L"yes");
  g.Grid->UpdateFilter();
  g.Grid->Filter();
  EXPECT_FALSE(top->Flags & FFiltered);
  g.Set(L"T", 1, L"no");
  g.Grid->UpdateFilter();
  g.Grid->Filter();
  EXPECT_TRUE(top->Flags & FFiltered);
}

// The table of a language by its POSIX name, or by the names the Windows runtime knows
// it under.
int64_t* LanguageTable(const char* name) {
  static const char* const names[][3] = {
      {"en_US.UTF-8", "en_US", "English_United States.1252"},
      {"de_DE.UTF-8", "de_DE", "German_Germany.1252"},
      {"cs_CZ.UTF-8", "cs_CZ", "Czech_Czech Republic.1250"},
  };
  int64_t* table = NewCollation(name);
  for (const auto& n : names)
    if (!table && std::strcmp(n[0], name) == 0)
      for (int i = 1; i < 3 && !table; i++) table = NewCollation(n[i]);
  return table;
}

TEST(GridFilter, LocaleTablesOrderTheComparedTexts) {
  // By code "ä" and "č" come after every ASCII letter; by the languages' tables they
  // come right after "a" and "c". A name the system lacks gives no table, and the texts
  // compare by code.
  const wchar_t* data =
      L"<Grid><Body><B><I id='1' T='äpfel'/><I id='2' T='čaj'/><I id='3' T='dort'/><I id='4' T='zebra'/>"
      L"</B></Body></Grid>";
  struct Case {
    const char* locale;
    const wchar_t* value;
    const wchar_t* shown;
  } cases[] = {
      {"de_DE.UTF-8", L"b", L"1"},
      {"cs_CZ.UTF-8", L"d", L"1,2"},
      {"en_US.UTF-8", L"e", L"1,2,3"},
      {"xx_NONE.UTF-8", L"e", L"3"},
      {nullptr, L"e", L"3"},
  };
  std::vector<int64_t*> tables;
  for (const Case& c : cases) tables.push_back(c.locale ? LanguageTable(c.locale) : nullptr);
  EXPECT_EQ(nullptr, tables[3]);
  for (int i = 0; i < 3; i++)
    if (!tables[i]) {
      for (int64_t* t : tables) OvFree(t);
      GTEST_SKIP() << "locale " << cases[i].locale << " is not on this machine";
    }
  for (size_t i = 0; i < tables.size(); i++) {
    const Case& c = cases[i];
    FilterGrid g(LayoutWith(L"<C Name='T' Type='Text' LocaleCompare='1'/>"), data);
    g.Grid->Locale = tables[i];
    g.Set(L"T", 3, c.value);
    EXPECT_EQ(std::wstring(c.shown), g.Apply()) << (c.locale ? c.locale : "no table");
    g.Grid->Locale = nullptr;
  }
  for (int64_t* t : tables) OvFree(t);
}
