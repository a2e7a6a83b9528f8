#pragma once
// The sorting link of the node chain. Like every engine link of that chain it adds
// behaviour and no data, and has no virtual operations (see engine/Nodes.h).
//
// Also the pieces that sorting shares with filtering, grouping and the cell lists: the
// key flags, the sort record TSortNode and its comparison Compare, the key-text builder
// CopySortString and the collation comparison CmpStr.
#include <cstddef>
#include <cstdint>

#include "store/System.h"
#include "store/Xml.h"

// A collation table: one 64-bit entry of up to four 16-bit weights per 16-bit
// character code, the first weight in the top bits. Borrowed by every reader.
typedef const int64_t* TCollation;

// Key flags: a set of bits per sort key.
constexpr int SortDescending = 1;   // the key sorts from high to low
constexpr int SortLocale = 2;       // texts compare by the collation table
constexpr int SortNoCase = 4;       // texts compare ignoring case
constexpr int SortWhite = 8;        // the characters of the column's WhiteChars are dropped
constexpr int SortText = 32;        // this key compares as text (decided per parent)
constexpr int SortWantText = 64;    // the column asks for text comparison
constexpr int SortByValues = 128;   // text unless every value of the parent's children is a number
// The first key, when it compares as a number, orders rows of equal numbers by their key
// texts (then by the further keys), so that equal key texts stand together: grouping
// gathers rows by key text. Not carried in the records (beyond their 8 bits).
constexpr int SortTieText = 256;

// Most keys of one sort.
constexpr int MaxSortKeys = 3;
// Characters of a text key kept in its record; longer texts fall back on the whole text.
constexpr int MaxStrString = 19;

// The attribute indexes of the row settings of one sort (-1 where a name is unknown).
struct TSortIndexes {
  int CanSort;                       // "CanSort" of the parent whose children are sorted
  int SortValue[MaxSortKeys];        // <col>SortValue per key
  int SortDescValue[MaxSortKeys];    // <col>SortDescValue per key
  int NumberSort[MaxSortKeys];       // <col>NumberSort per key
};

// The precise key of one sort key: the double of a number key or the start of the key
// text of a text key, always terminated.
union TSortSlot {
  double Number;
  wchar_t Text[MaxStrString + 1];
};

// The sort record of one row. Slots comes last so that a record may be allocated with
// room for only its Count slots (TSortNodeSize); nothing reads a slot beyond Count.
struct TSortNode {
  TNode* Row;                       // the row being sorted; borrowed
  int32_t Quick[MaxSortKeys];       // the fast key of each key; compared first
  uint8_t Types[MaxSortKeys];       // value type code of each key, 128 added for a text key
  uint8_t Flags[MaxSortKeys];       // key flags (low 8 bits)
  uint8_t Count;                    // number of keys, 1 to MaxSortKeys
  // Text keys: the whole stored text to fall back on, prepared as the key text is;
  // null when the slot holds the whole key text already prepared. Borrowed.
  const wchar_t* Full[MaxSortKeys];
  TCollation Locale;                // the table of the fall-back comparison, or null
  // The white sets and code maps of the keys (arrays of MaxSortKeys), or null; the
  // fall-back prepares the whole texts with them. Borrowed.
  const uint32_t* const* White;
  const uint16_t* const* Codes;
  TSortSlot Slots[MaxSortKeys];
};

// Bytes of a record with count slots, a multiple of the record's alignment.
constexpr size_t TSortNodeSize(int count) {
  return (offsetof(TSortNode, Slots) + sizeof(TSortSlot) * static_cast<size_t>(count) + alignof(TSortNode) - 1) /
         alignof(TSortNode) * alignof(TSortNode);
}

// The quick key of a text key from the first characters of its key text: orders like
// the two characters (each counted at most 0xFFFF) compared as unsigned numbers.
int32_t TextQuickKey(const wchar_t* keyText);

// The lower case of a key character: ASCII directly, any other through LowerChar. The
// one mapping of SortNoCase, shared by the key texts and the filter's texts.
inline wchar_t LowerKeyChar(wchar_t c) {
  if (static_cast<uint32_t>(c) < 128) return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c + 32) : c;
  return LowerChar(c);
}

// Where wide characters are 16 bits, a character beyond U+FFFF is a surrogate pair:
// the key texts fold and order it as the one character it is, as the Linux build does.
constexpr bool WidePairs = sizeof(wchar_t) == 2;
inline bool IsHighUnit(wchar_t c) { return (static_cast<uint32_t>(c) & 0xFC00) == 0xD800; }
inline bool IsLowUnit(wchar_t c) { return (static_cast<uint32_t>(c) & 0xFC00) == 0xDC00; }
// True at a surrogate pair (never in the Linux build).
inline bool IsPairAt(const wchar_t* t) { return WidePairs && IsHighUnit(t[0]) && IsLowUnit(t[1]); }
// The lower case of the surrogate pair at t, as its two units.
inline void LowerPair(const wchar_t* t, wchar_t& high, wchar_t& low) {
  const uint32_t c = LowerCodePoint(0x10000 + ((static_cast<uint32_t>(t[0]) & 0x3FF) << 10) +
                                    (static_cast<uint32_t>(t[1]) & 0x3FF));
  high = static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
  low = static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
}
// The order of a key text's unit: its code; where wide characters are 16 bits, the
// surrogates come after every other unit, so that texts order by code point on every
// build (U+FFFF before U+10000).
inline uint32_t KeyUnitOrder(wchar_t c) {
  uint32_t u = static_cast<uint32_t>(c);
  if (WidePairs && u >= 0xD800) u = u < 0xE000 ? u + 0x2000 : u - 0x800;
  return u;
}

// Writes the key text of source into dest, which has room for max characters and a
// terminator, and returns the characters written (terminator not counted):
//   - the first characters of source, leaving out those in whiteSet when flags has
//     SortWhite and whiteSet is not null, until max are written or source ends;
//   - each character with a non-zero entry in codeMap replaced by that entry;
//   - with SortLocale and a table: each character replaced by its collation weights
//     (at most max weights in all); else, with SortNoCase, lower case.
// whiteSet, codeMap and table may be null; characters are looked up by their low 16
// bits. A null source writes the empty text; max below 1 writes only the terminator.
int CopySortString(wchar_t* dest, const wchar_t* source, int max, int flags, TCollation table,
                   const uint32_t* whiteSet, const uint16_t* codeMap);

// The comparison of two sort records: a and b are the records themselves (each a
// const TSortNode*), as qsort passes the items of an array of records. Negative when a
// sorts first, 0 when all keys are equal, positive when b sorts first. Descending keys
// are negated; ties on the quick key go to the double or slot, and a full slot to the
// whole texts, prepared as the key texts are (CopySortString without a maximum) and
// compared by code, so that two texts compare equal exactly when their whole key texts
// are equal (grouping gathers rows by the same key texts).
int Compare(const void* a, const void* b);

// Sorts count record pointers by Compare, stably: records that compare equal keep their
// order. Takes no memory for up to 32 records; false, items unchanged, when the working
// memory for more cannot be had.
bool SortRecords(TSortNode** items, int count);

// Compares two texts by the collation table: negative, 0 or positive. At the first
// position where the characters differ, their table entries (by the low 16 bits)
// compared as signed 64-bit numbers decide; a text that ends first sorts first. With a
// null table, characters compare by code. Null texts read as empty.
int CmpStr(const wchar_t* a, const wchar_t* b, TCollation table);

// Rows in an order that a sort left them in: a hint for walks that read rows ahead.
// The array is a block of the allocation wrapper, kept for reuse.
struct TRowOrder {
  TNode** Items = nullptr;
  int Count = 0;
  int Capacity = 0;
  TRowOrder() = default;
  TRowOrder(const TRowOrder&) = delete;
  TRowOrder& operator=(const TRowOrder&) = delete;
  ~TRowOrder();
  // Room for n rows (Count becomes 0); false when memory cannot be had.
  bool Reserve(int n);
  void Clear() { Count = 0; }
};

// Working memory that sorts keep between them, so that a list of a million rows does
// not take tens of megabytes of fresh pages from the system on every sort. Used by one
// sort at a time (its grid's lock). Blocks of the allocation wrapper.
struct TSortMemory {
  struct TBlock {
    void* Data = nullptr;
    size_t Size = 0;
  };
  TBlock Items, Rows, Records;
  TSortMemory() = default;
  TSortMemory(const TSortMemory&) = delete;
  TSortMemory& operator=(const TSortMemory&) = delete;
  ~TSortMemory();
  // Gives the blocks back.
  void Release();
};

// Sorting of the children of a node.
class TNodeSort : public TNodeXml {
public:
  TNodeSort() {}

  // Sorts the children of this node, stably (children with equal keys keep their
  // order), by count keys (1 to MaxSortKeys): cols are the attribute indexes of the
  // key columns, flags their key flags (SortText is set or cleared in place for this
  // node's children), whiteSets and codeMaps their character tables (entries may be
  // null; the arrays may be null), table the collation table (may be null), indexes the
  // row settings of the sort (null: none). With deep, the children of every descendant
  // are sorted as well, without recursion. The children stay in their order when this
  // node's CanSort is 0, and all of them when memory cannot be had (false). When order
  // is given, it is emptied and receives this node's children in the order they are
  // left in (when they were sorted), so that a walk over them can read ahead. memory
  // (may be null) is working memory kept for later sorts. hint (may be null) holds
  // hintCount rows, every one alive (not deleted), in the order this node's children
  // are expected in; while they are, the walk over them reads ahead. It may be the
  // array of order.
  bool Sort(const int* cols, int* flags, const uint32_t* const* whiteSets, const uint16_t* const* codeMaps,
            int count, TCollation table, const TSortIndexes* indexes, bool deep, TRowOrder* order = nullptr,
            TSortMemory* memory = nullptr, TNode* const* hint = nullptr, int hintCount = 0);
};
