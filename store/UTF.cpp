// UTF-8 conversion, written once for 16-bit and 32-bit wide units.
#include "store/UTF.h"

#include <cstdint>
#include <cstring>
#include <cwchar>

#include "store/System.h"

namespace {

constexpr bool WideIs16 = sizeof(wchar_t) == 2;
constexpr std::uint32_t Replacement = 0xFFFD;

bool IsHighSurrogate(std::uint32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(std::uint32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Stores code c as one unit, or as a surrogate pair where units are 16-bit.
wchar_t* PutUnit(wchar_t* out, std::uint32_t c) {
    // Example: U+1F600 less 0x10000 is 0xF600, whose top ten bits 0x3D give 0xD83D and whose low
    // ten bits 0x200 give 0xDE00; 32-bit units keep every code whole.
    if (WideIs16 && c >= 0x10000) {
        c -= 0x10000;
        *out++ = static_cast<wchar_t>(0xD800 + (c >> 10));
        *out++ = static_cast<wchar_t>(0xDC00 + (c & 0x3FF));
        return out;
    }
    *out++ = static_cast<wchar_t>(c);
    return out;
}

bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

char* ToUTF8(const wchar_t* text, std::size_t length, std::size_t* bytes, bool reversed) {
    if (bytes) *bytes = 0;
    if (!text) text = L"";
    // Length only sizes the first buffer; the loop below always runs to the terminator.
    if (length == 0) length = std::wcslen(text);
    // Most grid text is ASCII: six bytes for five units first, grown by half as needed.
    if (length > SIZE_MAX / 8) return nullptr;
    // Example: 100 units start with 100 * 6 / 5 + 8 = 128 bytes; the check above keeps length * 6
    // from wrapping.
    std::size_t size = length * 6 / 5 + 8;
    char* buffer = static_cast<char*>(TextAlloc(size));
    if (!buffer) return nullptr;
    std::size_t used = 0;
    for (const wchar_t* p = text; *p; p++) {
        // Room for the longest sequence and the terminator after every step.
        while (size - used <= 4) {
            // Growth by half stays within SIZE_MAX only up to two thirds of it; past that the
            // buffer is freed and null returned. Example: 128 bytes grow to 192.
            if (size > SIZE_MAX / 3 * 2) {
                TextFree(buffer);
                return nullptr;
            }
            std::size_t grown = size + size / 2;
            char* moved = static_cast<char*>(TextRealloc(buffer, grown));
            if (!moved) {
                TextFree(buffer);
                return nullptr;
            }
            buffer = moved;
            size = grown;
        }
        std::uint32_t c = static_cast<std::uint32_t>(*p);
        if (WideIs16) {
            // A high surrogate followed by a low one joins into one code, so 0xD83D, 0xDE00 give
            // 0x1F600; p[1] is at worst the terminator, and a lone surrogate is written as it
            // stands.
            c &= 0xFFFF;
            std::uint32_t next = static_cast<std::uint32_t>(p[1]) & 0xFFFF;
            if (IsHighSurrogate(c) && IsLowSurrogate(next)) {
                c = 0x10000 + ((c - 0xD800) << 10) + (next - 0xDC00);
                p++;
            }
        } else if (c > 0x10FFFF) {
            c = Replacement;
        }
        used = static_cast<std::size_t>(PutUTF8Sequence(buffer + used, c, reversed) - buffer);
    }
    buffer[used] = 0;
    if (bytes) *bytes = used;
    return buffer;
}

wchar_t* ToUnicode(const char* utf8, wchar_t* out) {
    if (!utf8) {
        *out = 0;
        return out;
    }
    const unsigned char* s = reinterpret_cast<const unsigned char*>(utf8);
    for (;;) {
        unsigned char b = s[0];
        if (b == 0) break;
        if (b < 0x80) {
            *out++ = static_cast<wchar_t>(b);
            s++;
            continue;
        }
        unsigned char x = s[1];
        if (x == 0) break;  // cut short by the end
        if (b >= 0xC0) {
            // Only the lead is consumed, so the byte in x is read again as the start of the next
            // sequence.
            if (!IsContinuation(x)) {
                out = PutUnit(out, Replacement);
                s++;
                continue;
            }
            if (b < 0xE0) {
                // Example: C3 A9 gives (3 << 6) + 0x29 = 0xE9.
                out = PutUnit(out, ((b & 31u) << 6) + (x & 63u));
                s += 2;
                continue;
            }
            unsigned char y = s[2];
            if (y == 0) break;
            if (!IsContinuation(y)) {
                out = PutUnit(out, Replacement);
                s += 2;
                continue;
            }
            // Example: F0 9F 98 80 gives (0x1F << 12) + (0x18 << 6) = 0x1F600; leads from F8 on,
            // and F0 to F7 without a fourth continuation byte, go on to the three-byte reading.
            if (b <= 0xF7) {
                unsigned char z = s[3];
                if (b >= 0xF0 && z == 0) break;
                if (b >= 0xF0 && IsContinuation(z)) {
                    std::uint32_t c = ((b & 7u) << 18) + ((x & 63u) << 12) + ((y & 63u) << 6) + (z & 63u);
                    out = PutUnit(out, c > 0x10FFFF ? Replacement : c);
                    s += 4;
                    continue;
                }
            }
            // Example: E2 82 AC gives (2 << 12) + (2 << 6) + 0x2C = 0x20AC.
            out = PutUnit(out, ((b & 15u) << 12) + ((x & 63u) << 6) + (y & 63u));
            s += 3;
            continue;
        }
        // A continuation byte first: the reversed forms, last continuation byte first.
        if (x >= 0xC0) {
            out = PutUnit(out, ((x & 31u) << 6) + (b & 63u));
            s += 2;
            continue;
        }
        // An ASCII byte after a continuation byte leaves that byte stray: U+FFFD, and decoding
        // resumes at x.
        if (!IsContinuation(x)) {
            out = PutUnit(out, Replacement);
            s++;
            continue;
        }
        unsigned char y = s[2];
        if (y == 0) break;
        if (y >= 0xC0) {
            // Reversed three-byte form, lead last: AC 82 E2 gives 0x20AC.
            out = PutUnit(out, ((y & 15u) << 12) + ((x & 63u) << 6) + (b & 63u));
            s += 3;
            continue;
        }
        // When y is ASCII, 0x7F passes both tests below, so the first byte alone becomes U+FFFD.
        unsigned char z = IsContinuation(y) ? s[3] : 0x7F;
        if (z == 0) break;
        // Reversed four-byte form: 80 98 9F F0 gives 0x1F600; any other fourth byte leaves the
        // first byte as U+FFFD.
        if (z >= 0xF0 && z <= 0xF7) {
            std::uint32_t c = ((z & 7u) << 18) + ((y & 63u) << 12) + ((x & 63u) << 6) + (b & 63u);
            out = PutUnit(out, c > 0x10FFFF ? Replacement : c);
            s += 4;
            continue;
        }
        out = PutUnit(out, Replacement);
        s++;
    }
    *out = 0;
    return out;
}
