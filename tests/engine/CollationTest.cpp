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
