#include <random>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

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

// Fault: a folder opened for reading, and seeking to its end reported 2^63-1 bytes,
// which the XML reader then asked for (the sanitizer build aborted the host).
TEST_F(FileTest, AFolderOpensAsNoFile) {
    for (const wchar_t* mode : {L"rb", L"r+b", L"wb", L"ab"}) EXPECT_EQ(nullptr, FileOpenW(Dir.wstring().c_str(), mode));
    EXPECT_EQ(nullptr, FileOpen(Dir.string().c_str(), nullptr, L'r', false));
}

// ---- saving a file whole ---------------------------------------------------------------------

namespace {

// Writes text through a save of name and ends it with commit: the layer's answer, or
// "begin" when the save could not start.
std::string SaveText(const std::wstring& name, const std::string& text, bool commit = true) {
    TFileSave* save = FileSaveBegin(name.c_str());
    if (!save) return "begin";
    bool ok = text.empty() || FileWrite(text.data(), 1, text.size(), FileSaveFile(save)) == text.size();
    return FileSaveEnd(save, commit && ok) ? "ok" : "end";
}

// The names in a folder, so that a test sees what a save leaves beside its target.
std::vector<std::string> Names(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename().u8string());
    std::sort(names.begin(), names.end());
    return names;
}

// A symbolic link of the test's own; false where the system lets the process make none
// (Windows without the right, or an emulator without links).
bool MakeLink(const std::filesystem::path& target, const std::filesystem::path& link) {
    std::error_code ec;
    std::filesystem::create_symlink(target, link, ec);
    return !ec && std::filesystem::is_symlink(std::filesystem::symlink_status(link));
}

}  // namespace

TEST_F(FileTest, SaveReplacesAWholeFileAndLeavesNothingBeside) {
    const std::wstring name = Path(L"grid.xml");
    EXPECT_EQ("ok", SaveText(name, "new file"));
    EXPECT_EQ("new file", Get(name));
    EXPECT_EQ("ok", SaveText(name, "second"));
    EXPECT_EQ("second", Get(name));
    EXPECT_EQ("ok", SaveText(name, ""));  // an empty text is a text too
    EXPECT_EQ("", Get(name));
    EXPECT_EQ(std::vector<std::string>{"grid.xml"}, Names(Dir));
    // A wide name beyond Latin-1 names that very file.
    const std::wstring odd = Dir.wstring() + L"/a\u012f\u20ac.xml";
    EXPECT_EQ("ok", SaveText(odd, "odd"));
    EXPECT_EQ("odd", Get(odd));
}

// Every way a save can end without success leaves the old file byte for byte and no
// temporary file.
TEST_F(FileTest, SaveThatEndsWithoutSuccessKeepsTheOldFile) {
    const std::wstring name = Path(L"keep.xml");
    Put(name, "old bytes");
    TFileSave* save = FileSaveBegin(name.c_str());
    ASSERT_NE(nullptr, save);
    EXPECT_EQ(2u, Names(Dir).size());  // the temporary file, beside the target
    EXPECT_EQ(3u, FileWrite("new", 1, 3, FileSaveFile(save)));
    EXPECT_FALSE(FileSaveEnd(save, false));
    EXPECT_EQ("old bytes", Get(name));
    EXPECT_EQ(std::vector<std::string>{"keep.xml"}, Names(Dir));
    EXPECT_FALSE(FileSaveEnd(nullptr, true));
    EXPECT_EQ(nullptr, FileSaveFile(nullptr));
}

TEST_F(FileTest, SaveRefusesWhatIsNoFileToWrite) {
    std::filesystem::create_directories(Dir / "folder");
    struct {
        std::wstring name;
        const char* why;
    } cases[] = {
        {Path(L"folder"), "a directory"},
        {Path(L"folder") + L"/", "a directory by a name with a separator"},
        {Path(L"missing") + L"/x.xml", "a folder that does not exist"},
        {Path(L"new") + L"/", "a name ending in a separator"},
        {L"", "an empty name"},
    };
    for (const auto& c : cases) EXPECT_EQ(nullptr, FileSaveBegin(c.name.c_str())) << c.why;
    EXPECT_EQ(nullptr, FileSaveBegin(nullptr));
    EXPECT_EQ((std::vector<std::string>{"folder"}), Names(Dir));
    EXPECT_TRUE(std::filesystem::is_empty(Dir / "folder"));
}

// Two saves of one target at the same time write two different temporary files, and
// the names are not those of an earlier run: no name beside a target can be planted
// ahead of a save.
TEST_F(FileTest, SaveTemporaryNamesCannotBeForeseen) {
    const std::wstring name = Path(L"t.xml");
    TFileSave* one = FileSaveBegin(name.c_str());
    TFileSave* two = FileSaveBegin(name.c_str());
    ASSERT_NE(nullptr, one);
    ASSERT_NE(nullptr, two);
    const std::vector<std::string> during = Names(Dir);
    EXPECT_EQ(2u, during.size());
    EXPECT_EQ(1u, FileWrite("1", 1, 1, FileSaveFile(one)));
    EXPECT_EQ(1u, FileWrite("2", 1, 1, FileSaveFile(two)));
    EXPECT_TRUE(FileSaveEnd(one, true));
    EXPECT_TRUE(FileSaveEnd(two, true));
    EXPECT_EQ("2", Get(name));
    EXPECT_EQ(std::vector<std::string>{"t.xml"}, Names(Dir));
    TFileSave* three = FileSaveBegin(name.c_str());
    ASSERT_NE(nullptr, three);
    for (const std::string& n : Names(Dir)) {
        if (n != "t.xml") {
            EXPECT_TRUE(std::find(during.begin(), during.end(), n) == during.end()) << n;
        }
    }
    FileSaveEnd(three, false);
}

// Fault: the temporary file had a fixed name and was opened through whatever stood
// there, so a link planted at that name made the save overwrite the file it named.
TEST_F(FileTest, SaveNeverWritesThroughALinkPlantedBesideTheTarget) {
    const std::wstring name = Path(L"out.xml");
    Put(Path(L"victim.txt"), "victim");
    for (const wchar_t* planted : {L"out.xml.ovsave~", L"out.xml~", L".out.xml.swp", L"out.xml.tmp", L".ovsave-"})
        if (!MakeLink(Dir / "victim.txt", Dir / planted)) GTEST_SKIP() << "no symbolic links here";
    const std::vector<std::string> before = Names(Dir);
    EXPECT_EQ("ok", SaveText(name, "grid"));
    EXPECT_EQ("grid", Get(name));
    EXPECT_EQ("victim", Get(Path(L"victim.txt")));
    std::vector<std::string> after = Names(Dir);
    after.erase(std::find(after.begin(), after.end(), "out.xml"));
    EXPECT_EQ(before, after);
    for (const wchar_t* planted : {L"out.xml.ovsave~", L".ovsave-"})
        EXPECT_TRUE(std::filesystem::is_symlink(std::filesystem::symlink_status(Dir / planted)));
}

// Fault: a link as target was replaced by a regular file, the file it named keeping
// its old content.
TEST_F(FileTest, SaveFollowsLinksAndKeepsThem) {
    std::filesystem::create_directories(Dir / "real");
    Put(Path(L"real/data.xml"), "old");
    struct {
        const char* link;
        std::filesystem::path to;
    } chain[] = {
        {"one.xml", "real/data.xml"},                  // relative, into a folder
        {"two.xml", "one.xml"},                        // a link to a link
        {"three.xml", Dir / "two.xml"},                // absolute
        {"real/back.xml", "../three.xml"},             // relative from the link's own folder
    };
    for (const auto& hop : chain)
        if (!MakeLink(hop.to, Dir / hop.link)) GTEST_SKIP() << "no symbolic links here";
    for (const wchar_t* link : {L"one.xml", L"two.xml", L"three.xml", L"real/back.xml"}) {
        const std::string text = "through " + std::filesystem::path(link).u8string();
        EXPECT_EQ("ok", SaveText(Path(link), text)) << text;
        EXPECT_EQ(text, Get(Path(L"real/data.xml")));
    }
    for (const auto& hop : chain) EXPECT_TRUE(std::filesystem::is_symlink(std::filesystem::symlink_status(Dir / hop.link)));
    EXPECT_EQ((std::vector<std::string>{"back.xml", "data.xml"}), Names(Dir / "real"));
    // A link to nothing names the file that the save makes; a link to a folder names no
    // file; a loop of links ends nowhere.
    ASSERT_TRUE(MakeLink("made.xml", Dir / "dangling.xml"));
    EXPECT_EQ("ok", SaveText(Path(L"dangling.xml"), "made"));
    EXPECT_EQ("made", Get(Path(L"made.xml")));
    EXPECT_TRUE(std::filesystem::is_symlink(std::filesystem::symlink_status(Dir / "dangling.xml")));
    ASSERT_TRUE(MakeLink("real", Dir / "folder.xml"));
    EXPECT_EQ("begin", SaveText(Path(L"folder.xml"), "x"));
    ASSERT_TRUE(MakeLink("loop2.xml", Dir / "loop1.xml"));
    ASSERT_TRUE(MakeLink("loop1.xml", Dir / "loop2.xml"));
    EXPECT_EQ("begin", SaveText(Path(L"loop1.xml"), "x"));
}

#if !defined(_WIN32)
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <sched.h>
#include <grp.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>

#include "tests/PipeReader.h"

namespace {

struct stat Stat(const std::wstring& name) {
    struct stat st {};
    lstat(std::filesystem::path(name).c_str(), &st);
    return st;
}

// The user and group a test runs as to be a host that owns nothing here, and another
// user who owns a file.
constexpr uid_t TestUser = 65534;
constexpr uid_t OtherUser = 65533;
// Exit codes of a child that could not set itself up, and of one that ran out of time.
constexpr int ChildSkipped = 77;
constexpr int ChildTimedOut = 78;

// Runs fn in a child process (as TestUser when asUser) and gives its result, a small
// number; ChildTimedOut when it did not end within seconds (a save that blocks).
int InChild(bool asUser, const std::function<int()>& fn, unsigned seconds = 10) {
    const pid_t child = fork();
    if (child == 0) {
        alarm(seconds);
        if (asUser && (setgroups(0, nullptr) != 0 || setgid(TestUser) != 0 || setuid(TestUser) != 0))
            _exit(ChildSkipped);
        _exit(fn());
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) return -1;
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) return ChildTimedOut;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The bytes of the extended attribute name of path, or "<none>".
std::string Attribute(const std::filesystem::path& path, const char* name) {
    char value[512];
    const ssize_t n = getxattr(path.c_str(), name, value, sizeof value);
    return n < 0 ? "<none>" : std::string(value, static_cast<std::size_t>(n));
}

// An access list in the system's form: the owner, group and others with the bits of
// mode, and the user user with read and write (and the mask that lets it through).
std::string AccessList(mode_t mode, uid_t user) {
    std::string list;
    auto put32 = [&](std::uint32_t v) { list.append(reinterpret_cast<const char*>(&v), 4); };
    auto entry = [&](std::uint16_t tag, std::uint16_t perm, std::uint32_t id) {
        list.append(reinterpret_cast<const char*>(&tag), 2);
        list.append(reinterpret_cast<const char*>(&perm), 2);
        put32(id);
    };
    put32(2);  // the list's version
    entry(0x01, (mode >> 6) & 7, ~0u);  // owner
    entry(0x02, 6, user);              // the named user
    entry(0x04, (mode >> 3) & 7, ~0u);  // group
    entry(0x10, 6, ~0u);               // mask
    entry(0x20, mode & 7, ~0u);        // others
    return list;
}

}  // namespace

// Fault: a replaced file came back with the umask's mode (0644 for 0640) and the
// process's owner.
TEST_F(FileTest, SaveKeepsModeOwnerAndGroup) {
    const std::wstring name = Path(L"mode.xml");
    for (mode_t mode : {0640, 0600, 0604, 0755}) {
        Put(name, "old");
        ASSERT_EQ(0, chmod(std::filesystem::path(name).c_str(), mode));
        EXPECT_EQ("ok", SaveText(name, "new"));
        EXPECT_EQ(mode, Stat(name).st_mode & 07777) << std::oct << mode;
    }
    // A new file gets what a plain open gives: 0666 less the umask.
    const mode_t mask = umask(022);
    umask(mask);
    EXPECT_EQ("ok", SaveText(Path(L"fresh.xml"), "x"));
    EXPECT_EQ(0666 & ~mask, Stat(Path(L"fresh.xml")).st_mode & 07777);
    if (geteuid() != 0) {
        // What the process may not write, it may not replace either.
        ASSERT_EQ(0, chmod(std::filesystem::path(name).c_str(), 0444));
        EXPECT_EQ("begin", SaveText(name, "x"));
        EXPECT_EQ("new", Get(name));
        GTEST_SKIP() << "owners can be given away only by a privileged process";
    }
    ASSERT_EQ(0, chown(std::filesystem::path(name).c_str(), 4321, 8765));
    ASSERT_EQ(0, chmod(std::filesystem::path(name).c_str(), 0640));
    EXPECT_EQ("ok", SaveText(name, "owned"));
    const struct stat st = Stat(name);
    EXPECT_EQ(4321u, st.st_uid);
    EXPECT_EQ(8765u, st.st_gid);
    EXPECT_EQ(0640u, st.st_mode & 07777);
    EXPECT_EQ("owned", Get(name));
}

// Fault: a device as target was deleted and a regular file of the text put in its
// place. A device of the test's own with the numbers of the full device: every write
// fails, and the node stays what it was.
TEST_F(FileTest, SaveWritesADeviceInPlace) {
    const std::wstring name = Path(L"full");
    const std::string node = std::filesystem::path(name).string();
    if (mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0) GTEST_SKIP() << "no devices may be made here";
    const int probe = open(node.c_str(), O_WRONLY);
    if (probe < 0) GTEST_SKIP() << "devices cannot be opened on this file system";
    close(probe);
    EXPECT_EQ("end", SaveText(name, std::string(100, 'x')));
    EXPECT_TRUE(S_ISCHR(Stat(name).st_mode));
    EXPECT_EQ(makedev(1, 7), Stat(name).st_rdev);
    EXPECT_EQ(std::vector<std::string>{"full"}, Names(Dir));
}

// Fault: a pipe without a reader made the save wait for ever (with the grid's lock
// held). Now it is refused at once, directly or through a link; with a reader it gets
// the whole text.
TEST_F(FileTest, SaveWritesAPipeInPlaceRefusesOneWithoutReaderAndRefusesASocket) {
    const std::string pipe = (Dir / "pipe").string();
    ASSERT_EQ(0, mkfifo(pipe.c_str(), 0600));
    const bool linked = MakeLink("pipe", Dir / "pipe-link");
    for (const wchar_t* name : {L"pipe", L"pipe-link"}) {
        if (!linked && name[4]) continue;
        const std::wstring target = Path(name);
        EXPECT_EQ(0, InChild(false, [&] { return SaveText(target, "lost") == "begin" ? 0 : 1; }))
            << std::filesystem::path(name).string();
    }
    // The reader is there before the save; it reads until the writer has come and gone.
    TPipeReader reader(pipe);
    ASSERT_TRUE(reader.Open());
    const std::string text(100000, 'p');  // more than the pipe holds at once
    EXPECT_EQ("ok", SaveText(Path(linked ? L"pipe-link" : L"pipe"), text));
    EXPECT_EQ(text, reader.Finish());
    EXPECT_TRUE(S_ISFIFO(Stat(Path(L"pipe")).st_mode));

    // A socket cannot be opened as a file: nothing is written, the socket stays.
    const int s = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = (Dir / "sock").string();
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(0, bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address));
    EXPECT_EQ("begin", SaveText(Path(L"sock"), "x"));
    EXPECT_TRUE(S_ISSOCK(Stat(Path(L"sock")).st_mode));
    close(s);
    std::vector<std::string> expected{"pipe", "sock"};
    if (linked) expected.insert(expected.begin() + 1, "pipe-link");
    EXPECT_EQ(expected, Names(Dir));
}

// Faults: where the replacement could not be what the old file was, the save failed
// or changed the file: a folder the host may not write gave "cannot open"; a file of
// another user in a sticky folder gave a failed rename; a file whose owner the host
// may not set came back the host's own, without its group bits; a file with a second
// hard link lost it. Each is now written in place, as a plain write does: same file,
// same owner, group and mode, nothing left beside it. An ordinary file of the host's
// own is still replaced whole.
TEST_F(FileTest, SaveWritesInPlaceWhatAReplacementCouldNotKeep) {
    if (geteuid() != 0) GTEST_SKIP() << "files of other users can be made only by a privileged process";
    struct {
        const char* folder;
        mode_t folderMode;
        uid_t owner;
        mode_t mode;
        bool link;       // a second hard link beside the file
        bool inPlace;    // written in place (else replaced whole)
        const char* why;
    } cases[] = {
        {"ro", 0755, 0, 0666, false, true, "a folder the host may not write"},
        {"sticky", 01777, OtherUser, 0666, false, true, "another user's file in a sticky folder"},
        {"shared", 0777, 0, 0666, false, true, "a file whose owner the host may not set"},
        {"linked", 0777, TestUser, 0644, true, true, "a file with a second hard link"},
        {"own", 0777, TestUser, 0640, false, false, "the host's own file: replaced whole"},
        {"ownsticky", 01777, TestUser, 0600, false, false, "the host's own file in a sticky folder"},
    };
    for (const auto& c : cases) {
        const std::filesystem::path folder = Dir / c.folder, file = folder / "f.xml";
        std::filesystem::create_directories(folder);
        ASSERT_EQ(0, chmod(folder.c_str(), c.folderMode));
        Put(file.wstring(), "old bytes, longer than the new");
        ASSERT_EQ(0, chown(file.c_str(), c.owner, c.owner));
        ASSERT_EQ(0, chmod(file.c_str(), c.mode));
        if (c.link) {
            ASSERT_EQ(0, link(file.c_str(), (folder / "g.xml").c_str()));
        }
        const struct stat before = Stat(file.wstring());
        const int result = InChild(true, [&] { return SaveText(file.wstring(), "new") == "ok" ? 0 : 1; });
        if (result == ChildSkipped) GTEST_SKIP() << "no switch to a test user here";
        EXPECT_EQ(0, result) << c.why;
        const struct stat after = Stat(file.wstring());
        EXPECT_EQ("new", Get(file.wstring())) << c.why;
        EXPECT_EQ(c.inPlace, after.st_ino == before.st_ino) << c.why;
        EXPECT_EQ(c.owner, after.st_uid) << c.why;
        EXPECT_EQ(c.owner, after.st_gid) << c.why;
        EXPECT_EQ(c.mode, after.st_mode & 07777) << c.why;
        if (c.link) {
            EXPECT_EQ("new", Get((folder / "g.xml").wstring())) << c.why;
        }
        const std::vector<std::string> left = c.link ? std::vector<std::string>{"f.xml", "g.xml"}
                                                     : std::vector<std::string>{"f.xml"};
        EXPECT_EQ(left, Names(folder)) << c.why;
    }
}

// Fault: the replacement lost the old file's extended attributes and access list, and
// took an access list that the folder hands to new files. The replacement has exactly
// the old file's, and is still made whole.
TEST_F(FileTest, SaveKeepsExtendedAttributesAndAccessListsExactly) {
    const std::filesystem::path file = Dir / "x.xml";
    Put(file.wstring(), "old");
    ASSERT_EQ(0, chmod(file.c_str(), 0640));
    if (setxattr(file.c_str(), "user.orvano", "kept", 4, 0) != 0) GTEST_SKIP() << "no extended attributes here";
    const std::string list = AccessList(0640, TestUser);
    const bool lists = setxattr(file.c_str(), "system.posix_acl_access", list.data(), list.size(), 0) == 0;
    const struct stat before = Stat(file.wstring());
    EXPECT_EQ("ok", SaveText(file.wstring(), "new"));
    const struct stat after = Stat(file.wstring());
    EXPECT_EQ("new", Get(file.wstring()));
    EXPECT_NE(before.st_ino, after.st_ino);  // replaced whole
    EXPECT_EQ("kept", Attribute(file, "user.orvano"));
    if (lists) {
        EXPECT_EQ(list, Attribute(file, "system.posix_acl_access"));
    }
    EXPECT_EQ(before.st_mode & 07777, after.st_mode & 07777);
    if (!lists) GTEST_SKIP() << "no access lists here";

    // A file made before its folder had a default list has no list of its own; nor has
    // its replacement.
    const std::filesystem::path plain = Dir / "plain.xml";
    Put(plain.wstring(), "old");
    ASSERT_EQ(0, chmod(plain.c_str(), 0644));
    ASSERT_EQ(0, setxattr(Dir.c_str(), "system.posix_acl_default", list.data(), list.size(), 0));
    EXPECT_EQ("ok", SaveText(plain.wstring(), "new"));
    EXPECT_EQ("<none>", Attribute(plain, "system.posix_acl_access"));
    EXPECT_EQ(0644u, Stat(plain.wstring()).st_mode & 07777);
    EXPECT_EQ((std::vector<std::string>{"plain.xml", "x.xml"}), Names(Dir));
}

// Fault: a file mounted on its own (a common container setup) cannot be renamed over
// (EBUSY): the save failed. The finished text is written into it in place.
TEST_F(FileTest, SaveOverAFileMountedOnItsOwnWritesItInPlace) {
    const std::filesystem::path target = Dir / "mounted.xml", source = Dir / "source.xml";
    Put(target.wstring(), "under the mount");
    Put(source.wstring(), "old bytes, longer than the new");
    const int result = InChild(false, [&] {
        if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0)
            return ChildSkipped;
        if (SaveText(target.wstring(), "new") != "ok") return 1;
        if (Get(target.wstring()) != "new") return 2;
        return Names(Dir) == std::vector<std::string>{"mounted.xml", "source.xml"} ? 0 : 3;
    });
    if (result == ChildSkipped) GTEST_SKIP() << "no mounts may be made here";
    EXPECT_EQ(0, result);
    EXPECT_EQ("new", Get(source.wstring()));
    EXPECT_EQ("under the mount", Get(target.wstring()));
}

// A disk that fills up halfway (here the process's limit on file sizes): the save
// fails, the old file keeps every byte, and the temporary file is gone.
TEST_F(FileTest, SaveThatFillsTheDiskKeepsTheOldFile) {
    const std::wstring name = Path(L"big.xml");
    Put(name, "old bytes");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        const std::string text(1 << 20, 'n');
        _exit(SaveText(name, text) == "end" ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ("old bytes", Get(name));
    EXPECT_EQ(std::vector<std::string>{"big.xml"}, Names(Dir));
}
#endif
