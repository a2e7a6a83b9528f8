#pragma once
// Cell and date formatting: how a record's values are shown by column type and format,
// and the small list and pattern helpers that the engine uses with them.
//
// TDataFormat is the layer of the node chain between TData and TNode; it adds behaviour
// and no data. Its texts follow the rules of TData::GetString: a stored text is returned
// in place, a made text lies in the owning tree's scratch ring (TTree::GetTmp: valid
// until the ring wraps past it, or, for a text of more than TTree::TmpMaxRingBlock
// characters, until the next such large block), and nothing is ever null: a missing
// value, list or item gives the empty text. Callers copy what they keep. Formatting
// belongs to the thread that holds the tree (the grid's lock).
//
// Column settings are read from the record through GetString, so a row without a
// setting of its own shows its default row's (its base record). For a column col:
//   col "Type"     the column type; only its leading letters count (case-sensitive):
//                  Bool, Int, Float, Date, Enum, Radi(o), Text, Lines; others show the
//                  plain value
//   col "Format"   Bool and Radio: a first-character list of display texts; Date: the
//                  date format; Text and Lines: the text Format (FormatString)
//   col "Enum"     the display texts of an Enum column (a first-character list)
//   col "Related"  comma-separated attribute names whose integer values choose another
//                  Enum list: col "Enum" v1 "_" v2 ... (column Kind, Country 3,
//                  Region 12: KindEnum3_12)
//
// A first-character list is a text whose first character separates the items that
// follow it: "|No|Yes" holds "No" as item 0 and "Yes" as item 1.
#include "store/Data.h"

class TDataFormat : public TData {
public:
  // The display text of the cell of column col. idx is col's attribute index, or -1 to
  // look it up (the empty text when col is null or not in the name table); a null col is
  // taken from the name table by idx.
  const wchar_t* GetStringFormat(const wchar_t* col, int idx) const;

  // Applies a text Format (a first-character list of a case option, 1 lower or 2 upper,
  // a prefix and a suffix) to text: the result in the scratch ring, or text itself when
  // format is null or empty. Case mapping follows no process locale.
  const wchar_t* FormatString(const wchar_t* text, const wchar_t* format) const;

  // Item i (from 0) of a list separated by separator, copied into the scratch ring; the
  // empty text for a negative i, a missing item or an empty one.
  const wchar_t* GetArrayItem(const wchar_t* list, int i, wchar_t separator) const;
  // Item i of a first-character list; the empty text for an empty list.
  const wchar_t* GetArrayItemFirst(const wchar_t* list, int i) const;
  // Item i of a comma-separated list.
  const wchar_t* GetArrayItemComma(const wchar_t* list, int i) const { return GetArrayItem(list, i, L','); }
  // The number of the first item of list equal to item; -1 when none is, or when list
  // or item is null or item is empty.
  static int GetArrayIndex(const wchar_t* list, const wchar_t* item, wchar_t separator);

  // True when text matches pattern: "*" matches any run of characters (none too), "?"
  // any one character, every other character only itself (case matters). A surrogate
  // pair is one character, so every build gives the same answer. Null texts read as
  // empty.
  static bool WCmp(const wchar_t* pattern, const wchar_t* text);

  // The text of a date (milliseconds since 1970-01-01 00:00 UTC) by a date format, in
  // UTC, with the names, separators and designators of the tree's Format node and in the
  // Solar Hijri calendar when the tree is set to it. A null or empty format is "g"; a
  // format of one character names the Format node's attribute of that name, and stands
  // for "M/d/yyyy" when that is empty or one character, or when the tree has no Format
  // node. The empty text for 0, NaN and infinite values. The result has its exact length,
  // however long the format or the names are.
  const wchar_t* DateToString(double value, const wchar_t* format) const;

  // Converts a Gregorian date (month 1 to 12, day 1 to 31) into the Solar Hijri calendar
  // (2021-03-21 is 1400-01-01).
  static void GregorianToHirji(int year, int month, int day, int& outYear, int& outMonth, int& outDay);
};
