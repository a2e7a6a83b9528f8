// Sorting the rows: the sort settings of the grid, the key texts, the sort records and
// their comparison, and the stable sort of a node's children.
#include "engine/Sort.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "store/Alloc.h"
#include "store/Log.h"
#include "store/System.h"

// ---- key texts and comparisons ---------------------------------------------------------

namespace {

inline uint32_t Low16(wchar_t c) { return static_cast<uint32_t>(c) & 0xFFFF; }

// Code order of two characters on every build (wchar_t is signed on some), by code
// point where wide characters are 16 bits.
inline uint32_t Code(wchar_t c) { return KeyUnitOrder(c); }

inline wchar_t Lower(wchar_t c) { return LowerKeyChar(c); }

inline bool IsWhite(const uint32_t* set, wchar_t c) {
  const uint32_t u = Low16(c);
  return (set[u >> 5] >> (u & 31)) & 1;
}

// The lower case of source into dest, at most max units, a surrogate pair folded as
// the one character it is (a pair cut by max keeps its first unit); the units written.
int LowerUnits(wchar_t* dest, const wchar_t* source, int max) {
  int n = 0;
  for (; source[n] && n < max; n++) {
    if (IsPairAt(source + n)) {
      wchar_t low;
      LowerPair(source + n, dest[n], low);
      if (++n == max) break;
      dest[n] = low;
    } else {
      dest[n] = Lower(source[n]);
    }
  }
  return n;
}

// A double as a number key: NaN reads as 0, so that every pair of keys orders.
inline double KeyNumber(double d) { return std::isnan(d) ? 0.0 : d; }

// The quick key of a number: truncated toward zero and clamped to +-2147483647.
inline int32_t NumberQuickKey(double d) {
  if (d >= 2147483647.0) return 2147483647;
  if (d <= -2147483647.0) return -2147483647;
  return static_cast<int32_t>(d);
}

// The key text of a whole text, one character at a time, as CopySortString writes it
// without a maximum: white characters left out, codes mapped, then locale weights or
// lower case. A null text reads the ready key text instead. 0 at the end.
class TKeyChars {
public:
  TKeyChars(const wchar_t* text, const wchar_t* ready, int flags, TCollation table, const uint32_t* white,
            const uint16_t* codes)
      : Text(text ? text : ready),
        Ready(!text),
        White((flags & SortWhite) ? white : nullptr),
        Codes(codes),
        Table((flags & SortLocale) ? table : nullptr),
        NoCase((flags & SortNoCase) != 0) {}

  uint32_t Next() {
    if (Ready) return *Text ? Code(*Text++) : 0;
    if (WidePairs && Pending) {
      const wchar_t low = Pending;
      Pending = 0;
      return Code(low);
    }
    for (;;) {
      if (Shift >= 0) {
        const uint32_t weight = static_cast<uint32_t>(Entry >> Shift) & 0xFFFF;
        Shift -= 16;
        if (weight) return weight;
        Shift = -1;
      }
      if (!*Text) return 0;
      wchar_t c = *Text++;
      if (White && IsWhite(White, c)) continue;
      if (Codes && Codes[Low16(c)]) c = static_cast<wchar_t>(Codes[Low16(c)]);
      if (Table) {
        Entry = static_cast<uint64_t>(Table[Low16(c)]);
        Shift = 48;
        continue;
      }
      if (WidePairs && NoCase && IsHighUnit(c) && IsLowUnit(*Text)) {
        // A character beyond U+FFFF folds whole; its second unit comes next.
        const wchar_t pair[2] = {c, *Text++};
        wchar_t high;
        LowerPair(pair, high, Pending);
        return Code(high);
      }
      return Code(NoCase ? Lower(c) : c);
    }
  }

private:
  const wchar_t* Text;
  bool Ready;
  const uint32_t* White;
  const uint16_t* Codes;
  TCollation Table;
  bool NoCase;
  uint64_t Entry = 0;
  int Shift = -1;
  wchar_t Pending = 0;  // the second unit of a folded surrogate pair, still to give
};

int CompareRecords(const TSortNode* a, const TSortNode* b) {
  const int count = a->Count;
  for (int k = 0; k < count; k++) {
    const int flags = a->Flags[k];
    int r = 0;
    if (a->Quick[k] != b->Quick[k]) {
      r = a->Quick[k] < b->Quick[k] ? -1 : 1;
    } else if (!(flags & SortText)) {
      const double x = a->Slots[k].Number, y = b->Slots[k].Number;
      if (x < y) r = -1;
      else if (x > y) r = 1;
    } else {
      const wchar_t* sa = a->Slots[k].Text;
      const wchar_t* sb = b->Slots[k].Text;
      int len = 0;
      for (;; len++) {
        const uint32_t x = Code(sa[len]), y = Code(sb[len]);
        if (x != y) {
          r = x < y ? -1 : 1;
          break;
        }
        if (!x) break;
      }
      // A full slot may hide a difference further on: the whole key texts decide.
      if (!r && len == MaxStrString) {
        // Either record's tables: records that lack them must not make the result
        // depend on which record comes first.
        const TCollation table = a->Locale ? a->Locale : b->Locale;
        const uint32_t* white = a->White ? a->White[k] : b->White ? b->White[k] : nullptr;
        const uint16_t* codes = a->Codes ? a->Codes[k] : b->Codes ? b->Codes[k] : nullptr;
        TKeyChars ca(a->Full[k], sa, flags, table, white, codes);
        TKeyChars cb(b->Full[k], sb, flags, table, white, codes);
        for (;;) {
          const uint32_t x = ca.Next(), y = cb.Next();
          if (x != y) {
            r = x < y ? -1 : 1;
            break;
          }
          if (!x) break;
        }
      }
    }
    if (r) return (flags & SortDescending) ? -r : r;
  }
  return 0;
}

// Stable insertion sort; before(a, b) is true when a must come before b.
template <typename T, typename Before>
void InsertionSort(T* items, int count, Before before) {
  for (int i = 1; i < count; i++) {
    T item = items[i];
    int j = i;
    for (; j > 0 && before(item, items[j - 1]); j--) items[j] = items[j - 1];
    items[j] = item;
  }
}

// Stable merge sort of count items with tmp (room for count items) as the second
// buffer; before(a, b) is true when a must come before b. Safe with any comparison: it
// never reads outside the arrays.
template <typename T, typename Before>
void MergeSort(T* items, T* tmp, int count, Before before) {
  const int run = 16;
  for (int lo = 0; lo < count; lo += run) InsertionSort(items + lo, count - lo < run ? count - lo : run, before);
  T* src = items;
  T* dst = tmp;
  for (int64_t width = run; width < count; width *= 2) {
    for (int64_t lo = 0; lo < count; lo += 2 * width) {
      const int64_t mid = lo + width < count ? lo + width : count;
      const int64_t hi = lo + 2 * width < count ? lo + 2 * width : count;
      int64_t i = lo, j = mid, o = lo;
      if (mid >= hi || !before(src[mid], src[mid - 1])) {
        // Already in order: the two runs are copied as they are.
        std::memcpy(dst + lo, src + lo, sizeof(T) * static_cast<size_t>(hi - lo));
        continue;
      }
      while (i < mid && j < hi) dst[o++] = before(src[j], src[i]) ? src[j++] : src[i++];
      while (i < mid) dst[o++] = src[i++];
      while (j < hi) dst[o++] = src[j++];
    }
    T* t = src;
    src = dst;
    dst = t;
  }
  if (src != items) std::memcpy(items, src, sizeof(T) * static_cast<size_t>(count));
}

inline bool RecordBefore(const TSortNode* a, const TSortNode* b) { return CompareRecords(a, b) < 0; }

// Stable least-significant-digit radix sort of count items by the fields that
// withOrder and withKeys select, (Key, Key2, Order) as one unsigned number, with tmp
// (room for count items) as the second buffer. Only the bits that differ somewhere are
// sorted, in digits of at most RadixBits bits: each field's span from its lowest to its
// highest differing bit. False (items untouched) when more passes would be needed than
// maxPasses.
constexpr int RadixBits = 11;

template <typename T>
bool RadixRun(T* items, T* tmp, int count, bool withKeys, bool withOrder, int maxPasses) {
  const uint64_t firstK2 = items[0].Second(), firstK = items[0].Key;
  const uint32_t firstO = items[0].Order;
  uint64_t diffK2 = 0, diffK = 0;
  uint32_t diffO = 0;
  for (int i = 1; i < count; i++) {
    diffK2 |= items[i].Second() ^ firstK2;
    diffK |= items[i].Key ^ firstK;
    diffO |= items[i].Order ^ firstO;
  }
  // The passes, least significant first: field (0 Order, 1 Key2, 2 Key), shift and
  // mask. Each digit starts at the lowest differing bit not yet covered, so that bits
  // that never differ (the high bits of each character of a text key, say) cost no pass.
  int field[8], shift[8];
  uint32_t masks[8];
  int passCount = 0;
  const uint64_t diffs[3] = {withOrder ? diffO : 0, withKeys ? diffK2 : 0, withKeys ? diffK : 0};
  for (int f = 0; f < 3; f++) {
    uint64_t diff = diffs[f];
    while (diff) {
      if (passCount == maxPasses || passCount == 8) return false;
      const int low = __builtin_ctzll(diff);
      const int high = 64 - __builtin_clzll(diff);  // one past the highest differing bit
      const int width = high - low < RadixBits ? high - low : RadixBits;
      field[passCount] = f;
      shift[passCount] = low;
      masks[passCount] = (1u << width) - 1;
      passCount++;
      diff = low + width >= 64 ? 0 : diff & (~0ULL << (low + width));
    }
  }
  auto digit = [](const T& item, int f, int sh, uint32_t mask) -> uint32_t {
    const uint64_t v = f == 0 ? item.Order : f == 1 ? item.Second() : item.Key;
    return static_cast<uint32_t>(v >> sh) & mask;
  };
  uint32_t counts[8][1u << RadixBits];
  for (int p = 0; p < passCount; p++) std::memset(counts[p], 0, sizeof(uint32_t) * (masks[p] + 1));
  for (int i = 0; i < count; i++)
    for (int p = 0; p < passCount; p++) counts[p][digit(items[i], field[p], shift[p], masks[p])]++;
  T* src = items;
  T* dst = tmp;
  for (int p = 0; p < passCount; p++) {
    const uint32_t buckets = masks[p] + 1;
    uint32_t* start = counts[p];
    uint32_t sum = 0;
    for (uint32_t b = 0; b < buckets; b++) {
      const uint32_t c = start[b];
      start[b] = sum;
      sum += c;
    }
    const int sh = shift[p];
    const uint32_t mask = masks[p];
    if (field[p] == 0) {
      for (int i = 0; i < count; i++) dst[start[(src[i].Order >> sh) & mask]++] = src[i];
    } else if (field[p] == 1) {
      for (int i = 0; i < count; i++) dst[start[static_cast<uint32_t>(src[i].Second() >> sh) & mask]++] = src[i];
    } else {
      for (int i = 0; i < count; i++) dst[start[static_cast<uint32_t>(src[i].Key >> sh) & mask]++] = src[i];
    }
    T* t = src;
    src = dst;
    dst = t;
  }
  if (src != items) std::memcpy(items, src, sizeof(T) * static_cast<size_t>(count));
  return true;
}

// Stable radix sort of count items by (Key, Key2, Order), with tmp (room for count
// items) as the second buffer: the order of the comparison sort by the same key. Items
// that already stand in their Order are sorted by their keys alone (a stable sort keeps
// that order among equal keys); others by their keys and then each run of equal keys by
// Order, so that the Order passes cost only where keys tie. False (items untouched)
// when the keys would need more passes than maxPasses, where merging is cheaper.
template <typename T>
bool RadixSort(T* items, T* tmp, int count, int maxPasses) {
  bool inOrder = true;
  for (int i = 1; i < count && inOrder; i++) inOrder = items[i - 1].Order < items[i].Order;
  if (!RadixRun(items, tmp, count, true, false, maxPasses)) return false;
  if (inOrder) return true;
  auto byOrder = [](const T& a, const T& b) { return a.Order < b.Order; };
  for (int start = 0; start < count;) {
    int end = start + 1;
    while (end < count && items[end].Key == items[start].Key && items[end].Second() == items[start].Second()) end++;
    const int run = end - start;
    if (run > 1) {
      if (run <= 32) InsertionSort(items + start, run, byOrder);
      else if (!RadixRun(items + start, tmp + start, run, false, true, 8)) MergeSort(items + start, tmp + start, run, byOrder);
    }
    start = end;
  }
  return true;
}

}  // namespace

int32_t TextQuickKey(const wchar_t* keyText) {
  // Characters beyond 16 bits count as 0xFFFF, and a first character that does makes
  // the second count so too, so that the quick keys never order against the texts.
  uint32_t c0 = Code(keyText[0]);
  uint32_t c1 = c0 ? Code(keyText[1]) : 0;
  if (c0 >= 0xFFFF) c0 = c1 = 0xFFFF;
  else if (c1 > 0xFFFF) c1 = 0xFFFF;
  return static_cast<int32_t>((c0 << 16) + c1 - 0x80000000u);
}

int CopySortString(wchar_t* dest, const wchar_t* source, int max, int flags, TCollation table,
                   const uint32_t* whiteSet, const uint16_t* codeMap) {
  if (!dest) return 0;
  int n = 0;
  if (source && max > 0) {
    const uint32_t* white = (flags & SortWhite) ? whiteSet : nullptr;
    const bool lower = (flags & SortNoCase) != 0;
    if ((flags & SortLocale) && table) {
      // At most max characters of the source are taken, and at most max weights written.
      for (int taken = 0; *source && taken < max && n < max; source++) {
        wchar_t c = *source;
        if (white && IsWhite(white, c)) continue;
        taken++;
        if (codeMap && codeMap[Low16(c)]) c = static_cast<wchar_t>(codeMap[Low16(c)]);
        const uint64_t entry = static_cast<uint64_t>(table[Low16(c)]);
        for (int shift = 48; shift >= 0 && n < max; shift -= 16) {
          const uint32_t weight = static_cast<uint32_t>(entry >> shift) & 0xFFFF;
          if (!weight) break;
          dest[n++] = static_cast<wchar_t>(weight);
        }
      }
    } else if (!white && !codeMap) {
      // The usual key: a copy, or its lower case, without per-character table checks.
      if (lower && WidePairs)
        n = LowerUnits(dest, source, max);
      else if (lower)
        for (; source[n] && n < max; n++) dest[n] = Lower(source[n]);
      else
        for (; source[n] && n < max; n++) dest[n] = source[n];
    } else {
      for (; *source && n < max; source++) {
        wchar_t c = *source;
        if (white && IsWhite(white, c)) continue;
        if (codeMap && codeMap[Low16(c)]) c = static_cast<wchar_t>(codeMap[Low16(c)]);
        if (WidePairs && lower && IsHighUnit(c) && IsLowUnit(source[1])) {
          const wchar_t pair[2] = {c, *++source};
          wchar_t low;
          LowerPair(pair, dest[n++], low);
          if (n < max) dest[n++] = low;
          continue;
        }
        dest[n++] = lower ? Lower(c) : c;
      }
    }
  }
  dest[n] = 0;
  return n;
}

int Compare(const void* a, const void* b) {
  return CompareRecords(static_cast<const TSortNode*>(a), static_cast<const TSortNode*>(b));
}

bool SortRecords(TSortNode** items, int count) {
  if (!items || count < 2) return true;
  if (count <= 32) {
    InsertionSort(items, count, RecordBefore);
    return true;
  }
  TSortNode** tmp = static_cast<TSortNode**>(OvMalloc(sizeof(TSortNode*) * static_cast<size_t>(count)));
  if (!tmp) return false;
  MergeSort(items, tmp, count, RecordBefore);
  OvFree(tmp);
  return true;
}

int CmpStr(const wchar_t* a, const wchar_t* b, TCollation table) {
  if (!a) a = L"";
  if (!b) b = L"";
  for (;; a++, b++) {
    const wchar_t x = *a, y = *b;
    if (!x) return y ? -1 : 0;
    if (!y) return 1;
    if (x == y) continue;
    if (!table) return Code(x) < Code(y) ? -1 : 1;
    const int64_t ex = table[Low16(x)], ey = table[Low16(y)];
    if (ex != ey) return ex < ey ? -1 : 1;
  }
}

// ---- sorting the children of a node --------------------------------------------------------

namespace {

// Rows sorted in the working area on the stack, without allocation.
constexpr int StackRows = 16;

// What the passes move: the first key's order packed into 64 bits, so that most
// comparisons read neither record nor row; the row's own order (TData Order), which
// decides between rows whose keys are all equal so that the result does not depend on
// the order the rows had before (among generated group rows, which have no order of
// their own, the place they have); and the row's place in the list as it was walked. A
// number key has no second part, and its items are half the size.
struct TNumberItem {
  uint64_t Key;
  uint32_t Order;
  uint32_t Index;
  uint64_t Second() const { return 0; }
  void SetSecond(uint64_t) {}
};
struct TTextItem {
  uint64_t Key;
  uint64_t Key2;  // the key's next four characters (see NextTextKey64)
  uint32_t Order;
  uint32_t Index;
  uint64_t Second() const { return Key2; }
  void SetSecond(uint64_t v) { Key2 = v; }
};

// A block of working memory: a stack area, and a heap block that grows as larger lists
// come and is reused by every node of a deep sort and, where the caller keeps a
// TSortMemory, by its later sorts.
template <size_t StackBytes>
struct TSortArea {
  alignas(TSortNode) unsigned char Stack[StackBytes];
  TSortMemory::TBlock Own;
  TSortMemory::TBlock& Heap;
  explicit TSortArea(TSortMemory::TBlock* kept) : Heap(kept ? *kept : Own) {}
  TSortArea(const TSortArea&) = delete;
  TSortArea& operator=(const TSortArea&) = delete;
  ~TSortArea() { OvFree(Own.Data); }

  void* Get(size_t bytes) {
    if (bytes <= StackBytes) return Stack;
    if (bytes > Heap.Size) {
      OvFree(Heap.Data);
      Heap.Data = OvMalloc(bytes);
      Heap.Size = Heap.Data ? bytes : 0;
    }
    return Heap.Data;
  }
  // Room for bytes in the block that holds the first keep bytes of current (the block
  // Get or Grow gave last), which are kept; null when memory cannot be had.
  void* Grow(void* current, size_t bytes, size_t keep) {
    if (bytes <= (current == Stack ? StackBytes : Heap.Size)) return current;
    if (current == Stack) {
      void* block = Get(bytes);
      if (block) std::memcpy(block, Stack, keep);
      return block;
    }
    void* block = OvRealloc(Heap.Data, bytes);
    if (!block) return nullptr;
    Heap.Data = block;
    Heap.Size = bytes;
    return block;
  }
};

// The working memory of one sort call: the items of a child list, the children as they
// were walked, and the records of the rows whose first keys tie.
struct TSortWork {
  TSortArea<StackRows * 2 * sizeof(TTextItem)> Items;
  TSortArea<StackRows * sizeof(TNode*)> Rows;
  TSortArea<StackRows * (TSortNodeSize(MaxSortKeys) + 2 * sizeof(TSortNode*) + sizeof(uint32_t))> Records;
  explicit TSortWork(TSortMemory* kept)
      : Items(kept ? &kept->Items : nullptr), Rows(kept ? &kept->Rows : nullptr),
        Records(kept ? &kept->Records : nullptr) {}
};

// Rows in the order the children to sort are expected in, all alive: see TNodeSort::Sort.
struct TRowHint {
  TNode* const* Items = nullptr;
  int Count = 0;
};

// A number key's order in 64 bits: the double's bits made to order as unsigned numbers.
inline uint64_t NumberKey64(double d) {
  if (d == 0) d = 0;  // -0 and 0 are one key
  uint64_t bits;
  std::memcpy(&bits, &d, 8);
  return (bits >> 63) ? ~bits : bits | 0x8000000000000000ULL;
}

// A text key's order in 64 bits: its first four characters as 16-bit numbers. A
// character beyond 16 bits counts as 0xFFFF and so do all behind it, so that the packed
// order never contradicts the texts' order (nor the quick key, made the same way).
inline uint64_t TextKey64(const wchar_t* text) {
  uint64_t key = 0;
  int i = 0;
  for (; i < 4 && text[i]; i++) {
    const uint32_t c = Code(text[i]);
    if (c >= 0xFFFF) {
      for (; i < 4; i++) key = (key << 16) | 0xFFFF;
      return key;
    }
    key = (key << 16) | c;
  }
  for (; i < 4; i++) key <<= 16;
  return key;
}

// The order of a text key's characters 4 to 7, packed as TextKey64 does, when the
// first four are all there and each below 0xFFFF; else 0. Texts whose TextKey64 is equal
// then also agree on whether this key means anything, so ordering by the pair never
// contradicts the texts' order: keys of many rows that share their first characters
// (group values, codes with a common prefix) are told apart without reading records.
inline uint64_t NextTextKey64(const wchar_t* text) {
  for (int i = 0; i < 4; i++) {
    const uint32_t c = Code(text[i]);
    if (!c || c >= 0xFFFF) return 0;
  }
  return TextKey64(text + 4);
}

// True when two texts whose packed keys (key, key2, both as made, not complemented) are
// equal are known to be the same text: a text that ends within the eight characters
// with none of them collapsed to 0xFFFF.
inline bool TextKeysWhole(uint64_t key, uint64_t key2) {
  const uint64_t parts[2] = {key, key2};
  for (uint64_t part : parts)
    for (int shift = 48; shift >= 0; shift -= 16) {
      const uint32_t c = static_cast<uint32_t>(part >> shift) & 0xFFFF;
      if (!c) return true;
      if (c == 0xFFFF) return false;
    }
  return false;
}

struct TSortKeys {
  const int* Cols;
  int* Flags;
  const uint32_t* const* White;
  const uint16_t* const* Codes;
  int Count;
  TCollation Table;
  const TSortIndexes* Indexes;
};

// The key value of row for key k: for a descending key its SortDescValue, then its
// SortValue, then the column's value, each the row's own or its default row's.
int KeyValue(const TNode* row, const TSortKeys& keys, int k, int flags, const unsigned char*& p) {
  const TSortIndexes* ix = keys.Indexes;
  if (ix) {
    if ((flags & SortDescending) && ix->SortDescValue[k] != -1) {
      const int t = row->GetType(ix->SortDescValue[k], p);
      if (t != TypeNone) return t;
    }
    if (ix->SortValue[k] != -1) {
      const int t = row->GetType(ix->SortValue[k], p);
      if (t != TypeNone) return t;
    }
  }
  return row->GetType(keys.Cols[k], p);
}

bool IsNumberType(int type) { return type == TypeByte || type == TypeInt || type == TypeDouble; }

void FillKey(TSortNode* rec, const TNode* row, const TSortKeys& keys, int k, int flags, int precision) {
  const unsigned char* p = nullptr;
  const int type = KeyValue(row, keys, k, flags, p);
  TSortSlot& slot = rec->Slots[k];
  if (!(flags & SortText)) {
    double d = 0;
    int32_t quick = 0;
    switch (type) {
    case TypeByte: quick = *reinterpret_cast<const signed char*>(p); d = quick; break;
    case TypeInt: std::memcpy(&quick, p, 4); d = quick; break;
    case TypeDouble:
      std::memcpy(&d, p, 8);
      d = KeyNumber(d);
      quick = NumberQuickKey(d);
      break;
    case TypeString:
      d = KeyNumber(TextToDouble(reinterpret_cast<const wchar_t*>(p)));
      quick = NumberQuickKey(d);
      break;
    default: break;
    }
    rec->Quick[k] = quick;
    slot.Number = d;
    rec->Types[k] = static_cast<uint8_t>(type);
    rec->Full[k] = nullptr;
    return;
  }
  wchar_t* text = slot.Text;
  if (type == TypeString) {
    const wchar_t* value = reinterpret_cast<const wchar_t*>(p);
    CopySortString(text, value, MaxStrString, flags, keys.Table, keys.White ? keys.White[k] : nullptr,
                   keys.Codes ? keys.Codes[k] : nullptr);
    rec->Full[k] = value;
  } else {
    wchar_t buffer[TData::ToStringSize];
    buffer[0] = 0;
    if (type == TypeByte) IntToW(*reinterpret_cast<const signed char*>(p), buffer);
    else if (type == TypeInt) {
      int v;
      std::memcpy(&v, p, 4);
      IntToW(v, buffer);
    } else if (type == TypeDouble) {
      double d;
      std::memcpy(&d, p, 8);
      TData::ToString(d, buffer, precision);
    }
    // Prepared as a stored text is, so that numbers and texts of one column compare as
    // the grouping's key texts do. The slot holds the whole key text of any number
    // but the longest doubles.
    CopySortString(text, buffer, MaxStrString, flags, keys.Table, keys.White ? keys.White[k] : nullptr,
                   keys.Codes ? keys.Codes[k] : nullptr);
    rec->Full[k] = nullptr;
  }
  rec->Quick[k] = TextQuickKey(text);
  rec->Types[k] = static_cast<uint8_t>(type + 128);
}

// What a number key's value says of its key text, for SortTieText. The key text of a
// number value is the text the tree writes for it: for a byte, an integer or a whole
// double below 1e15 the plain decimal; for other doubles a text rounded to the tree's
// precision, which never orders against the numbers. A plain text (written as the
// number writes it: no sign but a minus, no leading or trailing zeros, at most 15
// digits) is the plain decimal of its number too, but may differ from a rounded double
// of the same number. An empty value (none, or the empty text) reads as 0 with the empty
// key text; any other text may share its number with other key texts ("05", "+5", "x"
// for 0).
enum TNumberText { NumberWhole, NumberFraction, NumberPlainText, NumberEmpty, NumberOther };

bool PlainNumberText(const wchar_t* text) {
  const wchar_t* p = text;
  const bool negative = *p == L'-';
  if (negative) p++;
  int digits = 0;
  if (*p == L'0') {
    p++;
    digits++;
    if (*p >= L'0' && *p <= L'9') return false;
  } else if (*p >= L'1' && *p <= L'9') {
    for (; *p >= L'0' && *p <= L'9'; p++) digits++;
  } else {
    return false;
  }
  const bool zero = digits == 1 && p[-1] == L'0';
  if (*p == L'.') {
    const wchar_t* fraction = ++p;
    for (; *p >= L'0' && *p <= L'9'; p++) digits++;
    if (p == fraction || p[-1] == L'0') return false;
  } else if (negative && zero) {
    return false;  // "-0"
  }
  return !*p && digits <= 15;
}

// Rows ahead of the one being relinked whose links are fetched early: each row lies
// anywhere in memory, and a walk in the new order would otherwise wait for every one.
constexpr int ReadAhead = 8;
// Lists from this length on may be sorted by the bits of their keys, when that takes
// at most RadixPasses passes (a merge sort takes about log2(n / 16)).
constexpr int RadixRows = 1024;
constexpr int RadixPasses = 8;

constexpr uint64_t SignBit = 0x8000000000000000ULL;

// A whole number as a key that orders as the number does (and as NumberKey64 of it).
inline uint64_t WholeKey64(int64_t v) { return static_cast<uint64_t>(v) ^ SignBit; }

// True when d is a whole number that a double holds exactly, so that WholeKey64 of it
// orders among the others as the double does.
inline bool IsWhole(double d) {
  return std::fabs(d) < 9007199254740992.0 && d == static_cast<double>(static_cast<int64_t>(d));
}

TNumberText NumberTextOf(const TNode* row, const TSortKeys& keys, int flags) {
  const unsigned char* p = nullptr;
  switch (KeyValue(row, keys, 0, flags, p)) {
    case TypeNone: return NumberEmpty;
    case TypeByte:
    case TypeInt: return NumberWhole;
    case TypeDouble: {
      double d;
      std::memcpy(&d, p, 8);
      return IsWhole(d) && std::fabs(d) < 1e15 ? NumberWhole : NumberFraction;
    }
    case TypeString: {
      const wchar_t* text = reinterpret_cast<const wchar_t*>(p);
      if (!text[0]) return NumberEmpty;
      return PlainNumberText(text) ? NumberPlainText : NumberOther;
    }
    default: return NumberOther;
  }
}

// Sorts the children of node, first walked into items of type Item; see SortChildren.
template <typename Item>
bool SortItems(TNode* node, const TSortKeys& keys, TSortWork& work, TNodeList* deeper, TRowOrder* order,
               const TRowHint& hint) {
  bool ok = true;
  // First the children by their first key's 64-bit order alone, which reads no record:
  // records are made only for the runs of children whose orders tie, and cost memory
  // only where the order needs them. The list is walked once to count and fill, as each
  // step along it may be a miss of the cache.
  // The arrays are sized once, for the rows the hint expects or else for those counted
  // first: growing them as rows come would copy them and take fresh memory again.
  size_t capacity = static_cast<size_t>(hint.Count);
  if (!capacity)
    for (const TNode* c = node->FirstChild; c; c = c->Next) capacity++;
  if (capacity < static_cast<size_t>(StackRows)) capacity = StackRows;
  Item* items = static_cast<Item*>(work.Items.Get(2 * sizeof(Item) * capacity));
  TNode** rows = static_cast<TNode**>(work.Rows.Get(sizeof(TNode*) * capacity));
  if (!items || !rows) return false;
  const TTree* tree = node->GetTree();
  const int precision = tree ? tree->Precision : 10000;
  const int first = keys.Flags[0];
  const bool text = (first & SortText) != 0;
  const uint64_t flip = (first & SortDescending) ? ~0ULL : 0;
  TSortNode scratch;
  TSortNode* one = &scratch;
  int n = 0;
  bool groupRows = false;
  // Number keys that are all whole numbers are keyed as integers: their differing bits
  // are fewer than those of the doubles, and the sort by bits takes fewer passes. The
  // first other number turns the keys made so far into the doubles' keys.
  bool whole = true;
  // While the children follow the hint, rows far ahead are fetched and the value blocks
  // of rows nearer ahead.
  bool ahead = hint.Count > 0 && hint.Items[0] == node->FirstChild;
  // SortTieText: whether equal numbers may have other key texts here (a text other than
  // a plain number, an empty value beside a 0, a plain text beside a rounded double);
  // only then are ties read again, as texts.
  const bool tieText = !text && (first & SortTieText);
  bool tieMixed = false, tieEmpty = false, tieZero = false, tiePlainText = false, tieFraction = false;
  for (TNode* c = node->FirstChild; c; c = c->Next, n++) {
    if (ahead) {
      if (n < hint.Count && hint.Items[n] == c) {
        if (n + 2 * ReadAhead < hint.Count) {
          const char* far = reinterpret_cast<const char*>(hint.Items[n + 2 * ReadAhead]);
          __builtin_prefetch(far);
          __builtin_prefetch(far + 64);
        }
        if (n + ReadAhead < hint.Count) {
          const TNode* near = hint.Items[n + ReadAhead];
          __builtin_prefetch(near->Entries);
          __builtin_prefetch(near->Values);
        }
      } else {
        ahead = false;
      }
    }
    if (static_cast<size_t>(n) == capacity) {
      capacity *= 2;
      items = static_cast<Item*>(work.Items.Grow(items, 2 * sizeof(Item) * capacity, sizeof(Item) * n));
      rows = static_cast<TNode**>(work.Rows.Grow(rows, sizeof(TNode*) * capacity, sizeof(TNode*) * n));
      if (!items || !rows) return false;
    }
    if (deeper && c->FirstChild && !deeper->Add(c)) ok = false;
    FillKey(one, c, keys, 0, first, precision);
    Item& item = items[n];
    if (text) {
      item.Key = flip ^ TextKey64(one->Slots[0].Text);
      item.SetSecond(flip ^ NextTextKey64(one->Slots[0].Text));
    } else {
      const double d = one->Slots[0].Number;
      if (whole && !IsWhole(d)) {
        whole = false;
        for (int j = 0; j < n; j++)
          items[j].Key = flip ^ NumberKey64(static_cast<double>(static_cast<int64_t>(items[j].Key ^ flip ^ SignBit)));
      }
      item.Key = flip ^ (whole ? WholeKey64(static_cast<int64_t>(d)) : NumberKey64(d));
      if (tieText && !tieMixed) {
        const TNumberText kind = NumberTextOf(c, keys, first);
        if (kind == NumberEmpty) {
          tieEmpty = true;
        } else if (kind == NumberOther) {
          tieMixed = true;
        } else {
          tieZero = tieZero || d == 0;
          tiePlainText = tiePlainText || kind == NumberPlainText;
          tieFraction = tieFraction || kind == NumberFraction;
        }
        tieMixed = tieMixed || (tieEmpty && tieZero) || (tiePlainText && tieFraction);
      }
    }
    item.Order = c->Order;
    item.Index = static_cast<uint32_t>(n);
    rows[n] = c;
    if (c->Flags & FGrouped) groupRows = true;
  }
  if (groupRows)
    for (int k = 0; k < n; k++) items[k].Order = static_cast<uint32_t>(k);
  items = static_cast<Item*>(work.Items.Grow(items, 2 * sizeof(Item) * n, sizeof(Item) * n));
  if (!items) return false;
  Item* tmp = items + n;
  auto byKey = [](const Item& a, const Item& b) {
    return a.Key < b.Key ||
           (a.Key == b.Key && (a.Second() < b.Second() || (a.Second() == b.Second() && a.Order < b.Order)));
  };
  // Long lists by their keys' bits when few bits tell them apart (whole numbers, numbers
  // of a few significant digits, short or uniform texts); otherwise by merging.
  if (n <= StackRows) InsertionSort(items, n, byKey);
  else if (n < RadixRows || !RadixSort(items, tmp, n, RadixPasses)) MergeSort(items, tmp, n, byKey);

  // A single number key is decided by its order alone; otherwise each run of equal
  // orders is put in order by its records. Runs are in the rows' own order (the sort
  // above ends with it, and the record sort is stable), so rows equal on every key
  // keep their own order. A run of a single text key whose packed keys hold the whole
  // text is of equal texts, which keep their order as they are.
  // With ties read as texts, the first key of the records is the key text: within a run
  // the numbers are equal.
  const bool tieByText = tieText && tieMixed;
  const int recordFirst = tieByText ? first | SortText : first;
  const bool keyDecides = keys.Count == 1 && !text && !tieByText;
  const bool oneText = keys.Count == 1 && text;
  const size_t recordSize = TSortNodeSize(keys.Count);
  for (int start = 0; !keyDecides && start < n;) {
    int end = start + 1;
    while (end < n && items[end].Key == items[start].Key && items[end].Second() == items[start].Second()) end++;
    const int run = end - start;
    if (run >= 2 && !(oneText && TextKeysWhole(items[start].Key ^ flip, items[start].Second() ^ flip))) {
      unsigned char* block = static_cast<unsigned char*>(
          work.Records.Get((recordSize + 2 * sizeof(TSortNode*) + sizeof(uint32_t)) * static_cast<size_t>(run)));
      if (!block) return false;
      TSortNode** recs = reinterpret_cast<TSortNode**>(block);
      TSortNode** recTmp = recs + run;
      unsigned char* records = reinterpret_cast<unsigned char*>(recTmp + run);
      uint32_t* places = reinterpret_cast<uint32_t*>(records + recordSize * static_cast<size_t>(run));
      for (int r = 0; r < run; r++) {
        TSortNode* rec = reinterpret_cast<TSortNode*>(records + recordSize * static_cast<size_t>(r));
        places[r] = items[start + r].Index;
        TNode* c = rows[places[r]];
        rec->Row = c;
        rec->Count = static_cast<uint8_t>(keys.Count);
        // Every record carries the sort's table, so that the fall-back comparison is
        // the same whichever record comes first.
        rec->Locale = keys.Table;
        rec->White = keys.White;
        rec->Codes = keys.Codes;
        for (int k = 0; k < keys.Count; k++) {
          const int flags = k == 0 ? recordFirst : keys.Flags[k];
          rec->Flags[k] = static_cast<uint8_t>(flags);
          FillKey(rec, c, keys, k, flags, precision);
        }
        recs[r] = rec;
      }
      if (run <= StackRows) InsertionSort(recs, run, RecordBefore);
      else MergeSort(recs, recTmp, run, RecordBefore);
      for (int r = 0; r < run; r++)
        items[start + r].Index =
            places[(reinterpret_cast<unsigned char*>(recs[r]) - records) / static_cast<std::ptrdiff_t>(recordSize)];
    }
    start = end;
  }

  TNode** sorted = order && order->Reserve(n) ? order->Items : nullptr;
  TNode* prev = nullptr;
  for (int i = 0; i < n; i++) {
    TNode* row = rows[items[i].Index];
    // The place in rows is fetched further ahead than the row it names.
    if (i + 2 * ReadAhead < n) __builtin_prefetch(&rows[items[i + 2 * ReadAhead].Index]);
    if (i + ReadAhead < n) __builtin_prefetch(&rows[items[i + ReadAhead].Index]->Prev, 1);
    if (sorted) sorted[i] = row;
    row->Prev = prev;
    if (prev) prev->Next = row;
    else node->FirstChild = row;
    prev = row;
  }
  prev->Next = nullptr;
  node->LastChild = prev;
  if (sorted) order->Count = n;
  return ok;
}

// Sorts the children of one node (not deeper) and, when deeper is not null, adds to it
// every child that has children of its own; order (when not null) receives the children
// in their new order. False when memory cannot be had.
bool SortChildren(TNode* node, const TSortKeys& keys, TSortWork& work, TNodeList* deeper, TRowOrder* order,
                  const TRowHint& hint) {
  bool ok = true;
  TNode* firstChild = node->FirstChild;
  const TSortIndexes* ix = keys.Indexes;
  if (!firstChild || !firstChild->Next ||
      (ix && ix->CanSort != -1 && node->Has(ix->CanSort) && node->GetInt(ix->CanSort) == 0)) {
    if (deeper)
      for (TNode* c = firstChild; c; c = c->Next)
        if (c->FirstChild && !deeper->Add(c)) ok = false;
    return ok;
  }

  for (int k = 0; k < keys.Count; k++) {
    int& flags = keys.Flags[k];
    bool text;
    if (ix && ix->NumberSort[k] != -1 && node->Has(ix->NumberSort[k])) {
      text = node->GetInt(ix->NumberSort[k]) == 0;
    } else if (flags & SortByValues) {
      text = false;
      for (TNode* c = firstChild; c && !text; c = c->Next) {
        const unsigned char* p = nullptr;
        text = !IsNumberType(KeyValue(c, keys, k, flags, p));
      }
    } else {
      text = (flags & SortWantText) != 0;
    }
    flags = text ? (flags | SortText) : (flags & ~SortText);
  }
  if (keys.Flags[0] & SortText) return SortItems<TTextItem>(node, keys, work, deeper, order, hint);
  return SortItems<TNumberItem>(node, keys, work, deeper, order, hint);
}

}  // namespace

bool TNodeSort::Sort(const int* cols, int* flags, const uint32_t* const* whiteSets, const uint16_t* const* codeMaps,
                     int count, TCollation table, const TSortIndexes* indexes, bool deep, TRowOrder* order,
                     TSortMemory* memory, TNode* const* hint, int hintCount) {
  if (order) order->Clear();
  if (!cols || !flags || count < 1) return true;
  if (count > MaxSortKeys) count = MaxSortKeys;
  const TSortKeys keys = {cols, flags, whiteSets, codeMaps, count, table, indexes};
  TSortWork work(memory);
  const TRowHint top = {hint, hint ? hintCount : 0};
  if (!deep) return SortChildren(this, keys, work, nullptr, order, top);

  // Each node before the nodes below it, from a list of the nodes still to do rather
  // than by recursion, so that no nesting depth can exhaust the stack. The order of the
  // nodes does not change the result; the key flags end as this node's children set
  // them.
  TNodeList todo;
  bool ok = SortChildren(this, keys, work, &todo, order, top);
  int topFlags[MaxSortKeys];
  for (int k = 0; k < count; k++) topFlags[k] = flags[k];
  while (todo.Count > 0) {
    TNode* node = todo.Items[--todo.Count];
    if (!SortChildren(node, keys, work, &todo, nullptr, TRowHint())) ok = false;
  }
  for (int k = 0; k < count; k++) flags[k] = topFlags[k];
  return ok;
}

TRowOrder::~TRowOrder() { OvFree(Items); }

TSortMemory::~TSortMemory() { Release(); }

void TSortMemory::Release() {
  for (TBlock* b : {&Items, &Rows, &Records}) {
    OvFree(b->Data);
    b->Data = nullptr;
    b->Size = 0;
  }
}

bool TRowOrder::Reserve(int n) {
  Count = 0;
  if (n <= Capacity) return true;
  OvFree(Items);
  Items = static_cast<TNode**>(OvMalloc(sizeof(TNode*) * static_cast<size_t>(n)));
  Capacity = Items ? n : 0;
  return Items != nullptr;
}

// ---- the grid's sort ---------------------------------------------------------------------

TGridSort::TGridSort()
    : WhiteCharsCache(255), CharCodesCache(255), SortCount(0), RequestedSortCount(0), OwnOrder(true),
      OrderStale(true), NextOrder(0) {
  for (int i = 0; i < MaxSortCols; i++) SortCols[i] = SortTypes[i] = RequestedSortCols[i] = RequestedSortTypes[i] = 0;
}

TGridSort::~TGridSort() {}

bool TGridSort::UpdateSort() {
  OV_LOG_NEST(1);
  bool changed = false;
  int count = 0;
  // The list is split in place, without a working copy, so a text of any length is read
  // safely; only its first three items count.
  const wchar_t* text = Cfg ? Cfg->GetString(L"Sort") : L"";
  for (const wchar_t* p = text; *p && count < MaxSortCols;) {
    const wchar_t* end = p;
    while (*end && *end != L',') end++;
    const wchar_t* name = p;
    p = *end ? end + 1 : end;
    if (name == end) continue;
    const int desc = *name == L'-' ? SortDescending : 0;
    if (desc) name++;
    const int entry = name < end ? Cols.Get(name, static_cast<size_t>(end - name), 0) : -1;
    const TNode* col = Cols.GetNode(entry);
    if (!col) {
      OV_LOG_ONLY(const std::wstring missing(name, end));
      OV_LOG("UpdateSort: !!! column %ls does not exist", missing.c_str());
      break;
    }
    const int idx = Tree->GetIndex(Cols.GetKey(entry), 1);
    if (idx != RequestedSortCols[count] || desc != RequestedSortTypes[count]) {
      changed = true;
      RequestedSortCols[count] = idx;
      RequestedSortTypes[count] = desc;
    }
    count++;
  }
  if (count != RequestedSortCount) {
    changed = true;
    RequestedSortCount = count;
  }
  if (!Cfg || Cfg->GetInt(L"Sorting") == 0) {
    RequestedSortCount = 0;
    changed = count > 0;
  }
  SortCount = RequestedSortCount;
  for (int i = 0; i < MaxSortCols; i++) {
    SortCols[i] = RequestedSortCols[i];
    SortTypes[i] = RequestedSortTypes[i];
  }
  OV_LOG("UpdateSort: %s, SortCount=%d", changed ? "Changed" : "Not changed", SortCount);
  return changed;
}

int TGridSort::KeyFlags(const TNode* col, int flags, const uint32_t*& white, const uint16_t*& codes) {
  // Only direction, case and locale may come in: other bits from a request (a grouping
  // sort of any number) would ask for tables the column does not have.
  int f = flags & (SortDescending | SortLocale | SortNoCase);
  white = nullptr;
  codes = nullptr;
  if (!col) return f;
  const int numberSort = col->GetIndex(L"NumberSort", 0);
  if (col->Has(numberSort)) {
    const int v = col->GetInt(numberSort);
    if (v == 2) f |= SortByValues;
    else if (v == 0) f |= SortText | SortWantText;
  } else if (!col->CmpString(L"Type", L"Int", L"Float", L"Date")) {
    f |= SortText | SortWantText;
  }
  if (col->GetInt(L"CaseSensitive") == 0) f |= SortNoCase;
  if (col->GetInt(L"LocaleCompare") != 0) f |= SortLocale;
  white = GetWhiteChars(col->GetString(L"WhiteChars"));
  if (white) f |= SortWhite;
  codes = GetCharCodes(col->GetString(L"CharCodes"));
  return f;
}

void TGridSort::SortIndexes(const int* cols, int count, TSortIndexes& indexes) const {
  indexes.CanSort = Tree->GetIndex(L"CanSort", 0);
  for (int k = 0; k < MaxSortKeys; k++) {
    indexes.SortValue[k] = indexes.SortDescValue[k] = indexes.NumberSort[k] = -1;
    const wchar_t* name = k < count && cols ? Tree->GetName(cols[k], 0) : nullptr;
    if (!name) continue;
    indexes.SortValue[k] = Tree->GetIndex(name, L"SortValue", 0);
    indexes.SortDescValue[k] = Tree->GetIndex(name, L"SortDescValue", 0);
    indexes.NumberSort[k] = Tree->GetIndex(name, L"NumberSort", 0);
  }
}

void TGridSort::Sort() {
  OV_LOG_NEST(1);
  // The rows stand as the last sort left them (pages joined again in that order) unless
  // requests moved them since: its order lets the walk over them read ahead.
  TNode* const* hint = SortedRowsAlive() ? SortedRows.Items : nullptr;
  const int hintCount = hint ? SortedRows.Count : 0;
  SortedRows.Clear();
  if (SortCount <= 0) return;
  TNode* page = Body ? Body->FirstChild : nullptr;
  if (!page) return;
  OV_LOG("Sort: start");
  int cols[MaxSortCols];
  int flags[MaxSortCols];
  const uint32_t* white[MaxSortCols];
  const uint16_t* codes[MaxSortCols];
  int count = 0;
  for (int i = 0; i < SortCount && i < MaxSortCols; i++) {
    // A key whose column is gone (grouping takes its main column from the request) is
    // left out.
    const wchar_t* name = Tree->GetName(SortCols[i], 0);
    const TNode* col = name ? Cols.GetNode(name, 0) : nullptr;
    if (!col) continue;
    cols[count] = SortCols[i];
    flags[count] = KeyFlags(col, SortTypes[i], white[count], codes[count]);
    count++;
  }
  if (count) {
    NumberRows();
    OwnOrder = false;
    TSortIndexes indexes;
    SortIndexes(cols, count, indexes);
    static_cast<TNodeSort*>(page)->Sort(cols, flags, white, codes, count, Locale, &indexes, true, &SortedRows,
                                        &SortMemory, hint, hintCount);
    SortedRowsDeleted = Tree->DeletedNodes;
  }
  OV_LOG("Sort: end");
}

void TGridSort::ClearSort() {
  if (!Cfg) return;
  Cfg->SetNull(Cfg->GetIndex(L"Sort", 0));
  Cfg->SetNull(Cfg->GetIndex(L"SortCols", 0));
  Cfg->SetNull(Cfg->GetIndex(L"SortTypes", 0));
}

const uint32_t* TGridSort::GetWhiteChars(const wchar_t* text) {
  if (!text || !text[0]) return nullptr;
  const int n = WhiteCharsCache.Get(text, 1);
  if (n < 0) return nullptr;
  if (const void* set = WhiteCharsCache.GetValue(n)) return static_cast<const uint32_t*>(set);
  const size_t bytes = 65536 / 8;
  uint32_t* set = static_cast<uint32_t*>(OvMalloc(bytes));
  if (!set) return nullptr;
  std::memset(set, 0, bytes);
  for (const wchar_t* p = text; *p; p++) {
    const uint32_t c = Low16(*p);
    set[c >> 5] |= 1u << (c & 31);
  }
  WhiteCharsCache.SetValue(n, set, bytes);
  OvFree(set);
  return static_cast<const uint32_t*>(WhiteCharsCache.GetValue(n));
}

const uint16_t* TGridSort::GetCharCodes(const wchar_t* text) {
  if (!text || !text[0]) return nullptr;
  const int n = CharCodesCache.Get(text, 1);
  if (n < 0) return nullptr;
  if (const void* map = CharCodesCache.GetValue(n)) return static_cast<const uint16_t*>(map);
  const size_t bytes = 65536 * sizeof(uint16_t);
  uint16_t* map = static_cast<uint16_t*>(OvMalloc(bytes));
  if (!map) return nullptr;
  std::memset(map, 0, bytes);
  // Pairs of groups behind the separator: separator, source, separator, target. A pair
  // without target ends the text; a pair with an empty group maps nothing.
  const wchar_t sep = text[0];
  for (const wchar_t* p = text + 1; *p;) {
    const wchar_t* source = p;
    while (*p && *p != sep) p++;
    if (!*p) break;
    const wchar_t* target = ++p;
    while (*p && *p != sep) p++;
    if (target == p && !*p) break;
    if (*source != sep && target != p) map[Low16(*source)] = static_cast<uint16_t>(Low16(*target));
    if (*p) p++;
  }
  CharCodesCache.SetValue(n, map, bytes);
  OvFree(map);
  return static_cast<const uint16_t*>(CharCodesCache.GetValue(n));
}
