#include <random>
#include <gtest/gtest.h>

#include <atomic>
#include <cfloat>
#include <climits>
#include <clocale>
#include <cmath>
#include <filesystem>
#include <string>

#include "store/System.h"

namespace {

// Switches the process locale for one test, as hosts and the registry do, and
// restores it afterwards.
class TProcessLocale {
public:
    explicit TProcessLocale(const char* name) {
        const char* old = std::setlocale(LC_ALL, nullptr);
        Old = old ? old : "C";
        Ok = std::setlocale(LC_ALL, name) != nullptr;
    }
    ~TProcessLocale() { std::setlocale(LC_ALL, Old.c_str()); }
    bool Ok;

private:
    std::string Old;
};

// The names of the locale with a decimal comma on Linux and on Windows.
bool UseCommaLocale(TProcessLocale*& locale) {
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "German_Germany.1252", "de-DE", "de_DE"}) {
        locale = new TProcessLocale(name);
        if (locale->Ok) return true;
        delete locale;
    }
    locale = nullptr;
    return false;
}

std::wstring Format(const wchar_t* format, double value, std::size_t size = 128, int* count = nullptr) {
    wchar_t buffer[128];
    int n = FormatDouble(buffer, size, format, value);
    if (count) *count = n;
    return buffer;
}

}  // namespace

TEST(Numbers, IntegersAsDecimalText) {
    wchar_t buffer[IntTextSize];
    EXPECT_STREQ(L"-12", IntToW(-12, buffer));
    EXPECT_STREQ(L"0", IntToW(0, buffer));
    EXPECT_STREQ(L"-2147483648", IntToW(INT_MIN, buffer));
    EXPECT_STREQ(L"2147483647", IntToW(INT_MAX, buffer));
    EXPECT_STREQ(L"-9223372036854775808", Int64ToW(LLONG_MIN, buffer));
    EXPECT_EQ(buffer, Int64ToW(LLONG_MAX, buffer));
    EXPECT_STREQ(L"9223372036854775807", buffer);
    wchar_t joined[64];
    wchar_t* end = PutInt64(joined, 12);
    *end++ = L'.';
    end = PutInt64(end, -5);
    EXPECT_STREQ(L"12.-5", joined);
    EXPECT_EQ(joined + 5, end);
}

TEST(Numbers, FormatDoubleWritesCConventions) {
    struct Case {
        const wchar_t* format;
        double value;
        const wchar_t* text;
    } cases[] = {
        {L"%g", 1e18, L"1e+18"},  // the Windows run-time would write 1e+018
        {L"%g", 1.5e18, L"1.5e+18"},
        {L"%g", 0.00001, L"1e-05"},
        {L"%g", -2.5e-7, L"-2.5e-07"},
        {L"%g", 2.5, L"2.5"},
        {L"%g", 123456789.0, L"1.23457e+08"},
        {L"%g", -0.0, L"-0"},
        {L"%g", HUGE_VAL, L"inf"},
        {L"%g", -HUGE_VAL, L"-inf"},
        {L"%g", std::nan(""), L"nan"},
        {L"%G", 1e-20, L"1E-20"},
        {L"%.3f", 2.5, L"2.500"},
        {L"%e", 1.5e18, L"1.500000e+18"},
        {L"%8.2f|", 2.5, L"    2.50|"},
        {L"%-6g|", 2.5, L"2.5   |"},
        {L"%+g", 2.5, L"+2.5"},
        {L"%06.1f", -2.5, L"-002.5"},
        {L"%.0f", 2.5, L"2"},
        {L"x%gy%%", 4, L"x4y%"},
        {L"%g %g", 1, L"1 %g"},
        {L"%d", 1, L"%d"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.text, Format(c.format, c.value)) << c.format;
}

TEST(Numbers, FormatDoubleStaysInsideTheBuffer) {
    int count = 0;
    EXPECT_EQ(L"123", Format(L"%g", 123456, 4, &count));
    EXPECT_EQ(6, count);
    EXPECT_EQ(L"", Format(L"%g", 5, 1, &count));
    EXPECT_EQ(1, count);
    wchar_t guard[4] = {L'a', L'b', L'c', L'd'};
    EXPECT_EQ(8, FormatDouble(guard, 2, L"%.2e", 1.0));
    EXPECT_EQ(L'1', guard[0]);
    EXPECT_EQ(0, guard[1]);
    EXPECT_EQ(L'c', guard[2]);
    // The largest double in fixed notation fits the helper's own work area.
    std::wstring big = Format(L"%f", DBL_MAX);
    EXPECT_EQ(L"179769", big.substr(0, 6));
}

TEST(Numbers, TextToIntegerAsWcstolInBase10) {
    struct Case {
        const wchar_t* text;
        long long value;
        int consumed;  // characters read; 0 when no number
    } cases[] = {
        {L"42x", 42, 2},      {L" \t\n-17", -17, 6},  {L"+5", 5, 2},
        {L"abc", 0, 0},       {L"", 0, 0},            {L"- 5", 0, 0},
        {L"0x1A", 0, 1},      {L"007", 7, 3},         {L"\u00a05", 0, 0},
        {L"99999999999", 99999999999LL, 11},
        {L"-99999999999999999999", LLONG_MIN, 21},
        {L"99999999999999999999", LLONG_MAX, 20},
    };
    for (const Case& c : cases) {
        const wchar_t* end = nullptr;
        EXPECT_EQ(c.value, TextToInt64(c.text, &end)) << c.text;
        EXPECT_EQ(c.consumed, end - c.text) << c.text;
    }
    // Every build saturates at the 32-bit range (a 64-bit long would wrap on Linux).
    EXPECT_EQ(INT_MAX, TextToInt(L"3000000000"));
    EXPECT_EQ(INT_MIN, TextToInt(L"-3000000000"));
    EXPECT_EQ(-12, TextToInt(L"-12.9"));
    const wchar_t* end = L"x";
    EXPECT_EQ(0, TextToInt(nullptr, &end));
    EXPECT_EQ(nullptr, end);
}

TEST(Numbers, TextToDoubleAsWcstodInTheCLocale) {
    struct Case {
        const wchar_t* text;
        double value;
        int consumed;
    } cases[] = {
        {L"2.5", 2.5, 3},        {L" -1e3x", -1000, 5},  {L"1e", 1, 1},
        {L"1e+", 1, 1},          {L".5", 0.5, 2},        {L"5.", 5, 2},
        {L".", 0, 0},            {L"-", 0, 0},           {L"0x1A", 26, 4},
        {L"0x1.8p1", 3, 7},      {L"0x", 0, 1},          {L"12abc", 12, 2},
        {L"1,5", 1, 1},          {L"\u00a01", 0, 0},     {L"1e400", HUGE_VAL, 5},
        {L"-1e400", -HUGE_VAL, 6}, {L"1e-400", 0, 6},    {L"0.000e999999", 0, 12},
        {L"inf", HUGE_VAL, 3},   {L"-Infinity!", -HUGE_VAL, 9},
        {L"4.9406564584124654e-324", 4.9406564584124654e-324, 23},
        {L"123456789012345678901234567890", 1.2345678901234568e29, 30},
    };
    for (const Case& c : cases) {
        const wchar_t* end = nullptr;
        EXPECT_EQ(c.value, TextToDouble(c.text, &end)) << c.text;
        EXPECT_EQ(c.consumed, end - c.text) << c.text;
    }
    const wchar_t* end = nullptr;
    const wchar_t* nan = L"nan(12)z";
    EXPECT_TRUE(std::isnan(TextToDouble(nan, &end)));
    EXPECT_EQ(nan + 7, end);
    // A number longer than the helper's stack copy.
    std::wstring longNumber = L"0." + std::wstring(500, L'0') + L"1e501";
    EXPECT_EQ(1.0, TextToDouble(longNumber.c_str()));
}

// A process locale with a decimal comma used to turn "2.5" into 2 and to write "1,5".
TEST(Numbers, ProcessLocaleChangesNoNumber) {
    TProcessLocale* locale = nullptr;
    if (!UseCommaLocale(locale)) GTEST_SKIP() << "no locale with a decimal comma";
    const wchar_t* end = nullptr;
    EXPECT_EQ(2.5, TextToDouble(L"2.5", &end));
    EXPECT_EQ(L'\0', *end);
    EXPECT_EQ(1.0, TextToDouble(L"1,5"));
    EXPECT_EQ(L"1.5e+18", Format(L"%g", 1.5e18));
    EXPECT_EQ(L"0.25", Format(L"%g", 0.25));
    EXPECT_EQ(L"2.50", Format(L"%.2f", 2.5));
    wchar_t buffer[IntTextSize];
    EXPECT_STREQ(L"1234567", IntToW(1234567, buffer));
    EXPECT_EQ(1234567, TextToInt(L"1234567"));
    delete locale;
}

TEST(WideText, WcsPCpyChains) {
    wchar_t buffer[16];
    wchar_t* end = WcsPCpy(buffer, L"ab");
    EXPECT_EQ(buffer + 2, end);
    end = WcsPCpy(end, L"");
    end = WcsPCpy(end, L"cd");
    EXPECT_STREQ(L"abcd", buffer);
    EXPECT_EQ(buffer + 4, end);
    EXPECT_EQ(0, *end);
}

TEST(WideText, CaseMappingIgnoresTheProcessLocale) {
    TProcessLocale c("C");
    wchar_t text[] = L"\u00c0\u00c9\u00ce Abc \u03a9\u03b2 \u0416 1-";
    EXPECT_STREQ(L"\u00e0\u00e9\u00ee abc \u03c9\u03b2 \u0436 1-", WcsLower(text));
    EXPECT_STREQ(L"\u00c0\u00c9\u00ce ABC \u03a9\u0392 \u0416 1-", WcsUpper(text));
    EXPECT_EQ(L'\u00fc', LowerChar(L'\u00dc'));
    EXPECT_EQ(L'Z', UpperChar(L'z'));
    EXPECT_EQ(L'5', UpperChar(L'5'));
    EXPECT_EQ(nullptr, WcsLower(nullptr));
}

// ---- files ---------------------------------------------------------------------------------

namespace {

class FileTest : public ::testing::Test {
protected:
    void SetUp() override {
        static std::atomic<int> serial{0};
        // Several builds run these tests at once: the directory must differ per process.
        Dir = std::filesystem::temp_directory_path() /
              ("orvano_files_" + std::to_string(std::random_device{}()) + "_" + std::to_string(serial++));
        std::filesystem::create_directories(Dir);
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(Dir, ec);
    }
    std::wstring Path(const wchar_t* name) const { return (Dir / name).wstring(); }
    // Writes text to a new file by name.
    void Put(const std::wstring& name, const std::string& text) {
        TFile* f = FileOpenW(name.c_str(), L"wb");
        ASSERT_NE(nullptr, f);
        EXPECT_EQ(text.size(), FileWrite(text.data(), 1, text.size(), f));
        FileClose(f);
    }
    std::string Get(const std::wstring& name) {
        TFile* f = FileOpenW(name.c_str(), L"rb");
        if (!f) return "<none>";
        std::string text(1000, '\0');
        text.resize(FileRead(&text[0], 1, text.size(), f));
        FileClose(f);
        return text;
    }
    std::filesystem::path Dir;
};

}  // namespace

TEST_F(FileTest, ModesOpenCreateEmptyAndAppend) {
    std::wstring name = Path(L"modes.txt");
    EXPECT_EQ(nullptr, FileOpenW(name.c_str(), L"rb"));  // missing
    Put(name, "hello");
    EXPECT_EQ("hello", Get(name));
    TFile* f = FileOpenW(name.c_str(), L"ab");  // append lands behind the content
    ASSERT_NE(nullptr, f);
    EXPECT_EQ(5, FileTell(f));
    EXPECT_EQ(3u, FileWrite(" you", 1, 3, f));
    FileClose(f);
    EXPECT_EQ("hello yo", Get(name));
    Put(name, "");  // "w" empties an existing file
    EXPECT_EQ("", Get(name));
    std::wstring created = Path(L"created.txt");
    f = FileOpenW(created.c_str(), L"a+");  // "a" creates a missing file
    ASSERT_NE(nullptr, f);
    FileClose(f);
    EXPECT_EQ("", Get(created));
    // "a+" used to start at the beginning in the Linux build and at the end in the
    // Windows builds.
    Put(name, "hello");
    f = FileOpen(nullptr, name.c_str(), L'a', true);
    ASSERT_NE(nullptr, f);
    EXPECT_EQ(5, FileTell(f));
    char none[4];
    EXPECT_EQ(0u, FileRead(none, 1, 4, f));
    EXPECT_EQ(1u, FileWrite("!", 1, 1, f));
    FileClose(f);
    EXPECT_EQ("hello!", Get(name));
    for (const wchar_t* mode : {L"", L"x", L"bw", L"+r"}) EXPECT_EQ(nullptr, FileOpenW(name.c_str(), mode)) << mode;
    EXPECT_EQ(nullptr, FileOpenW(name.c_str(), nullptr));
    EXPECT_EQ(nullptr, FileOpenW(nullptr, L"rb"));
}

TEST_F(FileTest, PlusInTheSecondOrThirdPlaceOpensForReadingAndWriting) {
    std::wstring name = Path(L"plus.txt");
    Put(name, "abcdef");
    for (const wchar_t* mode : {L"r+b", L"rb+", L"r+"}) {
        TFile* f = FileOpenW(name.c_str(), mode);
        ASSERT_NE(nullptr, f) << mode;
        char two[2];
        EXPECT_EQ(2u, FileRead(two, 1, 2, f));
        EXPECT_EQ(0, FileSeek(f, 0, 1));
        EXPECT_EQ(1u, FileWrite("X", 1, 1, f)) << mode;
        FileClose(f);
    }
    EXPECT_EQ("abXdef", Get(name));
    TFile* f = FileOpenW(name.c_str(), L"rb");
    ASSERT_NE(nullptr, f);
    EXPECT_EQ(0u, FileWrite("Y", 1, 1, f));  // read only
    FileClose(f);
    EXPECT_EQ("abXdef", Get(name));
}

TEST_F(FileTest, ReadCountsWholeItemsAndRefusesEmptyOrOverflowingSizes) {
    std::wstring name = Path(L"items.bin");
    Put(name, std::string(22, 'z'));
    TFile* f = FileOpenW(name.c_str(), L"rb");
    ASSERT_NE(nullptr, f);
    char buffer[40];
    EXPECT_EQ(0u, FileRead(buffer, 0, 10, f));
    EXPECT_EQ(0u, FileRead(buffer, 4, 0, f));
    EXPECT_EQ(0u, FileRead(buffer, SIZE_MAX / 2, 3, f));
    EXPECT_EQ(0, FileTell(f));
    EXPECT_EQ(5u, FileRead(buffer, 4, 10, f));
    EXPECT_EQ(22, FileTell(f));
    EXPECT_EQ(0u, FileRead(buffer, 1, 1, f));
    EXPECT_EQ(0u, FileWrite(buffer, SIZE_MAX / 2, 3, f));
    FileClose(f);
    EXPECT_EQ(0u, FileRead(buffer, 1, 1, nullptr));
    EXPECT_EQ(-1, FileTell(nullptr));
    EXPECT_EQ(-1, FileSeek(nullptr, 0, 0));
    FileClose(nullptr);
}

TEST_F(FileTest, SeekAndTellUse64BitOffsets) {
    std::wstring name = Path(L"seek.bin");
    Put(name, "0123456789");
    TFile* f = FileOpenW(name.c_str(), L"rb");
    ASSERT_NE(nullptr, f);
    EXPECT_EQ(0, FileSeek(f, -3, 2));
    EXPECT_EQ(7, FileTell(f));
    char c = 0;
    EXPECT_EQ(1u, FileRead(&c, 1, 1, f));
    EXPECT_EQ('7', c);
    EXPECT_EQ(0, FileSeek(f, 2, 0));
    EXPECT_EQ(0, FileSeek(f, 3, 1));
    EXPECT_EQ(5, FileTell(f));
    EXPECT_EQ(-1, FileSeek(f, 0, 3));
    EXPECT_EQ(-1, FileSeek(f, -1, 0));  // before the start
    EXPECT_EQ(5, FileTell(f));
    const std::int64_t far = 5000000000LL;  // beyond 32 bits, nothing written
    EXPECT_EQ(0, FileSeek(f, far, 0));
    EXPECT_EQ(far, FileTell(f));
    FileClose(f);
}

// Wide names used to be narrowed to their low 8 bits: U+0100 became the end of the
// name and U+012F a "/", which opened another file.
TEST_F(FileTest, WideNamesOpenTheFileTheyName) {
    std::wstring odd = Dir.wstring() + L"/\u0100ab\u012f\u20ac.txt";
    Put(odd, "wide");
    EXPECT_EQ("wide", Get(odd));
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(Dir)) {
        files++;
        EXPECT_EQ("\xC4\x80" "ab\xC4\xAF\xE2\x82\xAC.txt", entry.path().filename().u8string());
    }
    EXPECT_EQ(1u, files);
    if (sizeof(wchar_t) == 4) {
        // Not valid Unicode: no UTF-8 name, so no file.
        std::wstring bad = Path(L"x");
        bad.back() = static_cast<wchar_t>(0xD800);
        EXPECT_EQ(nullptr, FileOpenW(bad.c_str(), L"wb"));
    }
}
