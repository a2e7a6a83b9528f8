#pragma once
// The typed attribute record: the attributes of one XML element in one packed value
// buffer with an index of offset and type entries. Every node of a tree is a TData
// (through TDataFormat and TNode); the engine reads and writes every cell, column
// setting and configuration value through it.
//
// Storage format (the XML reader packs records in the same format):
//   Values     the value buffer: Alloc bytes, Used of them in use; slots are unaligned
//              except strings, which start at a multiple of the width of wchar_t.
//   Entries    EntryCount entries of EntryWidth bytes (2 or 4), one per entry number.
//              2-byte entry: bits 0-7 the slot's offset, bits 8-15 the tag.
//              4-byte entry: bits 0-23 the slot's offset, bits 24-31 the tag.
//              Tag: bits 0-2 the type code, bits 3-7 the base-2 log of the slot size.
//              An entry of zero holds nothing; an entry of type 0 with a size is a
//              cleared value whose slot is kept for the next value of that entry.
//   Entries are 2 bytes wide while the capacity is at most 256 bytes and become 4 bytes
//   wide, for good, when it reaches 512.
//   A record whose few values lie under high entry numbers (a row that holds one of
//   thousands of names, say) keeps a listed index instead (EntryWidth 8): a header of
//   two 32-bit numbers, the items listed and their room, then the items, each a 64-bit
//   number made of the entry number (high 32 bits) and the entry in its 4-byte form
//   (low 32 bits), sorted by entry number. EntryCount is then one more than the highest
//   entry number the record ever listed. So a record's index costs what its values do,
//   not what the tree's count of names does.
//
// Attribute index and entry number: an attribute index holds two 16-bit numbers, one
// per kind of record (store/Hashtable.h). A record with FSpec uses the high half (the
// index shifted right by 16, sign kept), any other record the low half. Indexes 0 to 5
// are the same in both halves: 0 "#Name", 1 "#Type", 2 "#Text", 3 "id", 4 "Expanded",
// 5 "Def". -1 means no attribute.
//
// Getters never fail and never return null: a missing value reads as 0, 0.0 or the
// empty text. Setters ignore the index -1 and any index whose half is unassigned.
// Numbers are read and written with C conventions whatever the process locale.
//
// A record belongs to the thread that holds its tree (the grid's lock); it has no lock.
#include <cstddef>
#include <cstdint>

class TTree;
class TNode;

// Node flags (TData::Flags), shared with the node and engine layers.
constexpr unsigned char FSpec = 1;       // attributes are addressed by the high half
constexpr unsigned char FFiltered = 8;   // a row hidden by the filter
constexpr unsigned char FState = 16;     // set at construction; the writer writes its children
constexpr unsigned char FGrouped = 32;   // a generated group row

// Type codes of stored values.
constexpr int TypeNone = 0;
constexpr int TypeByte = 1;    // signed 8-bit integer, 1-byte slot
constexpr int TypeInt = 3;     // signed 32-bit integer, 4-byte slot
constexpr int TypeArray = 5;   // 32-bit count and count 32-bit integers; tag records 4
constexpr int TypeDouble = 6;  // IEEE 754 64-bit, 8-byte slot
constexpr int TypeString = 7;  // wide characters and a terminating zero

// Attribute indexes of the six names every tree enters first, with the same number in
// both halves, so that they address the same entry in records with and without FSpec.
constexpr int IndexName = 0x00000;      // "#Name", the element name
constexpr int IndexType = 0x10001;      // "#Type"
constexpr int IndexText = 0x20002;      // "#Text", the text content
constexpr int IndexId = 0x30003;        // "id"
constexpr int IndexExpanded = 0x40004;  // "Expanded"
constexpr int IndexDef = 0x50005;       // "Def"

class TData {
public:
  // ---- storage (read and packed directly by the XML reader and writer) ----
  unsigned char* Values = nullptr;  // owned; null until the first value
  void* Entries = nullptr;          // owned; null until the first value
  std::int32_t Used = 0;            // bytes of Values in use
  std::int32_t Alloc = 0;           // capacity of Values in bytes
  std::int16_t EntryCount = 0;
  std::int8_t EntryWidth = 2;       // 2 or 4, or ListedWidth
  unsigned char Flags = FState;
  // A number the owner of the tree may give each record (the grid engine keeps its
  // rows' own order in it); the store neither reads nor copies it. It fills what would
  // otherwise be padding.
  std::uint32_t Order = 0;
  TTree* OwnerTree = nullptr;       // not owned; set by TTree::CreateElement
  TData* BaseRecord = nullptr;      // not owned; its values show where this has none

  // Format limits: 24-bit offsets, and entry numbers that a signed 16-bit count holds.
  static constexpr std::int64_t MaxValues = 16777216;
  static constexpr int MaxEntry = 32763;

  TData() = default;
  ~TData();  // frees Values and Entries, nothing else
  TData(const TData&) = delete;
  TData& operator=(const TData&) = delete;

  // ---- static tables ----
  static const int TypeSizes[8];      // log2 of the slot size per type code
  static const int StringSizes[22];   // string slot sizes 8, 16 ... 16777216 bytes
  static int MaxLog2[4097];           // smallest power of two not below n (0 for 0)
  static int Log2[4097];              // its exponent (0 for 0 and 1)
  // Fills MaxLog2 and Log2; safe to call more than once (the library calls it at
  // start-up; the tables are also filled by a static initialiser of the store).
  static void Initialize();
  // The table values for any n >= 0 (beyond 4096 computed the same way).
  static std::int64_t GetMaxLog2(std::int64_t n);
  static int GetLog2(std::int64_t n);

  // ---- entries ----
  // The entry number of an attribute index in this record's half; -1 or a number not
  // below EntryCount means no value.
  int EntryNumber(int idx) const { return (Flags & FSpec) ? (idx >> 16) : (idx & 0xFFFF); }
  // The attribute index of entry number n in this record's half (the other half 0).
  int EntryIndex(int n) const { return (Flags & FSpec) ? (n << 16) : n; }
  // Raw entry n (0 when n is out of range), and its two parts. A listed index hands
  // out its entries in the 4-byte form.
  std::uint32_t GetEntry(int n) const;
  static int EntryOffset(std::uint32_t entry, int width) { return width == 2 ? (int)(entry & 0xFF) : (int)(entry & 0xFFFFFF); }
  static int EntryTag(std::uint32_t entry, int width) { return width == 2 ? (int)(entry >> 8) : (int)(entry >> 24); }
  // Writes entry n (which exists, or for which a listed index has room) from an offset
  // and a tag.
  void SetEntry(int n, int offset, int tag);
  // The first entry number from n on whose entry is not zero; EntryCount when none.
  // Walks of a record's values go this way, so that a listed index is walked by its
  // items.
  int NextEntry(int n) const;

  // ---- listed index ----
  static constexpr int ListedWidth = 8;
  static constexpr int ListedHeader = 8;  // bytes before the items
  // A dense index of entries 0 to highest for a record of values values is listed
  // instead when it would be long (ListedFrom entries or more) and mostly empty; a
  // listed one goes back to dense once its items fill a quarter of that length.
  static constexpr int ListedFrom = 256;
  static bool WantsListed(int highest, int values) { return highest >= ListedFrom && highest + 1 > 8 * (values + 1); }
  static bool KeepsListed(int highest, int values) { return highest >= ListedFrom && highest + 1 > 4 * (values + 1); }
  // Items listed (0 for a dense index), and the bytes of Entries in use.
  int ListedCount() const;
  std::size_t EntryBytes() const;

  // ---- index lookup ----
  // The attribute index of name in the owning tree's name table. add 0 only looks up
  // (-1 when absent); add non-zero enters a missing name with a number in this record's
  // half. -1 without a tree.
  int GetIndex(const wchar_t* name, int add) const;
  // The same for the name made by joining a and b (a column name and a suffix).
  int GetIndex(const wchar_t* a, const wchar_t* b, int add) const;

  // ---- presence and type ----
  // The type code of this record's own value (0 when none); ptr gets its first byte.
  int GetTypeBase(int idx) const;
  int GetTypeBase(int idx, const unsigned char*& ptr) const;
  // As GetTypeBase, but a record without a value of its own shows its base record's.
  int GetType(int idx) const;
  int GetType(int idx, const unsigned char*& ptr) const;
  bool HasBase(int idx) const { return GetTypeBase(idx) != TypeNone; }
  bool Has(int idx) const { return GetType(idx) != TypeNone; }
  // The offset of this record's own value when its type code is type, else -1.
  int GetPos(int idx, int type) const;
  // The slot size in bytes that the tag of idx's entry (or of entry number n) records
  // (1 for an empty entry); 0 for an entry number out of range.
  int GetLength(int idx) const { return GetLengthIdx(EntryNumber(idx)); }
  int GetLengthIdx(int n) const;

  // ---- setters ----
  // Makes room under idx for a value of a type code and a size in bytes and returns its
  // slot's offset in Values. -1, with the record unchanged, for the index -1, an index
  // whose half is unassigned, a value that would pass the format's limits, or memory
  // that cannot be had. A slot the new value fits (a cleared one too) is reused; one it
  // does not fit is compacted away. SetType(idx, 0, 0) clears the value and keeps the
  // slot for the next value of idx.
  int SetType(int idx, int type, std::int64_t size);
  // Each returns true when the value was stored.
  bool SetByte(int idx, int value);  // stores the low 8 bits
  bool SetInt(int idx, int value);
  bool SetDouble(int idx, double value);
  // Stores len characters of text and a terminating zero (len 0 or below: the whole
  // text; never read past its terminator). A null text stores the empty text. text may
  // lie in this record's own buffer.
  bool SetString(int idx, const wchar_t* text, int len = 0);
  // Stores at most max characters of text (max 0: all of them).
  bool SetStringMax(int idx, const wchar_t* text, int max);
  // Stores count and the count integers (a negative count stores 0 items).
  bool SetArray(int idx, const int* items, int count);
  bool SetNull(int idx) { return SetType(idx, TypeNone, 0) >= 0; }

  // ---- getters (base record one level deep; the Base forms read this record only) ----
  // A string gives the integer at its start (C conventions, saturated to 32 bits); a
  // double is truncated toward zero (saturated; NaN gives 0).
  int GetInt(int idx) const;
  int GetIntBase(int idx) const;
  double GetDouble(int idx) const;
  double GetDoubleBase(int idx) const;
  // The low 8 bits of the value as GetInt reads it (a byte as stored).
  signed char GetByte(int idx) const;
  signed char GetByteBase(int idx) const;
  // A stored text in place (valid until the record changes), a number's text in the
  // tree's scratch ring (valid until the ring wraps past it), else the empty text.
  // Never null.
  const wchar_t* GetString(int idx) const;
  const wchar_t* GetStringBase(int idx) const;
  // Copies the text of idx into buffer of size characters and returns the characters
  // written: a text of size or more characters is cut to size - 1 and a terminator and
  // the result is size; a missing value writes the empty text and gives 0. Never writes
  // past size; size 0 or a null buffer writes nothing and gives 0.
  int GetString(int idx, wchar_t* buffer, int size) const;
  int GetStringBase(int idx, wchar_t* buffer, int size) const;
  // This record's integer array of idx (the count, then the items), or a static array
  // whose count is 0. Valid until the record changes.
  const int* GetArrayBase(int idx) const;
  // This record's own element name (index 0) and "id" (index 3); the empty text when none.
  const wchar_t* GetName() const { return GetStringBase(IndexName); }
  const wchar_t* GetId() const { return GetStringBase(IndexId); }
  // A block of n + 1 wide characters of the owning tree's scratch ring (TTree::GetTmp);
  // null without a tree.
  wchar_t* GetTmp(int n) const;
  // Writes value as text with the precision multiplier precision (a power of ten; 10000
  // is four decimals) into buffer, which holds ToStringSize characters, and returns the
  // position of the terminating zero. "%g" form (C conventions) for magnitudes above
  // 1e17 and below one unit of the precision; "NaN" for a value that is not a number.
  static constexpr int ToStringSize = 64;
  static wchar_t* ToString(double value, wchar_t* buffer, int precision);

  // ---- whole values and records ----
  // True when both values (each through GetType) have the same type code and value:
  // both none, equal numbers of the same type (NaN equals nothing), identical texts.
  // Arrays are never equal. A null other compares as a record without values.
  bool Compare(int idx, const TData* other, int otherIdx) const;
  // True when GetString(idx) equals text exactly; false for a null text.
  bool CmpString(int idx, const wchar_t* text) const;
  // True when GetString(idx) equals any of the texts that are not null.
  bool CmpString(int idx, const wchar_t* t1, const wchar_t* t2, const wchar_t* t3 = nullptr,
                 const wchar_t* t4 = nullptr, const wchar_t* t5 = nullptr) const;
  // Copies src's own value of srcIdx (its base record's own value when src has none and
  // fromBase) into idx. mode 0: only when this record holds no value of its own;
  // mode 1: overwrite, a missing source leaves idx; mode 2: overwrite, a missing source
  // clears idx. Arrays are not copied. src may be this record.
  void Copy(int idx, const TData* src, int srcIdx, int mode, bool fromBase);
  // Copies every value that src itself holds from entry 3 on into this record,
  // translating attribute names when src belongs to another tree or kind of record.
  // overwrite 0 keeps the values this record holds itself. The id is merged as a plain
  // string and not entered in the id table. Returns false when a value could not be
  // stored (its name found no number in this record's half, a limit of the format, no
  // memory); the values that could be stored are stored all the same.
  bool Merge(const TData* src, int overwrite);
  // True when every name of the values src holds from entry 3 on (but those of the
  // attribute indexes of src in skip, count of them) has a number in this record's half
  // or can still be given one there: a Merge of src then finds a place for each. Enters
  // nothing.
  bool CanMerge(const TData* src, const int* skip = nullptr, int count = 0) const;
  // A new detached element of the same tree whose buffers, flags and base record are
  // copies of this record's; its id is not registered. Owned by the caller; null
  // without a tree or when memory cannot be had.
  TNode* Duplicate() const;
  // The attribute indexes (in this record's half) of all entries from 3 on that hold a
  // value, in entry order, and their count. list points into a buffer that the tree
  // owns, valid until the next GetIndexes of any record of the tree.
  int GetIndexes(const int*& list) const;

  // ---- forms by name (getters only look names up; setters enter missing ones) ----
  const wchar_t* GetString(const wchar_t* name) const { return GetString(GetIndex(name, 0)); }
  const wchar_t* GetString(const wchar_t* a, const wchar_t* b) const { return GetString(GetIndex(a, b, 0)); }
  const wchar_t* GetStringBase(const wchar_t* name) const { return GetStringBase(GetIndex(name, 0)); }
  int GetInt(const wchar_t* name) const { return GetInt(GetIndex(name, 0)); }
  int GetInt(const wchar_t* a, const wchar_t* b) const { return GetInt(GetIndex(a, b, 0)); }
  double GetDouble(const wchar_t* name) const { return GetDouble(GetIndex(name, 0)); }
  signed char GetByte(const wchar_t* name) const { return GetByte(GetIndex(name, 0)); }
  bool Has(const wchar_t* name) const { return Has(GetIndex(name, 0)); }
  bool Has(const wchar_t* a, const wchar_t* b) const { return Has(GetIndex(a, b, 0)); }
  bool CmpString(const wchar_t* name, const wchar_t* text) const { return CmpString(GetIndex(name, 0), text); }
  bool CmpString(const wchar_t* name, const wchar_t* t1, const wchar_t* t2, const wchar_t* t3 = nullptr,
                 const wchar_t* t4 = nullptr, const wchar_t* t5 = nullptr) const {
    return CmpString(GetIndex(name, 0), t1, t2, t3, t4, t5);
  }
  bool SetNull(const wchar_t* name) { return SetNull(GetIndex(name, 1)); }
  bool SetNull(const wchar_t* a, const wchar_t* b) { return SetNull(GetIndex(a, b, 1)); }
  bool SetInt(const wchar_t* name, int value) { return SetInt(GetIndex(name, 1), value); }
  bool SetInt(const wchar_t* a, const wchar_t* b, int value) { return SetInt(GetIndex(a, b, 1), value); }
  bool SetString(const wchar_t* name, const wchar_t* text, int len = 0) { return SetString(GetIndex(name, 1), text, len); }
  bool SetString(const wchar_t* a, const wchar_t* b, const wchar_t* text, int len = 0) {
    return SetString(GetIndex(a, b, 1), text, len);
  }
  bool SetByte(const wchar_t* name, int value) { return SetByte(GetIndex(name, 1), value); }
  bool SetByte(const wchar_t* a, const wchar_t* b, int value) { return SetByte(GetIndex(a, b, 1), value); }
  // Both names resolve through this record's tree and half: the destination is entered
  // when missing, the source only looked up.
  void Copy(const wchar_t* name, const TData* src, const wchar_t* srcName, int mode, bool fromBase);
  // A null srcA or srcB stands for a or b.
  void Copy(const wchar_t* a, const wchar_t* b, const TData* src, const wchar_t* srcA, const wchar_t* srcB,
            int mode, bool fromBase);

private:
  int GetTypeAt(int n, const unsigned char*& ptr) const;
  const wchar_t* NumberText(int type, const unsigned char* p) const;
  bool GrowEntries(int count, int width);
  std::uint32_t ListedEntry(int n) const;
  bool MakeEntryRoom(int n, bool listed);
  bool MakeListed(int room);
  int DenseValues(int limit) const;
  bool ReserveListed(int items);
  void ShiftOffsets(int above, int by);
};
