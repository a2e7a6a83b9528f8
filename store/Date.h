#pragma once
// Date texts without a record or a tree: the UTC calendar arithmetic, the Solar Hijri
// conversion and the date-format engine behind TDataFormat::DateToString, with the
// growing wide buffer and the list-item finder that cell formatting shares with them.
// Everything here is plain arithmetic on 64-bit integers: it keeps no state, takes no
// lock, reads no locale and gives the same texts on every build.
#include <cstddef>
#include <cstdint>

// A wide text that grows as it is written: it starts in an inline block and moves to a
// heap block (store/Alloc.h) when it outgrows it, so nothing written is ever cut. When
// memory runs out it stops growing, keeps what it holds and reports Failed().
class TWideBuffer {
public:
  TWideBuffer();
  ~TWideBuffer();
  TWideBuffer(const TWideBuffer&) = delete;
  TWideBuffer& operator=(const TWideBuffer&) = delete;

  void Add(wchar_t c);
  void Add(const wchar_t* text, std::size_t len);
  void Add(const wchar_t* text);  // up to its terminator; null adds nothing
  // The decimal text of value, padded with leading zeros to at least minDigits digits
  // (the "-" of a negative value is not counted).
  void AddNumber(long long value, int minDigits);
  void Clear() { Len = 0; Data[0] = 0; }

  const wchar_t* Text() const { return Data; }  // always terminated; owned by the buffer
  std::size_t Length() const { return Len; }
  bool Failed() const { return Fail; }

private:
  bool Reserve(std::size_t more);
  static constexpr std::size_t InlineSize = 128;
  wchar_t* Data;
  std::size_t Len;
  std::size_t Cap;  // characters, the terminator's place not counted
  bool Fail;
  wchar_t Inline[InlineSize + 1];
};

// Finds item i (from 0) of a list whose items are separated by sep. Returns true when the
// list has an item i: *item then points at its first character inside list and *len is
// its length (0 for an empty item). A null list or a negative i finds nothing. Reads the
// list once up to the item; allocates nothing.
bool FindListItem(const wchar_t* list, long long i, wchar_t sep, const wchar_t** item, std::size_t* len);

// The number of wide units of the first character of text: 2 for a surrogate pair (the
// 16-bit units of the Windows builds), 1 otherwise, 0 for an empty or null text. A
// "first character" taken from a text is never half a pair.
std::size_t FirstCharLength(const wchar_t* text);

// The calendar fields of a date in UTC (proleptic Gregorian; year 0 is 1 BC).
struct TDateFields {
  int Year;
  int Month;    // 1 to 12
  int Day;      // 1 to 31
  int Weekday;  // 0 Sunday to 6 Saturday
  int Hour;     // 0 to 23
  int Minute;
  int Second;
};

// Year, month and day of the day that lies days after 1970-01-01 (negative: before it).
// Exact for every 64-bit day count whose year fits an int.
void CivilFromDays(int64_t days, int* year, int* month, int* day);

// Splits a date value (milliseconds since 1970-01-01 00:00 UTC) into its UTC fields: the
// value is truncated toward zero to whole milliseconds and then to whole seconds, and
// the seconds are counted from the epoch with floor division (-1500 is 23:59:59 of
// 1969-12-31). Values beyond about +-9.2e18 ms are taken as that bound. Returns false,
// leaving fields unset, for NaN and infinite values.
bool DateToFields(double value, TDateFields* fields);

// Converts a Gregorian date (month 1 to 12, day 1 to 31) into the Solar Hijri calendar by
// the 33-year arithmetic cycle counted from 1600-03-21 (979-01-01), with floor division
// so that dates before 1600 come out right too.
void HirjiFromGregorian(int gy, int gm, int gd, int* hy, int* hm, int* hd);

// The texts that the grid's locale node gives the date formats. Formatting with no
// locale at all (a null TDateLocale) writes the built-in numbers and texts.
struct TDateLocale {
  const wchar_t* DateSeparator;    // its first character for "/"; empty: "/"
  const wchar_t* TimeSeparator;    // its first character for ":"; empty: ":"
  const wchar_t* ShortDayNames;    // comma list, item 0 Sunday, for "ddd"
  const wchar_t* LongDayNames;     // for "dddd"
  const wchar_t* ShortMonthNames;  // comma list, item 0 the first month, for "MMM"
  const wchar_t* LongMonthNames;   // for "MMMM"
  const wchar_t* AMDesignator;     // hours 0 to 11; empty: "A" / "AM"
  const wchar_t* PMDesignator;     // hours 12 to 23; empty: "P" / "PM"
};

// Appends the fields written by the date format (letters H h m s d M y t, "/", ":", "%",
// quotes and backslash; every other character as itself) to out. A null format writes
// nothing. Null texts of the locale read as empty.
void FormatDateFields(const TDateFields& fields, const wchar_t* format, const TDateLocale* locale, TWideBuffer& out);
