// The date engine on its own: calendar arithmetic, the Solar Hijri conversion and the
// format letters, without a record or a tree.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "store/Date.h"

namespace {

const double July14 = 1.5e12;  // 2017-07-14 02:40:00 UTC, a Friday

std::wstring Fmt(double value, const wchar_t* format, const TDateLocale* loc = nullptr) {
  TDateFields f;
  if (!DateToFields(value, &f)) return L"<none>";
  TWideBuffer out;
  FormatDateFields(f, format, loc, out);
  return std::wstring(out.Text(), out.Length());
}

TDateLocale English() {
  TDateLocale l;
  l.DateSeparator = L"/";
  l.TimeSeparator = L":";
  l.ShortDayNames = L"Sun,Mon,Tue,Wed,Thu,Fri,Sat";
  l.LongDayNames = L"Sunday,Monday,Tuesday,Wednesday,Thursday,Friday,Saturday";
  l.ShortMonthNames = L"Jan,Feb,Mar,Apr,May,Jun,Jul,Aug,Sep,Oct,Nov,Dec";
  l.LongMonthNames = L"January,February,March,April,May,June,July,August,September,October,November,December";
  l.AMDesignator = L"am";
  l.PMDesignator = L"pm";
  return l;
}

TDateLocale Empty() {
  TDateLocale l;
  l.DateSeparator = l.TimeSeparator = l.ShortDayNames = l.LongDayNames = L"";
  l.ShortMonthNames = l.LongMonthNames = l.AMDesignator = l.PMDesignator = L"";
  return l;
}

}  // namespace

TEST(DateFormat, LettersWithoutLocale) {
  struct Case {
    double value;
    const wchar_t* format;
    const wchar_t* text;
  } cases[] = {
      {July14, L"M/d/yyyy", L"7/14/2017"},
      {July14, L"HH:mm:ss", L"02:40:00"},
      {July14, L"H:m:s", L"2:40:0"},
      {July14, L"h:mm tt", L"2:40 AM"},
      {July14, L"t", L"A"},
      {July14 + 35400000, L"h tt t", L"0 PM P"},  // 12:30: the half-day hour is 0, not 12
      {July14 + 75600000, L"hh H", L"11 23"},
      {-1500, L"yyyy-MM-dd HH:mm:ss", L"1969-12-31 23:59:59"},  // -1.5 s truncates to -1 s
      {July14, L"dd.MM.yy", L"14.07.17"},
      {July14, L"ddd dddd MMM MMMM", L"5 5 7 7"},  // names without a locale are numbers
      {July14, L"y|yy|yyy|yyyy", L"17|17||2017"},
      {1104537600000.0, L"y yy", L"5 05"},           // 2005-01-01
      {July14, L"HHH", L"2"},                          // the longest form writes nothing, the rest is read anew
      {July14, L"MMMMM", L"7"},
      {July14, L"yyyyyy", L"17"},
      {July14, L"ttt", L"A"},
      {July14, L"%d", L"14"},
      {July14, L"'Day' d", L"Day 14"},
      {July14, L"\"at\" H", L"at 2"},
      {July14, L"\\d\\a\\y d", L"day 14"},
      {July14, L"d\\", L"14"},               // a backslash at the end writes nothing
      {July14, L"d 'open", L"14 open"},      // an unclosed quote runs to the end
      {July14, L"d-x[]", L"14-x[]"},
      {951782400000.0, L"yyyy-MM-dd", L"2000-02-29"},
      {951868800000.0, L"yyyy-MM-dd", L"2000-03-01"},
      {-2203977600000.0, L"yyyy-MM-dd", L"1900-02-28"},
      {-2203891200000.0, L"yyyy-MM-dd", L"1900-03-01"},
      {8.64e15, L"yyyy-MM-dd ddd", L"275760-09-13 6"},     // the far ends of script dates
      {-8.64e15, L"yyyy-MM-dd ddd", L"-271821-04-20 2"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text, Fmt(c.value, c.format)) << c.format;
}

TEST(DateFormat, LettersWithLocale) {
  const TDateLocale en = English();
  TDateLocale de = English();
  de.DateSeparator = L".-";  // only the first character counts
  de.TimeSeparator = L"h";
  de.AMDesignator = L"vorm.";
  struct Case {
    const TDateLocale* loc;
    double value;
    const wchar_t* format;
    const wchar_t* text;
  } cases[] = {
      {&en, July14, L"ddd, MMM d yyyy", L"Fri, Jul 14 2017"},
      {&en, July14, L"dddd d MMMM", L"Friday 14 July"},
      {&en, July14, L"h:mm tt|t", L"2:40 am|a"},
      {&en, July14 + 35400000, L"tt", L"pm"},
      {&de, July14, L"dd/MM/yyyy HH:mm tt t", L"14.07.2017 02h40 vorm. v"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text, Fmt(c.value, c.format, c.loc)) << c.format;
}

// A locale node with empty texts must not write a zero character (which ended the text)
// for "/", ":" or "t": the built-in texts stand in; a missing list item writes nothing.
TEST(DateFormat, EmptyLocaleTextsFallBack) {
  const TDateLocale none = Empty();
  EXPECT_EQ(L"7/14/2017 2:40 A AM", Fmt(July14, L"M/d/yyyy H:mm t tt", &none));
  EXPECT_EQ(L"[][]", Fmt(July14, L"[ddd][MMMM]", &none));
  TDateLocale shortList = English();
  shortList.ShortMonthNames = L"Jan,Feb";
  EXPECT_EQ(L"<>", Fmt(July14, L"<MMM>", &shortList));
}

// Long formats and long locale texts are never cut.
TEST(DateFormat, LongOutputGrows) {
  std::wstring format;
  for (int i = 0; i < 500; ++i) format += L"yyyy-MM-dd ";
  std::wstring expected;
  for (int i = 0; i < 500; ++i) expected += L"2017-07-14 ";
  EXPECT_EQ(expected, Fmt(July14, format.c_str()));

  std::wstring longName(3000, L'x');
  std::wstring days = L"a,b,c,d,e," + longName + L",g";
  TDateLocale loc = English();
  loc.LongDayNames = days.c_str();
  EXPECT_EQ(L"<" + longName + L">", Fmt(July14, L"<dddd>", &loc));
}

// NaN and infinities have no date; huge values are clamped instead of overflowing.
TEST(DateFormat, NonFiniteAndHugeValues) {
  TDateFields f;
  EXPECT_FALSE(DateToFields(std::numeric_limits<double>::quiet_NaN(), &f));
  EXPECT_FALSE(DateToFields(std::numeric_limits<double>::infinity(), &f));
  EXPECT_FALSE(DateToFields(-std::numeric_limits<double>::infinity(), &f));
  ASSERT_TRUE(DateToFields(1e300, &f));
  EXPECT_GT(f.Year, 290000000);
  ASSERT_TRUE(DateToFields(-1e300, &f));
  EXPECT_LT(f.Year, -290000000);
  EXPECT_TRUE(f.Month >= 1 && f.Month <= 12 && f.Day >= 1 && f.Day <= 31);
}

// Walks day by day over five millennia on both sides of 1970 and checks that the
// calendar, the weekday and the Solar Hijri date each advance by exactly one day.
TEST(DateCalendar, ConsecutiveDays) {
  auto daysIn = [](int y, int m) {
    static const int len[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return len[m - 1] + (m == 2 && leap ? 1 : 0);
  };
  const int64_t first = -1000000, last = 1000000;  // about 0732 to 4707
  int y, m, d;
  CivilFromDays(first, &y, &m, &d);
  int hy, hm, hd;
  HirjiFromGregorian(y, m, d, &hy, &hm, &hd);
  int failures = 0;
  for (int64_t day = first + 1; day <= last && failures < 5; ++day) {
    int ny, nm, nd;
    CivilFromDays(day, &ny, &nm, &nd);
    bool ok = (ny == y && nm == m && nd == d + 1) ||
              (ny == y && nm == m + 1 && nd == 1 && d == daysIn(y, m)) ||
              (ny == y + 1 && nm == 1 && nd == 1 && m == 12 && d == 31);
    int nhy, nhm, nhd;
    HirjiFromGregorian(ny, nm, nd, &nhy, &nhm, &nhd);
    bool hok = (nhy == hy && nhm == hm && nhd == hd + 1) ||
               (nhy == hy && nhm == hm + 1 && nhd == 1 && hd >= 29) ||
               (nhy == hy + 1 && nhm == 1 && nhd == 1 && hm == 12 && hd >= 29);
    if (!ok || !hok) {
      ++failures;
      ADD_FAILURE() << "day " << day << ": " << ny << "-" << nm << "-" << nd << " after " << y << "-" << m << "-"
                    << d << ", hijri " << nhy << "-" << nhm << "-" << nhd << " after " << hy << "-" << hm << "-"
                    << hd;
    }
    y = ny, m = nm, d = nd, hy = nhy, hm = nhm, hd = nhd;
  }
  TDateFields f;
  ASSERT_TRUE(DateToFields(0.5, &f));
  EXPECT_EQ(4, f.Weekday);  // 1970-01-01 was a Thursday
  ASSERT_TRUE(DateToFields(-86400000.0 * 4, &f));
  EXPECT_EQ(0, f.Weekday);  // 1969-12-28 a Sunday
}

TEST(DateCalendar, SolarHijri) {
  struct Case {
    int gy, gm, gd, hy, hm, hd;
  } cases[] = {
      {2021, 3, 21, 1400, 1, 1},
      {2000, 1, 1, 1378, 10, 11},
      {1970, 1, 1, 1348, 10, 11},
      {2021, 3, 20, 1399, 12, 30},  // 1399 is a leap year
      {2017, 7, 14, 1396, 4, 23},
      {1600, 3, 20, 979, 1, 1},
      {1599, 3, 21, 978, 1, 1},     // before 1600 the cycles count down by floor division
      {1500, 3, 21, 879, 1, 1},
  };
  for (const Case& c : cases) {
    int y, m, d;
    HirjiFromGregorian(c.gy, c.gm, c.gd, &y, &m, &d);
    EXPECT_EQ(c.hy, y) << c.gy << "-" << c.gm << "-" << c.gd;
    EXPECT_EQ(c.hm, m) << c.gy << "-" << c.gm << "-" << c.gd;
    EXPECT_EQ(c.hd, d) << c.gy << "-" << c.gm << "-" << c.gd;
  }
}

TEST(DateText, ListItemsAndBuffer) {
  const wchar_t* item;
  std::size_t len;
  ASSERT_TRUE(FindListItem(L"a,,c", 2, L',', &item, &len));
  EXPECT_EQ(L"c", std::wstring(item, len));
  ASSERT_TRUE(FindListItem(L"a,,c", 1, L',', &item, &len));
  EXPECT_EQ(0u, len);
  EXPECT_FALSE(FindListItem(L"a,,c", 3, L',', &item, &len));
  EXPECT_FALSE(FindListItem(L"a,,c", -1, L',', &item, &len));
  EXPECT_FALSE(FindListItem(nullptr, 0, L',', &item, &len));
  ASSERT_TRUE(FindListItem(L"", 0, L',', &item, &len));
  EXPECT_EQ(0u, len);

  TWideBuffer b;
  b.AddNumber(std::numeric_limits<long long>::min(), 1);
  b.Add(L' ');
  b.AddNumber(-7, 2);
  b.Add(L' ');
  b.AddNumber(0, 2);
  EXPECT_EQ(L"-9223372036854775808 -07 00", std::wstring(b.Text()));
  EXPECT_FALSE(b.Failed());
}
