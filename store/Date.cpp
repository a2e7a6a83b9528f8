/*
 * Turns a millisecond date value into UTC calendar fields, optionally converts those fields to
 * Solar Hijri, and writes them as text by a format of letter runs into a TWideBuffer. DateToFields
 * calls CivilFromDays, and HirjiFromGregorian takes the fields it yields. FormatDateFields scans
 * the format and hands each run to AddField, which draws names and designators from an optional
 * TDateLocale. TWideBuffer keeps its text terminated after every Add, and once Reserve fails it
 * ignores every later write.
 */
#include "store/Date.h"

#include <cmath>
#include <cstring>
#include <cwchar>

#include "store/Alloc.h"

// ---- TWideBuffer ----

TWideBuffer::TWideBuffer() : Data(Inline), Len(0), Cap(InlineSize), Fail(false) { Inline[0] = 0; }

TWideBuffer::~TWideBuffer() {
  // Only a heap block is freed; the inline block lives inside the object.
  if (Data != Inline) OvFree(Data);
}

bool TWideBuffer::Reserve(std::size_t more) {
  if (Fail) return false;
  // Cap leaves out the terminator's slot and every block holds cap + 1 units, so this test already
  // leaves room for the terminator.
  if (more <= Cap - Len) return true;
  std::size_t need = Len + more;
  // need < Len catches wraparound of Len + more; the upper bound keeps (cap + 1) * sizeof(wchar_t)
  // from overflowing, even after doubling.
  if (need < Len || need > (SIZE_MAX / sizeof(wchar_t)) / 2 - 1) {
    Fail = true;
    return false;
  }
  // Doubling keeps repeated appends cheap; e.g. Cap 128, Len 120 and more 20 give need 140 and cap
  // 256.
  std::size_t cap = Cap * 2;
  if (cap < need) cap = need;
  wchar_t* grown;
  if (Data == Inline) {
    grown = static_cast<wchar_t*>(OvMalloc((cap + 1) * sizeof(wchar_t)));
    // Leaving the inline block copies its text and terminator by hand, while realloc carries a
    // heap block's contents itself.
    if (grown) std::memcpy(grown, Inline, (Len + 1) * sizeof(wchar_t));
  } else {
    grown = static_cast<wchar_t*>(OvRealloc(Data, (cap + 1) * sizeof(wchar_t)));
  }
  // On failure Data, Len and Cap are left as they were, so the old text stays readable and
  // terminated.
  if (!grown) {
    Fail = true;
    return false;
  }
  Data = grown;
  Cap = cap;
  return true;
}

void TWideBuffer::Add(wchar_t c) {
  if (!Reserve(1)) return;
  Data[Len++] = c;
  Data[Len] = 0;
}

void TWideBuffer::Add(const wchar_t* text, std::size_t len) {
  // Null or zero-length text adds nothing and does not set Fail.
  if (!text || !len || !Reserve(len)) return;
  std::memmove(Data + Len, text, len * sizeof(wchar_t));
  Len += len;
  Data[Len] = 0;
}

void TWideBuffer::Add(const wchar_t* text) {
  if (text) Add(text, std::wcslen(text));
}

void TWideBuffer::AddNumber(long long value, int minDigits) {
  wchar_t digits[24];
  int n = 0;
  // Work on the negative side so that the smallest value has a magnitude too.
  long long v = value < 0 ? value : -value;
  do {
    // v is never positive, so v % 10 lies in -9..0 and L'0' - v % 10 is the digit; e.g. v -5 gives
    // '5'.
    digits[n++] = static_cast<wchar_t>(L'0' - v % 10);
    v /= 10;
  } while (v);
  while (n < minDigits && n < 20) digits[n++] = L'0';
  // Padding stops at 20 digits so the digits and sign fit the 24-unit array; e.g. value -5 with
  // minDigits 2 collects '5', '0', '-' and writes "-05".
  if (value < 0) digits[n++] = L'-';
  if (!Reserve(static_cast<std::size_t>(n))) return;
  while (n) Data[Len++] = digits[--n];
  Data[Len] = 0;
}

// ---- lists and characters ----

bool FindListItem(const wchar_t* list, long long i, wchar_t sep, const wchar_t** item, std::size_t* len) {
  if (!list || i < 0) return false;
  const wchar_t* p = list;
  for (; i > 0; --i) {
    while (*p && *p != sep) ++p;
    // Running out of list before i separators means there is no item i; e.g. "a,b" has no item 2.
    if (!*p) return false;
    ++p;
  }
  const wchar_t* end = p;
  while (*end && *end != sep) ++end;
  *item = p;
  *len = static_cast<std::size_t>(end - p);
  return true;
}

std::size_t FirstCharLength(const wchar_t* text) {
  if (!text || !text[0]) return 0;
  // text[1] can be read because text[0] is not the terminator.
  unsigned long u0 = static_cast<unsigned long>(text[0]), u1 = static_cast<unsigned long>(text[1]);
  if (u0 >= 0xD800 && u0 <= 0xDBFF && u1 >= 0xDC00 && u1 <= 0xDFFF) return 2;
  return 1;
}

// ---- calendar ----

namespace {

int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  // C++ division truncates toward zero, so the quotient is lowered by one when the signs differ
  // and a remainder exists; FloorDiv(-1, 86400) is -1, not 0.
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

int64_t FloorMod(int64_t a, int64_t b) { return a - FloorDiv(a, b) * b; }

const int CGregMonths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
const int CHirjiMonths[12] = {31, 31, 31, 31, 31, 31, 30, 30, 30, 30, 30, 29};

// The largest magnitude of milliseconds taken as they are; it keeps the conversion to a
// 64-bit integer defined.
const double MaxDateMs = 9.2e18;

}  // namespace

void CivilFromDays(int64_t days, int* year, int* month, int* day) {
  // Counted in eras of 400 years from 0000-03-01, so that the leap day ends each year.
  const int64_t z = days + 719468;
  const int64_t era = FloorDiv(z, 146097);
  const int64_t doe = z - era * 146097;                                  // 0 to 146096
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // 0 to 399
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);          // 0 to 365
  const int64_t mp = (5 * doy + 2) / 153;                               // 0 (March) to 11
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  *year = static_cast<int>(yoe + era * 400 + (m <= 2 ? 1 : 0));
  *month = static_cast<int>(m);
  *day = static_cast<int>(d);
}

bool DateToFields(double value, TDateFields* fields) {
  if (!std::isfinite(value)) return false;
  double ms = std::trunc(value);
  // Clamping keeps the cast to int64_t within its range.
  if (ms > MaxDateMs) ms = MaxDateMs;
  if (ms < -MaxDateMs) ms = -MaxDateMs;
  // The seconds truncate toward zero and the days then floor: -1500 ms gives -1 s, days -1 and
  // secondOfDay 86399, which is 23:59:59.
  const int64_t seconds = static_cast<int64_t>(ms) / 1000;
  const int64_t days = FloorDiv(seconds, 86400);
  const int64_t secondOfDay = seconds - days * 86400;
  CivilFromDays(days, &fields->Year, &fields->Month, &fields->Day);
  // e.g. days -1 gives FloorMod(3, 7) = 3, a Wednesday.
  fields->Weekday = static_cast<int>(FloorMod(days + 4, 7));  // 1970-01-01 was a Thursday
  fields->Hour = static_cast<int>(secondOfDay / 3600);
  fields->Minute = static_cast<int>(secondOfDay / 60 % 60);
  fields->Second = static_cast<int>(secondOfDay % 60);
  return true;
}

void HirjiFromGregorian(int gy, int gm, int gd, int* hy, int* hm, int* hd) {
  const int64_t y = static_cast<int64_t>(gy) - 1600;
  const int64_t m = static_cast<int64_t>(gm) - 1;
  const int64_t d = static_cast<int64_t>(gd) - 1;
  // n counts the days from 1600-01-01 to January 1 of year gy, including the leap days of the
  // years before it.
  int64_t n = 365 * y + FloorDiv(y + 3, 4) - FloorDiv(y + 99, 100) + FloorDiv(y + 399, 400);
  for (int64_t i = 0; i < m && i < 12; ++i) n += CGregMonths[i];
  // The leap day is counted only for months after February.
  if (m > 1 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) ++n;
  // 1600-03-21 is day 79 from 0 of 1600 (31 + 29 + 20 - 1), so n becomes days since the cycle
  // start.
  n += d - 79;
  const int64_t cycles = FloorDiv(n, 12053);  // 12053 days are 33 Solar Hijri years
  n = FloorMod(n, 12053);
  int64_t year = 979 + 33 * cycles + 4 * (n / 1461);
  n %= 1461;
  // The first year of each 1461-day block has 366 days: n 0 to 365 stays in it, and n 366 becomes
  // day 0 of the next year.
  if (n > 365) {
    year += (n - 1) / 365;
    n = (n - 1) % 365;
  }
  int i = 0;
  // Stopping at i 11 keeps the final month open, so any days left over stay in it.
  for (; i < 11 && n >= CHirjiMonths[i]; ++i) n -= CHirjiMonths[i];
  *hy = static_cast<int>(year);
  *hm = i + 1;
  *hd = static_cast<int>(n) + 1;
}

// ---- the date-format engine ----

namespace {

// Writes item i of a comma list; a missing item writes nothing.
void AddListItem(const wchar_t* list, long long i, TWideBuffer& out) {
  const wchar_t* item;
  std::size_t len;
  if (FindListItem(list, i, L',', &item, &len)) out.Add(item, len);
}

// Writes the first character of text, or fallback when text is empty.
void AddFirstChar(const wchar_t* text, wchar_t fallback, TWideBuffer& out) {
  std::size_t n = FirstCharLength(text);
  if (n)
    out.Add(text, n);
  else
    out.Add(fallback);
}

// Writes one run of a format letter of the length given (1 up to its longest form).
void AddField(wchar_t letter, std::size_t run, const TDateFields& f, const TDateLocale* loc, TWideBuffer& out) {
  // Only a run of 2 pads to two digits; runs 1, 3 and 4 write the plain number.
  const int digits = run == 2 ? 2 : 1;
  switch (letter) {
    case L'H': out.AddNumber(f.Hour, digits); break;
    case L'h': out.AddNumber(f.Hour % 12, digits); break;
    case L'm': out.AddNumber(f.Minute, digits); break;
    case L's': out.AddNumber(f.Second, digits); break;
    case L'd':
      // Without a locale, "ddd" and "dddd" write the weekday number 0 to 6 instead of a name.
      if (run <= 2)
        out.AddNumber(f.Day, digits);
      else if (!loc)
        out.AddNumber(f.Weekday, 1);
      else
        AddListItem(run == 3 ? loc->ShortDayNames : loc->LongDayNames, f.Weekday, out);
      break;
    case L'M':
      // Month names are numbered from 0, hence Month - 1 below.
      if (run <= 2)
        out.AddNumber(f.Month, digits);
      else if (!loc)
        out.AddNumber(f.Month, 1);
      else
        AddListItem(run == 3 ? loc->ShortMonthNames : loc->LongMonthNames, f.Month - 1, out);
      break;
    case L'y':
      // "y" and "yy" take the year modulo 100 by floor, so year -1 gives 99.
      if (run == 4)
        out.AddNumber(f.Year, 1);
      else if (run <= 2)
        out.AddNumber(FloorMod(f.Year, 100), digits);
      break;  // "yyy" writes nothing
    case L't': {
      const bool am = f.Hour < 12;
      const wchar_t* text = loc ? (am ? loc->AMDesignator : loc->PMDesignator) : nullptr;
      // A single "t" writes the designator's first character, which is a whole surrogate pair when
      // the designator starts with one.
      if (run == 1)
        AddFirstChar(text, am ? L'A' : L'P', out);
      else if (text && text[0])
        out.Add(text);
      else
        out.Add(am ? L"AM" : L"PM");
      break;
    }
  }
}

}  // namespace

void FormatDateFields(const TDateFields& f, const wchar_t* format, const TDateLocale* loc, TWideBuffer& out) {
  if (!format) return;
  const wchar_t* p = format;
  while (*p) {
    const wchar_t c = *p;
    switch (c) {
      case L'H': case L'h': case L'm': case L's': case L't':
      case L'd': case L'M': case L'y': {
        const std::size_t longest = (c == L'd' || c == L'M' || c == L'y') ? 4 : 2;
        std::size_t run = 1;
        while (p[run] == c) ++run;
        // e.g. "ddddd" writes nothing for its first four letters, and then its last "d" writes the
        // day.
        if (run > longest) {
          // The longest form writes nothing; the rest of the run is read anew.
          p += longest;
          break;
        }
        AddField(c, run, f, loc, out);
        p += run;
        break;
      }
      case L'/':
        AddFirstChar(loc ? loc->DateSeparator : nullptr, L'/', out);
        ++p;
        break;
      case L':':
        AddFirstChar(loc ? loc->TimeSeparator : nullptr, L':', out);
        ++p;
        break;
      // A "%" is dropped and writes nothing.
      case L'%':
        ++p;
        break;
      case L'"':
      case L'\'': {
        // A quote with no closing partner copies the rest of the format as it stands.
        const wchar_t* start = ++p;
        while (*p && *p != c) ++p;
        out.Add(start, static_cast<std::size_t>(p - start));
        if (*p) ++p;
        break;
      }
      case L'\\':
        ++p;
        // A trailing backslash writes nothing.
        if (*p) out.Add(*p++);
        break;
      default:
        out.Add(c);
        ++p;
        break;
    }
  }
}
