// Sorting: the sort settings of a request, the key texts, the record comparison and the
// order of rows that every key flag gives, deep and stable.
#include <algorithm>
#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "GridFixture.h"

namespace {

// The ids of a node's children, joined by commas.
std::wstring Order(const TNode* parent) {
  std::wstring s;
  for (const TNode* c = parent->FirstChild; c; c = c->Next) {
    if (c != parent->FirstChild) s += L",";
    s += c->GetId();
  }
  return s;
}

// True when the sibling links of parent's children agree both ways with its first and
// last child pointers.
bool LinksHold(const TNode* parent) {
  const TNode* prev = nullptr;
  for (const TNode* c = parent->FirstChild; c; prev = c, c = c->Next)
    if (c->Prev != prev || c->Parent != parent) return false;
  return parent->LastChild == prev && (!prev || !prev->Next);
}

// A grid of the given columns and body rows whose Cfg asks for the sort, after
// UpdateSort and Sort.
std::unique_ptr<TGrid> Sorted(const std::wstring& cols, const std::wstring& rows, const std::wstring& sort,
                              const std::wstring& more = L"") {
  std::wstring layout = L"<Grid><Cfg Sorting='1' Sort='" + sort + L"'/><Cols>" + cols + L"</Cols>" + more +
                        L"<Body><B>" + rows + L"</B></Body></Grid>";
  auto grid = MakeGrid(layout.c_str());
  grid->UpdateSort();
  grid->Sort();
  EXPECT_TRUE(LinksHold(grid->Body->FirstChild));
  return grid;
}

// Rows r0, r1... with attribute A set to each value ("-" leaves A out).
std::wstring Rows(const std::vector<std::wstring>& values, const wchar_t* attr = L"A") {
  std::wstring s;
  for (size_t i = 0; i < values.size(); i++) {
    s += L"<I id='r" + std::to_wstring(i) + L"'";
    if (values[i] != L"-") s += std::wstring(L" ") + attr + L"='" + values[i] + L"'";
    s += L"/>";
  }
  return s;
}

// A synthetic collation table: each character's weights as given, the rest 0.
struct TestTable {
  std::vector<int64_t> Entries = std::vector<int64_t>(65536, 0);
  TestTable& Set(wchar_t c, uint64_t weights) {
    Entries[static_cast<uint32_t>(c) & 0xFFFF] = static_cast<int64_t>(weights);
    return *this;
  }
  TCollation Get() const { return Entries.data(); }
};

}  // namespace

// ---- key texts ------------------------------------------------------------------------

TEST(SortKeyText, EveryFlagShapesTheKey) {
  uint32_t white[2048] = {};
  for (wchar_t c : {L' ', L'-'}) white[c >> 5] |= 1u << (c & 31);
  std::vector<uint16_t> codes(65536, 0);
  codes[0xE4] = L'a';  // a-umlaut sorts as a
  TestTable table;
  // x: two weights; y: one weight; z: no weights at all.
  table.Set(L'x', 0x0010002000000000ULL).Set(L'y', 0x0030000000000000ULL);
  const uint32_t* W = white;
  const uint16_t* C = codes.data();
  struct Case {
    const wchar_t* source;
    int max;
    int flags;
    bool table, white, codes;
    std::wstring key;
  } cases[] = {
      {L"MiXed Case", 19, 0, false, false, false, L"MiXed Case"},
      {L"MiXed \x00C4", 19, SortNoCase, false, false, false, L"mixed \x00E4"},
      {L"abcdefghijklmnopqrstuvwxyz", 19, 0, false, false, false, L"abcdefghijklmnopqrs"},
      {L"a-b c", 19, SortWhite, false, true, false, L"abc"},
      // Whites are dropped before the maximum is counted.
      {L"- - -abcd", 3, SortWhite, false, true, false, L"abc"},
      // White characters without a set are kept, not read through a null set.
      {L"a-b c", 19, SortWhite, false, false, false, L"a-b c"},
      // Without the flag a set changes nothing.
      {L"a-b", 19, 0, false, true, false, L"a-b"},
      {L"\x00E4\x00C4", 19, 0, false, false, true, L"a\x00C4"},
      // Mapped characters are lower-cased too.
      {L"\x00E4" L"B", 19, SortNoCase, false, false, true, L"ab"},
      // Weights replace characters: none for z, two for x; at most max weights.
      {L"yzx", 19, SortLocale, true, false, false, L"\x0030\x0010\x0020"},
      {L"xxx", 5, SortLocale, true, false, false, L"\x0010\x0020\x0010\x0020\x0010"},
      // Only the first max characters of the source are rewritten.
      {L"zzzy", 3, SortLocale, true, false, false, L""},
      // Locale without a table: case folding decides.
      {L"XY", 19, SortLocale | SortNoCase, false, false, false, L"xy"},
      {L"abc", 0, 0, false, false, false, L""},
      {nullptr, 19, SortNoCase, false, false, false, L""},
  };
  for (const Case& c : cases) {
    wchar_t dest[64];
    const int n = CopySortString(dest, c.source, c.max, c.flags, c.table ? table.Get() : nullptr,
                                 c.white ? W : nullptr, c.codes ? C : nullptr);
    EXPECT_EQ(c.key, std::wstring(dest)) << Str(c.source) << " flags " << c.flags;
    EXPECT_EQ(static_cast<int>(c.key.size()), n) << Str(c.source);
  }
}

TEST(SortKeyText, CmpStrComparesEntriesAsSignedNumbers) {
  TestTable table;
  table.Set(L'a', 0x0100000000000000ULL).Set(L'A', 0x0100000000000000ULL).Set(L'b', 0x0200000000000000ULL);
  // A first weight of 0x8000 or more makes the entry negative: it sorts first.
  table.Set(L'z', 0x8000000000000000ULL);
  struct Case {
    const wchar_t *a, *b;
    bool withTable;
    int sign;
  } cases[] = {
      {L"a", L"A", true, 0},      {L"aB", L"Ab", false, 1}, {L"ab", L"Ab", true, 0},
      {L"a", L"ab", true, -1},    {L"ab", L"a", true, 1},   {L"b", L"a", true, 1},
      {L"z", L"a", true, -1},     {L"z", L"a", false, 1},   {L"", L"", true, 0},
      {nullptr, L"a", true, -1},
  };
  for (const Case& c : cases) {
    const int r = CmpStr(c.a, c.b, c.withTable ? table.Get() : nullptr);
    EXPECT_EQ(c.sign, (r > 0) - (r < 0)) << Str(c.a) << " / " << Str(c.b);
  }
}

TEST(SortKeyText, QuickKeysOrderAsTheTexts) {
  std::vector<std::wstring> texts = {L"", L"\x01", L"a", L"a\x01", L"ab", L"b", L"\x7FFF", L"\xFFFE\xFFFF",
                                     L"\xFFFF"};
  if (sizeof(wchar_t) == 4) {
    // Characters beyond 16 bits: they must not wrap below the others.
    texts.push_back(std::wstring(1, static_cast<wchar_t>(0xFFFF)) + static_cast<wchar_t>(0x10000));
    texts.push_back(std::wstring(1, static_cast<wchar_t>(0x10000)));
    texts.push_back(std::wstring(1, static_cast<wchar_t>(0x10000)) + L"a");
    texts.push_back(std::wstring(1, static_cast<wchar_t>(0x1F600)));
  }
  EXPECT_EQ(INT32_MIN, TextQuickKey(L""));
  for (size_t i = 1; i < texts.size(); i++)
    EXPECT_LE(TextQuickKey(texts[i - 1].c_str()), TextQuickKey(texts[i].c_str())) << i;
  EXPECT_LT(TextQuickKey(L"a"), TextQuickKey(L"b"));
}

TEST(SortKeyText, FallBackIsTheSameBothWays) {
  // A text key of a number value carries no table of its own; its whole text must be
  // compared the same way whichever record comes first. The table gives '1' and 'a'
  // the same weight, so the two full slots are equal keys.
  TestTable table;
  for (wchar_t c : std::wstring(L"0123456789.")) table.Set(c, static_cast<uint64_t>(c) << 48);
  table.Set(L'a', static_cast<uint64_t>(L'1') << 48);
  TSortNode number = TSortNode(), text = TSortNode();
  for (TSortNode* r : {&number, &text}) {
    r->Count = 1;
    r->Flags[0] = SortText | SortLocale | SortNoCase;
  }
  const wchar_t* digits = L"12345678901234.5678";
  const wchar_t* letters = L"a2345678901234.5678";
  wcscpy(number.Slots[0].Text, digits);
  number.Full[0] = number.Slots[0].Text;
  CopySortString(text.Slots[0].Text, letters, MaxStrString, text.Flags[0], table.Get(), nullptr, nullptr);
  text.Full[0] = letters;
  text.Locale = table.Get();
  number.Quick[0] = TextQuickKey(number.Slots[0].Text);
  text.Quick[0] = TextQuickKey(text.Slots[0].Text);
  EXPECT_EQ(0, Compare(&number, &text));
  EXPECT_EQ(0, Compare(&text, &number));
}

TEST(SortKeyText, CharacterTablesOfColumnTexts) {
  auto grid = MakeGrid(L"<Grid/>");
  EXPECT_EQ(nullptr, grid->GetCharCodes(L""));
  EXPECT_EQ(nullptr, grid->GetCharCodes(nullptr));
  EXPECT_EQ(nullptr, grid->GetWhiteChars(L""));
  struct Case {
    const wchar_t* text;
    std::vector<std::pair<wchar_t, wchar_t>> maps;  // source, target (0: unchanged)
  } cases[] = {
      {L",a,b,c,d", {{L'a', L'b'}, {L'c', L'd'}, {L'b', 0}}},
      {L";xy;zw", {{L'x', L'z'}, {L'y', 0}, {L'z', 0}}},
      // A last pair without target maps nothing; nor does a pair with an empty group.
      {L",a,b,c,", {{L'a', L'b'}, {L'c', 0}}},
      {L",a,b,c", {{L'a', L'b'}, {L'c', 0}}},
      {L",,b,c,d", {{L'b', 0}, {L'c', L'd'}}},
      {L",a,,c,d", {{L'a', 0}, {L'c', L'd'}}},
      {L",", {{L',', 0}}},
  };
  for (const Case& c : cases) {
    const uint16_t* map = grid->GetCharCodes(c.text);
    ASSERT_NE(nullptr, map) << Str(c.text);
    EXPECT_EQ(map, grid->GetCharCodes(std::wstring(c.text).c_str())) << "built once per text";
    for (const auto& m : c.maps) EXPECT_EQ(static_cast<uint16_t>(m.second), map[m.first]) << Str(c.text);
  }
  const uint32_t* white = grid->GetWhiteChars(L" -\U0001F600");
  ASSERT_NE(nullptr, white);
  EXPECT_EQ(white, grid->GetWhiteChars(L" -\U0001F600"));
  for (uint32_t c : {0x20u, 0x2Du, sizeof(wchar_t) == 4 ? 0xF600u : 0xD83Du})
    EXPECT_TRUE((white[c >> 5] >> (c & 31)) & 1) << c;
  EXPECT_FALSE((white[L'a' >> 5] >> (L'a' & 31)) & 1);
}

// ---- the request's sort settings --------------------------------------------------------

TEST(GridSortSettings, SortListGivesTheKeys) {
  const std::wstring cols = L"<C Name='A'/><C Name='B'/><C Name='C'/><C Name='D'/>";
  std::wstring longList = L"A";
  for (int i = 0; i < 400; i++) longList += L",";
  longList += L"-B";
  struct Case {
    std::wstring sort;
    const wchar_t* sorting;
    std::vector<std::pair<std::wstring, int>> keys;
  } cases[] = {
      {L"-B,A", L"1", {{L"B", 1}, {L"A", 0}}},
      {L"A,X,B", L"1", {{L"A", 0}}},
      {L"A,B,C,D", L"1", {{L"A", 0}, {L"B", 0}, {L"C", 0}}},
      {L",,A,,-C", L"1", {{L"A", 0}, {L"C", 1}}},
      {L"-,A", L"1", {}},
      // A list far beyond any working buffer is read whole.
      {longList, L"1", {{L"A", 0}, {L"B", 1}}},
      {L"A", nullptr, {}},
      {L"A", L"0", {}},
  };
  for (const Case& c : cases) {
    std::wstring cfg = L"<Cfg Sort='" + c.sort + L"'" +
                       (c.sorting ? std::wstring(L" Sorting='") + c.sorting + L"'" : std::wstring()) + L"/>";
    auto grid = MakeGrid((L"<Grid>" + cfg + L"<Cols>" + cols + L"</Cols></Grid>").c_str());
    grid->UpdateSort();
    ASSERT_EQ(static_cast<int>(c.keys.size()), grid->SortCount) << c.sort;
    for (int i = 0; i < grid->SortCount; i++) {
      EXPECT_EQ(grid->Tree->GetIndex(c.keys[i].first.c_str(), 0), grid->SortCols[i]) << c.sort;
      EXPECT_EQ(c.keys[i].second, grid->SortTypes[i]) << c.sort;
    }
  }
}

TEST(GridSortSettings, ChangeIsReportedOnce) {
  auto grid = MakeGrid(L"<Grid><Cfg Sorting='1' Sort='A'/><Cols><C Name='A'/><C Name='B'/></Cols></Grid>");
  struct Step {
    const wchar_t* sort;
    const wchar_t* sorting;
    bool changed;
  } steps[] = {
      {L"A", L"1", true},   {L"A", L"1", false},  {L"-A", L"1", true}, {L"-A,B", L"1", true},
      {L"-A,B", L"1", false}, {L"-A", L"1", true}, {L"", L"1", true},   {L"", L"1", false},
      // Turning the server sort on with the same list is a change.
      {L"B", L"0", true},   {L"B", L"1", true},   {L"B", L"1", false},
  };
  for (const Step& s : steps) {
    grid->Cfg->SetString(L"Sort", s.sort);
    grid->Cfg->SetString(L"Sorting", s.sorting);
    EXPECT_EQ(s.changed, grid->UpdateSort()) << Str(s.sort) << " Sorting " << Str(s.sorting);
  }
}

TEST(GridSortSettings, ClearSortRemovesTheRequestSettings) {
  auto grid = MakeGrid(L"<Grid><Cfg Sort='A' SortCols='A' SortTypes='1' Sorting='1'/><Cols><C Name='A'/></Cols></Grid>");
  grid->ClearSort();
  EXPECT_FALSE(grid->Cfg->Has(L"Sort"));
  EXPECT_FALSE(grid->Cfg->Has(L"SortCols"));
  EXPECT_FALSE(grid->Cfg->Has(L"SortTypes"));
  EXPECT_EQ(1, grid->Cfg->GetInt(L"Sorting"));
}

// ---- the order each key flag gives ------------------------------------------------------------

TEST(GridSort, OrderByKeyFlags) {
  const std::wstring prefix = L"abcdefghijklmnopqrs";  // 19 characters: a full slot
  struct Case {
    const wchar_t* what;
    std::wstring cols;
    std::vector<std::wstring> values;
    std::wstring sort;
    std::wstring order;
  } cases[] = {
      {L"Int numbers", L"<C Name='A' Type='Int'/>", {L"10", L"9", L"100"}, L"A", L"r1,r0,r2"},
      {L"Text numbers", L"<C Name='A' Type='Text'/>", {L"10", L"9", L"100"}, L"A", L"r0,r2,r1"},
      {L"no Type is text", L"<C Name='A'/>", {L"10", L"9", L"100"}, L"A", L"r0,r2,r1"},
      {L"Float", L"<C Name='A' Type='Float'/>", {L"3.7", L"3.2", L"-1", L"6e9", L"5e9"}, L"A", L"r2,r1,r0,r4,r3"},
      {L"Date descending", L"<C Name='A' Type='Date'/>", {L"5", L"7", L"6"}, L"-A", L"r1,r2,r0"},
      {L"NumberSort 1 on Text", L"<C Name='A' NumberSort='1'/>", {L"10", L"9", L"100"}, L"A", L"r1,r0,r2"},
      {L"NumberSort 0 on Int", L"<C Name='A' Type='Int' NumberSort='0'/>", {L"10", L"9", L"100"}, L"A",
       L"r0,r2,r1"},
      {L"NumberSort 2, all numbers", L"<C Name='A' NumberSort='2'/>", {L"10", L"9", L"100"}, L"A", L"r1,r0,r2"},
      {L"NumberSort 2, one empty", L"<C Name='A' NumberSort='2'/>", {L"10", L"-", L"9", L"100"}, L"A",
       L"r1,r0,r3,r2"},
      {L"NumberSort 2, one text", L"<C Name='A' NumberSort='2'/>", {L"10", L"x", L"9"}, L"A", L"r0,r2,r1"},
      {L"text numbers in a number key", L"<C Name='A' Type='Int'/>", {L"b", L"-2", L"1"}, L"A", L"r1,r0,r2"},
      {L"missing number is 0", L"<C Name='A' Type='Int'/>", {L"1", L"-", L"-1"}, L"A", L"r2,r1,r0"},
      {L"missing text first", L"<C Name='A'/>", {L"b", L"-", L"a"}, L"A", L"r1,r2,r0"},
      {L"missing text last descending", L"<C Name='A'/>", {L"b", L"-", L"a"}, L"-A", L"r0,r2,r1"},
      // Case ignored: b and B are equal keys and keep their order.
      {L"case ignored", L"<C Name='A'/>", {L"b", L"C", L"B", L"a"}, L"A", L"r3,r0,r2,r1"},
      {L"case ignored descending", L"<C Name='A'/>", {L"b", L"C", L"B", L"a"}, L"-A", L"r1,r0,r2,r3"},
      {L"case sensitive", L"<C Name='A' CaseSensitive='1'/>", {L"b", L"C", L"B", L"a"}, L"A", L"r2,r1,r3,r0"},
      {L"whole text behind a full slot", L"<C Name='A' CaseSensitive='1'/>",
       {prefix + L"tz", prefix + L"tb", prefix + L"t"}, L"A", L"r2,r1,r0"},
      {L"whole text ignoring case", L"<C Name='A'/>", {prefix + L"tZ", prefix + L"tb", prefix + L"TB"}, L"A",
       L"r1,r2,r0"},
      {L"white characters", L"<C Name='A' WhiteChars=' -'/>", {L"a-b", L"aa", L"a b", L"ab", L"-a"}, L"A",
       L"r4,r1,r0,r2,r3"},
      {L"char codes", L"<C Name='A' CharCodes=',\x00E4,a'/>", {L"ad", L"\x00E4" L"c", L"ab"}, L"A",
       L"r2,r1,r0"},
      {L"no char codes", L"<C Name='A'/>", {L"ad", L"\x00E4" L"c", L"ab"}, L"A", L"r2,r0,r1"},
  };
  for (const Case& c : cases) {
    auto grid = Sorted(c.cols, Rows(c.values), c.sort);
    EXPECT_EQ(c.order, Order(grid->Body->FirstChild)) << c.what;
  }
}

TEST(GridSort, SeveralKeysAndRowSettings) {
  const std::wstring cols = L"<C Name='A'/><C Name='B' Type='Int'/>";
  // B descending, then A ascending.
  auto grid = Sorted(cols,
                     L"<I id='r0' A='b' B='1'/><I id='r1' A='a' B='2'/><I id='r2' A='c' B='1'/>"
                     L"<I id='r3' A='a' B='1'/>",
                     L"-B,A");
  EXPECT_EQ(L"r1,r3,r0,r2", Order(grid->Body->FirstChild));
  // SortValue stands in for the value, SortDescValue for a descending key only; both
  // may come from the row's default row.
  const std::wstring rows =
      L"<I id='r0' A='a' ASortValue='z'/><I id='r1' A='m'/><I id='r2' A='q' Def='Late'/>"
      L"<I id='r3' A='b' ASortDescValue='1' ASortValue='y'/>";
  const std::wstring defs = L"<Def><D Name='Late' ASortValue='zz' ASortDescValue='0'/></Def>";
  grid = Sorted(cols, rows, L"A", defs);
  EXPECT_EQ(L"r1,r3,r0,r2", Order(grid->Body->FirstChild));
  grid = Sorted(cols, rows, L"-A", defs);
  EXPECT_EQ(L"r0,r1,r3,r2", Order(grid->Body->FirstChild));
}

TEST(GridSort, NotANumberReadsAsZero) {
  // NaN as a key would make the order depend on the sort's path; it sorts as 0.
  auto grid = MakeGrid(L"<Grid><Cfg Sorting='1' Sort='A'/><Cols><C Name='A' Type='Float'/></Cols>"
                       L"<Body><B><I id='r0' A='1'/><I id='r1' A='x'/><I id='r2' A='-1'/><I id='r3'/>"
                       L"<I id='r4' A='2'/><I id='r5' A='x'/></B></Body></Grid>");
  TNode* page = grid->Body->FirstChild;
  const int a = grid->Tree->GetIndex(L"A", 1);
  page->GetChild(1)->SetDouble(a, NAN);
  page->GetChild(3)->SetString(a, L"nan");
  page->GetChild(5)->SetString(a, L"-inf");
  grid->UpdateSort();
  grid->Sort();
  EXPECT_EQ(L"r5,r2,r1,r3,r0,r4", Order(page));
}

TEST(GridSort, EqualKeysKeepTheirOrder) {
  // Enough rows for the merging passes, keys repeating so that most compare equal.
  std::vector<std::wstring> values;
  for (int i = 0; i < 1000; i++) values.push_back(std::to_wstring((i * 7) % 5));
  // A number key decides by its value alone; a text key goes through the records of
  // the rows whose first characters tie.
  for (const wchar_t* col : {L"<C Name='A' Type='Int'/>", L"<C Name='A'/>"})
  for (const wchar_t* sort : {L"A", L"-A"}) {
    auto grid = Sorted(col, Rows(values), sort);
    std::vector<int> last(5, -1);
    int prevKey = sort[0] == L'-' ? 5 : -1;
    for (TNode* r = grid->Body->FirstChild->FirstChild; r; r = r->Next) {
      const int pos = std::stoi(r->GetId() + 1);
      const int key = (pos * 7) % 5;
      if (sort[0] == L'-') EXPECT_LE(key, prevKey);
      else EXPECT_GE(key, prevKey);
      EXPECT_GT(pos, last[key]) << "row " << pos << " passed an earlier row of its key; " << col;
      last[key] = pos;
      prevKey = key;
    }
  }
}

TEST(GridSort, AgreesWithAPlainModel) {
  // Random texts of few letters, many sharing more than a slot's characters, and a
  // number: sorted by the text ignoring case, then the number descending, ties in their
  // former order.
  struct Row {
    std::wstring Text;
    int Number;
    int Pos;
  };
  uint32_t seed = 7;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 16;
  };
  for (int round = 0; round < 4; round++) {
    std::vector<Row> rows(round == 0 ? 12 : 1500);
    std::wstring xml;
    for (size_t i = 0; i < rows.size(); i++) {
      Row& r = rows[i];
      const int len = next() % 26;
      for (int k = 0; k < len; k++) r.Text += L"aAbB"[next() % (k < 18 ? 2 : 4)];
      r.Number = next() % 3;
      r.Pos = static_cast<int>(i);
      xml += L"<I id='r" + std::to_wstring(i) + L"' T='" + r.Text + L"' N='" + std::to_wstring(r.Number) + L"'/>";
    }
    auto grid = Sorted(L"<C Name='T'/><C Name='N' Type='Int'/>", xml, L"T,-N");
    auto lower = [](std::wstring t) {
      for (wchar_t& c : t) c = c == L'A' ? L'a' : c == L'B' ? L'b' : c;
      return t;
    };
    std::stable_sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) {
      const std::wstring la = lower(a.Text), lb = lower(b.Text);
      return la != lb ? la < lb : a.Number > b.Number;
    });
    std::wstring expected;
    for (const Row& r : rows) expected += (expected.empty() ? L"r" : L",r") + std::to_wstring(r.Pos);
    ASSERT_EQ(expected, Order(grid->Body->FirstChild)) << "round " << round;
  }
}

TEST(GridSort, OneTextKeyAgreesWithAPlainModel) {
  // One text key alone: rows whose first eight characters tie are ordered without their
  // records when the text ends there, so the model checks that texts sharing long
  // prefixes, equal texts (kept in their order) and characters at or beyond 0xFFFF (which
  // the packed order cannot tell apart) all still sort as the texts do.
  std::vector<std::wstring> letters = {L"a", L"A", L"b", L"\xFFFD"};
  if (sizeof(wchar_t) > 2) {
    letters.push_back(std::wstring(1, static_cast<wchar_t>(0x1F600)));
    letters.push_back(std::wstring(1, static_cast<wchar_t>(0x1F601)));
  }
  uint32_t seed = 11;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 16;
  };
  std::vector<std::wstring> texts(1200);
  for (std::wstring& t : texts) {
    const int len = next() % 12;
    for (int k = 0; k < len; k++) t += letters[next() % (k < 3 ? 2 : letters.size())];
  }
  auto lower = [](std::wstring t) {
    for (wchar_t& c : t) c = c == L'A' ? L'a' : c;
    return t;
  };
  auto codes = [](const std::wstring& a, const std::wstring& b) {
    for (size_t i = 0;; i++) {
      const uint32_t x = i < a.size() ? static_cast<uint32_t>(a[i]) : 0;
      const uint32_t y = i < b.size() ? static_cast<uint32_t>(b[i]) : 0;
      if (x != y) return x < y ? -1 : 1;
      if (!x) return 0;
    }
  };
  for (const wchar_t* col : {L"<C Name='T'/>", L"<C Name='T' CaseSensitive='1'/>"})
  for (const wchar_t* sort : {L"T", L"-T"}) {
    const bool noCase = std::wstring(col).find(L"Case") == std::wstring::npos;
    const bool desc = sort[0] == L'-';
    auto grid = MakeGrid((std::wstring(L"<Grid><Cfg Sorting='1' Sort='") + sort + L"'/><Cols>" + col +
                          L"</Cols><Body><B>" + Rows(std::vector<std::wstring>(texts.size(), L"-")) +
                          L"</B></Body></Grid>").c_str());
    // Set in place, so that no character passes through the XML reader.
    int i = 0;
    for (TNode* r = grid->Body->FirstChild->FirstChild; r; r = r->Next, i++) r->SetString(L"T", texts[i].c_str());
    grid->UpdateSort();
    grid->Sort();
    std::vector<int> model(texts.size());
    for (size_t k = 0; k < model.size(); k++) model[k] = static_cast<int>(k);
    std::stable_sort(model.begin(), model.end(), [&](int a, int b) {
      const int r = noCase ? codes(lower(texts[a]), lower(texts[b])) : codes(texts[a], texts[b]);
      return desc ? r > 0 : r < 0;
    });
    std::wstring expected;
    for (int k : model) expected += (expected.empty() ? L"r" : L",r") + std::to_wstring(k);
    ASSERT_EQ(expected, Order(grid->Body->FirstChild)) << col << " " << sort;
  }
}

TEST(GridSort, LongListsAgreeWithAPlainModel) {
  // Lists long enough to be ordered by the bits of their packed keys, with few values so
  // that most keys tie: numbers of both signs, zeros of both signs, fractions and
  // extremes; short texts of a few letters. Ties keep their former order both ways.
  const std::vector<std::wstring> numbers = {L"0",   L"-0",    L"1",      L"-1",     L"2.5",    L"-2.5", L"1e300",
                                             L"-1e300", L"1e-300", L"-1e-300", L"65536", L"-65537", L"-"};
  const std::vector<std::wstring> texts = {L"a", L"ab", L"b", L"ba", L"", L"B", L"abcd", L"abcde", L"abcdefghi"};
  // Whole numbers only (keyed as integers), far apart and close together.
  const std::vector<std::wstring> wholes = {L"0",          L"-0",          L"7",   L"-7",  L"1000000", L"-1000000",
                                            L"2147483647", L"-2147483648", L"1e15", L"-1e15", L"4503599627370496", L"-"};
  uint32_t seed = 5;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 16;
  };
  for (int pick = 0; pick < 4; pick++) {
    // Numbers with fractions, texts, whole numbers, and whole numbers within a short
    // range (few differing bits).
    const int kind = pick == 1 ? 1 : 0;
    std::vector<std::wstring> range;
    for (int v = -40; v < 40; v += 3) range.push_back(std::to_wstring(v));
    const std::vector<std::wstring>& pool = pick == 0 ? numbers : pick == 1 ? texts : pick == 2 ? wholes : range;
    std::vector<std::wstring> values(5000);
    for (std::wstring& v : values) v = pool[next() % pool.size()];
    for (const wchar_t* sort : {L"A", L"-A"}) {
      const bool desc = sort[0] == L'-';
      auto grid = Sorted(kind ? L"<C Name='A' CaseSensitive='1'/>" : L"<C Name='A' Type='Float'/>", Rows(values), sort);
      std::vector<int> model(values.size());
      for (size_t k = 0; k < model.size(); k++) model[k] = static_cast<int>(k);
      std::stable_sort(model.begin(), model.end(), [&](int a, int b) {
        if (kind) {
          const std::wstring x = values[a] == L"-" ? L"" : values[a], y = values[b] == L"-" ? L"" : values[b];
          return desc ? y < x : x < y;
        }
        const double x = values[a] == L"-" ? 0 : std::stod(values[a]), y = values[b] == L"-" ? 0 : std::stod(values[b]);
        return desc ? y < x : x < y;
      });
      std::wstring expected;
      for (int k : model) expected += (expected.empty() ? L"r" : L",r") + std::to_wstring(k);
      ASSERT_EQ(expected, Order(grid->Body->FirstChild)) << pick << " " << sort;
    }
  }
}

TEST(GridSort, LongListTiesFollowTheRowsOwnOrderAfterAnotherSort) {
  // A long list sorted by one column and then by another whose values mostly tie: the
  // ties stand in the rows' own order, as on a grid sorted by that column at once.
  std::wstring rows;
  uint32_t seed = 9;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 16;
  };
  for (int i = 0; i < 3000; i++)
    rows += L"<I id='r" + std::to_wstring(i) + L"' A='" + std::to_wstring(next() % 7) + L"' B='" +
            std::to_wstring(next() % 100000) + L"' T='t" + std::to_wstring(next() % 5) + L"'/>";
  const std::wstring cols = L"<C Name='A' Type='Int'/><C Name='B' Type='Int'/><C Name='T'/>";
  for (const wchar_t* key : {L"A", L"-A", L"T", L"-T"}) {
    auto fresh = Sorted(cols, rows, key);
    auto again = Sorted(cols, rows, L"-B");
    again->Cfg->SetString(L"Sort", key);
    again->UpdateSort();
    again->Sort();
    ASSERT_EQ(Order(fresh->Body->FirstChild), Order(again->Body->FirstChild)) << key;
  }
}

TEST(GridSort, DeepSortAndCanSort) {
  const std::wstring rows =
      L"<I id='p2' A='2'><I id='c3' A='3'/><I id='c1' A='1'/><I id='c2' A='2'/></I>"
      L"<I id='p1' A='1' Def='Fixed'><I id='k2' A='2'><I id='g2' A='2'/><I id='g1' A='1'/></I>"
      L"<I id='k1' A='1'/></I>";
  auto grid = Sorted(L"<C Name='A' Type='Int'/>", rows, L"A", L"<Def><D Name='Fixed' CanSort='0'/></Def>");
  TNode* page = grid->Body->FirstChild;
  EXPECT_EQ(L"p1,p2", Order(page));
  // p1's default row forbids sorting its children; theirs are sorted all the same.
  TNode* p1 = page->FirstChild;
  EXPECT_EQ(L"k2,k1", Order(p1));
  EXPECT_EQ(L"g1,g2", Order(p1->FirstChild));
  EXPECT_EQ(L"c1,c2,c3", Order(page->LastChild));
  // The parent's NumberSort decides number or text for its own children.
  grid = Sorted(L"<C Name='A' Type='Int'/>",
                L"<I id='p' ANumberSort='0'><I id='a' A='10'/><I id='b' A='9'/></I>"
                L"<I id='q'><I id='c' A='10'/><I id='d' A='9'/></I>",
                L"A");
  EXPECT_EQ(L"a,b", Order(grid->Body->FirstChild->FirstChild));
  EXPECT_EQ(L"d,c", Order(grid->Body->FirstChild->LastChild));
}

TEST(GridSort, DeepNestingDoesNotExhaustTheStack) {
  // Rows nested far deeper than any stack of recursive calls could go, as an upload
  // can build them: each level holds a leaf and the next level, in the wrong order.
  auto grid = MakeGrid(L"<Grid><Cfg Sorting='1' Sort='A'/><Cols><C Name='A' Type='Int'/></Cols></Grid>");
  grid->UpdateSort();
  TTree* tree = grid->Tree;
  const int a = tree->GetIndex(L"A", 1);
  TNode* level = grid->Body->FirstChild;
  const int depth = 200000;
  for (int i = 0; i < depth; i++) {
    TNode* next = tree->CreateElement(L"I");
    TNode* leaf = tree->CreateElement(L"I");
    next->SetInt(a, 2);
    leaf->SetInt(a, 1);
    level->AppendChild(next);
    level->AppendChild(leaf);
    level = next;
  }
  grid->Sort();
  int checked = 0;
  for (TNode* n = grid->Body->FirstChild; n->FirstChild; n = n->LastChild, checked++)
    ASSERT_EQ(1, n->FirstChild->GetInt(a)) << "level " << checked;
  EXPECT_EQ(depth, checked);
}

TEST(GridSort, KeysOfGroupingAreChecked) {
  // Grouping puts its own keys in place: a main column taken from a request that names
  // no column, and key flags from a request number. Neither may reach a missing column
  // or a white set that does not exist.
  auto grid = MakeGrid(L"<Grid><Cols><C Name='A'/></Cols><Body><B><I id='r0' A='b c'/><I id='r1' A='bb'/>"
                       L"<I id='r2' A='a'/></B></Body></Grid>");
  grid->SortCount = 2;
  grid->SortCols[0] = grid->Tree->GetIndex(L"Nothing", 1);
  grid->SortTypes[0] = 0;
  grid->SortCols[1] = grid->Tree->GetIndex(L"A", 1);
  grid->SortTypes[1] = -1;  // every flag bit, from GroupSortMain 0
  grid->Sort();
  // Descending by A; the space is no white character here.
  EXPECT_EQ(L"r1,r0,r2", Order(grid->Body->FirstChild));
  grid->SortTypes[1] = 8;  // GroupSortMain 9: the white flag without a set
  grid->Sort();
  EXPECT_EQ(L"r2,r0,r1", Order(grid->Body->FirstChild));
}

TEST(GridSort, NothingToSort) {
  auto grid = MakeGrid(L"<Grid><Cfg Sort='A'/><Cols><C Name='A' Type='Int'/></Cols>"
                       L"<Body><B><I id='r0' A='2'/><I id='r1' A='1'/></B></Body></Grid>");
  // Without Sorting the rows stay as they are.
  grid->UpdateSort();
  grid->Sort();
  EXPECT_EQ(L"r0,r1", Order(grid->Body->FirstChild));
  // A body whose pages are gone is no crash.
  grid->Cfg->SetInt(L"Sorting", 1);
  grid->UpdateSort();
  delete grid->Body->FirstChild;
  grid->Sort();
  EXPECT_EQ(nullptr, grid->Body->FirstChild);
}

// ---- records built by others (filtering, grouping, cell lists) ---------------------------------

TEST(SortRecords, AnyComparisonResultStaysInBounds) {
  // Records as others may build them: number keys whose doubles may be NaN, so that the
  // comparison is no consistent order. The sort must stay within its arrays, keep every
  // record once, and still order by the quick keys.
  const int n = 500;
  std::vector<TSortNode> records(n);
  std::vector<TSortNode*> items(n);
  for (int i = 0; i < n; i++) {
    TSortNode& r = records[i];
    r = TSortNode();
    r.Count = 1;
    r.Quick[0] = (i * 7) % 3;
    r.Slots[0].Number = (i % 11 == 0) ? NAN : static_cast<double>((i * 37) % 7);
    items[i] = &r;
  }
  ASSERT_TRUE(SortRecords(items.data(), n));
  std::vector<int> seen(n, 0);
  for (int i = 0; i < n; i++) {
    seen[items[i] - records.data()]++;
    if (i) {
      EXPECT_LE(items[i - 1]->Quick[0], items[i]->Quick[0]);
    }
  }
  EXPECT_EQ(std::vector<int>(n, 1), seen);
}
