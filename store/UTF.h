#pragma once
// The only converters between the library's wide text and 8-bit UTF-8 text.
// Wide units are 32-bit in the Linux build and 16-bit in the Windows builds; both
// converters are written once for either width.
#include <cstddef>
#include <cstdint>

// Writes the UTF-8 sequence of code c (at most U+10FFFF) at out, as ToUTF8 writes it
// (reversed: the bytes of a multi-byte sequence in the opposite order), and returns
// the end. out has room for four bytes. Inline: the XML writer calls it per character.
inline char* PutUTF8Sequence(char* out, std::uint32_t c, bool reversed) {
    if (c < 0x80) {
        *out = static_cast<char>(c);
        return out + 1;
    }
    unsigned char seq[4];
    int n;
    if (c < 0x800) {
        seq[0] = static_cast<unsigned char>(0xC0 + (c >> 6));
        seq[1] = static_cast<unsigned char>(0x80 + (c & 63));
        n = 2;
    } else if (c < 0x10000) {
        seq[0] = static_cast<unsigned char>(0xE0 + (c >> 12));
        seq[1] = static_cast<unsigned char>(0x80 + ((c >> 6) & 63));
        seq[2] = static_cast<unsigned char>(0x80 + (c & 63));
        n = 3;
    } else {
        seq[0] = static_cast<unsigned char>(0xF0 + (c >> 18));
        seq[1] = static_cast<unsigned char>(0x80 + ((c >> 12) & 63));
        seq[2] = static_cast<unsigned char>(0x80 + ((c >> 6) & 63));
        seq[3] = static_cast<unsigned char>(0x80 + (c & 63));
        n = 4;
    }
    for (int i = 0; i < n; ++i) out[i] = static_cast<char>(seq[reversed ? n - 1 - i : i]);
    return out + n;
}

// Converts the wide text up to its terminating zero into a new UTF-8 text.
// length (0: the text is measured) only sizes the first buffer; the whole text is
// converted whatever it says. A null text converts as the empty text.
//   Units up to U+FFFF take one to three bytes. A character above U+FFFF (one unit in
//   the Linux build, a valid surrogate pair in the Windows builds) takes four bytes;
//   a lone surrogate is written as its own three-byte sequence, and a Linux unit above
//   U+10FFFF as U+FFFD.
//   reversed writes every multi-byte sequence with its bytes in the opposite order
//   (last continuation byte first, lead byte last); the library's callers pass false
//   except for the reversed XML form.
// bytes, when not null, receives the byte count without the terminator.
// Returns the zero-terminated text, or null when memory cannot be had (bytes then 0).
// The caller owns the result and releases it with TextFree (store/System.h): it comes
// from the returned-text heap, so that 8-bit exports can hand it to the host directly.
char* ToUTF8(const wchar_t* text, std::size_t length = 0, std::size_t* bytes = nullptr,
             bool reversed = false);

// Decodes the zero-terminated UTF-8 text utf8 into out, terminates it and returns the
// position of the terminating zero in out. A null utf8 writes only the terminator.
// The caller sizes out: one unit per input byte plus the terminator always suffices.
//   Reads one- to four-byte sequences and the reversed two-, three- and four-byte forms
//   that ToUTF8 writes. A four-byte sequence gives one unit in the Linux build and a
//   surrogate pair in the Windows builds; three-byte encoded surrogates are read as the
//   units they encode. A lead byte of 0xF8 or above, or of 0xF0 to 0xF7 with only two
//   continuation bytes, is read as a three-byte lead.
//   A byte that starts no well-formed sequence (a lead whose continuation bytes are
//   missing, a stray continuation byte) gives U+FFFD and decoding goes on at the next
//   byte, so that malformed text never swallows the markup behind it.
//   A sequence cut short by the terminating zero ends the conversion; nothing is
//   written for it.
wchar_t* ToUnicode(const char* utf8, wchar_t* out);
