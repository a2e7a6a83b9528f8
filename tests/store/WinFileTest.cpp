// The sharing rules of the Windows file layer; the Linux build has none to test.
#if defined(_WIN32)
#include <random>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "store/System.h"

namespace {

class WinFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Several builds run these tests at once: the directory must differ per process.
        Dir = std::filesystem::temp_directory_path() / ("orvano_winfile_" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(Dir);
        Name = (Dir / L"shared.txt").wstring();
        Name8 = (Dir / "shared.txt").string();
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(Dir, ec);
    }
    std::filesystem::path Dir;
    std::wstring Name;
    std::string Name8;
};

}  // namespace

TEST_F(WinFileTest, ReadersShareWritersDoNot) {
    TFile* w = FileOpenW(Name.c_str(), L"wb");
    ASSERT_NE(nullptr, w);
    EXPECT_EQ(nullptr, FileOpenW(Name.c_str(), L"rb"));   // a writer shares nothing
    EXPECT_EQ(nullptr, FileOpenW(Name.c_str(), L"a+"));
    EXPECT_EQ(4u, FileWrite("data", 1, 4, w));
    FileClose(w);

    TFile* r1 = FileOpenW(Name.c_str(), L"rb");
    TFile* r2 = FileOpen(Name8.c_str(), nullptr, L'r', false);  // by the 8-bit name
    ASSERT_NE(nullptr, r1);
    ASSERT_NE(nullptr, r2);
    EXPECT_EQ(nullptr, FileOpenW(Name.c_str(), L"wb"));   // readers let no writer in
    char a[4], b[4];
    EXPECT_EQ(4u, FileRead(a, 1, 4, r1));
    EXPECT_EQ(2u, FileRead(b, 2, 2, r2));
    EXPECT_EQ(0, std::string(a, 4).compare("data"));
    FileClose(r1);
    FileClose(r2);
}

TEST_F(WinFileTest, AppendedLogLinesLandAtTheEnd) {
    for (const char* line : {"one\n", "two\n", "three\n"}) {
        TFile* f = FileOpen(nullptr, Name.c_str(), L'a', true);
        ASSERT_NE(nullptr, f);
        EXPECT_EQ(std::strlen(line), FileWrite(line, 1, std::strlen(line), f));
        FileClose(f);
    }
    TFile* f = FileOpenW(Name.c_str(), L"rb");
    ASSERT_NE(nullptr, f);
    EXPECT_EQ(0, FileSeek(f, 0, 2));
    EXPECT_EQ(14, FileTell(f));
    EXPECT_EQ(0, FileSeek(f, 0, 0));
    char text[32] = {};
    EXPECT_EQ(14u, FileRead(text, 1, sizeof text, f));
    EXPECT_STREQ("one\ntwo\nthree\n", text);
    FileClose(f);
    EXPECT_EQ(nullptr, FileOpen(nullptr, nullptr, L'r', false));
}
#endif
