#pragma once
// Name and id tables: keyed tables of wide strings with dense entry numbers, the
// attribute-name table of a tree, and a growable list of node pointers.
// All of them are single-threaded; their owner's lock guards them. None is copyable.
#include <cstddef>
#include <cstdint>

class TNode;

// Pool of key texts shared by the keyed tables: keys are copied into blocks of 256,
// 512, 1024... characters and freed only all together.
class TKeyPool {
public:
    TKeyPool() = default;
    ~TKeyPool();
    TKeyPool(const TKeyPool&) = delete;
    TKeyPool& operator=(const TKeyPool&) = delete;
    // Copies len characters of key and a terminator into the pool; null when memory
    // cannot be had.
    wchar_t* Add(const wchar_t* key, std::size_t len);
    void Clear();

private:
    static constexpr int MaxBlocks = 30;
    wchar_t* Blocks[MaxBlocks] = {};
    int Current = -1;         // the block keys go into, -1 before the first
    std::size_t Size = 0;     // characters in the current block
    std::size_t Used = 0;     // characters used in it
};

// Maps keys to entry numbers given in insertion order (0, 1, 2...), with one value
// pointer per entry. An owning table (the default) keeps heap copies of its values and
// frees them; a borrowing one stores the caller's pointers.
// Keys compare exactly, unit by unit; the empty key is a key. A removed entry keeps its
// number and key but is no longer found.
class THashtable {
public:
    // mask + 1 buckets; a key's bucket is its hash AND mask. Tables whose mask is one
    // less than a power of two double their buckets as they fill. Such a table starts
    // with few buckets and reaches mask + 1 as it fills, so that a table that stays
    // small costs little to make; no bucket is allocated before the first key.
    explicit THashtable(int mask);
    virtual ~THashtable();
    THashtable(const THashtable&) = delete;
    THashtable& operator=(const THashtable&) = delete;

    // The entry number of key. When absent: -1 with add 0; with add non-zero a new
    // entry (number = the old count, no value) is made. -1 for a null key and when
    // memory cannot be had.
    int Get(const wchar_t* key, int add);
    // Get for the key made by joining a and b (never cut, whatever their length);
    // -1 when either is null.
    int Get(const wchar_t* a, const wchar_t* b, int add);
    // Get for the first len units of key, up to a terminator among them (the key need
    // not be terminated at len).
    int Get(const wchar_t* key, std::size_t len, int add);
    // The stored key of entry n (also of a removed entry); null when out of range.
    const wchar_t* GetKey(int n) const;

    // The value of entry n; null when n is out of range or the entry has none.
    void* GetValue(int n) const;
    // The value of Get(key, add); null when that gives -1.
    void* GetValue(const wchar_t* key, int add);
    // Entry n (ignored when out of range) gets value: an owning table frees the old
    // value and keeps a heap copy of size bytes (none when value is null or the copy
    // cannot be had); a borrowing table stores the pointer.
    void SetValue(int n, const void* value, std::size_t size);

    // Unlinks entry n so that Get no longer finds it; an owning table frees its value.
    // Its number and key stay; adding the key again makes a new entry. An entry removed
    // before loses only a value given to it since. Out of range: nothing.
    void Remove(int n);
    void Remove(const wchar_t* key);
    // Frees values (owning tables), keys and entries: the table is empty again.
    void Clear();

    int Count() const { return Used; }

protected:
    THashtable(int mask, bool ownsValues);

private:
    bool Grow();
    void Rehash(int newMask);
    int Find(const wchar_t* key, std::size_t len, std::uint32_t hash) const;
    int Add(const wchar_t* key, std::size_t len, std::uint32_t hash);
    // Get for a key of exactly len units.
    int Lookup(const wchar_t* key, std::size_t len, int add);

    int* Buckets = nullptr;       // first entry of each bucket, -1 when empty; null before the first key
    int FullMask;                 // the mask asked for
    int Mask;                     // the mask of Buckets, FullMask or smaller while the table is small
    TKeyPool Pool;
    int Capacity = 0;             // entries the per-entry arrays hold
    int Used = 0;                 // number of entries
    const wchar_t** Keys = nullptr;
    void** Values = nullptr;
    int* Next = nullptr;          // next entry of the bucket, -1 at the end, -2 removed
    std::uint32_t* Hashes = nullptr;
    bool OwnsValues;
};

// A borrowing THashtable of node pointers: a tree's id table, the engine's lookups of
// sections and columns. The nodes are never freed by the table.
class TNodetable : public THashtable {
public:
    explicit TNodetable(int mask) : THashtable(mask, false) {}
    // The entry of key (added when absent) gets node; a null key stores nothing.
    void SetNode(const wchar_t* key, TNode* node);
    // Entry n gets node; nothing when n is out of range.
    void SetNode(int n, TNode* node);
    // The node of entry n, null when out of range or removed.
    TNode* GetNode(int n) const { return static_cast<TNode*>(GetValue(n)); }
    // The node of Get(key, add), null when that gives -1.
    TNode* GetNode(const wchar_t* key, int add) { return static_cast<TNode*>(GetValue(key, add)); }
};

// The attribute-name table of a tree. Each name gets a 32-bit attribute index made of
// two 16-bit numbers, one per kind of record: the low half (bits 0-15) and the high
// half (bits 16-31). 0xFFFF marks a half not yet given. Each half numbers densely from
// 0 in the order of the first requests for that half, and hands out at most
// MaxNumbers numbers (0 to 32763); after that a request that needs a new number of the
// full half is refused with -1 and changes nothing.
class TIndextable {
public:
    static constexpr int MaxNumbers = 32764;
    static constexpr std::uint32_t NoHalf = 0xFFFF;

    // mask + 1 buckets, reached as the table fills when mask is one less than a power of
    // two (the table starts with fewer); no bucket is allocated before the first name.
    explicit TIndextable(int mask);
    ~TIndextable();
    TIndextable(const TIndextable&) = delete;
    TIndextable& operator=(const TIndextable&) = delete;

    // The attribute index of name. Mode 0 only looks up: -1 when absent, else the stored
    // index (whose halves may be 0xFFFF). Mode 1 requests a low number, 2 a high number,
    // 3 both: a missing name is added, and a requested half that is still 0xFFFF gets
    // the next number of that half. -1 for a null name, a refused number or when memory
    // cannot be had.
    int GetIndex(const wchar_t* name, int mode);
    // GetIndex for the name made by joining a and b (never cut); -1 when either is null.
    int GetIndex(const wchar_t* a, const wchar_t* b, int mode);
    // Gives entry the numbers that mode requests (see GetIndex) when its halves lack
    // them, stores and returns its index; -1 for an entry out of range or a refused
    // number (nothing changes then). index is the entry's current index.
    int AddIndex(int entry, int mode, int index);
    // The name of an attribute index. half 1: the low half's name; 2: the high half's;
    // 0: the low half's when it is given, else the high half's. Null when none.
    const wchar_t* GetName(int index, int half) const;
    // The entry of an index (through the low half when given, else the high half);
    // -1 for -1 or an index no entry holds.
    int GetIdx(int index) const;
    // Unlinks the name of index from lookups; its numbers stay given and GetName still
    // finds it.
    void Remove(int index);
    // Empties the table; both halves number from 0 again.
    void Clear();

    int Count() const { return Used; }
    int LowCount() const { return NextLow; }
    int HighCount() const { return NextHigh; }

private:
    static constexpr std::uint16_t End = 0xFFFF;
    bool Grow();
    void Rehash(int newMask);
    int Find(const wchar_t* key, std::size_t len, std::uint32_t hash) const;

    std::uint16_t* Buckets = nullptr;  // null before the first name
    int FullMask;                      // the mask asked for
    int Mask;                          // the mask of Buckets, FullMask or smaller while the table is small
    TKeyPool Pool;
    int Capacity = 0;
    int Used = 0;
    int NextLow = 0;
    int NextHigh = 0;
    const wchar_t** Keys = nullptr;
    std::uint32_t* Indexes = nullptr;
    std::uint32_t* Hashes = nullptr;
    std::uint16_t* Next = nullptr;     // End at the end of a chain
    std::uint16_t* LowMap = nullptr;   // per low number: its entry
    std::uint16_t* HighMap = nullptr;  // per high number: its entry
};

// A growable list of node pointers: 16 inline slots, then a heap array that doubles.
// Items are read directly by index below Count.
class TNodeList {
public:
    TNodeList() = default;
    ~TNodeList();
    TNodeList(const TNodeList&) = delete;
    TNodeList& operator=(const TNodeList&) = delete;

    // Appends node; false (the list unchanged) when memory cannot be had.
    bool Add(TNode* node);
    // Frees the heap array and returns to the inline slots, empty.
    void Clear();

    TNode* operator[](int i) const { return Items[i]; }

    static constexpr int InlineSlots = 16;
    TNode* Inline[InlineSlots] = {};
    int Capacity = InlineSlots;
    int Count = 0;
    TNode** Items = Inline;
};

// The hash of the tables: h = h * 63 + (unit - 32) over the key's units, unsigned
// 32-bit with wrap-around; 0 for the empty key.
std::uint32_t HashKey(const wchar_t* key, std::size_t len);
