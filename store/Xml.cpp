// The grid XML reader and writer: a tolerant one-pass reader that types and packs each
// element's record as it goes, and a writer that turns a subtree back into compact XML
// in one growing buffer.
#include "store/Xml.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <new>

#include "store/Alloc.h"
#include "store/Log.h"
#include "store/System.h"
#include "store/Tree.h"
#include "store/UTF.h"


namespace {

constexpr std::size_t Unit = sizeof(wchar_t);

// "Blank" is any character below 33 but the terminator. Units compare unsigned, so that
// a negative 32-bit unit (possible only from a caller's own wide text) is no blank.
inline bool IsBlank(wchar_t c) { return static_cast<std::uint32_t>(c) - 1u < 32u; }

inline std::size_t TextLength(const wchar_t* text) {
    const wchar_t* p = text;
    while (*p) ++p;
    return static_cast<std::size_t>(p - text);
}

// The smallest power of two not below n (0 for 0), and its exponent.
inline int Log2Above(std::int64_t n) {
    if (n <= 1) return 0;
    return 64 - __builtin_clzll(static_cast<std::uint64_t>(n - 1));
}
inline std::int64_t PowerAbove(std::int64_t n) {
    if (n <= 0) return 0;
    return std::int64_t(1) << Log2Above(n);
}

// Grows a heap array (store/Alloc.h) to hold at least need items; false when memory runs
// out (the old array then stays valid).
template <typename T>
bool GrowArray(T*& items, std::size_t& capacity, std::size_t need) {
    if (need <= capacity) return true;
    std::size_t cap = capacity ? capacity : 16;
    while (cap < need) {
        if (cap > (SIZE_MAX / sizeof(T)) / 2) return false;
        cap *= 2;
    }
    void* p = OvRealloc(items, cap * sizeof(T));
    if (!p) return false;
    items = static_cast<T*>(p);
    capacity = cap;
    return true;
}

// ---------------------------------------------------------------------------------
// Reader

class TXmlReaderBase;
bool PackRecord(TNodeXml* node, const int* numbers, const wchar_t* const* texts, const int* lengths, int count);
// idText (idLength units), when given, is the text that GetId would give.
void RegisterId(TNodeXml* node, const TXmlReaderBase* reader, std::size_t depth, int level,
                const wchar_t* idText = nullptr, std::size_t idLength = 0);

// Whether a character may stand in an XML name (anywhere in it; a name that starts
// with a digit, "-" or "." is still taken, as grids have always been read). Everything
// else, markup and quotes above all, would let a name break the text it is written
// back into. Surrogate units pass: in 16-bit text they are halves of characters that
// names may hold.
inline bool IsNameChar(wchar_t ch) {
    const std::uint32_t c = static_cast<std::uint32_t>(ch);
    if (c < 0x80)
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
               c == ':' || c == '-' || c == '.';
    if (c < 0x2000)
        return c == 0xB7 || (c >= 0xC0 && c <= 0x1FFF && c != 0xD7 && c != 0xF7 && c != 0x37E);
    return (c >= 0x200C && c <= 0x200D) || (c >= 0x203F && c <= 0x2040) || (c >= 0x2070 && c <= 0x218F) ||
           (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xDFFF) || (c >= 0xF900 && c <= 0xFDCF) ||
           (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

// An element name: empty, or name characters only.
bool IsElementName(const wchar_t* name, std::size_t len) {
    for (std::size_t i = 0; i < len; ++i)
        if (!IsNameChar(name[i])) return false;
    return true;
}

// An attribute name: name characters, not empty; a leading "#" marks the record's own
// entries, which the writer never writes.
bool IsAttributeName(const wchar_t* name, std::size_t len) {
    if (!len) return false;
    const std::size_t from = name[0] == '#' ? 1 : 0;
    return IsElementName(name + from, len - from);
}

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
    TNode* Node = nullptr;  // the element under parse at this depth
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
};

// The reader proper, over wide text or (C = char) over UTF-8 bytes that convert
// cleanly (see CleanUtf8): every text it keeps is converted to wide when it is taken.
template <typename C>
class TXmlReader : public TXmlReaderBase {
public:
    using TXmlReaderBase::TXmlReaderBase;
    // Parses the element at p into node (see TNodeXml::SetXml).
    const C* Element(TNodeXml* node, const C* p, int level);

private:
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
    if (!PackRecord(node, w->Numbers, w->Texts, w->Lengths, static_cast<int>(w->Count))) return false;
    const int level = TopLevel + static_cast<int>(depth);
    // A text or integer id reads back as the text it was read from, so that text is
    // looked up as it is, without writing the number out again; a double id is
    // written with the tree's precision and takes GetId's way.
    const int type = id ? (TData::EntryTag(node->GetEntry(3), node->EntryWidth) & 7) : TypeNone;
    if (type == TypeString || type == TypeByte || type == TypeInt)
        RegisterId(node, this, depth, level, w->Texts[id], static_cast<std::size_t>(w->Lengths[id]));
    else
        RegisterId(node, this, depth, level);
    return true;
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
const C* TXmlReader<C>::Element(TNodeXml* node, const C* p, int level) {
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
            const C* r = Element(child, p, level + 1);
            if (!r || !*r) {
                delete static_cast<TNode*>(child);
                return nullptr;
            }
            node->AppendChild(child);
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

// ---------------------------------------------------------------------------------
// Writer

// The text of a stored value as the writer needs it: a pointer to its characters and
// their number. Numbers are written into the caller's buffer.
constexpr int NumberTextSize = TData::ToStringSize + 8;

struct TValueText {
    const wchar_t* Text;
    std::size_t Length;
};

// Whether the writer writes a node: filtered rows only under XmlFiltered.
inline bool Written(const TNode* node, int flags) {
    return (flags & TNodeXml::XmlFiltered) || !(node->Flags & FFiltered);
}

// The number of children that a collapsed node announces (and that would be written).
int CountWritten(const TNode* node, int flags) {
    int count = 0;
    for (const TNode* c = node->FirstChild; c; c = c->Next)
        if (Written(c, flags)) ++count;
    return count;
}

// Whether the children of node are written, under the node's own flags.
bool ChildrenWritten(const TNode* node, int flags) {
    if ((flags & (TNodeXml::XmlAll | TNodeXml::XmlTopChildren)) || (node->Flags & FState)) return true;
    const TTree* tree = node->OwnerTree;
    const int threshold = tree ? tree->ChildThreshold : 3;
    int count = 0;
    for (const TNode* c = node->FirstChild; c; c = c->Next) {
        if (Written(c, flags) && ++count > threshold) return false;
    }
    return count <= threshold;
}

// The first written child of node, and the next written sibling of a node.
TNode* FirstWritten(const TNode* node, int flags) {
    TNode* c = node->FirstChild;
    while (c && !Written(c, flags)) c = c->Next;
    return c;
}
TNode* NextWritten(const TNode* node, int flags) {
    TNode* c = node->Next;
    while (c && !Written(c, flags)) c = c->Next;
    return c;
}

// An attribute is written only under a name the reader takes back: names the engine
// makes from request values (calculation orders, copy rules) may hold any character,
// and a grid whose own answer cannot be read again is lost at its next load. Names
// starting with "#" are the record's own entries.
bool WritableName(const wchar_t* name, std::size_t len) {
    if (!name || !len || name[0] == '#') return false;
    return IsElementName(name, len);
}

// Grows a block of the returned-text heap as TNodeXml::Realloc does, for either unit.
template <typename T>
bool GrowText(T*& pos, T*& buffer, T*& end, std::size_t extra) {
    if (!buffer) return false;
    const std::size_t capacity = static_cast<std::size_t>(end - buffer);
    const std::size_t used = static_cast<std::size_t>(pos - buffer);
    OV_LOG("Realloc: Start, %d,%d,%p,%p,%p", (int)capacity, (int)used, (void*)buffer, (void*)end, (void*)pos);
    if (capacity > SIZE_MAX / sizeof(T) / 2 || extra > SIZE_MAX / sizeof(T) / 2 - used - 128) return false;
    std::size_t grown = capacity * 2;
    if (grown < used + extra + 128) grown = used + extra + 128;
    void* block = TextRealloc(buffer, grown * sizeof(T));
    if (!block) return false;
    buffer = static_cast<T*>(block);
    pos = buffer + used;
    end = buffer + grown;
    OV_LOG("Realloc: OK, %d,%d,%p,%p,%p", (int)capacity, (int)used, (void*)buffer, (void*)end, (void*)pos);
    return true;
}

// Bytes that one wide unit can take in UTF-8 at most (a surrogate pair takes four
// bytes for two units).
constexpr std::size_t MaxBytesPerUnit = Unit == 2 ? 3 : 4;

// Writes a subtree into a growing block of the returned-text heap: wide units, or
// UTF-8 bytes (T = char) encoded as ToUTF8 encodes the wide text.
template <typename T>
class TXmlWriter {
public:
    TXmlWriter(T* pos, T*& buffer, T*& end, bool reversed = false)
        : Pos(pos), Buffer(buffer), End(end), Reversed(reversed) {}
    ~TXmlWriter() {
        for (int half = 0; half < 2; ++half) {
            for (std::size_t i = 0; i < NameCount[half]; ++i)
                if (Names[half][i].Length >= 0) OvFree(Names[half][i].Prefix);
            OvFree(Names[half]);
        }
    }
    TXmlWriter(const TXmlWriter&) = delete;
    TXmlWriter& operator=(const TXmlWriter&) = delete;

    // Writes top and its subtree; the position of the terminator, or null.
    T* Write(TNodeXml* top, int flags);
    // Sends the output to file as it is written: once the buffer holds chunk units,
    // they are written out and the buffer starts again, so that it stays bounded.
    void StreamTo(TFile* file, std::size_t chunk) {
        Sink = file;
        Chunk = chunk;
    }

private:
    struct TName {
        const wchar_t* Text;
        int Length;       // -1: not looked up yet; -2: not written
        T* Prefix;        // " name=\"" in the output's units, owned
        std::size_t PrefixLength;
    };
    static constexpr bool Wide = sizeof(T) == sizeof(wchar_t);

    // Room for n more output units and a terminator.
    bool Room(std::size_t n) {
        if (static_cast<std::size_t>(End - Pos) > n) return true;
        return GrowText(Pos, Buffer, End, n + 1);
    }
    // Writes out the filled buffer when streaming and past a chunk. Only called
    // between nodes: PutValue keeps its start across Room() calls and must not see
    // the buffer move back.
    bool Spill() {
        if (!Sink) return true;
        const std::size_t used = static_cast<std::size_t>(Pos - Buffer);
        if (used < Chunk) return true;
        if (FileWrite(Buffer, sizeof(T), used, Sink) != used) return false;
        Pos = Buffer;
        return true;
    }
    // Room for wide text of n units.
    bool RoomText(std::size_t n) { return Room(Wide ? n : n * MaxBytesPerUnit); }
    // ASCII markup (entities, quotes, digits).
    void PutAscii(const wchar_t* text, std::size_t len) {
        if (Wide) {
            std::memcpy(Pos, text, len * sizeof(T));
            Pos += len;
        } else {
            for (std::size_t i = 0; i < len; ++i) *Pos++ = static_cast<T>(text[i]);
        }
    }
    void PutChar(wchar_t c) { *Pos++ = static_cast<T>(c); }
    // The decimal digits of a 32-bit integer (at most 11 units).
    void PutDigits(std::int32_t value) {
        std::uint32_t u = static_cast<std::uint32_t>(value);
        if (value < 0) {
            *Pos++ = static_cast<T>('-');
            u = 0u - u;
        }
        T digits[10];
        int n = 0;
        do {
            digits[n++] = static_cast<T>('0' + u % 10);
            u /= 10;
        } while (u);
        while (n) *Pos++ = digits[--n];
    }
    void PutNumber(long long value) {
        wchar_t digits[IntTextSize];
        PutAscii(digits, static_cast<std::size_t>(PutInt64(digits, value) - digits));
    }
    // Wide text as it is.
    void PutText(const wchar_t* text, std::size_t len) {
        if (Wide) {
            std::memcpy(Pos, text, len * sizeof(T));
            Pos += len;
            return;
        }
        for (std::size_t i = 0; i < len; ++i) PutUnit(text, len, i);
    }
    // One unit of text (with its pair, which i then passes).
    void PutUnit(const wchar_t* text, std::size_t len, std::size_t& i) {
        std::uint32_t c = static_cast<std::uint32_t>(text[i]);
        if (Wide) {
            *Pos++ = static_cast<T>(text[i]);
            return;
        }
        if (c < 0x80) {
            *Pos++ = static_cast<T>(c);
            return;
        }
        if (Unit == 2) {
            c &= 0xFFFF;
            if (c >= 0xD800 && c <= 0xDBFF && i + 1 < len) {
                const std::uint32_t next = static_cast<std::uint32_t>(text[i + 1]) & 0xFFFF;
                if (next >= 0xDC00 && next <= 0xDFFF) {
                    c = 0x10000 + ((c - 0xD800) << 10) + (next - 0xDC00);
                    ++i;
                }
            }
        } else if (c > 0x10FFFF) {
            c = 0xFFFD;
        }
        Pos = reinterpret_cast<T*>(PutUTF8Sequence(reinterpret_cast<char*>(Pos), c, Reversed));
    }
    const TName* NameOf(const TNode* node, int n);
    bool PutValue(const TValueText& v);
    bool PutName(const TValueText& name);
    // Writes "<", the name and the attributes, and then "/>" (returns 0), or ">" and
    // (returns 1) leaves the children to the caller, or the collapsed form (returns 2).
    // -1 when the buffer cannot grow.
    int Open(TNode* node, int flags);
    bool Close(TNode* node);

    T* Pos;
    T*& Buffer;
    T*& End;
    bool Reversed;
    TName* Names[2] = {nullptr, nullptr};  // per half, by entry number
    std::size_t NameCount[2] = {0, 0};
    TFile* Sink = nullptr;
    std::size_t Chunk = 0;
};

template <typename T>
const typename TXmlWriter<T>::TName* TXmlWriter<T>::NameOf(const TNode* node, int n) {
    const int half = (node->Flags & FSpec) ? 1 : 0;
    if (static_cast<std::size_t>(n) >= NameCount[half]) {
        std::size_t cap = NameCount[half];
        const std::size_t old = cap;
        if (!GrowArray(Names[half], cap, static_cast<std::size_t>(n) + 1)) return nullptr;
        for (std::size_t i = old; i < cap; ++i) Names[half][i].Length = -1;
        NameCount[half] = cap;
    }
    TName& name = Names[half][n];
    if (name.Length == -1) {
        const TTree* tree = node->OwnerTree;
        const wchar_t* text = tree ? (half ? tree->GetName(n << 16, 2) : tree->GetName(n, 1)) : nullptr;
        const std::size_t len = text ? TextLength(text) : 0;
        name.Text = text;
        name.Length = -2;
        if (text && WritableName(text, len) && len < static_cast<std::size_t>(INT_MAX) / 8) {
            // The attribute's prefix, encoded once for the whole write.
            T* prefix = static_cast<T*>(OvMalloc((len * MaxBytesPerUnit + 4) * sizeof(T)));
            if (!prefix) return nullptr;
            T* saved = Pos;
            Pos = prefix;
            PutChar(' ');
            PutText(text, len);
            PutChar('=');
            PutChar('"');
            name.PrefixLength = static_cast<std::size_t>(Pos - prefix);
            Pos = saved;
            name.Prefix = prefix;
            name.Length = static_cast<int>(len);
        }
    }
    return &name;
}

// The text of a stored value: a pointer to its characters and their number. Numbers
// (and a short text in an unaligned slot) are written into number.
TValueText ValueOf(const TNode* node, int type, const unsigned char* slot, int slotSize, wchar_t* number) {
    TValueText v = {number, 0};
    number[0] = 0;
    switch (type) {
    case TypeByte:
        v.Length = static_cast<std::size_t>(PutInt64(number, static_cast<signed char>(slot[0])) - number);
        break;
    case TypeInt: {
        std::int32_t i;
        std::memcpy(&i, slot, 4);
        v.Length = static_cast<std::size_t>(PutInt64(number, i) - number);
        break;
    }
    case TypeDouble: {
        double d;
        std::memcpy(&d, slot, 8);
        const TTree* tree = node->OwnerTree;
        v.Length = static_cast<std::size_t>(TData::ToString(d, number, tree ? tree->Precision : 10000) - number);
        break;
    }
    case TypeString: {
        const std::size_t units = static_cast<std::size_t>(slotSize) / Unit;
        if (reinterpret_cast<std::uintptr_t>(slot) % alignof(wchar_t) == 0) {
            const wchar_t* s = reinterpret_cast<const wchar_t*>(slot);
            std::size_t len = 0;
            while (len < units && s[len]) ++len;
            v.Text = s;
            v.Length = len;
        } else {
            // A short text kept in the unaligned slot of an earlier number (at most 8
            // bytes): copied out unit by unit.
            std::size_t len = 0;
            while (len < units && len < NumberTextSize - 1) {
                wchar_t c;
                std::memcpy(&c, slot + len * Unit, Unit);
                if (!c) break;
                number[len++] = c;
            }
            number[len] = 0;
            v.Length = len;
        }
        break;
    }
    default:  // arrays and unknown types are written as empty values
        break;
    }
    return v;
}

// Entry n of a record that has it, read in place.
inline std::uint32_t EntryAt(const TNode* node, int n) {
    return node->EntryWidth == 2 ? static_cast<const std::uint16_t*>(node->Entries)[n]
                                 : static_cast<const std::uint32_t*>(node->Entries)[n];
}

// The first entry number from n on (below count) whose entry is not zero, count when
// none. Rows of a grid hold a few values among hundreds of entries (one per name of the
// tree's half), so the empty ones are passed several at a time.
inline int NextUsedEntry(const TNode* node, int n, int count) {
    if (node->EntryWidth == 2) {
        const std::uint16_t* entries = static_cast<const std::uint16_t*>(node->Entries);
        for (; n + 4 <= count; n += 4) {
            std::uint64_t word;
            std::memcpy(&word, entries + n, 8);
            if (word) break;
        }
        while (n < count && !entries[n]) ++n;
    } else {
        const std::uint32_t* entries = static_cast<const std::uint32_t*>(node->Entries);
        for (; n + 2 <= count; n += 2) {
            std::uint64_t word;
            std::memcpy(&word, entries + n, 8);
            if (word) break;
        }
        while (n < count && !entries[n]) ++n;
    }
    return n;
}

// The text of entry n of node, or the empty text.
TValueText EntryText(const TNode* node, int n, wchar_t* number) {
    const std::uint32_t e = node->Entries && n < node->EntryCount ? EntryAt(node, n) : 0;
    if (!e) {
        TValueText none = {L"", 0};
        return none;
    }
    const int width = node->EntryWidth;
    const int tag = TData::EntryTag(e, width);
    return ValueOf(node, tag & 7, node->Values + TData::EntryOffset(e, width), 1 << (tag >> 3), number);
}

// Writes a value text, escaped when it holds &, <, > or the double quote.
template <typename T>
bool TXmlWriter<T>::PutValue(const TValueText& v) {
    // Copied as it is until a character that needs escaping shows up (most texts have
    // none); then the whole text is written again, escaped.
    if (!RoomText(v.Length)) return false;
    T* start = Pos;
    std::size_t i = 0;
    for (; i < v.Length; ++i) {
        const wchar_t c = v.Text[i];
        if (static_cast<std::uint32_t>(c) < 0x80) {
            if (c == '&' || c == '<' || c == '>' || c == '"') break;
            *Pos++ = static_cast<T>(c);
        } else {
            PutUnit(v.Text, v.Length, i);
        }
    }
    if (i == v.Length) return true;
    Pos = start;
    std::size_t extra = 0;
    for (std::size_t k = 0; k < v.Length; ++k) {
        switch (v.Text[k]) {
        case '&': extra += 4; break;
        case '<':
        case '>': extra += 3; break;
        case '"':
        case '\n': extra += 5; break;
        default: break;
        }
    }
    if (!Room((Wide ? v.Length : v.Length * MaxBytesPerUnit) + extra)) return false;
    // StringToXml reads up to a terminator; a text cut by its slot's size has none, so
    // its characters are escaped one by one here.
    for (std::size_t k = 0; k < v.Length; ++k) {
        switch (v.Text[k]) {
        case '&': PutAscii(L"&amp;", 5); break;
        case '<': PutAscii(L"&lt;", 4); break;
        case '>': PutAscii(L"&gt;", 4); break;
        case '"': PutAscii(L"&quot;", 6); break;
        case '\n': PutAscii(L"&#x0A;", 6); break;
        default: PutUnit(v.Text, v.Length, k); break;
        }
    }
    return true;
}

template <typename T>
int TXmlWriter<T>::Open(TNode* node, int flags) {
    wchar_t number[NumberTextSize];
    const int width = node->EntryWidth;
    const int count = node->Entries ? node->EntryCount : 0;

    // "<" and the element name.
    const TValueText name = EntryText(node, 0, number);
    if (!RoomText(name.Length + 1)) return -1;
    PutChar('<');
    PutText(name.Text, name.Length);
    bool attributes = false;

    for (int n = NextUsedEntry(node, 3, count); n < count; n = NextUsedEntry(node, n + 1, count)) {
        const std::uint32_t e = EntryAt(node, n);
        const int tag = TData::EntryTag(e, width);
        const int type = tag & 7;
        if (!type) continue;
        const TName* an = NameOf(node, n);
        if (!an) return -1;
        if (an->Length < 0) continue;
        const unsigned char* slot = node->Values + TData::EntryOffset(e, width);
        // The prefix, then integers straight as digits, other values through their text.
        if (!Room(an->PrefixLength + 16)) return -1;
        for (std::size_t k = 0; k < an->PrefixLength; ++k) Pos[k] = an->Prefix[k];
        Pos += an->PrefixLength;
        attributes = true;
        if (type == TypeByte || type == TypeInt) {
            std::int32_t value;
            if (type == TypeByte) {
                value = static_cast<signed char>(slot[0]);
            } else {
                std::memcpy(&value, slot, 4);
            }
            PutDigits(value);
            PutChar('"');
            continue;
        }
        const TValueText v = ValueOf(node, type, slot, 1 << (tag >> 3), number);
        if (!PutValue(v) || !Room(1)) return -1;
        PutChar('"');
    }
    if (flags & TNodeXml::XmlFlags) {
        if (!Room(16)) return -1;
        PutAscii(L" _0F=\"", 6);
        PutNumber(node->Flags);
        PutChar('"');
        attributes = true;
    }

    const int textTag = count > 2 ? TData::EntryTag(EntryAt(node, 2), width) : 0;
    if (!node->FirstChild && !textTag) {
        if (!name.Length && !attributes) {
            // "</>" would read as a closing tag: an element without name, attributes
            // and content is written as an open and a closing tag.
            if (!Room(4)) return -1;
            PutAscii(L"></>", 4);
            return 0;
        }
        if (!Room(2)) return -1;
        PutAscii(L"/>", 2);
        return 0;
    }
    if (ChildrenWritten(node, flags)) {
        if (!Room(1)) return -1;
        PutChar('>');
        return 1;
    }
    if (!Room(40)) return -1;
    PutAscii(L" State=\"0\" Count=\"", 18);
    PutNumber(CountWritten(node, flags));
    PutAscii(L"\">", 2);
    return 2;
}

template <typename T>
bool TXmlWriter<T>::Close(TNode* node) {
    wchar_t number[NumberTextSize];
    const int count = node->Entries ? node->EntryCount : 0;
    if (count > 2) {
        const std::uint32_t e = EntryAt(node, 2);
        if (TData::EntryTag(e, node->EntryWidth) & 7) {
            if (!PutValue(EntryText(node, 2, number))) return false;
        }
    }
    const TValueText name = EntryText(node, 0, number);
    if (!RoomText(name.Length + 3)) return false;
    PutChar('<');
    PutChar('/');
    PutText(name.Text, name.Length);
    PutChar('>');
    return true;
}

template <typename T>
T* TXmlWriter<T>::Write(TNodeXml* top, int flags) {
    // Depth first along the links, without recursion: the top node under flags, every
    // descendant without XmlTopChildren.
    const int childFlags = flags & ~TNodeXml::XmlTopChildren;
    TNode* node = top;
    for (;;) {
        if (!Spill()) return nullptr;
        const int state = Open(node, node == top ? flags : childFlags);
        if (state < 0) return nullptr;
        if (state == 1) {
            TNode* child = FirstWritten(node, node == top ? flags : childFlags);
            if (child) {
                node = child;
                continue;
            }
        }
        if (state != 0 && (!Spill() || !Close(node))) return nullptr;
        // Climb until a node has a next sibling to write.
        for (;;) {
            if (node == top) {
                if (!Room(0)) return nullptr;
                *Pos = 0;
                return Pos;
            }
            TNode* next = NextWritten(node, node->Parent == top ? flags : childFlags);
            if (next) {
                node = next;
                break;
            }
            node = node->Parent;
            if (!Spill() || !Close(node)) return nullptr;
        }
    }
}

// Texts of the tree's entry points.
const wchar_t XmlHead[] = L"<?xml version=\"1.0\"?>";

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
    const int width = alloc <= 256 ? 2 : 4;
    const int entries = highest + 3;
    unsigned char* values = static_cast<unsigned char*>(OvMalloc(static_cast<std::size_t>(alloc)));
    void* index = OvMalloc(static_cast<std::size_t>(entries) * static_cast<std::size_t>(width));
    if (!values || !index) {
        OvFree(values);
        OvFree(index);
        return false;
    }
    std::memset(index, 0, static_cast<std::size_t>(entries) * static_cast<std::size_t>(width));
    node->Values = values;
    node->Entries = index;
    node->Alloc = static_cast<std::int32_t>(alloc);
    node->EntryCount = static_cast<std::int16_t>(entries);
    node->EntryWidth = static_cast<std::int8_t>(width);

    // Second pass: the values and their entries, written as TData::SetEntry writes
    // them (the record is fresh, its width settled).
    auto setEntry = [index, width](int n, int offset, int tag) {
        if (width == 2) {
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
void RegisterId(TNodeXml* node, const TXmlReaderBase* reader, std::size_t depth, int level,
                const wchar_t* idText, std::size_t idLength) {
    TTree* tree = node->OwnerTree;
    if (!tree) return;
    if (!idText) {
        idText = node->GetId();
        idLength = std::wcslen(idText);
    }
    if (!idLength || !*idText) return;
    const int entry = tree->GetIdIndex(idText, idLength, 1);
    if (entry < 0) return;
    TNode* earlier = tree->Ids.GetNode(entry);
    if (earlier && earlier != node) {
        if (level < 2) return;  // the earlier node keeps the id
        if (earlier->OwnerTree == tree && LevelOf(earlier, reader, depth) >= 2) {
            OV_LOG_INDENT(1);  // as within SetRow
            OV_LOG("SetRow: id '%ls' already exists", node->GetId());
            OV_LOG_INDENT(-1);
            node->Merge(earlier, 0);
            while (TNode* child = earlier->FirstChild) node->AppendChild(child);
            earlier->OwnerTree = nullptr;
            delete earlier;
        }
    }
    tree->Ids.SetNode(entry, node);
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
// TNodeXml: writer

wchar_t* TNodeXml::StringToXml(const wchar_t* text, wchar_t* out) {
    for (const wchar_t* p = text; *p; ++p) {
        switch (*p) {
        case '&': std::memcpy(out, L"&amp;", 5 * Unit); out += 5; break;
        case '<': std::memcpy(out, L"&lt;", 4 * Unit); out += 4; break;
        case '>': std::memcpy(out, L"&gt;", 4 * Unit); out += 4; break;
        case '"': std::memcpy(out, L"&quot;", 6 * Unit); out += 6; break;
        case '\n': std::memcpy(out, L"&#x0A;", 6 * Unit); out += 6; break;
        default: *out++ = *p; break;
        }
    }
    return out;
}

bool TNodeXml::Realloc(wchar_t*& pos, wchar_t*& buffer, wchar_t*& end, std::size_t extra) {
    return GrowText(pos, buffer, end, extra);
}

wchar_t* TNodeXml::GetXml(wchar_t* pos, wchar_t*& buffer, wchar_t*& end, int flags, int level) {
    (void)level;
    if (!pos || !buffer) return nullptr;
    TXmlWriter<wchar_t> writer(pos, buffer, end);
    return writer.Write(this, flags);
}

std::size_t TNodeXml::GetXmlLength(int flags) {
    // The same walk as the writer's, summing each written node's estimate.
    const int childFlags = flags & ~XmlTopChildren;
    std::size_t size = 0;
    TNode* node = this;
    for (;;) {
        const int f = node == this ? flags : childFlags;
        size += 32;
        // Each entry's slot size as its tag records it (an empty entry counts 1), and 4:
        // 5 for every entry, and what a used one counts beyond that.
        const int count = node->Entries ? node->EntryCount : 0;
        size += static_cast<std::size_t>(count) * 5;
        const int shift = node->EntryWidth == 2 ? 11 : 27;
        for (int n = NextUsedEntry(node, 0, count); n < count; n = NextUsedEntry(node, n + 1, count))
            size += (std::size_t(1) << (EntryAt(node, n) >> shift)) - 1;
        TNode* child = (node->FirstChild && ChildrenWritten(node, f)) ? FirstWritten(node, f) : nullptr;
        if (child) {
            node = child;
            continue;
        }
        for (;;) {
            if (node == this) return size;
            TNode* next = NextWritten(node, node->Parent == this ? flags : childFlags);
            if (next) {
                node = next;
                break;
            }
            node = node->Parent;
        }
    }
}

wchar_t* TNodeXml::GetXml(int* length, const wchar_t* head, const wchar_t* tail, int flags) {
    const std::size_t headLength = head ? TextLength(head) : 0;
    const std::size_t tailLength = tail ? TextLength(tail) : 0;
    std::size_t bytes = GetXmlLength(flags) + (headLength + tailLength + 1) * Unit;
    if (bytes < 4096) bytes = 4096;
    const std::size_t capacity = bytes / Unit;
    wchar_t* buffer = static_cast<wchar_t*>(TextAlloc(capacity * Unit));
    if (!buffer) return nullptr;
    wchar_t* end = buffer + capacity;
    std::memcpy(buffer, head ? head : L"", headLength * Unit);
    wchar_t* pos = GetXml(buffer + headLength, buffer, end, flags, 0);
    if (pos && static_cast<std::size_t>(end - pos) <= tailLength && !Realloc(pos, buffer, end, tailLength + 1))
        pos = nullptr;
    if (!pos || static_cast<std::size_t>(pos - buffer) + tailLength > static_cast<std::size_t>(INT_MAX)) {
        TextFree(buffer);
        return nullptr;
    }
    std::memcpy(pos, tail ? tail : L"", tailLength * Unit);
    pos += tailLength;
    *pos = 0;
    if (length) *length = static_cast<int>(pos - buffer);
    return buffer;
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

wchar_t* TTree::GetXml(int* length, int flags) {
    if (!Root) return nullptr;
    return static_cast<TNodeXml*>(Root)->GetXml(length, XmlHead, nullptr, flags);
}

char* TTree::GetXml(bool reversed, int* length, int flags) {
    // Written as UTF-8 straight away, byte for byte what ToUTF8 makes of the wide
    // text, without the wide text in between.
    if (!Root) return nullptr;
    TNodeXml* root = static_cast<TNodeXml*>(Root);
    const std::size_t headLength = sizeof(XmlHead) / Unit - 1;
    // The estimate counts the records' bytes, wide strings included: two and a half
    // bytes for each of their units hold UTF-8 text of mostly ASCII with its markup.
    const std::size_t estimate = root->GetXmlLength(flags);
    std::size_t bytes = estimate / Unit * 2 + estimate / Unit / 2 + headLength + 1;
    if (bytes < 4096) bytes = 4096;
    char* buffer = static_cast<char*>(TextAlloc(bytes));
    if (!buffer) return nullptr;
    char* end = buffer + bytes;
    for (std::size_t i = 0; i < headLength; ++i) buffer[i] = static_cast<char>(XmlHead[i]);
    TXmlWriter<char> writer(buffer + headLength, buffer, end, reversed);
    char* pos = writer.Write(root, flags);
    if (!pos || static_cast<std::size_t>(pos - buffer) > static_cast<std::size_t>(INT_MAX)) {
        TextFree(buffer);
        return nullptr;
    }
    if (length) *length = static_cast<int>(pos - buffer);
    return buffer;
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

namespace {

// Suffix of the temporary file that SaveXml writes beside its target.
const wchar_t SaveSuffix[] = L".ovsave~";

// SaveXml writes its text out in pieces of about this size; the slack holds the mark,
// the head and the node that passes the chunk (a larger one grows the buffer).
constexpr std::size_t SaveChunkBytes = std::size_t(1) << 20;
constexpr std::size_t SaveSlackBytes = 16384;

// Writes the byte-order mark, the head and the tree's text (all flags) to file through
// a buffer of SaveChunkBytes + SaveSlackBytes at buffer, which the writer may move:
// buffer then follows it and the caller frees it. Wide units (the mark U+FEFF) or
// UTF-8 bytes (the mark EF BB BF), byte for byte the text that GetXml returns.
template <typename T>
bool StreamXml(TNodeXml* root, TFile* file, T*& buffer, bool reversed) {
    const std::size_t units = (SaveChunkBytes + SaveSlackBytes) / sizeof(T);
    T* end = buffer + units;
    T* pos = buffer;
    if (sizeof(T) == 1) {
        *pos++ = static_cast<T>(0xEF);
        *pos++ = static_cast<T>(0xBB);
        *pos++ = static_cast<T>(0xBF);
    } else {
        *pos++ = static_cast<T>(0xFEFF);
    }
    for (const wchar_t* h = XmlHead; *h; ++h) *pos++ = static_cast<T>(*h);
    TXmlWriter<T> writer(pos, buffer, end, reversed);
    writer.StreamTo(file, SaveChunkBytes / sizeof(T));
    pos = writer.Write(root, 255);
    if (!pos) return false;
    const std::size_t rest = static_cast<std::size_t>(pos - buffer);
    return FileWrite(buffer, sizeof(T), rest, file) == rest;
}

}  // namespace

int TTree::SaveXml(const wchar_t* fileName, int mode) {
    if (mode < 1 || mode > 3 || !Root) return -3;
    if (!fileName || !fileName[0]) return -1;  // no file that could be opened
    // Memory first, so that a call that cannot get it touches no file.
    const std::size_t nameLength = TextLength(fileName);
    wchar_t* temp = static_cast<wchar_t*>(OvMalloc((nameLength + sizeof(SaveSuffix) / Unit) * Unit));
    if (!temp) return -2;
    std::memcpy(temp, fileName, nameLength * Unit);
    std::memcpy(temp + nameLength, SaveSuffix, sizeof(SaveSuffix));
    void* block = TextAlloc(SaveChunkBytes + SaveSlackBytes);
    if (!block) {
        OvFree(temp);
        return -2;
    }

    // Written beside the target and renamed over it once complete, so that a failed
    // save leaves the old file whole.
    TFile* file = FileOpenW(temp, L"wb");
    if (!file) {
        TextFree(block);
        OvFree(temp);
        return -1;
    }
    TNodeXml* root = static_cast<TNodeXml*>(Root);
    bool ok;
    if (mode == 1) {
        wchar_t* buffer = static_cast<wchar_t*>(block);
        ok = StreamXml(root, file, buffer, false);
        block = buffer;
    } else {
        char* buffer = static_cast<char*>(block);
        ok = StreamXml(root, file, buffer, mode == 3);
        block = buffer;
    }
    TextFree(block);
    // The close flushes: a failed flush is a failed save.
    if (!FileClose(file)) ok = false;
    if (ok) ok = FileReplace(temp, fileName);
    if (!ok) FileRemove(temp);
    OvFree(temp);
    return ok ? 0 : -2;
}
