/*
 * Stores a record's named values in one growable byte buffer (Values) and an index (Entries) that
 * maps an entry number to an offset and a tag, the tag's low three bits giving the type and the
 * bits above them the log2 of the slot size. The index is either dense, with 2- or 4-byte entries,
 * or listed: a header of count and room followed by 64-bit items sorted by entry number.
 * MakeEntryRoom switches between the two forms as entries are added. Setters go through SetType,
 * which reuses a slot that fits; otherwise it takes the old slot out, moves later bytes down,
 * shifts their offsets and appends a new slot. Getters read the record's own value, fall back to
 * BaseRecord when there is none, and convert between byte, int, double and text.
 */
#include "store/Data.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <cwchar>

#include "store/Alloc.h"
#include "store/System.h"
#include "store/Tree.h"

namespace {

// New strings start at a multiple of the width of wchar_t, so that stored texts are
// returned in place.
constexpr int WideAlign = (int)sizeof(wchar_t);
// Compaction moves later slots by multiples of this, which keeps both strings and
// arrays (returned in place as ints) aligned on every build.
constexpr int SlotAlign = 4;

// Returned wherever a record has no text or array to give, so callers never get null; EmptyArray
// reads as an array whose count is 0.
const wchar_t EmptyText[1] = {0};
const int EmptyArray[1] = {0};

// Rounds v up to a multiple of a, e.g. AlignUp(37, 4) is 40 and AlignUp(36, 4) stays 36.
std::int64_t AlignUp(std::int64_t v, int a) { return (v + a - 1) / a * a; }

// Texts shorter than this that lie in the record being changed are copied on the stack.
constexpr int LocalCopy = 256;

// A copy of a source that lies inside the buffer about to change (SetString(a,
// GetString(b)), SetArray from itself); empty when the source lies elsewhere.
class TSourceCopy {
public:
  // Only a source that starts within the allocated range of Values is copied; any other source is
  // read in place. Copies that fit the member array use it, larger ones the heap. A failed heap
  // copy sets Failed, so the setter gives up before the record changes.
  TSourceCopy(const void* src, std::size_t bytes, const unsigned char* values, std::int32_t alloc) {
    const unsigned char* s = static_cast<const unsigned char*>(src);
    if (!values || s < values || s >= values + alloc) return;
    Ptr = bytes <= sizeof(Local) ? Local : OvMalloc(bytes);
    if (Ptr) {
      std::memcpy(Ptr, src, bytes);
    } else {
      Failed = true;
    }
  }
  ~TSourceCopy() {
    if (Ptr && Ptr != Local) OvFree(Ptr);
  }
  TSourceCopy(const TSourceCopy&) = delete;
  TSourceCopy& operator=(const TSourceCopy&) = delete;
  // Hands out the copy when one was made, so the setter reads the source as it was before SetType
  // moved or reallocated the buffer.
  const void* Get(const void* original) const { return Ptr ? Ptr : original; }
  bool Failed = false;

private:
  void* Ptr = nullptr;
  alignas(8) unsigned char Local[LocalCopy * sizeof(wchar_t)];
};

// Scalar slots are appended at any byte offset (only strings and arrays are aligned), so values
// are read through memcpy rather than by casting the pointer.
int ReadInt(const unsigned char* p) {
  int v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

double ReadDouble(const unsigned char* p) {
  double v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Truncates toward zero. NaN gives 0 and values past about ±9.2e18 give the long long limits, so
// the cast never leaves the type's range; e.g. 1e19 gives LLONG_MAX.
long long TruncDouble(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9.2e18) return LLONG_MAX;
  if (v <= -9.2e18) return LLONG_MIN;
  return (long long)v;
}

// Clamps to the int range, e.g. 3000000000 gives INT_MAX.
int SaturateInt(long long v) {
  return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : (int)v;
}

// Widens each byte of an ASCII text and writes a terminator. It returns a pointer to that
// terminator, so further writes continue from there.
wchar_t* PutAscii(wchar_t* at, const char* text) {
  while (*text) *at++ = (wchar_t)(unsigned char)*text++;
  *at = 0;
  return at;
}

}  // namespace

// ---- static tables ----------------------------------------------------------------

const int TData::TypeSizes[8] = {0, 0, 1, 2, 3, 2, 3, 0};
// String slots are 8 << i bytes for i from 0 to 21; a string's tag records i + 3, which is the
// log2 of its slot.
const int TData::StringSizes[22] = {8,      16,      32,      64,      128,     256,
                                    512,    1024,    2048,    4096,    8192,    16384,
                                    32768,  65536,   131072,  262144,  524288,  1048576,
                                    2097152, 4194304, 8388608, 16777216};
int TData::MaxLog2[4097];
int TData::Log2[4097];

// Fills Log2 and MaxLog2 for 0 to 4096; it runs once, during static initialization, through
// TablesFilled.
void TData::Initialize() {
  for (int n = 0; n <= 4096; n++) {
    Log2[n] = GetLog2(n);
    MaxLog2[n] = (int)GetMaxLog2(n);
  }
}

namespace {
const bool TablesFilled = (TData::Initialize(), true);
}

// Counts the bits of n - 1, which is log2 of n rounded up: 5 gives 3 (v = 4, three shifts), 8
// gives 3, and 0 and 1 give 0.
int TData::GetLog2(std::int64_t n) {
  if (n <= 1) return 0;
  std::uint64_t v = (std::uint64_t)(n - 1);
  int bits = 0;
  while (v) {
    bits++;
    v >>= 1;
  }
  return bits;
}

// The smallest power of two not below n: 5 gives 8, 8 gives 8, 1 gives 1, and 0 or a negative n
// gives 0.
std::int64_t TData::GetMaxLog2(std::int64_t n) {
  if (n <= 0) return 0;
  return (std::int64_t)1 << GetLog2(n);
}

// ---- entries ----------------------------------------------------------------------

TData::~TData() {
  // Frees both blocks; OvFree ignores null, so a record that never stored anything is fine.
  OvFree(Values);
  OvFree(Entries);
}

namespace {

// The parts of a listed index: its header (items listed, room) and its items.
std::uint32_t* ListHead(void* entries) { return static_cast<std::uint32_t*>(entries); }
const std::uint32_t* ListHead(const void* entries) { return static_cast<const std::uint32_t*>(entries); }
std::uint64_t* ListItems(void* entries) {
  return reinterpret_cast<std::uint64_t*>(static_cast<char*>(entries) + TData::ListedHeader);
}
const std::uint64_t* ListItems(const void* entries) {
  return reinterpret_cast<const std::uint64_t*>(static_cast<const char*>(entries) + TData::ListedHeader);
}
// An item keeps its entry number in the high 32 bits and a four-byte entry (offset and tag) in the
// low 32; e.g. MakeItem(5, e) is 5 << 32 | e.
int ItemNumber(std::uint64_t item) { return (int)(item >> 32); }
std::uint64_t MakeItem(int n, std::uint32_t entry) { return ((std::uint64_t)(std::uint32_t)n << 32) | entry; }

// The position of the first item whose entry number is n or above.
int ListFind(const void* entries, int n) {
  // Lower-bound binary search over items sorted by entry number: with items numbered 2, 5 and 9, n
  // = 5 gives 1, n = 6 gives 2, and n = 10 gives 3, the item count.
  const std::uint64_t* items = ListItems(entries);
  int lo = 0, hi = (int)ListHead(entries)[0];
  while (lo < hi) {
    int mid = (lo + hi) / 2;
    if (ItemNumber(items[mid]) < n) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

// Packs the offset into the low 24 bits and the tag into the top 8.
std::uint32_t FourByteEntry(int offset, int tag) {
  return ((std::uint32_t)offset & 0xFFFFFF) | ((std::uint32_t)tag << 24);
}

}  // namespace

// Entry n of a listed index; kept out of GetEntry, whose dense reads are the hot path
// of every cell.
__attribute__((noinline)) std::uint32_t TData::ListedEntry(int n) const {
  // An absent number and an item whose entry was zeroed both read as 0.
  int at = ListFind(Entries, n);
  const std::uint64_t* items = ListItems(Entries);
  return at < (int)ListHead(Entries)[0] && ItemNumber(items[at]) == n ? (std::uint32_t)items[at] : 0;
}

std::uint32_t TData::GetEntry(int n) const {
  // Numbers outside the index, and a record with no index, read as an empty entry (0).
  if (n < 0 || n >= EntryCount || !Entries) return 0;
  // A two-byte entry holds only the offset's low 8 bits, with the tag above them.
  if (EntryWidth == 2) return static_cast<const std::uint16_t*>(Entries)[n];
  if (EntryWidth == 4) return static_cast<const std::uint32_t*>(Entries)[n];
  return ListedEntry(n);
}

// For a dense index, n must already lie inside it (MakeEntryRoom sees to that), since those
// branches write without a bounds check.
void TData::SetEntry(int n, int offset, int tag) {
  if (EntryWidth == 2) {
    static_cast<std::uint16_t*>(Entries)[n] = (std::uint16_t)((offset & 0xFF) | (tag << 8));
  } else if (EntryWidth == 4) {
    static_cast<std::uint32_t*>(Entries)[n] = FourByteEntry(offset, tag);
  } else {
    std::uint32_t* head = ListHead(Entries);
    std::uint64_t* items = ListItems(Entries);
    int at = ListFind(Entries, n);
    // An existing item is overwritten in place. Otherwise the new item is inserted at its sorted
    // position, later items move up one, and EntryCount is raised to cover n.
    if (at < (int)head[0] && ItemNumber(items[at]) == n) {
      items[at] = MakeItem(n, FourByteEntry(offset, tag));
      return;
    }
    if (head[0] >= head[1]) return;  // no room: SetType makes it first
    std::memmove(items + at + 1, items + at, (std::size_t)(head[0] - at) * sizeof *items);
    items[at] = MakeItem(n, FourByteEntry(offset, tag));
    head[0]++;
    if (n >= EntryCount) EntryCount = (std::int16_t)(n + 1);
  }
}

// Finds the first entry number from n on whose entry is not zero, or EntryCount when there is
// none. Loops step with NextEntry(k + 1) to visit only set entries; listed items whose entry was
// zeroed are skipped as well.
int TData::NextEntry(int n) const {
  if (n < 0) n = 0;
  if (!Entries) return EntryCount;
  if (EntryWidth == ListedWidth) {
    const int count = (int)ListHead(Entries)[0];
    const std::uint64_t* items = ListItems(Entries);
    for (int at = ListFind(Entries, n); at < count; at++)
      if ((std::uint32_t)items[at]) return ItemNumber(items[at]);
    return EntryCount;
  }
  while (n < EntryCount && !GetEntry(n)) n++;
  return n < EntryCount ? n : EntryCount;
}

// Counts every item, including any whose entry was zeroed by clearing an array.
int TData::ListedCount() const {
  return EntryWidth == ListedWidth && Entries ? (int)ListHead(Entries)[0] : 0;
}

std::size_t TData::EntryBytes() const {
  if (!Entries) return 0;
  // A listed index's size counts its items only, not its spare room, which is what Duplicate
  // copies.
  if (EntryWidth == ListedWidth) return ListedHeader + (std::size_t)ListHead(Entries)[0] * sizeof(std::uint64_t);
  return (std::size_t)EntryCount * (std::size_t)EntryWidth;
}

// A dense index of the same width that is not shrinking is reallocated in place. Any other change
// (new width, fewer entries, or a listed source) builds a fresh zeroed block from the set entries
// below count, each re-encoded for the new width; entries at count or above are dropped.
bool TData::GrowEntries(int count, int width) {
  if (Entries && EntryWidth == width && count >= EntryCount) {
    // A dense index that only grows keeps its entries where they are: a record that
    // takes new names one by one costs no copy of its index entry by entry each time.
    void* grown = OvRealloc(Entries, (std::size_t)count * width);
    if (!grown) return false;
    // The added entries are zeroed so that they read as empty.
    std::memset(static_cast<char*>(grown) + (std::size_t)EntryCount * width, 0,
                (std::size_t)(count - EntryCount) * width);
    Entries = grown;
    EntryCount = (std::int16_t)count;
    return true;
  }
  void* fresh = OvMalloc((std::size_t)count * width);
  if (!fresh) return false;
  std::memset(fresh, 0, (std::size_t)count * width);
  for (int k = NextEntry(0); k < EntryCount && k < count; k = NextEntry(k + 1)) {
    std::uint32_t e = GetEntry(k);
    int off = EntryOffset(e, EntryWidth), tag = EntryTag(e, EntryWidth);
    if (width == 2) {
      static_cast<std::uint16_t*>(fresh)[k] = (std::uint16_t)((off & 0xFF) | (tag << 8));
    } else {
      static_cast<std::uint32_t*>(fresh)[k] = FourByteEntry(off, tag);
    }
  }
  OvFree(Entries);
  Entries = fresh;
  EntryCount = (std::int16_t)count;
  EntryWidth = (std::int8_t)width;
  return true;
}

// The values of a dense index, counted only until limit of them are found: a full
// index that each new value lengthens is not walked whole every time.
int TData::DenseValues(int limit) const {
  // The limit is checked only between blocks of 64, so the count may pass it by up to one block;
  // callers use it only as a threshold.
  constexpr int Block = 64;
  int count = 0;
  for (int k = 0; k < EntryCount && count < limit; k += Block) {
    const int end = k + Block < EntryCount ? k + Block : EntryCount;
    if (EntryWidth == 2) {
      const std::uint16_t* e = static_cast<const std::uint16_t*>(Entries);
      for (int i = k; i < end; i++) count += e[i] != 0;
    } else {
      const std::uint32_t* e = static_cast<const std::uint32_t*>(Entries);
      for (int i = k; i < end; i++) count += e[i] != 0;
    }
  }
  return count;
}

// Turns a dense index into a listed one with room for room more items.
bool TData::MakeListed(int room) {
  // Two passes: the first counts the set entries to size the block, and the second copies them in
  // ascending number, so the items come out sorted. EntryCount is left for the caller to set.
  int values = 0;
  for (int k = NextEntry(0); k < EntryCount; k = NextEntry(k + 1)) values++;
  const int capacity = values + (room > 0 ? room : 0);
  void* fresh = OvMalloc(ListedHeader + (std::size_t)capacity * sizeof(std::uint64_t));
  if (!fresh) return false;
  std::uint64_t* items = ListItems(fresh);
  int at = 0;
  for (int k = NextEntry(0); k < EntryCount; k = NextEntry(k + 1)) {
    std::uint32_t e = GetEntry(k);
    items[at++] = MakeItem(k, FourByteEntry(EntryOffset(e, EntryWidth), EntryTag(e, EntryWidth)));
  }
  ListHead(fresh)[0] = (std::uint32_t)values;
  ListHead(fresh)[1] = (std::uint32_t)capacity;
  OvFree(Entries);
  Entries = fresh;
  EntryWidth = ListedWidth;
  return true;
}

// Makes room in a listed index for items items in all, growing it by half again.
bool TData::ReserveListed(int items) {
  std::uint32_t* head = ListHead(Entries);
  if ((int)head[1] >= items) return true;
  // Grows by half again plus 4: room 8 becomes 8 + 4 + 4 = 16, or items when that is larger.
  int capacity = (int)head[1] + (int)head[1] / 2 + 4;
  if (capacity < items) capacity = items;
  void* grown = OvRealloc(Entries, ListedHeader + (std::size_t)capacity * sizeof(std::uint64_t));
  if (!grown) return false;
  Entries = grown;
  ListHead(Entries)[1] = (std::uint32_t)capacity;
  return true;
}

// Lowers by by the offset of every entry whose offset lies above above.
void TData::ShiftOffsets(int above, int by) {
  // The listed branch rewrites items directly, keeping each number and tag; the dense branch goes
  // through SetEntry. An entry exactly at above, the slot being replaced, keeps its offset.
  if (EntryWidth == ListedWidth) {
    const int count = (int)ListHead(Entries)[0];
    std::uint64_t* items = ListItems(Entries);
    for (int at = 0; at < count; at++) {
      std::uint32_t e = (std::uint32_t)items[at];
      int off = EntryOffset(e, 4);
      if (e && off > above) items[at] = MakeItem(ItemNumber(items[at]), FourByteEntry(off - by, EntryTag(e, 4)));
    }
    return;
  }
  for (int k = 0; k < EntryCount; k++) {
    std::uint32_t e = GetEntry(k);
    int off = EntryOffset(e, EntryWidth);
    if (e && off > above) SetEntry(k, off - by, EntryTag(e, EntryWidth));
  }
}

// Looks a name up in the owner tree's Names table. add picks 2 for FSpec records and 1 otherwise,
// so the two kinds number names separately; 0 only looks. It gives -1 without an owner tree.
int TData::GetIndex(const wchar_t* name, int add) const {
  if (!OwnerTree) return -1;
  return OwnerTree->Names.GetIndex(name, add ? ((Flags & FSpec) ? 2 : 1) : 0);
}

int TData::GetIndex(const wchar_t* a, const wchar_t* b, int add) const {
  if (!OwnerTree) return -1;
  return OwnerTree->Names.GetIndex(a, b, add ? ((Flags & FSpec) ? 2 : 1) : 0);
}

// ---- presence and type ------------------------------------------------------------

int TData::GetTypeAt(int n, const unsigned char*& ptr) const {
  // ptr is set only when a value is present; for TypeNone it keeps whatever it held.
  std::uint32_t e = GetEntry(n);
  int type = EntryTag(e, EntryWidth) & 7;
  if (type != TypeNone) ptr = Values + EntryOffset(e, EntryWidth);
  return type;
}

int TData::GetTypeBase(int idx) const {
  const unsigned char* p = nullptr;
  return GetTypeAt(EntryNumber(idx), p);
}

int TData::GetTypeBase(int idx, const unsigned char*& ptr) const { return GetTypeAt(EntryNumber(idx), ptr); }

int TData::GetType(int idx) const {
  const unsigned char* p = nullptr;
  return GetType(idx, p);
}

// Falls back to BaseRecord only when this record holds nothing under idx, and the base's own
// BaseRecord is not consulted.
int TData::GetType(int idx, const unsigned char*& ptr) const {
  int t = GetTypeAt(EntryNumber(idx), ptr);
  if (t == TypeNone && BaseRecord) t = BaseRecord->GetTypeAt(BaseRecord->EntryNumber(idx), ptr);
  return t;
}

// Only this record's own value counts. It gives -1 when the stored type differs from type, or when
// type is TypeNone.
int TData::GetPos(int idx, int type) const {
  const unsigned char* p = nullptr;
  if (GetTypeAt(EntryNumber(idx), p) != type || type == TypeNone) return -1;
  return (int)(p - Values);
}

// The slot size comes from the tag, e.g. a tag of 4 << 3 gives 16. An empty entry gives 1 and a
// number outside the index gives 0.
int TData::GetLengthIdx(int n) const {
  if (n < 0 || n >= EntryCount) return 0;
  return 1 << (EntryTag(GetEntry(n), EntryWidth) >> 3);
}

// ---- setters ------------------------------------------------------------------------

// Makes the index ready to take entry n (listed already when listed is true): a dense
// index grows to hold n, or becomes listed when it would grow long and mostly empty; a
// listed one makes room for an item, or becomes dense once its items fill enough of
// its length. Nothing changes when memory cannot be had.
bool TData::MakeEntryRoom(int n, bool listed) {
  // Once a dense index has four-byte entries it keeps them; otherwise four bytes are chosen once
  // the value buffer has reached 512 bytes.
  const int denseWidth = (EntryWidth == 4 || Alloc >= 512) ? 4 : 2;
  // Rounds highest + 1 up to a multiple of 4 (highest 5 gives 8, highest 9 gives 12), with at
  // least 8 for a first index.
  auto denseCount = [this](int highest) {
    int c = (highest + 4) / 4 * 4;
    return !Entries && c < 8 ? 8 : c;
  };
  if (EntryWidth == ListedWidth) {
    if (listed) return true;
    // A listed index asked for a number it does not hold either makes room for one more item or,
    // when KeepsListed refuses, is rebuilt dense. In the listed case EntryCount grows to n + 1
    // before any item is added.
    const int highest = n >= EntryCount ? n : EntryCount - 1;
    const int values = ListedCount() + 1;
    if (KeepsListed(highest, values)) {
      if (!ReserveListed(values)) return false;
      if (n >= EntryCount) EntryCount = (std::int16_t)(n + 1);
      return true;
    }
    return GrowEntries(denseCount(highest), Alloc >= 512 ? 4 : 2);
  }
  if (n >= EntryCount && n >= ListedFrom) {
    // The scan stops near (n + 1) / 8 set entries, which is enough for WantsListed to judge
    // whether a dense index that long would be mostly empty.
    const int values = 1 + DenseValues((n + 1) / 8);
    if (WantsListed(n, values)) {
      if (!MakeListed(1)) return false;
      EntryCount = (std::int16_t)(n + 1);
      return true;
    }
  }
  const int count = n >= EntryCount ? denseCount(n) : EntryCount;
  // A number inside the current dense length needs no change, unless the width must grow or there
  // is no index yet.
  if (count != EntryCount || denseWidth != EntryWidth || !Entries) return GrowEntries(count, denseWidth);
  return true;
}

// Gives the offset of a slot of at least size bytes for type under idx, or -1 when idx, type or
// size is out of range or memory fails; setters then write the value there. Worked example: an int
// at offset 8 (4-byte slot) in a buffer with Used 40 becomes a 16-byte string. Nothing fits, so
// drop is 4 and base 36. Later bytes move down 4, the string takes a 32-byte slot at 36, and Used
// becomes 68.
int TData::SetType(int idx, int type, std::int64_t size) {
  if (idx == -1) return -1;
  int n = EntryNumber(idx);
  if (n < 0 || n > MaxEntry || type < 0 || type > 7 || size < 0 || size > MaxValues) return -1;

  std::uint32_t entry = GetEntry(n);
  int o = EntryOffset(entry, EntryWidth);
  int tag = EntryTag(entry, EntryWidth);
  int oldType = tag & 7;
  // A cleared value keeps its tag's size, so that values cleared and set again by every
  // request reuse their slot instead of growing the record.
  std::int64_t slot = entry ? (std::int64_t)1 << (tag >> 3) : 0;
  std::int64_t extent = slot;
  if (entry && oldType == TypeArray) {
    // An array's tag records 4 bytes; its whole extent is reclaimed when it goes.
    int count = ReadInt(Values + o);
    extent = 4 * ((std::int64_t)(count > 0 ? count : 0) + 1);
  }
  // Clamps the extent to Used, so removing a slot never reaches past the used bytes.
  if (entry && o + extent > Used) extent = Used > o ? Used - o : 0;

  // Clearing a scalar only zeroes its type bits, keeping offset and slot size. Clearing an array
  // falls through, so its whole extent is taken out.
  if (type == TypeNone && oldType != TypeArray) {
    if (entry) SetEntry(n, o, tag & ~7);
    return o;
  }
  // Reuse needs the same kind of slot: neither the old nor the new value an array, the old slot at
  // least size bytes, and a string's slot aligned for wchar_t.
  bool fits = entry && oldType != TypeArray && type != TypeArray && slot >= size &&
              (type != TypeString || o % WideAlign == 0);
  if (fits) {
    if (oldType != type) SetEntry(n, o, (tag & ~7) | type);
    return o;
  }

  // The old slot is taken out by a multiple of SlotAlign; a remainder (a byte's slot)
  // stays in the buffer, referenced by no entry.
  std::int64_t drop = entry ? extent - extent % SlotAlign : 0;
  std::int64_t base = Used - drop;
  std::int64_t at = base, newUsed = base;
  int newTag = 0;
  if (type == TypeString) {
    int i = 0;
    while (i < 22 && StringSizes[i] <= size) i++;
    if (i == 22) return -1;
    at = AlignUp(base, WideAlign);
    newUsed = at + StringSizes[i];
    newTag = TypeString | ((i + 3) << 3);
  } else if (type == TypeArray) {
    at = AlignUp(base, SlotAlign);
    newUsed = at + size;
    newTag = TypeArray | (TypeSizes[TypeArray] << 3);
  } else if (type != TypeNone) {
    // Scalars are appended unaligned at base, their tag recording the type's log2 size from
    // TypeSizes.
    newUsed = at + size;
    newTag = type | (TypeSizes[type] << 3);
  }
  if (newUsed > MaxValues) return -1;

  // Everything that can fail is allocated before the record changes.
  std::int64_t capacity = Alloc;
  if (newUsed > Alloc) {
    // Doubles from the current capacity (32 when empty) until it holds newUsed plus another size
    // bytes: Alloc 64, newUsed 68 and size 16 give 128.
    capacity = Alloc > 0 ? Alloc : 32;
    while (capacity < newUsed + size) capacity *= 2;
    void* grown = OvRealloc(Values, (std::size_t)capacity);
    if (!grown) return -1;
    Values = static_cast<unsigned char*>(grown);
    Alloc = (std::int32_t)capacity;
  }
  // entry != 0 tells MakeEntryRoom that a listed index already holds an item for n, so no room is
  // needed.
  if (type != TypeNone && !MakeEntryRoom(n, entry != 0)) return -1;

  if (drop > 0) {
    // Bytes after the old slot move down by drop, and every offset above o is lowered by the same
    // amount, so all other entries stay valid.
    std::memmove(Values + o, Values + o + drop, (std::size_t)(Used - o - drop));
    ShiftOffsets(o, (int)drop);
  }
  // Padding added for alignment is zeroed.
  if (at > base) std::memset(Values + base, 0, (std::size_t)(at - base));
  Used = (std::int32_t)newUsed;
  if (type == TypeNone) {
    // A cleared array leaves an empty entry, with offset and tag both 0.
    SetEntry(n, 0, 0);
    return 0;
  }
  SetEntry(n, (int)at, newTag);
  return (int)at;
}

bool TData::SetByte(int idx, int value) {
  int o = SetType(idx, TypeByte, 1);
  if (o < 0) return false;
  Values[o] = (unsigned char)value;
  return true;
}

bool TData::SetInt(int idx, int value) {
  int o = SetType(idx, TypeInt, 4);
  if (o < 0) return false;
  std::memcpy(Values + o, &value, 4);
  return true;
}

bool TData::SetDouble(int idx, double value) {
  int o = SetType(idx, TypeDouble, 8);
  if (o < 0) return false;
  std::memcpy(Values + o, &value, 8);
  return true;
}

// With len > 0 at most len characters are stored, fewer if a terminator comes first; otherwise the
// whole text is stored. A null text stores the empty text.
bool TData::SetString(int idx, const wchar_t* text, int len) {
  if (idx == -1) return false;
  if (!text) text = EmptyText;
  std::size_t length = 0;
  if (len > 0) {
    while (length < (std::size_t)len && text[length]) length++;
  } else {
    length = std::wcslen(text);
  }
  std::int64_t bytes = ((std::int64_t)length + 1) * (std::int64_t)sizeof(wchar_t);
  if (bytes >= MaxValues) return false;
  // A source inside this record is copied first, because SetType may move or reallocate the bytes
  // it points into.
  TSourceCopy copy(text, (std::size_t)length * sizeof(wchar_t), Values, Alloc);
  if (copy.Failed) return false;
  int o = SetType(idx, TypeString, bytes);
  if (o < 0) return false;
  if (length) std::memcpy(Values + o, copy.Get(text), length * sizeof(wchar_t));
  const wchar_t zero = 0;
  // The terminator is written on its own, so a text cut at len is still terminated.
  std::memcpy(Values + o + length * sizeof(wchar_t), &zero, sizeof zero);
  return true;
}

// A max of 0 or less stores the whole text.
bool TData::SetStringMax(int idx, const wchar_t* text, int max) { return SetString(idx, text, max > 0 ? max : 0); }

// Stored as the count followed by the items, 4 * (count + 1) bytes in all. A negative count or
// null items stores an empty array.
bool TData::SetArray(int idx, const int* items, int count) {
  if (idx == -1) return false;
  if (count < 0 || !items) count = 0;
  std::int64_t bytes = 4 * ((std::int64_t)count + 1);
  if (bytes > MaxValues) return false;
  TSourceCopy copy(items, (std::size_t)count * 4, Values, Alloc);
  if (copy.Failed) return false;
  int o = SetType(idx, TypeArray, bytes);
  if (o < 0) return false;
  std::memcpy(Values + o, &count, 4);
  if (count) std::memcpy(Values + o + 4, copy.Get(items), (std::size_t)count * 4);
  return true;
}

// ---- getters ------------------------------------------------------------------------

namespace {

// Bytes are read signed, and doubles are truncated and clamped (2.9e10 gives INT_MAX). Texts go
// through TextToInt, and none or an array gives 0.
int IntOf(int type, const unsigned char* p) {
  switch (type) {
    case TypeByte: return (signed char)p[0];
    case TypeInt: return ReadInt(p);
    case TypeDouble: return SaturateInt(TruncDouble(ReadDouble(p)));
    case TypeString: return TextToInt(reinterpret_cast<const wchar_t*>(p));
    default: return 0;
  }
}

double DoubleOf(int type, const unsigned char* p) {
  switch (type) {
    case TypeByte: return (signed char)p[0];
    case TypeInt: return ReadInt(p);
    case TypeDouble: return ReadDouble(p);
    case TypeString: return TextToDouble(reinterpret_cast<const wchar_t*>(p));
    default: return 0;
  }
}

// Doubles and ints keep their low 8 bits: 300.7 truncates to 300 and gives 44.
signed char ByteOf(int type, const unsigned char* p) {
  switch (type) {
    case TypeByte: return (signed char)p[0];
    case TypeDouble: return (signed char)(unsigned char)TruncDouble(ReadDouble(p));
    default: return (signed char)(unsigned char)IntOf(type, p);
  }
}

bool IsScalar(int type) { return type != TypeNone && type != TypeArray; }

// Writes a number's text into buffer (ToStringSize characters) and returns it.
const wchar_t* FormatNumber(int type, const unsigned char* p, int precision, wchar_t* buffer) {
  if (type == TypeDouble) {
    TData::ToString(ReadDouble(p), buffer, precision);
  } else {
    PutInt64(buffer, IntOf(type, p));
  }
  return buffer;
}

// Returns the length copied, or size when the text was cut to size - 1 characters; e.g. size 4
// with "abcdef" writes "abc" and returns 4.
int CopyOut(const wchar_t* text, wchar_t* buffer, int size) {
  std::size_t len = std::wcslen(text);
  if (len >= (std::size_t)size) {
    std::memcpy(buffer, text, (std::size_t)(size - 1) * sizeof(wchar_t));
    buffer[size - 1] = 0;
    return size;
  }
  std::memcpy(buffer, text, (len + 1) * sizeof(wchar_t));
  return (int)len;
}

}  // namespace

int TData::GetIntBase(int idx) const {
  const unsigned char* p = nullptr;
  int t = GetTypeAt(EntryNumber(idx), p);
  return IntOf(t, p);
}

// When this record's own value is missing or an array, the base's own value is read; with no base
// the result is 0.
int TData::GetInt(int idx) const {
  const unsigned char* p = nullptr;
  int t = GetTypeAt(EntryNumber(idx), p);
  if (!IsScalar(t)) return BaseRecord ? BaseRecord->GetIntBase(idx) : 0;
  return IntOf(t, p);
}

double TData::GetDoubleBase(int idx) const {
  const unsigned char* p = nullptr;
  int t = GetTypeAt(EntryNumber(idx), p);
  return DoubleOf(t, p);
}

double TData::GetDouble(int idx) const {
  const unsigned char* p = nullptr;
  int t = GetTypeAt(EntryNumber(idx), p);
  if (!IsScalar(t)) return BaseRecord ? BaseRecord->GetDoubleBase(idx) : 0;
  return DoubleOf(t, p);
}

signed char TData::GetByteBase(int idx) const {
  const unsigned char* p = nullptr;
  int t = GetTypeAt(EntryNumber(idx), p);
  return IsScalar(t) ? ByteOf(t, p) : 0;
}

signed char TData::GetByte(int idx) const {
  const unsigned char* p = nullptr;
  int t = GetTypeAt(EntryNumber(idx), p);
  if (!IsScalar(t)) return BaseRecord ? BaseRecord->GetByteBase(idx) : 0;
  return ByteOf(t, p);
}

// The number's text is written into a block from the owner tree's GetTmp, not into the record.
// Without an owner tree or a block, the empty text comes back.
const wchar_t* TData::NumberText(int type, const unsigned char* p) const {
  if (!OwnerTree) return EmptyText;
  wchar_t* block = OwnerTree->GetTmp(type == TypeDouble ? 128 : 64);
  if (!block) return EmptyText;
  return FormatNumber(type, p, OwnerTree->Precision, block);
}

const wchar_t* TData::GetStringBase(int idx) const {
  const unsigned char* p = nullptr;
  int t = GetTypeAt(EntryNumber(idx), p);
  if (t == TypeString) return reinterpret_cast<const wchar_t*>(p);
  if (IsScalar(t)) return NumberText(t, p);
  return EmptyText;
}

// The record's own texts are returned in place in Values, so a later change to the record may move
// them.
const wchar_t* TData::GetString(int idx) const {
  const unsigned char* p = nullptr;
  int t = GetTypeAt(EntryNumber(idx), p);
  if (!IsScalar(t)) return BaseRecord ? BaseRecord->GetStringBase(idx) : EmptyText;
  if (t == TypeString) return reinterpret_cast<const wchar_t*>(p);
  return NumberText(t, p);
}

int TData::GetStringBase(int idx, wchar_t* buffer, int size) const {
  if (!buffer || size <= 0) return 0;
  const unsigned char* p = nullptr;
  int t = GetTypeAt(EntryNumber(idx), p);
  if (!IsScalar(t)) {
    buffer[0] = 0;
    return 0;
  }
  if (t == TypeString) return CopyOut(reinterpret_cast<const wchar_t*>(p), buffer, size);
  wchar_t number[ToStringSize];
  // Without an owner tree, numbers are formatted with precision 10000.
  return CopyOut(FormatNumber(t, p, OwnerTree ? OwnerTree->Precision : 10000, number), buffer, size);
}

int TData::GetString(int idx, wchar_t* buffer, int size) const {
  if (!buffer || size <= 0) return 0;
  // Only this record's own type decides whether the base is read.
  if (!IsScalar(GetTypeBase(idx)) && BaseRecord) return BaseRecord->GetStringBase(idx, buffer, size);
  return GetStringBase(idx, buffer, size);
}

const int* TData::GetArrayBase(int idx) const {
  const unsigned char* p = nullptr;
  if (GetTypeAt(EntryNumber(idx), p) != TypeArray) return EmptyArray;
  return reinterpret_cast<const int*>(p);
}

wchar_t* TData::GetTmp(int n) const { return OwnerTree ? OwnerTree->GetTmp(n) : nullptr; }

// p is the scale of the fraction, e.g. 10000 for four places. Worked example: 3.14159 with p 10000
// gives i 3 and f 1416, written "3.1416".
wchar_t* TData::ToString(double v, wchar_t* buffer, int p) {
  wchar_t* w = buffer;
  if (p < 1) p = 1;
  if (v == 0) return PutAscii(w, "0");
  if (std::isnan(v)) return PutAscii(w, "NaN");
  double unit = 1.0 / p;
  // Values beyond ±1e17, or nearer zero than 1 / p, take the general form with six significant
  // digits instead.
  if (v > 1e17 || v < -1e17 || (v > -unit && v < unit)) {
    // "%g" of the C locale, written without the run-time's printf (whose exponent
    // digits and decimal point differ between builds and locales).
    char text[32];
    std::to_chars_result r = std::to_chars(text, text + sizeof text - 1, v, std::chars_format::general, 6);
    *r.ptr = 0;
    return PutAscii(w, text);
  }
  long long i = (long long)v;
  // f rounds the fraction to steps of 1 / p, and a rounding that reaches p carries into i: 1.999
  // with p 100 gives f 100, then i 2 and f 0, written "2".
  long long f = (long long)std::floor((double)p * (v - (double)i) + 0.5);
  if (v < 0) {
    f = -f;
    if (f >= p) {
      i -= 1;
      f -= p;
    }
    // With i of 0 the integer text carries no sign, so the minus is written here: -0.5 with p 100
    // gives "-0.5".
    if (i == 0) *w++ = L'-';
  } else if (f >= p) {
    i += 1;
    f -= p;
  }
  w = PutInt64(w, i);
  if (f != 0) {
    *w++ = L'.';
    // Writes the fraction's leading zeros: with p 100 and f 5 one zero is written, giving ".05".
    for (long long t = p;;) {
      if (t <= 1) break;
      t /= 10;
      if (f >= t) break;
      *w++ = L'0';
    }
    while (f % 10 == 0) f /= 10;
    // Trailing zeros are stripped first, so f 1400 with p 10000 writes ".14".
    w = PutInt64(w, f);
  }
  *w = 0;
  return w;
}

// ---- whole values and records -----------------------------------------------------------

bool TData::Compare(int idx, const TData* other, int otherIdx) const {
  // Both sides are read with base fallback, and the types must match. Arrays fall to the default
  // case and never compare equal.
  const unsigned char *a = nullptr, *b = nullptr;
  int ta = GetType(idx, a);
  int tb = other ? other->GetType(otherIdx, b) : TypeNone;
  if (ta != tb) return false;
  switch (ta) {
    case TypeNone: return true;
    case TypeByte: return a[0] == b[0];
    case TypeInt: return ReadInt(a) == ReadInt(b);
    case TypeDouble: return ReadDouble(a) == ReadDouble(b);
    case TypeString:
      return std::wcscmp(reinterpret_cast<const wchar_t*>(a), reinterpret_cast<const wchar_t*>(b)) == 0;
    default: return false;
  }
}

// A null text never matches.
bool TData::CmpString(int idx, const wchar_t* text) const {
  return text && std::wcscmp(GetString(idx), text) == 0;
}

// True when the value's text equals any of the five texts that is not null.
bool TData::CmpString(int idx, const wchar_t* t1, const wchar_t* t2, const wchar_t* t3, const wchar_t* t4,
                      const wchar_t* t5) const {
  const wchar_t* s = GetString(idx);
  const wchar_t* texts[5] = {t1, t2, t3, t4, t5};
  for (const wchar_t* t : texts) {
    if (t && std::wcscmp(s, t) == 0) return true;
  }
  return false;
}

namespace {

// Stores a value of type at p (of another record, or of this one) under idx; false
// when it could not be stored.
bool StoreValue(TData* to, int idx, int type, const unsigned char* p) {
  switch (type) {
    case TypeByte: return to->SetByte(idx, (signed char)p[0]);
    case TypeInt: return to->SetInt(idx, ReadInt(p));
    case TypeDouble: return to->SetDouble(idx, ReadDouble(p));
    case TypeString: return to->SetString(idx, reinterpret_cast<const wchar_t*>(p));
    case TypeArray: {
      // Array slots are aligned; SetArray copies items that lie in its own record first.
      int count = ReadInt(p);
      // An empty array is not stored and still counts as success.
      return count <= 0 || to->SetArray(idx, reinterpret_cast<const int*>(p + 4), count);
    }
    default: return true;
  }
}

}  // namespace

// Arrays in the source are never copied. Mode 0 leaves the target alone when HasBase(idx) reports
// it, and mode 2 clears the target when the source has nothing. fromBase lets a missing source
// value be read from the source's BaseRecord.
void TData::Copy(int idx, const TData* src, int srcIdx, int mode, bool fromBase) {
  if (!src || idx == -1) return;
  const unsigned char* p = nullptr;
  int t = src->GetTypeBase(srcIdx, p);
  if (t == TypeNone && fromBase && src->BaseRecord) t = src->BaseRecord->GetTypeBase(srcIdx, p);
  if (t == TypeArray) return;
  if (mode == 0 && HasBase(idx)) return;
  if (t == TypeNone) {
    if (mode == 2) SetNull(idx);
    return;
  }
  StoreValue(this, idx, t, p);
}

// With overwrite 0, targets that HasBase reports are kept. The result is false when any name could
// not be numbered or any value not stored, though the others are still stored.
bool TData::Merge(const TData* src, int overwrite) {
  if (!src || src == this) return true;
  // Indexes carry over directly only within one tree and one FSpec kind; otherwise each source
  // index goes back to its name and is numbered again here.
  bool translate = src->OwnerTree != OwnerTree || (src->Flags & FSpec) != (Flags & FSpec);
  // Without both trees nothing can be translated, so this succeeds only when the source holds no
  // entries from 3 on.
  if (translate && (!src->OwnerTree || !OwnerTree)) return src->NextEntry(3) >= src->EntryCount;
  bool stored = true;
  for (int n = src->NextEntry(3); n < src->EntryCount; n = src->NextEntry(n + 1)) {
    const unsigned char* p = nullptr;
    int t = src->GetTypeAt(n, p);
    if (t == TypeNone) continue;
    int idx = src->EntryIndex(n);
    if (translate) {
      const wchar_t* name = src->OwnerTree->GetName(idx, (src->Flags & FSpec) ? 2 : 1);
      idx = name ? GetIndex(name, 1) : -1;
      if (idx == -1) {
        stored = false;
        continue;
      }
    }
    if (!overwrite && HasBase(idx)) continue;
    if (!StoreValue(this, idx, t, p)) stored = false;
  }
  return stored;
}

// Checks ahead whether Merge could number every name it needs. It counts the source names, other
// than those in skip, that this record's half of the Names table has not numbered, and compares
// that count with MaxNumbers less the half's count.
bool TData::CanMerge(const TData* src, const int* skip, int count) const {
  if (!src || src == this) return true;
  bool translate = src->OwnerTree != OwnerTree || (src->Flags & FSpec) != (Flags & FSpec);
  if (!translate) return true;
  int missing = 0;
  for (int n = src->NextEntry(3); n < src->EntryCount; n = src->NextEntry(n + 1)) {
    const unsigned char* p = nullptr;
    if (src->GetTypeAt(n, p) == TypeNone) continue;
    const int idx = src->EntryIndex(n);
    bool skipped = false;
    for (int k = 0; k < count && !skipped; k++) skipped = skip[k] != -1 && src->EntryNumber(skip[k]) == n;
    if (skipped) continue;
    if (!src->OwnerTree || !OwnerTree) return false;
    const wchar_t* name = src->OwnerTree->GetName(idx, (src->Flags & FSpec) ? 2 : 1);
    if (!name) return false;
    // A name this half has not numbered yet takes one of the numbers it has left.
    const int known = GetIndex(name, 0);
    // An index holds a number in each 16-bit half, the high half for FSpec records; NoHalf marks a
    // half that has none.
    const std::uint32_t half = (Flags & FSpec) ? (std::uint32_t)known >> 16 : (std::uint32_t)known & 0xFFFF;
    if (known == -1 || half == TIndextable::NoHalf) missing++;
  }
  if (!missing) return true;
  const TIndextable& names = OwnerTree->Names;
  const int left = TIndextable::MaxNumbers - ((Flags & FSpec) ? names.HighCount() : names.LowCount());
  return missing <= left;
}

// The copy gets a buffer of the same capacity holding the used bytes, its own copy of the index,
// the same flags and the same BaseRecord. On any allocation failure the partial copy is deleted
// and null returned.
TNode* TData::Duplicate() const {
  if (!OwnerTree) return nullptr;
  TNode* copy = OwnerTree->CreateElement(nullptr);
  if (!copy) return nullptr;
  if (Values) {
    copy->Values = static_cast<unsigned char*>(OvMalloc((std::size_t)Alloc));
    if (!copy->Values) {
      delete copy;
      return nullptr;
    }
    std::memcpy(copy->Values, Values, (std::size_t)Used);
  }
  if (Entries) {
    std::size_t bytes = EntryBytes();
    copy->Entries = OvMalloc(bytes);
    if (!copy->Entries) {
      delete copy;
      return nullptr;
    }
    std::memcpy(copy->Entries, Entries, bytes);
    // The copy's listed index is full: its room is what was copied.
    if (EntryWidth == ListedWidth) ListHead(copy->Entries)[1] = ListHead(copy->Entries)[0];
  }
  copy->Used = Used;
  copy->Alloc = Alloc;
  copy->EntryCount = EntryCount;
  copy->EntryWidth = EntryWidth;
  copy->Flags = Flags;
  copy->BaseRecord = BaseRecord;
  return copy;
}

// Makes two passes over the entries from 3 on that hold a typed value: one counts them, the other
// writes their indexes into the owner tree's index buffer. list stays EmptyArray when there are
// none or no buffer.
int TData::GetIndexes(const int*& list) const {
  list = EmptyArray;
  int count = 0;
  for (int n = NextEntry(3); n < EntryCount; n = NextEntry(n + 1)) {
    if (EntryTag(GetEntry(n), EntryWidth) & 7) count++;
  }
  if (!count || !OwnerTree) return 0;
  int* out = OwnerTree->GetIndexBuffer(count);
  if (!out) return 0;
  int k = 0;
  for (int n = NextEntry(3); n < EntryCount; n = NextEntry(n + 1)) {
    if (EntryTag(GetEntry(n), EntryWidth) & 7) out[k++] = EntryIndex(n);
  }
  list = out;
  return count;
}

// The target name is numbered when it is new; the source name is only looked up.
void TData::Copy(const wchar_t* name, const TData* src, const wchar_t* srcName, int mode, bool fromBase) {
  if (!src) return;
  int idx = GetIndex(name, 1);
  Copy(idx, src, GetIndex(srcName, 0), mode, fromBase);
}

void TData::Copy(const wchar_t* a, const wchar_t* b, const TData* src, const wchar_t* srcA, const wchar_t* srcB,
                 int mode, bool fromBase) {
  if (!src) return;
  int idx = GetIndex(a, b, 1);
  // A null source name defaults to the target's.
  Copy(idx, src, GetIndex(srcA ? srcA : a, srcB ? srcB : b, 0), mode, fromBase);
}
