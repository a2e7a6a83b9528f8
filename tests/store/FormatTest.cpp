// Cell formatting of a record by column type, text Formats, lists, wildcard patterns and
// dates in a tree.
#include <gtest/gtest.h>

#include <climits>
#include <clocale>
#include <cmath>
#include <limits>
#include <string>

#include "store/Format.h"
#include "store/Tree.h"

namespace {

const double July14 = 1.5e12;  // 2017-07-14 02:40:00 UTC, a Friday

// A grid root with a default row D (holding the column settings) and a row I based on it.
struct Grid {
  TTree tree{L"Grid"};
  TNode* def;
  TNode* row;
  Grid() {
    def = tree.Root->AppendChild(tree.CreateElement(L"D"));
    row = tree.Root->AppendChild(tree.CreateElement(L"I"));
    row->BaseRecord = def;
  }
  // The Format node of the grid's language texts.
  TNode* Locale() {
    TNode* lang = tree.Root->AppendChild(tree.CreateElement(L"Lang"));
    tree.Format = lang->AppendChild(tree.CreateElement(L"Format"));
    return tree.Format;
  }
  std::wstring Show(const wchar_t* col) { return row->GetStringFormat(col, -1); }
};

// Sets the process locale for the life of the object, when the system has it.
struct ProcessLocale {
  std::string old;
  bool set;
  explicit ProcessLocale(const char* name) : old(std::setlocale(LC_ALL, nullptr)) {
    set = std::setlocale(LC_ALL, name) != nullptr;
  }
  ~ProcessLocale() { std::setlocale(LC_ALL, old.c_str()); }
};

}  // namespace

TEST(CellFormat, ByColumnType) {
  Grid g;
  TNode* d = g.def;
  TNode* r = g.row;
  d->SetString(L"BType", L"Bool");
  r->SetInt(L"B", 2);
  d->SetString(L"FBType", L"Bool");
  d->SetString(L"FBFormat", L"|No|Yes");
  d->SetString(L"NType", L"Integer");  // a longer type that begins with Int
  r->SetString(L"N", L"12abc");
  d->SetString(L"FType", L"Float");
  r->SetString(L"F", L"2.50");
  d->SetString(L"GType", L"Float");
  r->SetDouble(r->GetIndex(L"G", 1), 1.23456);
  d->SetString(L"DType", L"Date");
  d->SetString(L"DFormat", L"yyyy-MM-dd HH:mm");
  r->SetDouble(r->GetIndex(L"D", 1), July14);
  d->SetString(L"D0Type", L"Date");
  r->SetDouble(r->GetIndex(L"D0", 1), July14);
  d->SetString(L"EType", L"Enum");
  d->SetString(L"EEnum", L"|red|green|blue");
  r->SetInt(L"E", 1);
  d->SetString(L"RType", L"Radio");
  d->SetString(L"RFormat", L"|0|1|2|3|4|5|first|second");
  r->SetInt(L"R", 1);
  d->SetString(L"TType", L"Texts");  // formats as Text
  d->SetString(L"TFormat", L"|2|No. |!");
  r->SetString(L"T", L"abc");
  d->SetString(L"LType", L"Lines");
  d->SetString(L"LFormat", L"|1");
  r->SetString(L"L", L"AbC");
  d->SetString(L"PType", L"text");  // lower case: not a known type
  d->SetString(L"PFormat", L"|2");
  r->SetString(L"P", L"abc");
  r->SetDouble(r->GetIndex(L"X", 1), 2.5);  // no type at all

  struct Case {
    const wchar_t* col;
    const wchar_t* text;
  } cases[] = {
      {L"B", L"1"},      {L"N", L"12"},      {L"F", L"2.5"},          {L"G", L"1.2346"},
      {L"D", L"2017-07-14 02:40"},           {L"D0", L"7/14/2017"},   {L"E", L"green"},
      {L"R", L"second"}, {L"T", L"No. ABC!"}, {L"L", L"abc"},         {L"P", L"abc"},
      {L"X", L"2.5"},    {L"Missing", L""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text, g.Show(c.col)) << c.col;

  // Bool with a Format shows the item; there is no item 2.
  r->SetInt(L"FB", 1);
  EXPECT_EQ(L"Yes", g.Show(L"FB"));
  r->SetInt(L"FB", 2);
  EXPECT_EQ(L"", g.Show(L"FB"));
  r->SetInt(L"B", 0);
  EXPECT_EQ(L"0", g.Show(L"B"));

  // A row's own setting overrides its default row's.
  r->SetString(L"EEnum", L",a,b");
  EXPECT_EQ(L"b", g.Show(L"E"));

  // The precision of the tree governs Float texts.
  g.tree.Precision = 100;
  EXPECT_EQ(L"1.23", g.Show(L"G"));

  // The column name may come from the index alone.
  EXPECT_EQ(L"No. ABC!", std::wstring(r->GetStringFormat(nullptr, r->GetIndex(L"T", 0))));
  EXPECT_EQ(L"", std::wstring(r->GetStringFormat(nullptr, -1)));
}

TEST(CellFormat, RadioItems) {
  Grid g;
  g.def->SetString(L"RType", L"Radio");
  g.def->SetString(L"RFormat", L"|a|b|c|d|e|f|first|second");
  struct Case {
    int value;
    const wchar_t* text;
  } cases[] = {
      {0, L"first"}, {1, L"second"}, {2, L""}, {-6, L"a"},
      {-7, L""},       // a negative item
      {INT_MAX, L""},  // item + 6 computed in 64 bits: no wrap to a negative number
      {INT_MIN, L""},
  };
  for (const Case& c : cases) {
    g.row->SetInt(L"R", c.value);
    EXPECT_EQ(c.text, g.Show(L"R")) << c.value;
  }
}

TEST(CellFormat, EnumRelated) {
  Grid g;
  TNode* d = g.def;
  TNode* r = g.row;
  d->SetString(L"KindType", L"Enum");
  d->SetString(L"KindRelated", L"Country,Region");
  d->SetString(L"KindEnum3_12", L"|x|y");
  d->SetString(L"KindEnum0_12", L"|zero");
  r->SetInt(L"Country", 3);
  r->SetInt(L"Region", 12);
  r->SetInt(L"Kind", 1);
  EXPECT_EQ(L"y", g.Show(L"Kind"));

  // An attribute that the row lacks counts as 0.
  r->SetNull(L"Country");
  r->SetInt(L"Kind", 0);
  EXPECT_EQ(L"zero", g.Show(L"Kind"));

  // The list ends at its first empty item.
  d->SetString(L"KindRelated", L"Region,,Country");
  d->SetString(L"KindEnum12", L"|only");
  EXPECT_EQ(L"only", g.Show(L"Kind"));

  // A name far beyond 260 characters is built whole: a cut name would address another
  // attribute (here the decoy that holds the first 259 characters).
  std::wstring col(300, L'k');
  std::wstring related(280, L'r');
  d->SetString(col.c_str(), L"Type", L"Enum");
  d->SetString(col.c_str(), L"Related", related.c_str());
  r->SetInt(related.c_str(), 5);
  r->SetInt(col.c_str(), 1);
  std::wstring full = col + L"Enum5";
  d->SetString(full.c_str(), L"|p|q");
  std::wstring cut = full.substr(0, 259);
  d->SetString(cut.c_str(), L"|wrong|wrong");
  EXPECT_EQ(L"q", g.Show(col.c_str()));
}

TEST(CellFormat, FormatString) {
  Grid g;
  TNode* r = g.row;
  struct Case {
    const wchar_t* text;
    const wchar_t* format;
    const wchar_t* result;
  } cases[] = {
      {L"AbC", L"|1", L"abc"},            // a separator and the digit 1: lower case, nothing added
      {L"AbC", L"|2|<|>", L"<ABC>"},      // the prefix and the suffix keep their case
      {L"AbC", L"|2|ab|cd|ignored", L"abABCcd"},
      {L"AbC", L"|0|pre", L"preAbC"},
      {L"AbC", L";x;[;]", L"[AbC]"},      // no number: case unchanged
      {L"AbC", L"| 2", L"ABC"},           // read as wcstol reads it
      {L"AbC", L"|", L"AbC"},
      {L"", L"|2|<|>", L"<>"},
      {L"\u00C4\u00D6x", L"|1", L"\u00E4\u00F6x"},  // beyond ASCII
      {L"\u00E4\u00F6\u00DF", L"|2", L"\u00C4\u00D6\u00DF"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result, std::wstring(r->FormatString(c.text, c.format))) << c.format;
  const wchar_t* text = L"same";
  EXPECT_EQ(text, r->FormatString(text, L""));
  EXPECT_EQ(text, r->FormatString(text, nullptr));
}

// Case mapping is the library's own: it neither follows the process locale (which
// hosts and the registry switch) nor depends on it being a UTF-8 one.
TEST(CellFormat, CaseMappingIgnoresProcessLocale) {
  Grid g;
  const std::wstring upper = g.row->FormatString(L"\u00E4b\u0101\u03B1", L"|2");
  EXPECT_EQ(L"\u00C4B\u0100\u0391", upper);
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "C", "POSIX"}) {
    ProcessLocale locale(name);
    if (!locale.set) continue;
    EXPECT_EQ(upper, std::wstring(g.row->FormatString(L"\u00E4b\u0101\u03B1", L"|2"))) << name;
    EXPECT_EQ(L"\u00E4b\u0101\u03B1", std::wstring(g.row->FormatString(L"\u00C4B\u0100\u0391", L"|1"))) << name;
  }
}

// Letters beyond U+FFFF (one unit on Linux, a surrogate pair on Windows) change case
// alike on every build, and a pair is never split or broken.
TEST(CellFormat, CaseMappingBeyondTheBasicPlane) {
  Grid g;
  TNode* r = g.row;
  EXPECT_EQ(L"\U00010428x\U0001E922", std::wstring(r->FormatString(L"\U00010400X\U0001E900", L"|1")));
  EXPECT_EQ(L"\U00010400X\U0001E900", std::wstring(r->FormatString(L"\U00010428x\U0001E922", L"|2")));
  EXPECT_EQ(L"<\U0001F600>", std::wstring(r->FormatString(L"\U0001F600", L"|2|<|>")));  // no case
}

// Long texts with a Format and long list items are made whole through the tree's large
// blocks; a large block handed in as the text survives the next large block.
TEST(CellFormat, LongTextsAreNotCut) {
  Grid g;
  TNode* r = g.row;
  const std::wstring big(20000, L'a');
  std::wstring expected = L"<" + std::wstring(20000, L'A') + L">";
  EXPECT_EQ(expected, std::wstring(r->FormatString(big.c_str(), L"|2|<|>")));

  g.def->SetString(L"TType", L"Text");
  g.def->SetString(L"TFormat", L"|2|<|>");
  r->SetString(L"T", big.c_str());
  EXPECT_EQ(expected, g.Show(L"T"));

  const std::wstring list = L"|" + big + L"|b";
  const wchar_t* item = r->GetArrayItemFirst(list.c_str(), 0);
  EXPECT_EQ(big, std::wstring(item));
  EXPECT_EQ(expected, std::wstring(r->FormatString(item, L"|2|<|>")));
  EXPECT_EQ(L"b", std::wstring(r->GetArrayItemFirst(list.c_str(), 1)));

  // The same for a Format that lies in a large block.
  const std::wstring prefix(5000, L'p');
  const std::wstring formats = L";|0|" + prefix + L";z";
  const wchar_t* format = r->GetArrayItemFirst(formats.c_str(), 0);
  EXPECT_EQ(prefix + L"x", std::wstring(r->FormatString(L"x", format)));
}

TEST(CellFormat, ListItems) {
  Grid g;
  TNode* r = g.row;
  struct Case {
    const wchar_t* list;
    int i;
    const wchar_t* item;
  } comma[] = {
      {L"a,,c", 0, L"a"}, {L"a,,c", 1, L""}, {L"a,,c", 2, L"c"}, {L"a,,c", 3, L""},
      {L"a,,c", -1, L""}, {L"", 0, L""},     {L"abc", 0, L"abc"}, {L"a,b,", 2, L""},
  };
  for (const Case& c : comma) EXPECT_EQ(c.item, std::wstring(r->GetArrayItemComma(c.list, c.i))) << c.list << c.i;
  Case first[] = {
      {L"|No|Yes", 0, L"No"}, {L"|No|Yes", 1, L"Yes"}, {L"|No|Yes", 2, L""},
      {L";a|b;c", 0, L"a|b"}, {L"|", 0, L""},          {L"", 0, L""},
  };
  for (const Case& c : first) EXPECT_EQ(c.item, std::wstring(r->GetArrayItemFirst(c.list, c.i))) << c.list << c.i;
  EXPECT_EQ(L"", std::wstring(r->GetArrayItemFirst(nullptr, 0)));
  EXPECT_EQ(L"", std::wstring(r->GetArrayItem(nullptr, 0, L',')));
  EXPECT_EQ(L"b", std::wstring(r->GetArrayItem(L"a;b", 1, L';')));

  struct Index {
    const wchar_t* list;
    const wchar_t* item;
    int n;
  } indexes[] = {
      {L"a,b,c", L"b", 1}, {L"a,b,c", L"d", -1}, {L"a,,c", L"c", 2},  {L"ab,a", L"a", 1},
      {L"a,b", L"", -1},   {L"a,b", nullptr, -1}, {nullptr, L"a", -1}, {L"x,y,x", L"x", 0},
  };
  for (const Index& c : indexes) EXPECT_EQ(c.n, TDataFormat::GetArrayIndex(c.list, c.item, L',')) << c.n;
}

TEST(CellFormat, WildcardMatch) {
  struct Case {
    const wchar_t* pattern;
    const wchar_t* text;
    bool match;
  } cases[] = {
      {L"a*c", L"abc", true},   {L"a*c", L"ac", true},     {L"a*c", L"abbbc", true}, {L"a*c", L"abcd", false},
      {L"?", L"", false},       {L"*", L"", true},         {L"", L"", true},         {L"", L"a", false},
      {L"a?c", L"abc", true},   {L"a?c", L"ac", false},    {L"*b*", L"abc", true},   {L"A*", L"abc", false},
      {L"*.txt", L"a.txt.txt", true},                      {L"a*b*c", L"aXbYbZc", true},
      {L"a*b*c", L"aXbYcZ", false},                        {L"**", L"x", true},      {L"*?", L"", false},
      {L"abc", L"ab", false},   {L"ab", L"abc", false},    {L"*a*a*", L"banana", true},
      // A character beyond U+FFFF is one character on every build: the Windows builds
      // matched "?" against half of its surrogate pair.
      {L"?", L"\U0001F600", true},                         {L"a?c", L"a\U0001F600c", true},
      {L"??", L"\U0001F600", false},                       {L"*?b", L"\U0001F600\U0001F600b", true},
  };
  for (const Case& c : cases) EXPECT_EQ(c.match, TDataFormat::WCmp(c.pattern, c.text)) << c.pattern << " " << c.text;
  EXPECT_TRUE(TDataFormat::WCmp(nullptr, nullptr));
  EXPECT_TRUE(TDataFormat::WCmp(L"*", nullptr));
}

TEST(DateToString, WithoutLocaleNode) {
  Grid g;
  TNode* r = g.row;
  struct Case {
    double value;
    const wchar_t* format;
    const wchar_t* text;
  } cases[] = {
      {July14, nullptr, L"7/14/2017"},
      {July14, L"", L"7/14/2017"},
      {July14, L"g", L"7/14/2017"},
      {July14, L"d", L"7/14/2017"},   // a one-letter format names a locale text
      {July14, L"%d", L"14"},
      {July14, L"HH:mm:ss", L"02:40:00"},
      {July14, L"h:mm tt", L"2:40 AM"},
      {July14, L"dddd", L"5"},
      {-1500, L"yyyy-MM-dd HH:mm:ss", L"1969-12-31 23:59:59"},
      {0, L"yyyy", L""},
      {0, nullptr, L""},  // the value 0 is empty whatever the format, a named one too
      {0.5, L"yyyy-MM-dd HH:mm:ss", L"1970-01-01 00:00:00"},  // only 0 itself is empty
      {std::nan(""), L"yyyy", L""},
      {std::numeric_limits<double>::infinity(), L"yyyy", L""},
      {July14, L"yyy", L""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.text, std::wstring(r->DateToString(c.value, c.format))) << (c.format ? c.format : L"null");
}

TEST(DateToString, WithLocaleNode) {
  Grid g;
  TNode* loc = g.Locale();
  TNode* r = g.row;
  // An empty g and empty separators: the built-in format and separators stand in.
  loc->SetString(L"g", L"");
  loc->SetString(L"DateSeparator", L"");
  loc->SetString(L"TimeSeparator", L"");
  loc->SetString(L"AMDesignator", L"");
  EXPECT_EQ(L"7/14/2017", std::wstring(r->DateToString(July14, nullptr)));
  EXPECT_EQ(L"2:40 A AM", std::wstring(r->DateToString(July14, L"H:mm t tt")));

  loc->SetString(L"G", L"dd/MM/yyyy HH:mm");
  loc->SetString(L"x", L"y");  // a named format of one character falls back
  loc->SetString(L"DateSeparator", L".");
  loc->SetString(L"TimeSeparator", L"h");
  loc->SetString(L"LongDayNames", L"Sonntag,Montag,Dienstag,Mittwoch,Donnerstag,Freitag,Samstag");
  loc->SetString(L"ShortMonthNames", L"Jan,Feb,Mar");
  loc->SetString(L"AMDesignator", L"vorm.");
  EXPECT_EQ(L"14.07.2017 02h40", std::wstring(r->DateToString(July14, L"G")));
  EXPECT_EQ(L"7.14.2017", std::wstring(r->DateToString(July14, L"x")));
  EXPECT_EQ(L"Freitag", std::wstring(r->DateToString(July14, L"dddd")));
  EXPECT_EQ(L"[]", std::wstring(r->DateToString(July14, L"[MMM]")));  // no seventh item
  EXPECT_EQ(L"vorm. v", std::wstring(r->DateToString(July14, L"tt t")));
  EXPECT_EQ(L"'Day' 14", std::wstring(r->DateToString(July14, L"\"'Day'\" d")));
}

TEST(DateToString, SolarHijri) {
  Grid g;
  g.tree.Hirji = 1;
  // 2021-03-21 00:00 UTC, a Sunday: the weekday stays Gregorian.
  EXPECT_EQ(L"1400/01/01 0", std::wstring(g.row->DateToString(1616284800000.0, L"yyyy/MM/dd ddd")));
  // The locale's month names are taken by the Solar Hijri month (2017-07-14 is 1396-04-23).
  g.Locale()->SetString(L"LongMonthNames", L"Farvardin,Ordibehesht,Khordad,Tir,Mordad,Shahrivar,Mehr,Aban,Azar,Dey,"
                                           L"Bahman,Esfand");
  EXPECT_EQ(L"23 Tir 1396", std::wstring(g.row->DateToString(July14, L"d MMMM yyyy")));
  int y, m, d;
  TDataFormat::GregorianToHirji(2000, 1, 1, y, m, d);
  EXPECT_EQ(1378, y);
  EXPECT_EQ(10, m);
  EXPECT_EQ(11, d);
}

// The result is made in a growing buffer and handed out at its exact length: neither a
// long format nor long locale names are cut.
TEST(DateToString, LongResults) {
  Grid g;
  std::wstring format, expected;
  for (int i = 0; i < 1000; ++i) {
    format += L"yyyy-MM-dd ";
    expected += L"2017-07-14 ";
  }
  EXPECT_EQ(expected, std::wstring(g.row->DateToString(July14, format.c_str())));
  EXPECT_EQ(L"2017", std::wstring(g.row->DateToString(July14, L"yyyy")));

  TNode* loc = g.Locale();
  std::wstring name(200, L'n');
  loc->SetString(L"LongMonthNames", (L"1,2,3,4,5,6," + name + L",8").c_str());
  EXPECT_EQ(name + L" " + name, std::wstring(g.row->DateToString(July14, L"MMMM MMMM")));
}
