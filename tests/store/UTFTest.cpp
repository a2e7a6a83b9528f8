#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "store/System.h"
#include "store/UTF.h"

namespace {

struct TUtf8 {
    std::size_t Bytes = 0;
    char* Text;
    TUtf8(const wchar_t* text, std::size_t length = 0, bool reversed = false)
        : Text(ToUTF8(text, length, &Bytes, reversed)) {}
    ~TUtf8() { TextFree(Text); }
    std::string Str() const { return std::string(Text, Bytes); }
};

std::wstring Decode(const char* utf8) {
    std::wstring out(std::strlen(utf8) + 1, L'?');
    wchar_t* end = ToUnicode(utf8, &out[0]);
    EXPECT_EQ(0, *end);
    out.resize(static_cast<std::size_t>(end - out.data()));
    return out;
}

}  // namespace

TEST(Utf8, WritesOneToThreeBytesAndTheReversedForm) {
    TUtf8 normal(L"a\u00e9\u20ac");
    EXPECT_EQ("\x61\xC3\xA9\xE2\x82\xAC", normal.Str());
    EXPECT_EQ(6u, normal.Bytes);
    EXPECT_EQ(0, normal.Text[6]);
    TUtf8 reversed(L"a\u00e9\u20ac", 0, true);
    EXPECT_EQ("\x61\xA9\xC3\xAC\x82\xE2", reversed.Str());
    EXPECT_EQ(L"a\u00e9\u20ac", Decode(normal.Text));
    EXPECT_EQ(L"a\u00e9\u20ac", Decode(reversed.Text));
}

TEST(Utf8, EmptyNullAndShortLengthsConvertTheWholeText) {
    TUtf8 empty(L"");
    ASSERT_NE(nullptr, empty.Text);
    EXPECT_EQ(0u, empty.Bytes);
    EXPECT_EQ(0, empty.Text[0]);
    TUtf8 null(nullptr);
    ASSERT_NE(nullptr, null.Text);
    EXPECT_EQ(0u, null.Bytes);
    // The length only sizes the first buffer.
    TUtf8 shortLength(L"abcdefghijklmnop\u00e9", 2);
    EXPECT_EQ("abcdefghijklmnop\xC3\xA9", shortLength.Str());
    wchar_t out[4] = {L'x', L'x', L'x', L'x'};
    EXPECT_EQ(out, ToUnicode(nullptr, out));
    EXPECT_EQ(0, out[0]);
}

TEST(Utf8, LongTextGrowsTheBufferAndConvertsCompletely) {
    std::wstring text(5000, L'\u4e2d');
    TUtf8 utf8(text.c_str());
    ASSERT_NE(nullptr, utf8.Text);
    EXPECT_EQ(15000u, utf8.Bytes);
    EXPECT_EQ(text, Decode(utf8.Text));
    std::wstring mixed;
    for (int i = 0; i < 3000; i++) mixed += L"a\U0001F600\u00e9";
    TUtf8 m(mixed.c_str());
    EXPECT_EQ(3000u * 7, m.Bytes);
    EXPECT_EQ(mixed, Decode(m.Text));
}

// A character above U+FFFF used to be cut to 16 bits or written as two three-byte
// surrogates; it is one four-byte sequence on every build.
TEST(Utf8, FourByteSequencesAreOneCharacter) {
    const wchar_t* grin = L"<\U0001F600>";  // one unit on Linux, a surrogate pair on Windows
    TUtf8 normal(grin);
    EXPECT_EQ("<\xF0\x9F\x98\x80>", normal.Str());
    EXPECT_EQ(grin, Decode(normal.Text));
    TUtf8 reversed(grin, 0, true);
    EXPECT_EQ("<\x80\x98\x9F\xF0>", reversed.Str());
    EXPECT_EQ(grin, Decode(reversed.Text));
    EXPECT_EQ(std::wstring(L"\U0010FFFF"), Decode("\xF4\x8F\xBF\xBF"));
}

TEST(Utf8, LoneSurrogatesAndThreeByteSurrogatesPassThrough) {
    const wchar_t lone[] = {0xD800, L'x', 0xDC00, 0};
    TUtf8 utf8(lone);
    EXPECT_EQ("\xED\xA0\x80x\xED\xB0\x80", utf8.Str());
    EXPECT_EQ(std::wstring(lone), Decode(utf8.Text));
    std::wstring pair = Decode("\xED\xA0\xBD\xED\xB8\x80");
    ASSERT_EQ(2u, pair.size());
    EXPECT_EQ(0xD83D, static_cast<int>(pair[0]));
    EXPECT_EQ(0xDE00, static_cast<int>(pair[1]));
}

TEST(Utf8, UnitsBeyondUnicodeBecomeTheReplacementCharacter) {
    if (sizeof(wchar_t) != 4) GTEST_SKIP() << "16-bit units cannot exceed U+FFFF";
    const wchar_t big[] = {static_cast<wchar_t>(0x110000), static_cast<wchar_t>(-5), 0};
    TUtf8 utf8(big);
    EXPECT_EQ("\xEF\xBF\xBD\xEF\xBF\xBD", utf8.Str());
}

// A malformed sequence used to take the following bytes as its continuation, so that
// "caf\xE9</b>" lost its markup.
TEST(Utf8, MalformedBytesNeverSwallowTheMarkupBehind) {
    struct Case {
        const char* bytes;
        const wchar_t* text;
    } cases[] = {
        {"caf\xE9</b>", L"caf\uFFFD</b>"},       // Latin-1 byte as a three-byte lead
        {"\xC3<a>", L"\uFFFD<a>"},               // two-byte lead without continuation
        {"\xE2\x82<a>", L"\uFFFD<a>"},           // three-byte lead with one continuation
        {"\xE2\x82\xC3\xA9", L"\uFFFD\u00e9"},   // the next character survives
        {"\x80<", L"\uFFFD<"},                   // stray continuation byte
        {"\x80\x80<", L"\uFFFD\uFFFD<"},
        {"\xF8\x80\x80", L"\u8000"},             // 0xF8 and above lead three bytes
        {"\xF1\x81\x81<", L"\u1041<"},           // 0xF1 with two continuations: three bytes
        {"\xF4\x90\x80\x80", L"\uFFFD"},         // above U+10FFFF
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.text, Decode(c.bytes)) << c.bytes;
    }
}

TEST(Utf8, SequencesCutShortByTheEndWriteNothing) {
    EXPECT_EQ(L"ab", Decode("ab\xC3"));
    EXPECT_EQ(L"ab", Decode("ab\xE2\x82"));
    EXPECT_EQ(L"ab", Decode("ab\xF0\x9F\x98"));
    EXPECT_EQ(L"ab", Decode("ab\x80"));
}

// Whatever the bytes, decoding stays inside one unit per byte plus the terminator, and
// every valid text survives the round trip.
TEST(Utf8, RandomBytesStayInsideTheBufferAndValidTextRoundTrips) {
    std::uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    for (int round = 0; round < 3000; round++) {
        std::string bytes;
        std::size_t len = next() % 24;
        for (std::size_t i = 0; i < len; i++) {
            unsigned char b = static_cast<unsigned char>(next());
            bytes += static_cast<char>(b ? b : 0x80);
        }
        std::vector<wchar_t> out(bytes.size() + 1);  // exactly the documented bound
        wchar_t* end = ToUnicode(bytes.c_str(), out.data());
        ASSERT_LE(end - out.data(), static_cast<std::ptrdiff_t>(bytes.size()));

        std::wstring text;
        for (std::size_t i = next() % 12; i > 0; i--) {
            std::uint32_t c = next() % 0x110000;
            if (c == 0 || (c >= 0xD800 && c <= 0xDFFF)) c = 'x';
            if (sizeof(wchar_t) == 2 && c >= 0x10000) {
                text += static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
                text += static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
            } else {
                text += static_cast<wchar_t>(c);
            }
        }
        for (bool reversed : {false, true}) {
            TUtf8 utf8(text.c_str(), 0, reversed);
            ASSERT_NE(nullptr, utf8.Text);
            ASSERT_EQ(text, Decode(utf8.Text)) << round << (reversed ? " reversed" : "");
        }
    }
}
