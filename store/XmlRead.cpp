// The grid XML reader: a tolerant one-pass reader that types and packs each element's
// record as it goes, and the tree's entry points that read documents and files.
#include "store/Xml.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <new>
#include <utility>

#include "store/Alloc.h"
#include "store/Log.h"
#include "store/System.h"
#include "store/Tree.h"
#include "store/UTF.h"

#include "store/XmlShared.h"

using namespace ovxml;

namespace {

// ---------------------------------------------------------------------------------
// Reader

class TXmlReaderBase;
bool PackRecord(TNodeXml* node, const int* numbers, const wchar_t* const* texts, const int* lengths, int count);
// idText (idLength units), when given, is the text that GetId would give. Returns the
// node that stands for the element from now on: node, or the earlier row of its id
// that took node's place (only below the reader's top element).
TNode* RegisterId(TNodeXml* node, TXmlReaderBase* reader, std::size_t depth, int level,
                  const wchar_t* idText = nullptr, std::size_t idLength = 0);

// Blanks of wide text and of UTF-8 bytes (a byte of a multi-byte sequence is none).
inline bool IsBlankUnit(char c) { return static_cast<unsigned char>(c) - 1u < 32u; }
inline bool IsBlankUnit(wchar_t c) { return IsBlank(c); }

// Skips one "<!" or "<?" construct starting at p ("<"): a comment ends at the first ">"
// behind two dashes (the opening's own dashes count); anything else at the ">" that
// balances its "<". Null when the text ends first.
template <typename C>
const C* SkipConstruct(const C* p) {
    if (p[1] == '!' && p[2] == '-' && p[3] == '-') {
        for (const C* q = p + 4; *q; ++q)
            if (*q == '>' && q[-1] == '-' && q[-2] == '-') return q + 1;
        return nullptr;
    }
    int depth = 0;
    for (const C* q = p; *q; ++q) {
        if (*q == '<') {
            ++depth;
        } else if (*q == '>') {
            if (--depth == 0) return q + 1;
        }
    }
    return nullptr;
}

// Skips blanks, comments, declarations and processing instructions; null when one of
// them is not closed.
template <typename C>
const C* SkipMisc(const C* p) {
    for (;;) {
        while (IsBlankUnit(*p)) ++p;
        if (p[0] != '<' || (p[1] != '!' && p[1] != '?')) return p;
        p = SkipConstruct(p);
        if (!p) return nullptr;
    }
}

// Value typing of the reader: a text that reads as a small number becomes a byte, an
// integer or a double; everything else stays a string. The number candidates and their
// limits are those of the grid's XML, so that the same text always gets the same type.
struct TTyped {
    int Type;
    int Int;
    double Double;
};

const double PowersOfTen[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10};

TTyped TypeText(const wchar_t* t, int len, bool isId) {
    TTyped r = {TypeString, 0, 0.0};
    if (len <= 0 || len > 16) return r;
    const wchar_t c0 = t[0];
    bool candidate;
    if (c0 == '0') candidate = len == 1 || t[1] == '.';
    else if (c0 >= '1' && c0 <= '9') candidate = true;
    else if (c0 == '-') candidate = len > 1 && (t[1] != '0' || (len > 2 && t[2] == '.'));
    else candidate = false;
    if (!candidate) return r;
    int point = 0;  // characters up to and including the point; 0 without one
    std::int64_t mantissa = c0 == '-' ? 0 : c0 - '0';
    for (int i = 1; i < len; ++i) {
        const wchar_t c = t[i];
        if (c >= '0' && c <= '9') {
            mantissa = mantissa * 10 + (c - '0');
        } else if (c == '.' && !point) {
            point = i + 1;
        } else {
            return r;
        }
    }
    const bool negative = c0 == '-';
    if (!point) {
        if (len <= 2) {
            r.Type = TypeByte;
            r.Int = static_cast<int>(negative ? -mantissa : mantissa);
        } else if (len <= 9) {
            r.Type = TypeInt;
            r.Int = static_cast<int>(negative ? -mantissa : mantissa);
        } else if (len <= 15) {
            r.Type = TypeDouble;
            r.Double = static_cast<double>(negative ? -mantissa : mantissa);
        }
        return r;
    }
    // Ids with a point stay texts: two ids that differ beyond the precision would
    // otherwise merge, and "1.50" would come back as "1.5".
    if (isId || len > 15 || len - point > 9 || point == len) return r;
    // At most 13 digits and a power of ten up to 1e9: both exact, so one division gives
    // the correctly rounded value, whatever the locale.
    r.Type = TypeDouble;
    r.Double = static_cast<double>(mantissa) / PowersOfTen[len - point];
    if (negative) r.Double = -r.Double;
    return r;
}

// The bookkeeping of one element under parse: one per nesting depth, reused by every
// element of that depth for the whole parse. Decoded texts live in Decoded at the
// offsets of DecodedAt (-1: the text lies in the source).
struct TLevelWork {
    // The attribute name met at one position of the elements of a depth and its number:
    // rows repeat their names in the same order, so most names are found here without
    // a lookup in the name table. Text points into the source, which outlives the parse.
    struct TNameSlot {
        const void* Text;
        std::size_t Length;
        int Number;
        bool Spec;
    };

    int* Numbers = nullptr;
    int* Lengths = nullptr;
    const wchar_t** Texts = nullptr;
    std::ptrdiff_t* DecodedAt = nullptr;
    std::size_t Count = 0;
    std::size_t Capacity = 0;
    wchar_t* Decoded = nullptr;
    std::size_t DecodedUsed = 0;
    std::size_t DecodedCapacity = 0;
    // The element under parse at this depth; once it is read, the node that stands for
    // it (an earlier row of its id may take its place).
    TNode* Node = nullptr;
    TNameSlot* Slots = nullptr;
    std::size_t SlotCapacity = 0;

    ~TLevelWork() {
        OvFree(Slots);
        OvFree(Numbers);
        OvFree(Lengths);
        OvFree(Texts);
        OvFree(DecodedAt);
        OvFree(Decoded);
    }

    bool Reserve(std::size_t need) { return need <= Capacity || Grow(need); }

    bool Grow(std::size_t need) {
        std::size_t cap = Capacity;
        std::size_t c1 = cap, c2 = cap, c3 = cap, c4 = cap;
        if (!GrowArray(Numbers, c1, need) || !GrowArray(Lengths, c2, need) ||
            !GrowArray(Texts, c3, need) || !GrowArray(DecodedAt, c4, need))
            return false;
        Capacity = c1 < c2 ? c1 : c2;
        if (c3 < Capacity) Capacity = c3;
        if (c4 < Capacity) Capacity = c4;
        return true;
    }
};

// What the reader keeps for one parse: the work areas per depth, the name buffer and
// the byte buffer of UTF-8 conversions.
class TXmlReaderBase {
public:
    TXmlReaderBase(TTree* tree, int topLevel) : Tree(tree), TopLevel(topLevel) {}
    ~TXmlReaderBase() {
        // A parse that failed leaves its husks unsettled; their rows may be gone.
        for (std::size_t i = 0; i < PendingCount; ++i) DeleteHusk(Pending[i].Husk);
        OvFree(Pending);
        for (std::size_t i = 0; i < LevelCount; ++i) delete Levels[i];
        OvFree(Levels);
        OvFree(Name);
        OvFree(Bytes);
    }
    TXmlReaderBase(const TXmlReaderBase&) = delete;
    TXmlReaderBase& operator=(const TXmlReaderBase&) = delete;

    bool Found = false;  // the top call read an element

    // The level of an element under parse, found among the depths up to depth; -1
    // when node is none of them.
    int LevelOf(const TNode* node, std::size_t depth) const {
        for (std::size_t i = 0; i <= depth && i < LevelCount; ++i)
            if (Levels[i]->Node == node) return TopLevel + static_cast<int>(i);
        return -1;
    }
    // True when node is the top element under parse or one of its ancestors.
    bool HoldsParse(const TNode* node) const {
        for (const TNode* up = LevelCount ? Levels[0]->Node : nullptr; up; up = up->Parent)
            if (up == node) return true;
        return false;
    }

    // A row that repeats an earlier row's id: the earlier row takes the repeat's place,
    // its children and its record, and keeps its own record in the repeat's husk until
    // Settle merges it in. Each repeat so costs what it brings, however much the rows
    // of that id gathered before it. False when memory runs out.
    bool Repeat(TNode* earlier, TNode* husk);
    // Gives each row that took repeats the values of its husks that it lacks, the latest
    // husk first, and deletes the husks.
    void Settle();

protected:
    TLevelWork* Work(std::size_t depth);
    // The attribute number of the name in Name (NameLength units) in the node's half;
    // -1 when it is no attribute name or the name table refuses it, -2 for the reserved
    // names that the input may not set.
    int NameNumber(bool spec);
    bool AddWide(TLevelWork* w, int number, const wchar_t* text, std::size_t len, bool decode);
    // Converts the UTF-8 bytes of a span (which an ASCII delimiter or the terminator
    // follows) into out, which holds len + 2 units, exactly as the whole text converts;
    // returns the units written. False when memory runs out.
    bool Convert(const char* text, std::size_t len, wchar_t* out, std::size_t& units) {
        // ASCII, as most grid text is, widens unit by unit, eight at a time while it lasts.
        std::size_t i = 0;
        for (; i + 8 <= len; i += 8) {
            std::uint64_t word;
            std::memcpy(&word, text + i, 8);
            if (word & 0x8080808080808080ULL) break;
            for (std::size_t k = 0; k < 8; ++k) out[i + k] = static_cast<wchar_t>(text[i + k]);
        }
        while (i < len && static_cast<unsigned char>(text[i]) < 0x80) {
            out[i] = static_cast<wchar_t>(text[i]);
            ++i;
        }
        if (i == len) {
            units = len;
            return true;
        }
        return ConvertRest(text, len, out, units);
    }
    // Convert for a span with bytes beyond ASCII.
    bool ConvertRest(const char* text, std::size_t len, wchar_t* out, std::size_t& units);
    bool Finish(TNodeXml* node, TLevelWork* w, std::size_t depth);

    TTree* Tree;
    int TopLevel;
    TLevelWork** Levels = nullptr;
    std::size_t LevelCount = 0;
    std::size_t LevelCapacity = 0;
    wchar_t* Name = nullptr;
    std::size_t NameCapacity = 0;
    std::size_t NameLength = 0;
    char* Bytes = nullptr;
    std::size_t BytesCapacity = 0;

private:
    struct TPending {
        TNode* Row;   // the row that took a repeat's place
        TNode* Husk;  // detached, childless: the record the row held before
    };
    TPending* Pending = nullptr;
    std::size_t PendingCount = 0;
    std::size_t PendingCapacity = 0;

    static void DeleteHusk(TNode* husk) {
        husk->OwnerTree = nullptr;  // its id names its row in the table
        delete husk;
    }
};

// Exchanges the records (values, index, flags, base record, order) of two nodes of one
// tree.
void SwapRecords(TData* a, TData* b) {
    std::swap(a->Values, b->Values);
    std::swap(a->Entries, b->Entries);
    std::swap(a->Used, b->Used);
    std::swap(a->Alloc, b->Alloc);
    std::swap(a->EntryCount, b->EntryCount);
    std::swap(a->EntryWidth, b->EntryWidth);
    std::swap(a->Flags, b->Flags);
    std::swap(a->Order, b->Order);
    std::swap(a->BaseRecord, b->BaseRecord);
}

bool TXmlReaderBase::Repeat(TNode* earlier, TNode* husk) {
    if (!GrowArray(Pending, PendingCapacity, PendingCount + 1)) return false;
    if (earlier->Parent) earlier->Parent->RemoveChild(earlier);
    // The repeat's children first, then the earlier row's, as the row read last has
    // them.
    while (TNode* child = husk->LastChild) earlier->PrependNode(child);
    SwapRecords(earlier, husk);
    Pending[PendingCount++] = {earlier, husk};
    return true;
}

void TXmlReaderBase::Settle() {
    // Latest first: a row keeps what it holds, so the values read last win.
    while (PendingCount) {
        const TPending& p = Pending[--PendingCount];
        p.Row->Merge(p.Husk, 0);
        DeleteHusk(p.Husk);
    }
}

// The reader proper, over wide text or (C = char) over UTF-8 bytes that convert
// cleanly (see CleanUtf8): every text it keeps is converted to wide when it is taken.
template <typename C>
class TXmlReader : public TXmlReaderBase {
public:
    using TXmlReaderBase::TXmlReaderBase;
    // Parses the element at p into node (see TNodeXml::SetXml).
    const C* Element(TNodeXml* node, const C* p, int level) {
        const C* r = Parse(node, p, level);
        if (r) Settle();
        return r;
    }

private:
    const C* Parse(TNodeXml* node, const C* p, int level);
    static constexpr bool Wide = sizeof(C) == sizeof(wchar_t);
    int NameOf(const C* name, std::size_t len, bool spec);
    // NameOf for the attribute at position k of an element at w's depth, through w's
    // slots.
    int SlotNameOf(TLevelWork* w, std::size_t k, const C* name, std::size_t len, bool spec);
    // The number of the name kept at position k when that name stands at p, ended by
    // the terminator, a blank or "=" (its length then goes to len); -1 otherwise.
    int SlotAt(const TLevelWork* w, std::size_t k, const C* p, bool spec, std::size_t& len) const {
        if (k >= w->SlotCapacity) return -1;
        const TLevelWork::TNameSlot& slot = w->Slots[k];
        if (!slot.Text || slot.Spec != spec) return -1;
        const C* known = static_cast<const C*>(slot.Text);
        const std::size_t n = slot.Length;
        // The kept name holds no terminator: the comparison stops at p's.
        for (std::size_t i = 0; i < n; ++i)
            if (known[i] != p[i]) return -1;
        if (p[n] && !IsBlankUnit(p[n]) && p[n] != '=') return -1;
        len = n;
        return slot.Number;
    }
    bool AddEntry(TLevelWork* w, int number, const C* text, std::size_t len, bool decode);
    long long FlagsOf(const C* value, std::size_t len);
};

TLevelWork* TXmlReaderBase::Work(std::size_t depth) {
    if (depth < LevelCount) return Levels[depth];
    if (!GrowArray(Levels, LevelCapacity, depth + 1)) return nullptr;
    while (LevelCount <= depth) {
        TLevelWork* w = new (std::nothrow) TLevelWork;
        if (!w) return nullptr;
        Levels[LevelCount++] = w;
    }
    return Levels[depth];
}

int TXmlReaderBase::NameNumber(bool spec) {
    if (NameLength == 5 && Name[0] == '#' &&
        (!std::wcscmp(Name, L"#Name") || !std::wcscmp(Name, L"#Type") || !std::wcscmp(Name, L"#Text")))
        return -2;
    if (!IsAttributeName(Name, NameLength)) return -1;
    const int idx = Tree->GetSpecIndex(Name, spec ? 2 : 1);
    if (idx == -1) return -1;
    const int number = spec ? static_cast<int>(static_cast<std::uint32_t>(idx) >> 16) : (idx & 0xFFFF);
    if (number == 0xFFFF || number > TData::MaxEntry) return -1;
    return number;
}

bool TXmlReaderBase::AddWide(TLevelWork* w, int number, const wchar_t* text, std::size_t len, bool decode) {
    if (len > static_cast<std::size_t>(INT_MAX) / 8) return false;  // beyond any record
    if (!w->Reserve(w->Count + 1)) return false;
    const std::size_t i = w->Count++;
    w->Numbers[i] = number;
    if (!decode) {
        w->Texts[i] = text;
        w->Lengths[i] = static_cast<int>(len);
        w->DecodedAt[i] = -1;
        return true;
    }
    if (!GrowArray(w->Decoded, w->DecodedCapacity, w->DecodedUsed + len + 1)) return false;
    wchar_t* to = w->Decoded + w->DecodedUsed;
    wchar_t* end = TNodeXml::XmlToString(text, to, text + len);
    w->Texts[i] = nullptr;
    w->Lengths[i] = static_cast<int>(end - to);
    w->DecodedAt[i] = static_cast<std::ptrdiff_t>(w->DecodedUsed);
    w->DecodedUsed += static_cast<std::size_t>(end - to) + 1;
    return true;
}

bool TXmlReaderBase::ConvertRest(const char* text, std::size_t len, wchar_t* out, std::size_t& units) {
    // The span and its delimiter, so that a sequence cut by the span's end converts as
    // in the whole text; the delimiter's own unit is dropped again.
    const std::size_t with = text[len] ? len + 1 : len;
    if (!GrowArray(Bytes, BytesCapacity, with + 1)) return false;
    std::memcpy(Bytes, text, with);
    Bytes[with] = 0;
    units = static_cast<std::size_t>(ToUnicode(Bytes, out) - out);
    if (with > len && units) --units;
    return true;
}

bool TXmlReaderBase::Finish(TNodeXml* node, TLevelWork* w, std::size_t depth) {
    std::size_t id = 0;  // the last "id" given wins, as in the record; 0: none
    for (std::size_t i = 0; i < w->Count; ++i) {
        if (w->DecodedAt[i] >= 0) w->Texts[i] = w->Decoded + w->DecodedAt[i];
        if (w->Numbers[i] == 3) id = i;
    }
    const int level = TopLevel + static_cast<int>(depth);
    if (!PackRecord(node, w->Numbers, w->Texts, w->Lengths, static_cast<int>(w->Count))) {
        if (!Tree->KeepRowsPastLimits || level < 2) return false;
        // The row keeps its short values (its name, id and the places it names), so that
        // the rows that name it can be told; the long ones are what did not fit. A thousand
        // values of a thousand units each fit a record on every build.
        const int MaxKeptLength = 1024;
        const std::size_t MaxKeptValues = 1024;
        std::size_t kept = 0;
        for (std::size_t i = 0; i < w->Count && kept < MaxKeptValues; ++i) {
            if (w->Lengths[i] > MaxKeptLength) continue;
            w->Numbers[kept] = w->Numbers[i];
            w->Texts[kept] = w->Texts[i];
            w->Lengths[kept] = w->Lengths[i];
            ++kept;
        }
        (void)PackRecord(node, w->Numbers, w->Texts, w->Lengths, static_cast<int>(kept));
        Tree->RowsPastLimits.push_back(node);
        w->Node = node;
        return true;
    }
    // A text or integer id reads back as the text it was read from, so that text is
    // looked up as it is, without writing the number out again; a double id is
    // written with the tree's precision and takes GetId's way.
    const int type = id ? (TData::EntryTag(node->GetEntry(3), node->EntryWidth) & 7) : TypeNone;
    if (type == TypeString || type == TypeByte || type == TypeInt)
        w->Node = RegisterId(node, this, depth, level, w->Texts[id], static_cast<std::size_t>(w->Lengths[id]));
    else
        w->Node = RegisterId(node, this, depth, level);
    return w->Node != nullptr;
}

template <typename C>
int TXmlReader<C>::NameOf(const C* name, std::size_t len, bool spec) {
    if (!GrowArray(Name, NameCapacity, len + 2)) return -1;
    if (Wide) {
        std::memcpy(Name, name, len * Unit);
        NameLength = len;
    } else if (!Convert(reinterpret_cast<const char*>(name), len, Name, NameLength)) {
        return -1;
    }
    Name[NameLength] = 0;
    return NameNumber(spec);
}

template <typename C>
int TXmlReader<C>::SlotNameOf(TLevelWork* w, std::size_t k, const C* name, std::size_t len, bool spec) {
    if (k < w->SlotCapacity) {
        const TLevelWork::TNameSlot& slot = w->Slots[k];
        if (slot.Text && slot.Length == len && slot.Spec == spec) {
            // Names are short: compared here rather than through a call.
            const C* known = static_cast<const C*>(slot.Text);
            std::size_t i = 0;
            while (i < len && known[i] == name[i]) ++i;
            if (i == len) return slot.Number;
        }
    }
    const int number = NameOf(name, len, spec);
    // Only names that the table took are kept, and in UTF-8 only ASCII ones, whose
    // conversion depends on nothing but their bytes. A name keeps its number for the
    // whole parse: the table never renumbers nor drops a name.
    if (number < 0) return number;
    if (!Wide) {
        for (std::size_t i = 0; i < len; ++i)
            if (static_cast<unsigned char>(name[i]) >= 0x80) return number;
    }
    if (k >= w->SlotCapacity) {
        const std::size_t old = w->SlotCapacity;
        if (!GrowArray(w->Slots, w->SlotCapacity, k + 1)) return number;
        for (std::size_t i = old; i < w->SlotCapacity; ++i) w->Slots[i].Text = nullptr;
    }
    TLevelWork::TNameSlot& slot = w->Slots[k];
    slot.Text = name;
    slot.Length = len;
    slot.Number = number;
    slot.Spec = spec;
    return number;
}

template <typename C>
bool TXmlReader<C>::AddEntry(TLevelWork* w, int number, const C* text, std::size_t len, bool decode) {
    if (Wide) return AddWide(w, number, reinterpret_cast<const wchar_t*>(text), len, decode);
    // UTF-8: converted into the work area, then decoded there in place.
    if (len > static_cast<std::size_t>(INT_MAX) / 8) return false;
    if (!w->Reserve(w->Count + 1)) return false;
    if (!GrowArray(w->Decoded, w->DecodedCapacity, w->DecodedUsed + len + 2)) return false;
    wchar_t* to = w->Decoded + w->DecodedUsed;
    std::size_t units = 0;
    if (!Convert(reinterpret_cast<const char*>(text), len, to, units)) return false;
    if (decode) units = static_cast<std::size_t>(TNodeXml::XmlToString(to, to, to + units) - to);
    to[units] = 0;
    const std::size_t i = w->Count++;
    w->Numbers[i] = number;
    w->Texts[i] = nullptr;
    w->Lengths[i] = static_cast<int>(units);
    w->DecodedAt[i] = static_cast<std::ptrdiff_t>(w->DecodedUsed);
    w->DecodedUsed += units + 1;
    return true;
}

template <typename C>
long long TXmlReader<C>::FlagsOf(const C* value, std::size_t len) {
    // The closing quote ends the number.
    if (Wide) return TextToInt64(reinterpret_cast<const wchar_t*>(value));
    if (!GrowArray(Name, NameCapacity, len + 2)) return 0;
    std::size_t units = 0;
    if (!Convert(reinterpret_cast<const char*>(value), len, Name, units)) return 0;
    Name[units] = 0;
    return TextToInt64(Name);
}

template <typename C>
const C* TXmlReader<C>::Parse(TNodeXml* node, const C* p, int level) {
    if (level > 2) node->Flags |= FSpec;
    p = SkipMisc(p);
    if (!p) return nullptr;
    if (*p != '<') {
        if (!*p) return nullptr;
        // In UTF-8 a sequence that the terminator cuts short converts to nothing: the
        // text then ends here, as its wide form does.
        if (!Wide && static_cast<unsigned char>(*p) >= 0x80) {
            char window[6];
            std::size_t n = 0;
            while (n < 5 && p[n]) {
                window[n] = static_cast<char>(p[n]);
                ++n;
            }
            window[n] = 0;
            wchar_t units[12];
            if (ToUnicode(window, units) == units) return nullptr;
        }
        return p;
    }
    if (level >= TNodeXml::MaxDepth || level < TopLevel) return nullptr;
    if (level == TopLevel) Found = true;
    const std::size_t depth = static_cast<std::size_t>(level - TopLevel);
    TLevelWork* w = Work(depth);
    if (!w) return nullptr;
    w->Node = node;
    w->Count = 0;
    w->DecodedUsed = 0;
    const bool spec = (node->Flags & FSpec) != 0;

    const C* name = ++p;
    while (*p && !IsBlankUnit(*p) && *p != '/' && *p != '>') ++p;
    if (!AddEntry(w, 0, name, static_cast<std::size_t>(p - name), false)) return nullptr;
    // Checked in its wide form, so that UTF-8 and wide text agree.
    if (!IsElementName(w->DecodedAt[0] >= 0 ? w->Decoded + w->DecodedAt[0] : w->Texts[0],
                       static_cast<std::size_t>(w->Lengths[0])))
        return nullptr;

    // Attributes.
    std::size_t attribute = 0;
    for (;;) {
        while (IsBlankUnit(*p)) ++p;
        if (!*p) return nullptr;
        if (*p == '>') {
            ++p;
            break;
        }
        if (*p == '/') {
            ++p;
            while (IsBlankUnit(*p)) ++p;
            if (*p != '>') return nullptr;
            return Finish(node, w, depth) ? p + 1 : nullptr;
        }
        const C* an = p;
        std::size_t anLen = 0;
        // The name of the same position in the elements before, when it stands here
        // whole, is taken with its number without a scan.
        int number = SlotAt(w, attribute, p, spec, anLen);
        if (number >= 0) {
            p += anLen;
        } else {
            while (*p && !IsBlankUnit(*p) && *p != '=') ++p;
            anLen = static_cast<std::size_t>(p - an);
        }
        while (IsBlankUnit(*p)) ++p;
        if (*p != '=') return nullptr;
        ++p;
        while (IsBlankUnit(*p)) ++p;
        const C quote = *p;
        if (quote != '"' && quote != '\'') return nullptr;
        const C* value = ++p;
        const C* amp = nullptr;  // the first "&": the value is decoded when one stands before its last character
        while (*p && *p != quote) {
            if (*p == '&' && !amp) amp = p;
            ++p;
        }
        if (!*p) return nullptr;
        const std::size_t valueLen = static_cast<std::size_t>(p - value);
        ++p;
        if (number >= 0) {
            ++attribute;  // a kept name, never "_0F" nor reserved
        } else {
            if (anLen == 3 && an[0] == '_' && an[1] == '0' && an[2] == 'F') {
                // The flags byte of a row written back by the writer: only the filter
                // mark is taken over.
                if (FlagsOf(value, valueLen) & 8) node->Flags |= FFiltered;
                continue;
            }
            number = SlotNameOf(w, attribute++, an, anLen, spec);
            if (number == -2) continue;
            if (number < 0) return nullptr;
        }
        // A value whose only "&" is its last character is stored as written; one
        // with an "&" before that is decoded, even when it also ends in "&".
        if (!AddEntry(w, number, value, valueLen, amp && amp < p - 2)) return nullptr;
    }

    // Content.
    for (;;) {
        while (IsBlankUnit(*p)) ++p;
        if (!*p) return nullptr;
        if (*p == '<') {
            const C* q = p + 1;
            while (IsBlankUnit(*q)) ++q;
            if (*q == '/') {
                while (*q && *q != '>') ++q;
                if (!*q) return nullptr;
                return Finish(node, w, depth) ? q + 1 : nullptr;
            }
            if (p[1] == '!' || p[1] == '?') {
                p = SkipConstruct(p);
                if (!p) return nullptr;
                continue;
            }
            if (level + 1 >= TNodeXml::MaxDepth) return nullptr;
            TNodeXml* child = static_cast<TNodeXml*>(Tree->CreateElement(nullptr));
            if (!child) return nullptr;
            const C* r = Parse(child, p, level + 1);
            // The child, or the earlier row of its id that took its place.
            TNode* placed = r ? Levels[depth + 1]->Node : child;
            if (!r || !*r) {
                delete placed;
                return nullptr;
            }
            node->AppendChild(placed);
            p = r;
            continue;
        }
        const C* text = p;
        const C* amp = nullptr;  // the first "&", as for values
        while (*p && *p != '<') {
            if (*p == '&' && !amp) amp = p;
            ++p;
        }
        if (!*p) return nullptr;
        if (!AddEntry(w, 2, text, static_cast<std::size_t>(p - text), amp && amp < p - 1)) return nullptr;
    }
}

// Whether UTF-8 text may be read as bytes: true when no byte sequence of it can convert
// to a unit below 0x80 (overlong forms, and the reversed forms that ToUnicode also
// reads), so that its markup lies in its ASCII bytes exactly as in its wide form. A
// few well-formed texts are refused too; they take the wide way.
bool CleanUtf8(const char* text, std::size_t len) {
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
    for (std::size_t i = 0; i < len;) {
        if (i + 8 <= len) {
            // Eight ASCII bytes at a time.
            std::uint64_t word;
            std::memcpy(&word, s + i, 8);
            if (!(word & 0x8080808080808080ULL)) {
                i += 8;
                continue;
            }
        }
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        if (c == 0xC0 || c == 0xC1) return false;
        const unsigned char next = s[i + 1];  // the terminator at the latest
        if ((c == 0xE0 || c == 0xF0) && (next == 0x80 || next == 0x81)) return false;
        if (i > 0 && (s[i - 1] & 0xC0) == 0x80) {
            // Behind a continuation byte: a lead that a reversed form ends with.
            if (c == 0xE0 || c == 0xE1 || c == 0xF0) return false;
            if (c == 0xD0 && i > 1 && (s[i - 1] == 0x80 || s[i - 1] == 0x81) && (s[i - 2] & 0xC0) == 0x80)
                return false;
        }
        ++i;
    }
    return true;
}

// True when p holds the characters of s (s not empty); stops at p's terminator.
template <typename C, typename S>
inline bool StartsWith(const C* p, const S* s) {
    for (; *s; ++p, ++s)
        if (*p != *s) return false;
    return true;
}

// The unescaped copy of a document written with its markup escaped ("&lt;Grid&gt;"):
// "&lt;", "&gt;" and "&amp;" become "<", ">" and "&". Null when another entity occurs
// or memory runs out. The caller frees it (OvFree).
wchar_t* Unescape(const wchar_t* text) {
    const std::size_t len = TextLength(text);
    wchar_t* copy = static_cast<wchar_t*>(OvMalloc((len + 1) * Unit));
    if (!copy) return nullptr;
    wchar_t* to = copy;
    for (const wchar_t* p = text; *p;) {
        if (*p != '&') {
            *to++ = *p++;
        } else if (StartsWith(p + 1, L"lt;")) {
            *to++ = '<';
            p += 4;
        } else if (StartsWith(p + 1, L"gt;")) {
            *to++ = '>';
            p += 4;
        } else if (StartsWith(p + 1, L"amp;")) {
            *to++ = '&';
            p += 5;
        } else {
            OvFree(copy);
            return nullptr;
        }
    }
    *to = 0;
    return copy;
}

// The position in the escaped text of the character at offset in its unescaped copy.
const wchar_t* EscapedPosition(const wchar_t* text, std::size_t offset) {
    const wchar_t* p = text;
    for (std::size_t i = 0; i < offset && *p; ++i) p += *p != '&' ? 1 : (p[1] == 'a' ? 5 : 4);
    return p;
}

}  // namespace

// ---------------------------------------------------------------------------------
// TNodeXml: reader

wchar_t* TNodeXml::XmlToString(const wchar_t* from, wchar_t* to, const wchar_t* end) {
    const wchar_t* p = from;
    // The character k places behind p when it lies before end and the terminator.
    auto at = [&](std::size_t k) -> wchar_t {
        for (std::size_t i = 1; i <= k; ++i)
            if (p + i >= end || !p[i]) return 0;
        return p[k];
    };
    while (p < end && *p) {
        if (*p != '&') {
            *to++ = *p++;
            continue;
        }
        const wchar_t c = at(1);
        if (c == 'q' && at(5) == ';') {
            *to++ = '"';
            p += 6;
        } else if ((c == 'l' || c == 'g') && at(3) == ';') {
            *to++ = c == 'l' ? '<' : '>';
            p += 4;
        } else if (c == 'a' && at(4) == ';') {
            *to++ = '&';
            p += 5;
        } else if (c == 'a' && at(5) == ';') {
            *to++ = '\'';
            p += 6;
        } else if (c == '#') {
            p += 2;
            bool hex = false;
            if (p < end && (*p == 'x' || *p == 'X')) {
                hex = true;
                ++p;
            }
            // Accumulates modulo 2^32: the code is cut to the unit's width anyway.
            std::uint32_t code = 0;
            for (; p < end; ++p) {
                const wchar_t d = *p;
                if (d >= '0' && d <= '9') code = code * (hex ? 16u : 10u) + static_cast<std::uint32_t>(d - '0');
                else if (hex && d >= 'a' && d <= 'f') code = code * 16u + static_cast<std::uint32_t>(d - 'a' + 10);
                else if (hex && d >= 'A' && d <= 'F') code = code * 16u + static_cast<std::uint32_t>(d - 'A' + 10);
                else break;
            }
            if (p < end && *p == ';') {
                *to++ = static_cast<wchar_t>(Unit == 2 ? (code & 0xFFFFu) : code);
                ++p;
            } else if (p < end && *p) {
                ++p;  // the character that ended the digits goes with the reference
            }
        } else if (c) {
            *to++ = '&';
            *to++ = c;
            p += 2;
        } else {
            *to++ = '&';
            ++p;
        }
    }
    *to = 0;
    return to;
}

const wchar_t* TNodeXml::SetXml(const wchar_t* text, int level, bool* element) {
    if (element) *element = false;
    if (!text || !OwnerTree) return nullptr;
    if (StartsWith(text, L"&lt;")) {
        wchar_t* copy = Unescape(text);
        if (!copy) return nullptr;
        TXmlReader<wchar_t> reader(OwnerTree, level);
        const wchar_t* r = reader.Element(this, copy, level);
        if (element) *element = reader.Found;
        // The position handed back lies in the caller's text, not in the copy.
        const wchar_t* result = r ? EscapedPosition(text, static_cast<std::size_t>(r - copy)) : nullptr;
        OvFree(copy);
        return result;
    }
    TXmlReader<wchar_t> reader(OwnerTree, level);
    const wchar_t* r = reader.Element(this, text, level);
    if (element) *element = reader.Found;
    return r;
}

namespace {

bool PackRecord(TNodeXml* node, const int* numbers, const wchar_t* const* texts, const int* lengths, int count) {
    OvFree(node->Values);
    OvFree(node->Entries);
    node->Values = nullptr;
    node->Entries = nullptr;
    node->Used = 0;
    node->Alloc = 0;
    node->EntryCount = 0;
    node->EntryWidth = 2;
    if (count <= 0) return true;

    // The types found by the first pass, for the second (on the stack for most rows).
    constexpr int StackTypes = 64;
    TTyped stackTypes[StackTypes];
    TTyped* types = stackTypes;
    if (count > StackTypes) {
        types = static_cast<TTyped*>(OvMalloc(static_cast<std::size_t>(count) * sizeof(TTyped)));
        if (!types) return false;
    }
    struct TFreeTypes {
        TTyped* Types;
        TTyped* Stack;
        ~TFreeTypes() {
            if (Types != Stack) OvFree(Types);
        }
    } freeTypes = {types, stackTypes};

    // First pass: the slots' sizes and the highest attribute number.
    std::int64_t used = 0;
    int highest = 0;
    for (int i = 0; i < count; ++i) {
        const int number = numbers[i];
        if (number < 0 || number > TData::MaxEntry || lengths[i] < 0 || lengths[i] > TData::MaxValues) return false;
        if (number > highest) highest = number;
        const TTyped t = types[i] = TypeText(texts[i], lengths[i], number == 3);
        switch (t.Type) {
        case TypeByte: used += 1; break;
        case TypeInt: used += 4; break;
        case TypeDouble: used += 8; break;
        default:
            used = (used + static_cast<std::int64_t>(Unit) - 1) & ~static_cast<std::int64_t>(Unit - 1);
            used += PowerAbove((static_cast<std::int64_t>(lengths[i]) + 1) * static_cast<std::int64_t>(Unit));
            break;
        }
        if (used > TData::MaxValues) return false;
    }

    const std::int64_t alloc = PowerAbove(used);
    // A few values under high numbers (a row holding one of thousands of names) are
    // listed rather than indexed densely, so that the record costs what it holds.
    const bool listed = TData::WantsListed(highest, count);
    const int width = listed ? TData::ListedWidth : alloc <= 256 ? 2 : 4;
    const int entries = listed ? highest + 1 : highest + 3;
    const std::size_t indexBytes =
        listed ? TData::ListedHeader + static_cast<std::size_t>(count) * sizeof(std::uint64_t)
               : static_cast<std::size_t>(entries) * static_cast<std::size_t>(width);
    unsigned char* values = static_cast<unsigned char*>(OvMalloc(static_cast<std::size_t>(alloc)));
    void* index = OvMalloc(indexBytes);
    if (!values || !index) {
        OvFree(values);
        OvFree(index);
        return false;
    }
    std::memset(index, 0, indexBytes);
    node->Values = values;
    node->Entries = index;
    node->Alloc = static_cast<std::int32_t>(alloc);
    node->EntryCount = static_cast<std::int16_t>(entries);
    node->EntryWidth = static_cast<std::int8_t>(width);
    std::uint64_t* items = reinterpret_cast<std::uint64_t*>(static_cast<char*>(index) + TData::ListedHeader);
    int itemCount = 0;

    // Second pass: the values and their entries, written as TData::SetEntry writes
    // them (the record is fresh, its width settled); a listed index takes its items in
    // entry order, sorted afterwards.
    auto setEntry = [index, width, items, &itemCount](int n, int offset, int tag) {
        if (width == TData::ListedWidth) {
            const std::uint32_t e =
                (static_cast<std::uint32_t>(offset) & 0xFFFFFF) | (static_cast<std::uint32_t>(tag) << 24);
            items[itemCount++] = (static_cast<std::uint64_t>(static_cast<std::uint32_t>(n)) << 32) | e;
        } else if (width == 2) {
            static_cast<std::uint16_t*>(index)[n] = static_cast<std::uint16_t>((offset & 0xFF) | (tag << 8));
        } else {
            static_cast<std::uint32_t*>(index)[n] =
                (static_cast<std::uint32_t>(offset) & 0xFFFFFF) | (static_cast<std::uint32_t>(tag) << 24);
        }
    };
    std::int64_t at = 0;
    for (int i = 0; i < count; ++i) {
        const TTyped& t = types[i];
        int tag;
        switch (t.Type) {
        case TypeByte: {
            const signed char b = static_cast<signed char>(t.Int);
            std::memcpy(values + at, &b, 1);
            tag = TypeByte;
            setEntry(numbers[i], static_cast<int>(at), tag);
            at += 1;
            break;
        }
        case TypeInt: {
            const std::int32_t v = t.Int;
            std::memcpy(values + at, &v, 4);
            tag = TypeInt + (2 << 3);
            setEntry(numbers[i], static_cast<int>(at), tag);
            at += 4;
            break;
        }
        case TypeDouble:
            std::memcpy(values + at, &t.Double, 8);
            tag = TypeDouble + (3 << 3);
            setEntry(numbers[i], static_cast<int>(at), tag);
            at += 8;
            break;
        default: {
            at = (at + static_cast<std::int64_t>(Unit) - 1) & ~static_cast<std::int64_t>(Unit - 1);
            const std::size_t len = static_cast<unsigned>(lengths[i]);
            if (len > static_cast<std::size_t>(TData::MaxValues)) return false;  // checked above
            const std::int64_t need = static_cast<std::int64_t>((len + 1) * Unit);
            tag = TypeString + (Log2Above(need) << 3);
            std::memcpy(values + at, texts[i], len * Unit);
            const wchar_t zero = 0;
            std::memcpy(values + at + len * Unit, &zero, Unit);
            setEntry(numbers[i], static_cast<int>(at), tag);
            at += PowerAbove(need);
            break;
        }
        }
    }
    node->Used = static_cast<std::int32_t>(at);
    if (listed) {
        // By entry number; of a number given twice the last occurrence wins, as in a
        // dense index.
        std::stable_sort(items, items + itemCount,
                         [](std::uint64_t a, std::uint64_t b) { return (a >> 32) < (b >> 32); });
        int kept = 0;
        for (int i = 0; i < itemCount; ++i) {
            if (i + 1 < itemCount && (items[i] >> 32) == (items[i + 1] >> 32)) continue;
            items[kept++] = items[i];
        }
        std::uint32_t* head = static_cast<std::uint32_t*>(index);
        head[0] = static_cast<std::uint32_t>(kept);
        head[1] = static_cast<std::uint32_t>(count);
    }
    return true;
}

// The level of a node: counted from the top of its chain, which is the tree's root
// (level 0), an element under parse (its own level) or a detached node (level 0).
int LevelOf(const TNode* node, const TXmlReaderBase* reader, std::size_t depth) {
    int level = 0;
    const TNode* top = node;
    while (top->Parent) {
        top = top->Parent;
        ++level;
    }
    const TTree* tree = node->OwnerTree;
    if ((!tree || top != tree->Root) && reader) {
        const int at = reader->LevelOf(top, depth);
        if (at > 0) level += at;
    }
    return level;
}

// Rows (level 2 and deeper) take part in id merging; a root or a section (levels 0
// and 1) is never merged away nor merges a row into itself: that would leave the
// tree's root, or a whole section, dangling or swallowed.
TNode* RegisterId(TNodeXml* node, TXmlReaderBase* reader, std::size_t depth, int level,
                  const wchar_t* idText, std::size_t idLength) {
    TTree* tree = node->OwnerTree;
    if (!tree) return node;
    if (!idText) {
        idText = node->GetId();
        idLength = std::wcslen(idText);
    }
    if (!idLength || !*idText) return node;
    const int entry = tree->GetIdIndex(idText, idLength, 1);
    if (entry < 0) return node;
    TNode* earlier = tree->Ids.GetNode(entry);
    if (earlier && earlier != node && tree->MergeRowsById) {
        if (level < 2) return node;  // the earlier node keeps the id
        if (earlier->OwnerTree == tree && LevelOf(earlier, reader, depth) >= 2 &&
            !(reader && reader->HoldsParse(earlier))) {
            OV_LOG_INDENT(1);  // as within SetRow
            OV_LOG("SetRow: id '%ls' already exists", node->GetId());
            OV_LOG_INDENT(-1);
            if (reader && depth > 0) {
                // Below the top element the earlier row takes the repeat's place.
                return reader->Repeat(earlier, node) ? earlier : nullptr;
            }
            // The reader's own receiver stays itself: it takes the earlier row whole.
            if (reader) reader->Settle();
            node->Merge(earlier, 0);
            while (TNode* child = earlier->FirstChild) node->AppendChild(child);
            earlier->OwnerTree = nullptr;
            delete earlier;
        }
    }
    tree->Ids.SetNode(entry, node);
    return node;
}

}  // namespace

bool TNodeXml::SetRow(const int* numbers, const wchar_t* const* texts, const int* lengths, int count) {
    if (!PackRecord(this, numbers, texts, lengths, count)) return false;
    // A detached receiver is a row being built.
    const bool detached = !Parent && (!OwnerTree || OwnerTree->Root != this);
    RegisterId(this, nullptr, 0, detached ? 2 : LevelOf(this, nullptr, 0));
    return true;
}

// ---------------------------------------------------------------------------------
// TTree: entry points

namespace {

// Deletes a node that the reader made and that is not linked into the tree.
void DeleteNode(TNode* node) { delete node; }

// Parses a document into a new element and makes it the tree's root, merges it into
// the root of the same name, or replaces a root of another name. Wide text, or UTF-8
// bytes that CleanUtf8 accepts.
template <typename C>
const C* ParseDocument(TTree* tree, const C* text) {
    TNodeXml* node = static_cast<TNodeXml*>(tree->CreateElement(nullptr));
    if (!node) return nullptr;
    bool element = false;
    const C* r;
    if (sizeof(C) == sizeof(wchar_t)) {
        r = reinterpret_cast<const C*>(node->SetXml(reinterpret_cast<const wchar_t*>(text), 0, &element));
    } else {
        TXmlReader<C> reader(tree, 0);
        r = reader.Element(node, text, 0);
        element = reader.Found;
    }
    if (!r) {
        DeleteNode(node);
        return nullptr;
    }
    TNode*& root = tree->Root;
    if (!root) {
        root = node;
        return r;
    }
    if (!element) {
        // A text without any element (such as "&nbsp;") leaves the tree as it was.
        DeleteNode(node);
        return r;
    }
    const wchar_t* a = root->GetName();
    const wchar_t* b = node->GetName();
    // Names may be numbers, given as texts in the scratch ring: compare them as texts.
    bool same;
    if (root->GetTypeBase(0) == TypeString && node->GetTypeBase(0) == TypeString) {
        same = !std::wcscmp(a, b);
    } else {
        const std::size_t la = TextLength(a);
        wchar_t* copy = static_cast<wchar_t*>(OvMalloc((la + 1) * Unit));
        if (!copy) {
            DeleteNode(node);
            return nullptr;
        }
        std::memcpy(copy, a, (la + 1) * Unit);
        same = !std::wcscmp(copy, node->GetName());
        OvFree(copy);
    }
    if (same) {
        root->Merge(node, 1);
        while (TNode* child = node->FirstChild) root->AppendChild(child);
        DeleteNode(node);
    } else {
        TNode* old = root;
        root = node;
        DeleteNode(old);
    }
    return r;
}

// Parses a wide text given as the bytes behind an FF FE mark: bytes of them, followed
// in the buffer by at least one zero byte. Text that is not aligned for wide units, or
// whose length is not a whole number of units, is copied into an aligned, zero-filled
// buffer; otherwise it is read in place and must be followed by a whole zero unit (the
// buffer of LoadXml). The result lies in the caller's bytes.
const char* SetRawWide(TTree* tree, const char* raw, std::size_t bytes, bool wholeZeroBehind) {
    const bool aligned = reinterpret_cast<std::uintptr_t>(raw) % alignof(wchar_t) == 0;
    const wchar_t* text;
    wchar_t* copy = nullptr;
    if (aligned && bytes % Unit == 0 && wholeZeroBehind) {
        text = reinterpret_cast<const wchar_t*>(raw);
    } else {
        const std::size_t units = bytes / Unit + 2;
        copy = static_cast<wchar_t*>(OvMalloc(units * Unit));
        if (!copy) return nullptr;
        std::memset(copy, 0, units * Unit);
        std::memcpy(copy, raw, bytes);
        text = copy;
    }
    const wchar_t* r = tree->SetXml(text);
    const char* result = r ? raw + (r - text) * static_cast<std::ptrdiff_t>(Unit) : nullptr;
    OvFree(copy);
    return result;
}

// The 8-bit entry. bytes is the text's byte count, SIZE_MAX for a text that ends at its
// first zero byte; LoadXml passes the count it read, with a whole zero unit behind.
const char* SetXmlBytes(TTree* tree, const char* text, std::size_t bytes) {
    if (!text) return nullptr;
    const bool known = bytes != SIZE_MAX;
    if (!known) bytes = std::strlen(text);
    const unsigned char* u = reinterpret_cast<const unsigned char*>(text);
    if (bytes >= 2 && u[0] == 0xFF && u[1] == 0xFE) {
        // Raw wide text behind a mark of one whole unit (FF FE 00 00 in the Linux build).
        // A text that ends at its first zero byte cannot hold such a mark whole in the
        // Linux build, nor its text's zero bytes in either: only the bytes before the
        // terminator are read, never beyond.
        if (bytes < Unit) return nullptr;
        for (std::size_t i = 2; i < Unit; ++i)
            if (u[i]) return nullptr;
        return SetRawWide(tree, text + Unit, bytes - Unit, known);
    }
    if (bytes >= 3 && u[0] == 0xEF && u[1] == 0xBB && u[2] == 0xBF) text += 3;
    // Text that converts cleanly is read as bytes, each kept text converted as it is
    // taken: the same tree without a wide copy of the whole text (four bytes a unit in
    // the Linux build). Escaped documents and other text take the wide way, and so does
    // text whose first byte is beyond ASCII: its first unit may be a U+FEFF that the
    // wide form skips (a second mark, or one in reversed form), or, with 16-bit units,
    // may begin the bytes EF BB BF that the wide form takes for UTF-8.
    const std::size_t len = std::strlen(text);
    if (static_cast<unsigned char>(text[0]) < 0x80 && !StartsWith(text, "&lt;") && CleanUtf8(text, len)) {
        // The wide entry's log lines, as the wide way writes them.
        OV_LOG("SetXmlW: Start");
        OV_LOG_INDENT(1);
        const char* r = ParseDocument(tree, text);
        OV_LOG_INDENT(-1);
        OV_LOG(r ? "SetXmlW: End" : "SetXmlW: !!! Error");
        return r ? text : nullptr;
    }
    constexpr std::size_t StackUnits = 4096;
    wchar_t stack[StackUnits];
    wchar_t* wide = stack;
    if (len > 2047) {
        if (len >= SIZE_MAX / Unit - 1) return nullptr;
        wide = static_cast<wchar_t*>(OvMalloc((len + 1) * Unit));
        if (!wide) return nullptr;
    }
    ToUnicode(text, wide);
    const wchar_t* r = tree->SetXml(wide);
    if (wide != stack) OvFree(wide);
    return r ? text : nullptr;
}

// The 8-bit entry with its log lines.
const char* SetXmlA(TTree* tree, const char* text, std::size_t bytes) {
    if (!text) {
        OV_LOG("SetXmlA: !!! Called with NULL");
        return nullptr;
    }
    OV_LOG("SetXmlA: Start");
    OV_LOG_INDENT(1);
    const char* r = SetXmlBytes(tree, text, bytes);
    OV_LOG_INDENT(-1);
    OV_LOG(r ? "SetXmlA: End" : "SetXmlA: !!! Error");
    return r;
}

// The wide entry below its log lines.
const wchar_t* SetXmlW(TTree* tree, const wchar_t* text) {
    if (text[0]) {
        // UTF-8 bytes in a wide text: the mark's three bytes, read without passing the
        // terminator.
        unsigned char b[2 * sizeof(wchar_t)];
        std::memcpy(b, text, Unit);
        const bool two = Unit < 3;
        if (two && text[1]) std::memcpy(b + Unit, text + 1, Unit);
        else if (two) b[Unit] = 0;
        if (b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
            const char* r = SetXmlA(tree, reinterpret_cast<const char*>(text) + 3, SIZE_MAX);
            return r ? text : nullptr;
        }
    }
    if (static_cast<std::uint32_t>(text[0]) == 0xFEFF) ++text;
    return ParseDocument(tree, text);
}

}  // namespace

const char* TTree::SetXml(const char* text) { return SetXmlA(this, text, SIZE_MAX); }

const wchar_t* TTree::SetXml(const wchar_t* text) {
    if (!text) {
        OV_LOG("SetXmlW: !!! Called with NULL");
        return nullptr;
    }
    OV_LOG("SetXmlW: Start");
    OV_LOG_INDENT(1);
    const wchar_t* r = SetXmlW(this, text);
    OV_LOG_INDENT(-1);
    OV_LOG(r ? "SetXmlW: End" : "SetXmlW: !!! Error");
    return r;
}

int TTree::LoadXml(const wchar_t* fileName) {
    TFile* file = FileOpenW(fileName, L"rb");
    if (!file) return -1;
    std::int64_t size = -1;
    if (FileSeek(file, 0, 2) == 0) size = FileTell(file);
    if (size <= 0 || FileSeek(file, 0, 0) != 0 ||
        static_cast<std::uint64_t>(size) > static_cast<std::uint64_t>(SIZE_MAX / 2)) {
        FileClose(file);
        return -2;
    }
    // Room for the bytes and one whole zero unit behind them.
    const std::size_t capacity = static_cast<std::size_t>(size) + Unit;
    char* buffer = static_cast<char*>(OvMalloc(capacity));
    if (!buffer) {
        FileClose(file);
        return -2;
    }
    const std::size_t got = FileRead(buffer, 1, static_cast<std::size_t>(size), file);
    FileClose(file);
    if (!got) {
        OvFree(buffer);
        return -2;
    }
    std::memset(buffer + got, 0, Unit);
    const char* r = SetXmlA(this, buffer, got);
    if (!r) {
        OvFree(buffer);
        return -3;
    }
    int result = 0;
    if (r != buffer) {
        for (const char* p = r; p < buffer + got; ++p) {
            OV_LOG("LoadXml: ! E!=Buf");
            if (static_cast<signed char>(*p) > 32) {
                result = 1;
                break;
            }
        }
    }
    if (result) OV_ERROR("Errors in XML in file '%ls'", fileName);
    OvFree(buffer);
    return result;
}

