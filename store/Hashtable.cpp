// Name and id tables. Keys live in a pool of growing blocks; per-entry data sits in
// one heap block per table, doubled when full, so that adding a key rarely allocates.
// Every tree makes an id and a name table, most of them for a request of a few names:
// bucket arrays are therefore made at the first key and start small.
#include "store/Hashtable.h"

#include <climits>
#include <cstring>
#include <cwchar>

#include "store/Alloc.h"

std::uint32_t HashKey(const wchar_t* key, std::size_t len) {
    std::uint32_t h = 0;
    for (std::size_t i = 0; i < len; i++) h = h * 63 + (static_cast<std::uint32_t>(key[i]) - 32);
    return h;
}

namespace {

bool SameKey(const wchar_t* stored, const wchar_t* key, std::size_t len) {
    for (std::size_t i = 0; i < len; i++)
        if (stored[i] != key[i]) return false;
    return stored[len] == 0;
}

// A working copy of a joined key: on the stack when short, else on the heap, never cut.
class TJoinedKey {
public:
    TJoinedKey(const wchar_t* a, const wchar_t* b) {
        std::size_t la = std::wcslen(a), lb = std::wcslen(b);
        if (la > SIZE_MAX / sizeof(wchar_t) - lb - 1) return;
        Len = la + lb;
        Text = Len < sizeof Local / sizeof Local[0]
                   ? Local
                   : static_cast<wchar_t*>(OvMalloc((Len + 1) * sizeof(wchar_t)));
        if (!Text) return;
        std::wmemcpy(Text, a, la);
        std::wmemcpy(Text + la, b, lb);
        Text[Len] = 0;
    }
    ~TJoinedKey() {
        if (Text != Local) OvFree(Text);
    }
    TJoinedKey(const TJoinedKey&) = delete;
    TJoinedKey& operator=(const TJoinedKey&) = delete;
    wchar_t* Text = nullptr;
    std::size_t Len = 0;

private:
    wchar_t Local[256];
};

// A table whose mask is one less than a power of two starts with SmallMask + 1 buckets
// and doubles them towards its mask while it holds more entries than buckets.
constexpr int SmallMask = 63;

bool DoublingMask(int mask) { return (mask & (mask + 1)) == 0; }

int StartMask(int fullMask) { return DoublingMask(fullMask) && fullMask > SmallMask ? SmallMask : fullMask; }

// mask + 1 buckets set to empty; null when memory cannot be had.
template <class T>
T* NewBuckets(int mask, T empty) {
    std::size_t n = static_cast<std::size_t>(mask) + 1;
    if (n > SIZE_MAX / sizeof(T)) return nullptr;
    T* buckets = static_cast<T*>(OvMalloc(n * sizeof(T)));
    if (buckets)
        for (std::size_t i = 0; i < n; i++) buckets[i] = empty;
    return buckets;
}

}  // namespace

// ---- TKeyPool --------------------------------------------------------------------------------

TKeyPool::~TKeyPool() { Clear(); }

wchar_t* TKeyPool::Add(const wchar_t* key, std::size_t len) {
    std::size_t need = len + 1;
    // The key and its terminator end strictly before the end of the block.
    if (Current < 0 || Used + need >= Size) {
        if (Current + 1 >= MaxBlocks) return nullptr;
        std::size_t size = Current < 0 ? 256 : Size * 2;
        while (size <= need) {
            if (size > SIZE_MAX / sizeof(wchar_t) / 4) return nullptr;
            size *= 2;
        }
        if (size > SIZE_MAX / sizeof(wchar_t)) return nullptr;
        wchar_t* block = static_cast<wchar_t*>(OvMalloc(size * sizeof(wchar_t)));
        if (!block) return nullptr;
        Blocks[++Current] = block;
        Size = size;
        Used = 0;
    }
    wchar_t* at = Blocks[Current] + Used;
    std::wmemcpy(at, key, len);
    at[len] = 0;
    Used += need;
    return at;
}

void TKeyPool::Clear() {
    for (int i = 0; i <= Current; i++) OvFree(Blocks[i]);
    for (wchar_t*& b : Blocks) b = nullptr;
    Current = -1;
    Size = Used = 0;
}

// ---- THashtable --------------------------------------------------------------------------------

namespace {
constexpr int Removed = -2;          // the link of an entry that Remove took out
constexpr int MaxGrownMask = (1 << 22) - 1;
}  // namespace

THashtable::THashtable(int mask) : THashtable(mask, true) {}

THashtable::THashtable(int mask, bool ownsValues)
    : FullMask(mask < 0 ? 0 : mask), Mask(StartMask(FullMask)), OwnsValues(ownsValues) {}

THashtable::~THashtable() {
    if (OwnsValues)
        for (int i = 0; i < Used; i++) OvFree(Values[i]);
    OvFree(Keys);
    OvFree(Buckets);
}

bool THashtable::Grow() {
    if (Capacity > INT_MAX / 2) return false;
    int capacity = Capacity ? Capacity * 2 : 32;
    std::size_t n = static_cast<std::size_t>(capacity);
    std::size_t bytes = n * (2 * sizeof(void*) + sizeof(int) + sizeof(std::uint32_t));
    char* block = static_cast<char*>(OvMalloc(bytes));
    if (!block) return false;
    auto keys = reinterpret_cast<const wchar_t**>(block);
    auto values = reinterpret_cast<void**>(block + n * sizeof(void*));
    auto next = reinterpret_cast<int*>(block + 2 * n * sizeof(void*));
    auto hashes = reinterpret_cast<std::uint32_t*>(block + 2 * n * sizeof(void*) + n * sizeof(int));
    if (Used) {
        std::memcpy(keys, Keys, Used * sizeof(*keys));
        std::memcpy(values, Values, Used * sizeof(*values));
        std::memcpy(next, Next, Used * sizeof(*next));
        std::memcpy(hashes, Hashes, Used * sizeof(*hashes));
    }
    for (int i = Used; i < capacity; i++) next[i] = -1;
    OvFree(Keys);
    Keys = keys;
    Values = values;
    Next = next;
    Hashes = hashes;
    Capacity = capacity;
    return true;
}

// Spreads the entries over more buckets. Walking them backwards and pushing each in
// front of its chain keeps every chain in insertion order.
void THashtable::Rehash(int newMask) {
    int* buckets = NewBuckets(newMask, -1);
    if (!buckets) return;
    for (int i = Used - 1; i >= 0; i--) {
        if (Next[i] == Removed) continue;
        int b = static_cast<int>(Hashes[i] & static_cast<std::uint32_t>(newMask));
        Next[i] = buckets[b];
        buckets[b] = i;
    }
    OvFree(Buckets);
    Buckets = buckets;
    Mask = newMask;
}

int THashtable::Find(const wchar_t* key, std::size_t len, std::uint32_t hash) const {
    if (!Buckets) return -1;
    for (int i = Buckets[hash & static_cast<std::uint32_t>(Mask)]; i >= 0; i = Next[i])
        if (Hashes[i] == hash && SameKey(Keys[i], key, len)) return i;
    return -1;
}

int THashtable::Add(const wchar_t* key, std::size_t len, std::uint32_t hash) {
    if (!Buckets && !(Buckets = NewBuckets(Mask, -1))) return -1;
    if (Used == Capacity && !Grow()) return -1;
    const wchar_t* stored = Pool.Add(key, len);
    if (!stored) return -1;
    int n = Used;
    Keys[n] = stored;
    Values[n] = nullptr;
    Hashes[n] = hash;
    Next[n] = -1;
    int* link = &Buckets[hash & static_cast<std::uint32_t>(Mask)];
    while (*link >= 0) link = &Next[*link];
    *link = n;
    Used++;
    // Tables with a power-of-two bucket count keep their chains short as they fill:
    // below the mask they were made with at one entry a bucket, beyond it at two.
    if (DoublingMask(Mask) &&
        (Mask < FullMask ? Used > Mask + 1 : Mask < MaxGrownMask && Used > 2 * (Mask + 1)))
        Rehash(Mask * 2 + 1);
    return n;
}

int THashtable::Lookup(const wchar_t* key, std::size_t len, int add) {
    std::uint32_t hash = HashKey(key, len);
    int n = Find(key, len, hash);
    if (n >= 0 || !add) return n;
    return Add(key, len, hash);
}

int THashtable::Get(const wchar_t* key, int add) {
    return key ? Lookup(key, std::wcslen(key), add) : -1;
}

int THashtable::Get(const wchar_t* key, std::size_t len, int add) {
    if (!key) return -1;
    for (std::size_t i = 0; i < len; i++)
        if (!key[i]) {
            len = i;
            break;
        }
    return Lookup(key, len, add);
}

int THashtable::Get(const wchar_t* a, const wchar_t* b, int add) {
    if (!a || !b) return -1;
    TJoinedKey key(a, b);
    return key.Text ? Get(key.Text, add) : -1;
}

const wchar_t* THashtable::GetKey(int n) const { return n >= 0 && n < Used ? Keys[n] : nullptr; }

void* THashtable::GetValue(int n) const { return n >= 0 && n < Used ? Values[n] : nullptr; }

void* THashtable::GetValue(const wchar_t* key, int add) { return GetValue(Get(key, add)); }

void THashtable::SetValue(int n, const void* value, std::size_t size) {
    if (n < 0 || n >= Used) return;
    if (!OwnsValues) {
        Values[n] = const_cast<void*>(value);
        return;
    }
    OvFree(Values[n]);
    Values[n] = nullptr;
    if (!value) return;
    void* copy = OvMalloc(size);
    if (!copy) return;
    if (size) std::memcpy(copy, value, size);
    Values[n] = copy;
}

void THashtable::Remove(int n) {
    if (n < 0 || n >= Used) return;
    if (Next[n] != Removed) {
        int* link = &Buckets[Hashes[n] & static_cast<std::uint32_t>(Mask)];
        while (*link >= 0 && *link != n) link = &Next[*link];
        if (*link == n) *link = Next[n];
        Next[n] = Removed;
    }
    // A removed entry has no value: an owning table frees it, a borrowing one forgets
    // the pointer, so that no lookup by number hands out a node that may be gone.
    if (OwnsValues) OvFree(Values[n]);
    Values[n] = nullptr;
}

void THashtable::Remove(const wchar_t* key) { Remove(Get(key, 0)); }

void THashtable::Clear() {
    if (OwnsValues)
        for (int i = 0; i < Used; i++) OvFree(Values[i]);
    Pool.Clear();
    OvFree(Keys);
    Keys = nullptr;
    Values = nullptr;
    Next = nullptr;
    Hashes = nullptr;
    Capacity = Used = 0;
    OvFree(Buckets);
    Buckets = nullptr;
    Mask = StartMask(FullMask);
}

// ---- TNodetable --------------------------------------------------------------------------------

void TNodetable::SetNode(const wchar_t* key, TNode* node) {
    if (!key) return;
    SetValue(Get(key, 1), node, 0);
}

void TNodetable::SetNode(int n, TNode* node) { SetValue(n, node, 0); }

// ---- TIndextable --------------------------------------------------------------------------------

namespace {
constexpr std::uint16_t RemovedName = 0xFFFE;  // the link of a name that Remove took out
}

TIndextable::TIndextable(int mask) : FullMask(mask < 0 ? 0 : mask), Mask(StartMask(FullMask)) {}

TIndextable::~TIndextable() {
    OvFree(Keys);
    OvFree(Buckets);
}

bool TIndextable::Grow() {
    // Every entry holds at least one number, so entries stay below 2 * MaxNumbers and
    // never reach the end marker.
    if (Capacity >= 2 * MaxNumbers) return false;
    int capacity = Capacity ? Capacity * 2 : 32;
    std::size_t n = static_cast<std::size_t>(capacity);
    std::size_t bytes = n * (sizeof(void*) + 2 * sizeof(std::uint32_t) + 3 * sizeof(std::uint16_t));
    char* block = static_cast<char*>(OvMalloc(bytes));
    if (!block) return false;
    char* at = block;
    auto keys = reinterpret_cast<const wchar_t**>(at);
    at += n * sizeof(void*);
    auto indexes = reinterpret_cast<std::uint32_t*>(at);
    at += n * sizeof(std::uint32_t);
    auto hashes = reinterpret_cast<std::uint32_t*>(at);
    at += n * sizeof(std::uint32_t);
    auto next = reinterpret_cast<std::uint16_t*>(at);
    at += n * sizeof(std::uint16_t);
    auto lowMap = reinterpret_cast<std::uint16_t*>(at);
    at += n * sizeof(std::uint16_t);
    auto highMap = reinterpret_cast<std::uint16_t*>(at);
    if (Used) {
        std::memcpy(keys, Keys, Used * sizeof(*keys));
        std::memcpy(indexes, Indexes, Used * sizeof(*indexes));
        std::memcpy(hashes, Hashes, Used * sizeof(*hashes));
        std::memcpy(next, Next, Used * sizeof(*next));
    }
    if (NextLow) std::memcpy(lowMap, LowMap, NextLow * sizeof(*lowMap));
    if (NextHigh) std::memcpy(highMap, HighMap, NextHigh * sizeof(*highMap));
    for (int i = Used; i < capacity; i++) next[i] = End;
    OvFree(Keys);
    Keys = keys;
    Indexes = indexes;
    Hashes = hashes;
    Next = next;
    LowMap = lowMap;
    HighMap = highMap;
    Capacity = capacity;
    return true;
}

// Spreads the names over more buckets, keeping every chain in insertion order as
// THashtable::Rehash does; removed names stay out of the chains.
void TIndextable::Rehash(int newMask) {
    std::uint16_t* buckets = NewBuckets(newMask, End);
    if (!buckets) return;
    for (int i = Used - 1; i >= 0; i--) {
        if (Next[i] == RemovedName) continue;
        int b = static_cast<int>(Hashes[i] & static_cast<std::uint32_t>(newMask));
        Next[i] = buckets[b];
        buckets[b] = static_cast<std::uint16_t>(i);
    }
    OvFree(Buckets);
    Buckets = buckets;
    Mask = newMask;
}

int TIndextable::Find(const wchar_t* key, std::size_t len, std::uint32_t hash) const {
    if (!Buckets) return -1;
    for (std::uint16_t i = Buckets[hash & static_cast<std::uint32_t>(Mask)]; i != End; i = Next[i])
        if (Hashes[i] == hash && SameKey(Keys[i], key, len)) return i;
    return -1;
}

int TIndextable::GetIndex(const wchar_t* name, int mode) {
    if (!name) return -1;
    mode &= 3;
    std::size_t len = std::wcslen(name);
    std::uint32_t hash = HashKey(name, len);
    int e = Find(name, len, hash);
    if (e >= 0) return mode ? AddIndex(e, mode, static_cast<int>(Indexes[e])) : static_cast<int>(Indexes[e]);
    if (!mode) return -1;
    // A name is entered only when it gets the numbers it asks for.
    if (((mode & 1) && NextLow >= MaxNumbers) || ((mode & 2) && NextHigh >= MaxNumbers)) return -1;
    if (!Buckets && !(Buckets = NewBuckets(Mask, End))) return -1;
    if (Used == Capacity && !Grow()) return -1;
    const wchar_t* stored = Pool.Add(name, len);
    if (!stored) return -1;
    e = Used;
    Keys[e] = stored;
    Indexes[e] = 0xFFFFFFFFu;
    Hashes[e] = hash;
    Next[e] = End;
    std::uint16_t* link = &Buckets[hash & static_cast<std::uint32_t>(Mask)];
    while (*link != End) link = &Next[*link];
    *link = static_cast<std::uint16_t>(e);
    Used++;
    // Up to the mask it was made with, the table keeps one name a bucket.
    if (Mask < FullMask && Used > Mask + 1) Rehash(Mask * 2 + 1);
    return AddIndex(e, mode, -1);
}

int TIndextable::GetIndex(const wchar_t* a, const wchar_t* b, int mode) {
    if (!a || !b) return -1;
    TJoinedKey key(a, b);
    return key.Text ? GetIndex(key.Text, mode) : -1;
}

int TIndextable::AddIndex(int entry, int mode, int /*index*/) {
    if (entry < 0 || entry >= Used) return -1;
    // The stored index is the truth; a caller's copy may be stale.
    std::uint32_t idx = Indexes[entry];
    std::uint32_t low = idx & 0xFFFF, high = idx >> 16;
    bool needLow = (mode & 1) && low == NoHalf;
    bool needHigh = (mode & 2) && high == NoHalf;
    if ((needLow && NextLow >= MaxNumbers) || (needHigh && NextHigh >= MaxNumbers)) return -1;
    if (needLow) {
        low = static_cast<std::uint32_t>(NextLow);
        LowMap[NextLow++] = static_cast<std::uint16_t>(entry);
    }
    if (needHigh) {
        high = static_cast<std::uint32_t>(NextHigh);
        HighMap[NextHigh++] = static_cast<std::uint16_t>(entry);
    }
    Indexes[entry] = low | (high << 16);
    return static_cast<int>(Indexes[entry]);
}

const wchar_t* TIndextable::GetName(int index, int half) const {
    std::uint32_t idx = static_cast<std::uint32_t>(index);
    std::uint32_t low = idx & 0xFFFF, high = idx >> 16;
    if (half == 0) half = low != NoHalf ? 1 : 2;
    if (half == 1) return low != NoHalf && low < static_cast<std::uint32_t>(NextLow) ? Keys[LowMap[low]] : nullptr;
    if (half == 2) return high != NoHalf && high < static_cast<std::uint32_t>(NextHigh) ? Keys[HighMap[high]] : nullptr;
    return nullptr;
}

int TIndextable::GetIdx(int index) const {
    std::uint32_t idx = static_cast<std::uint32_t>(index);
    std::uint32_t low = idx & 0xFFFF, high = idx >> 16;
    if (low != NoHalf) return low < static_cast<std::uint32_t>(NextLow) ? LowMap[low] : -1;
    if (high != NoHalf) return high < static_cast<std::uint32_t>(NextHigh) ? HighMap[high] : -1;
    return -1;
}

void TIndextable::Remove(int index) {
    int e = GetIdx(index);
    if (e < 0 || Next[e] == RemovedName) return;
    std::uint16_t* link = &Buckets[Hashes[e] & static_cast<std::uint32_t>(Mask)];
    while (*link != End && *link != e) link = &Next[*link];
    if (*link == e) *link = Next[e];
    Next[e] = RemovedName;
}

void TIndextable::Clear() {
    Pool.Clear();
    OvFree(Keys);
    Keys = nullptr;
    Indexes = Hashes = nullptr;
    Next = LowMap = HighMap = nullptr;
    Capacity = Used = NextLow = NextHigh = 0;
    OvFree(Buckets);
    Buckets = nullptr;
    Mask = StartMask(FullMask);
}

// ---- TNodeList --------------------------------------------------------------------------------

TNodeList::~TNodeList() {
    if (Items != Inline) OvFree(Items);
}

bool TNodeList::Add(TNode* node) {
    if (Count == Capacity) {
        if (Capacity > INT_MAX / 2) return false;
        int capacity = Capacity * 2;
        std::size_t bytes = static_cast<std::size_t>(capacity) * sizeof(TNode*);
        TNode** items;
        if (Items == Inline) {
            items = static_cast<TNode**>(OvMalloc(bytes));
            if (items) std::memcpy(items, Inline, sizeof Inline);
        } else {
            items = static_cast<TNode**>(OvRealloc(Items, bytes));
        }
        if (!items) return false;
        Items = items;
        Capacity = capacity;
    }
    Items[Count++] = node;
    return true;
}

void TNodeList::Clear() {
    if (Items != Inline) OvFree(Items);
    Items = Inline;
    Capacity = InlineSlots;
    Count = 0;
}
