// The grid XML writer: turns a subtree back into compact XML in one growing buffer, and
// the tree's entry points that answer and save documents.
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

#include "store/XmlShared.h"

using namespace ovxml;

namespace {

// ---------------------------------------------------------------------------------
// Writer

// The text of a stored value as the writer needs it: a pointer to its characters and
// their number. Numbers are written into the caller's buffer.
constexpr int NumberTextSize = TData::ToStringSize + 8;

struct TValueText {
    const wchar_t* Text;
    std::size_t Length;
};

// Whether the writer writes a child node: filtered rows only under XmlFiltered, and
// never an element without name, which no reader takes back ("<>", "< a=...").
inline bool Written(const TNode* node, int flags) {
    return ((flags & TNodeXml::XmlFiltered) || !(node->Flags & FFiltered)) && node->GetName()[0];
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
    if (node->EntryWidth == TData::ListedWidth) return node->GetEntry(n);
    return node->EntryWidth == 2 ? static_cast<const std::uint16_t*>(node->Entries)[n]
                                 : static_cast<const std::uint32_t*>(node->Entries)[n];
}

// The first entry number from n on (below count) whose entry is not zero, count when
// none. Rows of a grid hold a few values among hundreds of entries (one per name of the
// tree's half), so the empty ones are passed several at a time.
inline int NextUsedEntry(const TNode* node, int n, int count) {
    if (node->EntryWidth == TData::ListedWidth) {
        const int next = node->NextEntry(n);
        return next < count ? next : count;
    }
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
        // Sorted rows lie anywhere in memory: while this node is written, the next
        // sibling's value block and entries and the sibling after it are fetched.
        if (const TNode* next = node->Next) {
            __builtin_prefetch(next->Next);
            __builtin_prefetch(next->Entries);
            __builtin_prefetch(next->Values);
        }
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
        const int listed = node->ListedCount();
        size += static_cast<std::size_t>(node->EntryWidth == TData::ListedWidth ? listed : count) * 5;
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

namespace {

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

namespace {

// Writes the whole text of the tree at once, for a target written in place: a failure
// to make the text then leaves the target untouched.
bool WriteWholeXml(TTree* tree, TFile* file, int mode) {
    int length = 0;
    bool ok;
    if (mode == 1) {
        wchar_t* text = tree->GetXml(&length, 255);
        const wchar_t mark = 0xFEFF;
        ok = text && FileWrite(&mark, sizeof mark, 1, file) == 1 &&
             FileWrite(text, sizeof(wchar_t), static_cast<std::size_t>(length), file) == static_cast<std::size_t>(length);
        TextFree(text);
    } else {
        char* text = tree->GetXml(mode == 3, &length, 255);
        static const char mark[] = {'\xEF', '\xBB', '\xBF'};
        ok = text && FileWrite(mark, 1, sizeof mark, file) == sizeof mark &&
             FileWrite(text, 1, static_cast<std::size_t>(length), file) == static_cast<std::size_t>(length);
        TextFree(text);
    }
    return ok;
}

}  // namespace

int TTree::SaveXml(const wchar_t* fileName, int mode) {
    if (mode < 1 || mode > 3 || !Root) return -3;
    if (!fileName || !fileName[0]) return -1;  // no file that could be opened
    // Memory first, so that a call that cannot get it touches no file.
    void* block = TextAlloc(SaveChunkBytes + SaveSlackBytes);
    if (!block) return -2;

    // The file layer replaces a regular file whole where it can, or writes the target
    // in place.
    TFileSave* save = FileSaveBegin(fileName);
    if (!save) {
        TextFree(block);
        return -1;
    }
    TNodeXml* root = static_cast<TNodeXml*>(Root);
    bool ok;
    if (FileSaveInPlace(save)) {
        TextFree(block);
        block = nullptr;
        ok = WriteWholeXml(this, FileSaveFile(save), mode);
    } else if (mode == 1) {
        wchar_t* buffer = static_cast<wchar_t*>(block);
        ok = StreamXml(root, FileSaveFile(save), buffer, false);
        block = buffer;
    } else {
        char* buffer = static_cast<char*>(block);
        ok = StreamXml(root, FileSaveFile(save), buffer, mode == 3);
        block = buffer;
    }
    TextFree(block);
    return FileSaveEnd(save, ok) ? 0 : -2;
}
