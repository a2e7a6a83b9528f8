#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "store/Hashtable.h"

TEST(HashKey, MultipliesBy63AndSubtracts32) {
    EXPECT_EQ(0u, HashKey(L"", 0));
    EXPECT_EQ(33u, HashKey(L"A", 1));
    EXPECT_EQ(33u * 63 + 34, HashKey(L"AB", 2));
    EXPECT_EQ(HashKey(L"B!", 2), HashKey(L"A`", 2));
    EXPECT_EQ(0u - 32, HashKey(L"\0", 1));
}

TEST(Hashtable, NumbersFollowInsertionAndLookupsDoNotAdd) {
    THashtable table(255);
    EXPECT_EQ(0, table.Get(L"", 1));  // the empty key is a key
    EXPECT_EQ(1, table.Get(L"B!", 1));
    EXPECT_EQ(2, table.Get(L"A`", 1));  // same hash, same bucket: both chained
    EXPECT_EQ(1, table.Get(L"B!", 0));
    EXPECT_EQ(2, table.Get(L"A`", 1));
    EXPECT_EQ(0, table.Get(L"", 0));
    EXPECT_EQ(-1, table.Get(L"b!", 0));  // case matters
    EXPECT_EQ(-1, table.Get(L"B", 0));   // prefixes are other keys
    EXPECT_EQ(3, table.Count());
    EXPECT_EQ(-1, table.Get(nullptr, 1));
    EXPECT_EQ(-1, table.Get(L"a", nullptr, 1));
    EXPECT_EQ(3, table.Count());
    EXPECT_STREQ(L"A`", table.GetKey(2));
    EXPECT_EQ(nullptr, table.GetKey(3));
}

TEST(Hashtable, ManyKeysKeepTheirNumbersAsTheTableGrows) {
    // 128 is not one less than a power of two: that table keeps its buckets.
    for (int mask : {0, 31, 128, 32767}) {
        THashtable table(mask);
        std::vector<std::wstring> keys;
        for (int i = 0; i < 5000; i++) keys.push_back(L"row" + std::to_wstring(i * 7919));
        for (int i = 0; i < 5000; i++) ASSERT_EQ(i, table.Get(keys[i].c_str(), 1)) << mask;
        for (int i = 0; i < 5000; i++) ASSERT_EQ(i, table.Get(keys[i].c_str(), 0)) << mask;
        EXPECT_EQ(5000, table.Count());
    }
}

TEST(Hashtable, RemovedKeysStayRemovedWhenTheTableGrowsPastItsStart) {
    // Tables start small and rehash as they fill: a rehash must carry live keys and
    // must not bring back removed ones.
    THashtable table(32767);
    std::vector<std::wstring> keys;
    for (int i = 0; i < 40; i++) keys.push_back(L"id" + std::to_wstring(i));
    for (int i = 0; i < 40; i++) table.Get(keys[i].c_str(), 1);
    for (int i = 0; i < 40; i += 3) table.Remove(keys[i].c_str());
    for (int i = 40; i < 3000; i++) {
        keys.push_back(L"id" + std::to_wstring(i));
        ASSERT_EQ(i, table.Get(keys[i].c_str(), 1));
    }
    for (int i = 0; i < 3000; i++) {
        const bool removed = i < 40 && i % 3 == 0;
        ASSERT_EQ(removed ? -1 : i, table.Get(keys[i].c_str(), 0)) << i;
    }
}

TEST(Hashtable, LongAndJoinedKeysAreNeverCut) {
    THashtable table(1023);
    std::wstring huge(300, L'k');
    EXPECT_EQ(0, table.Get(huge.c_str(), 1));
    std::wstring larger(100000, L'q');
    EXPECT_EQ(1, table.Get(larger.c_str(), 1));
    EXPECT_EQ(0, table.Get(huge.c_str(), 0));
    EXPECT_EQ(1, table.Get(larger.c_str(), 0));
    // Joined keys beyond any working copy: the two must stay two keys.
    std::wstring a(8191, L'x');
    int one = table.Get(a.c_str(), L"12", 1);
    int two = table.Get(a.c_str(), L"13", 1);
    EXPECT_NE(one, two);
    EXPECT_EQ(one, table.Get((a + L"12").c_str(), 0));
    EXPECT_EQ(two, table.Get((a + L"13").c_str(), 0));
    EXPECT_EQ(-1, table.Get(a.c_str(), L"1", 0));
    EXPECT_EQ(one, table.Get(L"", (a + L"12").c_str(), 0));
}

// A key and its terminator end strictly before the end of their block; otherwise the key
// starts a new block, twice the last one's size and doubled until the key fits.
TEST(KeyPool, KeysStartAFreshBlockWhenTheyWouldReachTheBlocksEnd) {
    struct Case {
        const char* what;
        std::vector<int> lengths;
        std::vector<bool> afterPrevious;  // the key lies right behind the previous key
    } cases[] = {
        {"ends one character before the end of the first block", {252, 1}, {false, true}},
        {"would end on the last character of the block", {253, 1}, {false, false}},
        {"255 characters take a first block of 512", {255, 254}, {false, true}},
        {"300 characters go to a fresh block of 512", {1, 300, 209, 1}, {false, false, true, false}},
    };
    for (const Case& c : cases) {
        TKeyPool pool;
        const wchar_t* previous = nullptr;
        std::size_t previousLength = 0;
        for (std::size_t i = 0; i < c.lengths.size(); i++) {
            std::wstring key(c.lengths[i], L'k');
            const wchar_t* at = pool.Add(key.c_str(), key.size());
            ASSERT_NE(nullptr, at) << c.what;
            EXPECT_EQ(key, at) << c.what;
            if (previous) {
                EXPECT_EQ(c.afterPrevious[i], at == previous + previousLength + 1) << c.what << " key " << i;
            }
            previous = at;
            previousLength = key.size();
        }
    }
}

TEST(Hashtable, OwningTableCopiesValues) {
    THashtable table(15);
    int n = table.Get(L"k", 1);
    char value[] = "abc";
    table.SetValue(n, value, sizeof value);
    value[0] = 'z';
    EXPECT_STREQ("abc", static_cast<char*>(table.GetValue(n)));
    EXPECT_STREQ("abc", static_cast<char*>(table.GetValue(L"k", 0)));
    table.SetValue(n, "de", 3);  // the old copy is freed (ASan checks)
    EXPECT_STREQ("de", static_cast<char*>(table.GetValue(n)));
    table.SetValue(n, nullptr, 0);
    EXPECT_EQ(nullptr, table.GetValue(n));
    table.SetValue(5, "x", 2);  // no such entry
    EXPECT_EQ(nullptr, table.GetValue(5));
    EXPECT_EQ(nullptr, table.GetValue(-1));
    EXPECT_EQ(nullptr, table.GetValue(L"absent", 0));
    EXPECT_EQ(1, table.Count());
    EXPECT_EQ(nullptr, table.GetValue(L"added", 1));  // added, without a value
    EXPECT_EQ(2, table.Count());
}

TEST(Hashtable, RemovedEntriesKeepNumberAndKeyButAreNotFound) {
    THashtable table(0);  // one bucket: every key in one chain
    for (const wchar_t* key : {L"a", L"b", L"c"}) table.SetValue(table.Get(key, 1), key, 4);
    table.Remove(1);
    EXPECT_EQ(-1, table.Get(L"b", 0));
    EXPECT_EQ(0, table.Get(L"a", 0));
    EXPECT_EQ(2, table.Get(L"c", 0));
    EXPECT_EQ(nullptr, table.GetValue(1));
    EXPECT_STREQ(L"b", table.GetKey(1));
    EXPECT_EQ(3, table.Count());
    table.Remove(1);   // twice: nothing
    // A value given to a removed entry goes again with the next removal; it used to stay.
    table.SetValue(1, L"b", 4);
    table.Remove(1);
    EXPECT_EQ(nullptr, table.GetValue(1));
    EXPECT_EQ(-1, table.Get(L"b", 0));
    table.Remove(-1);
    table.Remove(99);
    EXPECT_EQ(3, table.Get(L"b", 1));  // the same key again is a new entry
    table.Remove(L"a");
    table.Remove(L"absent");
    EXPECT_EQ(-1, table.Get(L"a", 0));
    EXPECT_EQ(2, table.Get(L"c", 0));
    EXPECT_EQ(3, table.Get(L"b", 0));
    table.Clear();
    EXPECT_EQ(0, table.Count());
    EXPECT_EQ(-1, table.Get(L"c", 0));
    EXPECT_EQ(0, table.Get(L"c", 1));
}

namespace {
// Short keys over "A`B!": "A`" and "B!" share a hash, so chains of several keys form.
std::wstring RandomKey(std::mt19937& rng) {
    static const wchar_t letters[] = L"A`B!";
    std::wstring key(rng() % 4, L' ');
    for (wchar_t& c : key) c = letters[rng() % 4];
    if (rng() % 16 == 0) key += std::wstring(rng() % 600, L'x');
    return key;
}
}  // namespace

// Random adds, lookups, removals, values and clears against a plain model of the rules:
// numbers in insertion order, removed entries keep number and key but are not found,
// and re-adding a removed key makes a new entry. Tables that grow their buckets and
// tables that keep them must agree.
TEST(Hashtable, AgreesWithAModelUnderRandomOperations) {
    for (int mask : {0, 63, 128, 32767}) {
        std::mt19937 rng(mask + 1);
        THashtable table(mask);
        std::vector<std::wstring> keys;
        std::vector<int> values;  // per entry, 0 for none
        std::map<std::wstring, int> live;
        for (int step = 0; step < 20000; step++) {
            int op = rng() % 16;
            std::wstring key = RandomKey(rng);
            int n = keys.empty() ? 0 : static_cast<int>(rng() % (keys.size() + 2)) - 1;
            if (op < 8) {
                int add = op < 5;
                auto it = live.find(key);
                int expected = it != live.end() ? it->second : add ? static_cast<int>(keys.size()) : -1;
                ASSERT_EQ(expected, table.Get(key.c_str(), add)) << mask << " step " << step;
                if (it == live.end() && add) {
                    keys.push_back(key);
                    values.push_back(0);
                    live[key] = expected;
                }
            } else if (op < 11) {
                if (n >= 0 && n < static_cast<int>(keys.size())) {
                    // By number the entry itself goes; by key, whichever entry the key finds.
                    auto it = live.find(keys[n]);
                    int gone = op == 10 ? (it != live.end() ? it->second : -1) : n;
                    if (it != live.end() && it->second == gone) live.erase(it);
                    if (gone >= 0) values[gone] = 0;
                    if (op == 10) {
                        table.Remove(keys[n].c_str());
                    } else {
                        table.Remove(n);
                    }
                } else {
                    table.Remove(n);
                }
            } else if (op < 15) {
                int v = step + 1;
                table.SetValue(n, &v, sizeof v);
                if (n >= 0 && n < static_cast<int>(keys.size())) values[n] = v;
            } else if (rng() % 64 == 0) {
                table.Clear();
                keys.clear();
                values.clear();
                live.clear();
            }
            ASSERT_EQ(static_cast<int>(keys.size()), table.Count());
            if (!keys.empty()) {
                int k = static_cast<int>(rng() % keys.size());
                ASSERT_EQ(keys[k], table.GetKey(k));
                const int* v = static_cast<const int*>(table.GetValue(k));
                ASSERT_EQ(values[k], v ? *v : 0) << mask << " step " << step << " entry " << k;
            }
        }
        for (const auto& kv : live) ASSERT_EQ(kv.second, table.Get(kv.first.c_str(), 0)) << mask;
    }
}

// The same for the name table: each half numbers densely in the order of its first
// requests, lookups (mode 0) never add, and a removed name keeps its numbers and name.
TEST(Indextable, AgreesWithAModelUnderRandomOperations) {
    struct Name {
        std::wstring key;
        unsigned low, high;
    };
    for (int mask : {0, 8191}) {
        std::mt19937 rng(mask + 7);
        TIndextable table(mask);
        std::vector<Name> names;
        std::vector<int> lowOwner, highOwner;  // per number: its entry
        std::map<std::wstring, int> live;
        for (int step = 0; step < 20000; step++) {
            std::wstring key = RandomKey(rng);
            int op = rng() % 8;
            if (op < 6) {
                int mode = op % 4;
                auto it = live.find(key);
                int e = it != live.end() ? it->second : -1;
                if (e < 0 && mode) {
                    e = static_cast<int>(names.size());
                    names.push_back({key, 0xFFFF, 0xFFFF});
                    live[key] = e;
                }
                int expected = -1;
                if (e >= 0) {
                    Name& name = names[e];
                    if ((mode & 1) && name.low == 0xFFFF) {
                        name.low = static_cast<unsigned>(lowOwner.size());
                        lowOwner.push_back(e);
                    }
                    if ((mode & 2) && name.high == 0xFFFF) {
                        name.high = static_cast<unsigned>(highOwner.size());
                        highOwner.push_back(e);
                    }
                    expected = static_cast<int>(name.low | name.high << 16);
                }
                ASSERT_EQ(expected, table.GetIndex(key.c_str(), mode)) << mask << " step " << step;
            } else if (op == 6 && !names.empty()) {
                const Name& name = names[rng() % names.size()];
                int index = static_cast<int>(name.low | name.high << 16);
                auto it = live.find(name.key);
                if (it != live.end() && names[it->second].low == name.low && names[it->second].high == name.high)
                    live.erase(it);
                table.Remove(index);
            } else if (!names.empty()) {
                int e = static_cast<int>(rng() % names.size());
                const Name& name = names[e];
                int index = static_cast<int>(name.low | name.high << 16);
                ASSERT_EQ(e, table.GetIdx(index));
                const wchar_t* low = table.GetName(index, 1);
                const wchar_t* high = table.GetName(index, 2);
                ASSERT_EQ(name.low != 0xFFFF, low != nullptr);
                ASSERT_EQ(name.high != 0xFFFF, high != nullptr);
                if (low) {
                    ASSERT_EQ(name.key, low);
                }
                if (high) {
                    ASSERT_EQ(name.key, high);
                }
                ASSERT_EQ(name.key, table.GetName(index, 0));
            }
            ASSERT_EQ(static_cast<int>(names.size()), table.Count());
            ASSERT_EQ(static_cast<int>(lowOwner.size()), table.LowCount());
            ASSERT_EQ(static_cast<int>(highOwner.size()), table.HighCount());
        }
    }
}

TEST(Nodetable, BorrowsNodePointers) {
    int storage[3];
    TNode* first = reinterpret_cast<TNode*>(&storage[0]);
    TNode* second = reinterpret_cast<TNode*>(&storage[1]);
    {
        TNodetable ids(32767);
        ids.SetNode(L"r1", first);
        ids.SetNode(L"r2", second);
        ids.SetNode(nullptr, first);
        EXPECT_EQ(2, ids.Count());
        EXPECT_EQ(first, ids.GetNode(L"r1", 0));
        EXPECT_EQ(second, ids.GetNode(1));
        ids.SetNode(0, second);
        EXPECT_EQ(second, ids.GetNode(0));
        ids.SetNode(7, first);
        EXPECT_EQ(nullptr, ids.GetNode(7));
        EXPECT_EQ(nullptr, ids.GetNode(-1));
        EXPECT_EQ(nullptr, ids.GetNode(L"r3", 1));
        EXPECT_EQ(3, ids.Count());
        ids.Remove(L"r2");
        EXPECT_EQ(nullptr, ids.GetNode(L"r2", 0));
        EXPECT_EQ(nullptr, ids.GetNode(1));
    }  // the table frees no node (ASan would report a free of the stack)
}

TEST(Indextable, HalvesNumberSeparatelyInRequestOrder) {
    TIndextable names(8191);
    const int NoHigh = static_cast<int>(0xFFFF0000u);
    EXPECT_EQ(NoHigh | 0, names.GetIndex(L"a", 1));
    EXPECT_EQ(static_cast<int>(0x0000FFFFu), names.GetIndex(L"b", 2));
    int both = names.GetIndex(L"a", 2);
    EXPECT_EQ(0 | (1 << 16), both);
    EXPECT_EQ(both, names.GetIndex(L"a", 1));
    EXPECT_EQ(both, names.GetIndex(L"a", 3));
    EXPECT_EQ(both, names.GetIndex(L"a", 0));
    EXPECT_EQ(static_cast<int>(0x0000FFFFu), names.GetIndex(L"b", 0));
    EXPECT_EQ(-1, names.GetIndex(L"c", 0));
    EXPECT_EQ(2, names.Count());
    EXPECT_EQ(1 | (2 << 16), names.GetIndex(L"c", 3));
    EXPECT_EQ(-1, names.GetIndex(nullptr, 3));
    EXPECT_EQ(-1, names.GetIndex(L"a", nullptr, 3));

    EXPECT_STREQ(L"a", names.GetName(both, 1));
    EXPECT_STREQ(L"a", names.GetName(both, 2));
    EXPECT_STREQ(L"a", names.GetName(NoHigh | 0, 0));
    EXPECT_EQ(nullptr, names.GetName(NoHigh | 0, 2));
    EXPECT_STREQ(L"b", names.GetName(0x0000FFFF, 0));  // only a high half
    EXPECT_EQ(nullptr, names.GetName(0x0000FFFF, 1));
    EXPECT_EQ(nullptr, names.GetName(-1, 0));
    EXPECT_EQ(nullptr, names.GetName(NoHigh | 77, 1));  // not given yet
    EXPECT_EQ(0, names.GetIdx(both));
    EXPECT_EQ(1, names.GetIdx(0x0000FFFF));
    EXPECT_EQ(-1, names.GetIdx(-1));
}

TEST(Indextable, PredefinedNamesHoldTheFirstNumbersOfBothHalves) {
    TIndextable names(8191);
    const wchar_t* predefined[] = {L"Name", L"Def", L"Kind", L"id", L"Cfg", L"Body"};
    for (int i = 0; i < 6; i++) EXPECT_EQ(i | (i << 16), names.GetIndex(predefined[i], 3));
    EXPECT_EQ(6 | static_cast<int>(0xFFFF0000u), names.GetIndex(L"Extra", 1));
    EXPECT_EQ(0xFFFF | (6 << 16), names.GetIndex(L"Other", 2));
}

// The name table used to hand out numbers past what a record's entry index can hold.
TEST(Indextable, EachHalfRefusesNumbersBeyondItsLimit) {
    TIndextable names(8191);
    for (int i = 0; i < TIndextable::MaxNumbers; i++)
        ASSERT_EQ(i, names.GetIndex((L"n" + std::to_wstring(i)).c_str(), 1) & 0xFFFF);
    EXPECT_EQ(TIndextable::MaxNumbers, names.LowCount());
    EXPECT_EQ(-1, names.GetIndex(L"one more", 1));
    EXPECT_EQ(-1, names.GetIndex(L"one more", 3));
    EXPECT_EQ(-1, names.GetIndex(L"one more", 0));  // refused names are not entered
    EXPECT_EQ(TIndextable::MaxNumbers, names.Count());
    int high = names.GetIndex(L"one more", 2);  // the other half still has room
    EXPECT_EQ(0xFFFF, high & 0xFFFF);
    EXPECT_EQ(0, high >> 16);
    EXPECT_EQ(-1, names.GetIndex(L"one more", 1));
    EXPECT_EQ(high, names.GetIndex(L"one more", 0));  // unchanged by the refusal
    EXPECT_EQ(5 | (1 << 16), names.GetIndex(L"n5", 2));  // a held low number gets a high one
    EXPECT_STREQ(L"n32763", names.GetName(TIndextable::MaxNumbers - 1, 1));
}

TEST(Indextable, JoinedNamesRemoveAndClear) {
    TIndextable names(8191);
    std::wstring column(1023, L'C');
    int a = names.GetIndex(column.c_str(), L"Format", 1);
    int b = names.GetIndex(column.c_str(), L"Formula", 1);
    EXPECT_NE(a, b);
    EXPECT_EQ(a, names.GetIndex((column + L"Format").c_str(), 0));
    EXPECT_EQ((column + L"Formula"), names.GetName(b, 1));

    names.Remove(a);
    EXPECT_EQ(-1, names.GetIndex((column + L"Format").c_str(), 0));
    EXPECT_EQ(column + L"Format", names.GetName(a, 1));  // its number stays given
    names.Remove(a);
    names.Remove(-1);
    int again = names.GetIndex((column + L"Format").c_str(), 1);
    EXPECT_EQ(2 | static_cast<int>(0xFFFF0000u), again);

    names.Clear();
    EXPECT_EQ(0, names.Count());
    EXPECT_EQ(-1, names.GetIndex(L"x", 0));
    EXPECT_EQ(0 | static_cast<int>(0xFFFF0000u), names.GetIndex(L"x", 1));
    EXPECT_EQ(0xFFFF, names.GetIndex(L"y", 2));
}

TEST(NodeList, SixteenInlineThenAHeapArray) {
    int storage[100];
    TNodeList list;
    for (int i = 0; i < 16; i++) ASSERT_TRUE(list.Add(reinterpret_cast<TNode*>(&storage[i])));
    EXPECT_EQ(list.Inline, list.Items);
    EXPECT_EQ(16, list.Capacity);
    list.Add(reinterpret_cast<TNode*>(&storage[16]));
    EXPECT_NE(list.Inline, list.Items);
    EXPECT_EQ(32, list.Capacity);
    for (int i = 17; i < 100; i++) list.Add(reinterpret_cast<TNode*>(&storage[i]));
    EXPECT_EQ(100, list.Count);
    EXPECT_EQ(128, list.Capacity);
    for (int i = 0; i < 100; i++) ASSERT_EQ(reinterpret_cast<TNode*>(&storage[i]), list[i]);
    list.Clear();
    EXPECT_EQ(0, list.Count);
    EXPECT_EQ(list.Inline, list.Items);
    EXPECT_EQ(16, list.Capacity);
    list.Add(nullptr);
    EXPECT_EQ(1, list.Count);
}
