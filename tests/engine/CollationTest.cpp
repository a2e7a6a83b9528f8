// Collation tables: built from a locale object of the library's own, and the order of
// rows that a grid sorts with them.
#include <clocale>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "GridFixture.h"
#include "engine/Collation.h"
#include "store/Alloc.h"

namespace {

struct TableFree {
  void operator()(int64_t* table) const { OvFree(table); }
};
typedef std::unique_ptr<int64_t, TableFree> Table;

Table Make(const char* name) { return Table(NewCollation(name)); }

// The table of a language by its POSIX name, or by the names the Windows runtime knows
// it under, when the POSIX one gives none there.
Table MakeLanguage(const char* name) {
  static const char* const windowsNames[][3] = {
      {"en_US.UTF-8", "en_US", "English_United States.1252"},
      {"de_DE.UTF-8", "de_DE", "German_Germany.1252"},
      {"cs_CZ.UTF-8", "cs_CZ", "Czech_Czech Republic.1250"},
  };
  Table table = Make(name);
  for (const auto& names : windowsNames)
    if (!table && std::strcmp(names[0], name) == 0)
      for (int i = 1; i < 3 && !table; i++) table = Make(names[i]);
  return table;
}

// The table of a locale the machine may lack; the test says so when it does.
#define NEED_TABLE(var, name)                                                \
  Table var = MakeLanguage(name);                                            \
  if (!var) GTEST_SKIP() << "locale " << name << " is not on this machine"

// The ids of the first page's rows after a sort by A with the given table.
std::wstring SortedBy(TCollation table, const wchar_t* rows, const wchar_t* col = L"<C Name='A' LocaleCompare='1'/>") {
  std::wstring layout = std::wstring(L"<Grid><Cfg Sorting='1' Sort='A'/><Cols>") + col + L"</Cols><Body><B>" +
                        rows + L"</B></Body></Grid>";
  auto grid = MakeGrid(layout.c_str());
  grid->Locale = table;
  grid->UpdateSort();
  grid->Sort();
  std::wstring s;
  for (TNode* r = grid->Body->FirstChild->FirstChild; r; r = r->Next) s += std::wstring(s.empty() ? L"" : L",") + r->GetId();
  return s;
}

}  // namespace

TEST(Collation, NamesWithoutLocaleGiveNoTable) {
  EXPECT_EQ(nullptr, NewCollation(nullptr));
  EXPECT_EQ(nullptr, NewCollation(""));
  EXPECT_EQ(nullptr, NewCollation("xx_NOWHERE.UTF-8"));
  EXPECT_EQ(nullptr, NewCollation(std::string(300, 'e').c_str()));
}

TEST(Collation, CodeOrderLocale) {
  // In the "C" locale a text's transformation is the text: the separator is the space,
  // whose entry is 0, and every other code is its own single weight.
  Table table = Make("C");
  ASSERT_NE(nullptr, table.get());
  const int64_t* t = table.get();
  EXPECT_EQ(0, t[0]);
  EXPECT_EQ(0, t[L' ']);
  int wrong = 0;
  for (int c = 1; c < 0xD800; c++)
    if (c != L' ' && t[c] != static_cast<int64_t>(static_cast<uint64_t>(c) << 48)) wrong++;
  EXPECT_EQ(0, wrong);
}

TEST(Collation, ProcessLocaleIsUntouched) {
  const std::string before = setlocale(LC_ALL, nullptr);
  Table a = Make("de_DE.UTF-8");
  Table b = Make("C");
  EXPECT_EQ(before, std::string(setlocale(LC_ALL, nullptr)));
}

TEST(Collation, LanguagesOrderLetters) {
  struct Case {
    const char* locale;
    const wchar_t* rows;
    const wchar_t* order;
  } cases[] = {
      // Case and accents weigh nothing at the first level: equal keys keep their order.
      {"en_US.UTF-8", L"<I id='B' A='Banana'/><I id='a' A='apple'/><I id='A' A='Apple'/><I id='c' A='cherry'/>",
       L"a,A,B,c"},
      {"de_DE.UTF-8", L"<I id='z' A='Zebra'/><I id='ae' A='\x00C4pfel'/><I id='a' A='apfel'/><I id='b' A='Birne'/>",
       L"ae,a,b,z"},
      // Czech puts c-caron between c and d.
      {"cs_CZ.UTF-8", L"<I id='d' A='d\x016Fm'/><I id='cc' A='\x010D" L"aj'/><I id='c' A='cukr'/>", L"c,cc,d"},
  };
  int built = 0;
  for (const Case& c : cases) {
    Table table = MakeLanguage(c.locale);
    if (!table) {
      std::printf("locale %s is not on this machine; skipped\n", c.locale);
      continue;
    }
    built++;
    EXPECT_EQ(c.order, SortedBy(table.get(), c.rows)) << c.locale;
  }
  if (!built) GTEST_SKIP() << "none of the locales is on this machine";
}

TEST(Collation, WeightsDecideOnlyWithTableAndLocaleCompare) {
  NEED_TABLE(cs, "cs_CZ.UTF-8");
  const wchar_t* rows = L"<I id='d' A='d\x016Fm'/><I id='cc' A='\x010D" L"aj'/><I id='c' A='cukr'/>";
  // A name the system lacks gives no table: the grid compares by character code.
  Table none = Make("cs_NOWHERE.UTF-8");
  EXPECT_EQ(nullptr, none.get());
  EXPECT_EQ(L"c,d,cc", SortedBy(none.get(), rows));
  // A column without LocaleCompare ignores the grid's table.
  EXPECT_EQ(L"c,d,cc", SortedBy(cs.get(), rows, L"<C Name='A'/>"));
  EXPECT_EQ(L"c,cc,d", SortedBy(cs.get(), rows));
  // Texts equal in their first 19 weights fall back on the whole texts by the table.
  const std::wstring same = L"abcdefghijklmnopqrs";
  std::wstring tail = L"<I id='x' A='" + same + L"d'/><I id='y' A='" + same + L"\x010D'/><I id='z' A='" + same +
                      L"c'/>";
  EXPECT_EQ(L"z,y,x", SortedBy(cs.get(), tail.c_str()));
  EXPECT_EQ(L"z,x,y", SortedBy(nullptr, tail.c_str()));
}

namespace {

// A text of code points as this build's wide text (surrogate pairs where wide
// characters are 16 bits).
std::wstring Points(std::initializer_list<uint32_t> points) {
  std::wstring s;
  for (uint32_t c : points) {
    if (sizeof(wchar_t) == 2 && c >= 0x10000) {
      s += static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
      s += static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      s += static_cast<wchar_t>(c);
    }
  }
  return s;
}

}  // namespace

// The Windows builds folded and ordered texts one 16-bit unit at a time: a character
// beyond U+FFFF (a surrogate pair there) never fell together with its other case, and
// U+10000 sorted before U+FFFF. Every build now answers as the Linux build does.
TEST(Collation, CaseAndOrderBeyondU16AreTheSameOnEveryBuild) {
  const std::wstring sep = L"|";
  const struct Case {
    const char* what;
    std::vector<std::wstring> values;  // the rows' A, in load order
    int flags;                         // of GetCells
    std::vector<std::wstring> answer;  // GetCells' values
  } cases[] = {
      {"Deseret capital and small long I fall together", {Points({0x10400}), Points({0x10428})}, 2 | 16 | 32,
       {Points({0x10400})}},
      {"Adlam capital and small alif", {Points({0x1E922}), Points({0x1E900})}, 2 | 16 | 32, {Points({0x1E922})}},
      {"Osage and Old Hungarian, inside a text", {Points({'x', 0x104B0, 0x10C80}), Points({'X', 0x104D8, 0x10CC0})},
       2 | 16 | 32, {Points({'x', 0x104B0, 0x10C80})}},
      {"case kept without folding", {Points({0x10428}), Points({0x10400})}, 2 | 32,
       {Points({0x10400}), Points({0x10428})}},
      {"code-point order, folded", {Points({0x10000}), Points({0xFFFF}), Points({0xE000}), Points({0xD7FF})},
       2 | 16, {Points({0xD7FF}), Points({0xE000}), Points({0xFFFF}), Points({0x10000})}},
      {"code-point order, by code", {Points({0x10000}), Points({0xFFFD}), Points({'a'})}, 2 | 32,
       {Points({'a'}), Points({0xFFFD}), Points({0x10000})}},
      // Longer than a sort record's slot: the whole texts decide, folded as the slots.
      {"long texts differing in case at the end",
       {L"aaaaaaaaaaaaaaaaaaaaaB", L"AAAAAAAAAAAAAAAAAAAAAb", L"aaaaaaaaaaaaaaaaaaaaaa"}, 2 | 16 | 32,
       {L"aaaaaaaaaaaaaaaaaaaaaa", L"aaaaaaaaaaaaaaaaaaaaaB"}},
      {"long texts of pairs",
       {Points({0x10400, 0x10400, 0x10400, 0x10400, 0x10400, 0x10400, 0x10400, 0x10400, 0x10400, 0x10400, 0x10401}),
        Points({0x10428, 0x10428, 0x10428, 0x10428, 0x10428, 0x10428, 0x10428, 0x10428, 0x10428, 0x10428, 0x10429}),
        Points({0x10400, 0x10400, 0x10400, 0x10400, 0x10400, 0x10400, 0x10400, 0x10400, 0x10400, 0x10400, 0xFFFF})},
       2 | 16 | 32,
       {Points({0x10400, 0x10400, 0x10400, 0x10400, 0x10400, 0x10400, 0x10400, 0x10400, 0x10400, 0x10400, 0xFFFF}),
        Points({0x10400, 0x10400, 0x10400, 0x10400, 0x10400, 0x10400, 0x10400, 0x10400, 0x10400, 0x10400, 0x10401})}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::wstring rows, expected;
    int id = 0;
    for (const std::wstring& v : c.values) rows += L"<I id='r" + std::to_wstring(id++) + L"' A='" + v + L"'/>";
    for (const std::wstring& v : c.answer) expected += sep + v;
    auto grid = MakeGrid((L"<Grid><Cfg/><Cols><C Name='A'/></Cols><Body><B>" + rows + L"</B></Body></Grid>").c_str());
    EXPECT_EQ(expected, TakeAnswer(grid->GetCells(nullptr, L"A", c.flags, nullptr, nullptr)));
  }
  // Rows sort by code point too.
  const std::wstring rows = L"<I id='a' A='" + Points({0x10000}) + L"'/><I id='b' A='" + Points({0xFFFF}) +
                            L"'/><I id='c' A='" + Points({0x10428}) + L"'/><I id='d' A='" + Points({0x10401}) + L"'/>";
  EXPECT_EQ(L"b,a,d,c", SortedBy(nullptr, rows.c_str(), L"<C Name='A' CaseSensitive='1'/>"));
  EXPECT_EQ(L"b,a,c,d", SortedBy(nullptr, rows.c_str(), L"<C Name='A'/>"));
}
