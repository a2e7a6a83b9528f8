#pragma once
// What the XML reader and writer share: the blanks and names of the grid's XML, and the
// growing of their work arrays. Internal to store/.
#include <cstddef>
#include <cstdint>

#include "store/Alloc.h"

namespace ovxml {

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

// An element name: one name character or more. An empty name ("< x='1'/>", "<>")
// would be written back as a tag that no XML reader takes, so it is malformed.
inline bool IsElementName(const wchar_t* name, std::size_t len) {
    if (!len) return false;
    for (std::size_t i = 0; i < len; ++i)
        if (!IsNameChar(name[i])) return false;
    return true;
}

// An attribute name: name characters, not empty; a leading "#" marks the record's own
// entries, which the writer never writes.
inline bool IsAttributeName(const wchar_t* name, std::size_t len) {
    if (!len) return false;
    const std::size_t from = name[0] == '#' ? 1 : 0;
    return IsElementName(name + from, len - from);
}

}  // namespace ovxml
