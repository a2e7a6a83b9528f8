// The sharing rules of the Windows file layer; the Linux build has none to test.
#if defined(_WIN32)
#include <random>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include "store/System.h"
#include "tests/WineHost.h"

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

// ---- saving a file whole: what only the Windows layer has ---------------------------------------

namespace {

std::string Content(const std::wstring& name) {
    TFile* f = FileOpenW(name.c_str(), L"rb");
    if (!f) return "<none>";
    char buffer[256];
    std::string text(buffer, FileRead(buffer, 1, sizeof buffer, f));
    FileClose(f);
    return text;
}

void Write(const std::wstring& name, const char* text) {
    TFile* f = FileOpenW(name.c_str(), L"wb");
    ASSERT_NE(nullptr, f);
    FileWrite(text, 1, std::strlen(text), f);
    FileClose(f);
}

std::size_t Entries(const std::filesystem::path& dir) {
    std::size_t n = 0;
    for (auto it = std::filesystem::directory_iterator(dir); it != std::filesystem::directory_iterator(); ++it) n++;
    return n;
}

}  // namespace

// A device name is written in place: nothing is made beside it, and the device stays.
TEST_F(WinFileTest, SaveWritesADeviceNameInPlace) {
    for (const std::wstring& device : {std::wstring(L"NUL"), std::wstring(L"\\\\.\\NUL"), (Dir / L"nul").wstring()}) {
        TFileSave* save = FileSaveBegin(device.c_str());
        ASSERT_NE(nullptr, save) << std::filesystem::path(device).string();
        EXPECT_EQ(4u, FileWrite("data", 1, 4, FileSaveFile(save)));
        EXPECT_TRUE(FileSaveEnd(save, true));
    }
    EXPECT_EQ(0u, Entries(Dir));
}

// The replacement keeps the old file's attributes; a read-only file, which the process
// may not write, is not replaced.
TEST_F(WinFileTest, SaveKeepsAttributesAndRefusesReadOnlyFiles) {
    Write(Name, "old");
    ASSERT_TRUE(SetFileAttributesW(Name.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
    TFileSave* save = FileSaveBegin(Name.c_str());
    ASSERT_NE(nullptr, save);
    EXPECT_EQ(3u, FileWrite("new", 1, 3, FileSaveFile(save)));
    EXPECT_TRUE(FileSaveEnd(save, true));
    EXPECT_EQ("new", Content(Name));
    EXPECT_EQ(DWORD(FILE_ATTRIBUTE_HIDDEN), GetFileAttributesW(Name.c_str()) & FILE_ATTRIBUTE_HIDDEN);

    ASSERT_TRUE(SetFileAttributesW(Name.c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(nullptr, FileSaveBegin(Name.c_str()));
    EXPECT_EQ("new", Content(Name));
    EXPECT_EQ(1u, Entries(Dir));
    SetFileAttributesW(Name.c_str(), FILE_ATTRIBUTE_NORMAL);
}

// A target that another handle holds without sharing writing cannot be opened for
// writing, so it is not replaced either: the target keeps its bytes, nothing is left.
TEST_F(WinFileTest, SaveOverAHeldFileIsRefusedAndKeepsIt) {
    Write(Name, "old");
    TFile* held = FileOpenW(Name.c_str(), L"rb");  // shares reading only
    ASSERT_NE(nullptr, held);
    EXPECT_EQ(nullptr, FileSaveBegin(Name.c_str()));
    FileClose(held);
    EXPECT_EQ("old", Content(Name));
    EXPECT_EQ(1u, Entries(Dir));
}

// A symbolic-link reparse point is followed to its file, which is the one replaced;
// the link stays. Skipped where the process may make no links.
TEST_F(WinFileTest, SaveFollowsAReparsePoint) {
    Write(Name, "old");
    const std::wstring link = (Dir / L"link.txt").wstring();
    // Some emulators answer success and make nothing.
    const DWORD made = CreateSymbolicLinkW(link.c_str(), L"shared.txt", SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)
                           ? GetFileAttributesW(link.c_str())
                           : INVALID_FILE_ATTRIBUTES;
    if (made == INVALID_FILE_ATTRIBUTES || !(made & FILE_ATTRIBUTE_REPARSE_POINT))
        GTEST_SKIP() << "no symbolic links here";
    TFileSave* save = FileSaveBegin(link.c_str());
    ASSERT_NE(nullptr, save);
    EXPECT_EQ(3u, FileWrite("new", 1, 3, FileSaveFile(save)));
    EXPECT_TRUE(FileSaveEnd(save, true));
    EXPECT_EQ("new", Content(Name));
    EXPECT_NE(0u, GetFileAttributesW(link.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT);
    EXPECT_EQ(2u, Entries(Dir));
}

// Fault: an old device name with no device behind it (a port that is not there) got
// the whole text in a temporary file, whose rename onto the name then failed (-2). Now
// nothing is opened and nothing is made.
TEST_F(WinFileTest, SaveToADeviceNameWithoutDeviceOpensNothing) {
    const std::wstring names[] = {L"COM9", L"lpt2", L"LPT2.xml", (Dir / L"com9.xml").wstring(),
                                  (Dir / L"Lpt2 .txt").wstring(), (Dir / L"COM9").wstring()};
    for (const std::wstring& name : names) {
        TFileSave* save = FileSaveBegin(name.c_str());
        EXPECT_EQ(nullptr, save) << std::filesystem::path(name).string();
        if (save) FileSaveEnd(save, false);
    }
    EXPECT_EQ(0u, Entries(Dir));
}

// A file with a second name (a hard link) is written in place: both names see the new
// bytes, and the old tail is gone.
TEST_F(WinFileTest, SaveOfAHardLinkedFileWritesItInPlace) {
    Write(Name, "old bytes, longer than the new");
    const std::wstring other = (Dir / L"other.txt").wstring();
    if (!CreateHardLinkW(other.c_str(), Name.c_str(), nullptr)) GTEST_SKIP() << "no hard links here";
    TFileSave* save = FileSaveBegin(Name.c_str());
    ASSERT_NE(nullptr, save);
    EXPECT_TRUE(FileSaveInPlace(save));
    EXPECT_EQ(3u, FileWrite("new", 1, 3, FileSaveFile(save)));
    EXPECT_TRUE(FileSaveEnd(save, true));
    EXPECT_EQ("new", Content(Name));
    EXPECT_EQ("new", Content(other));
    EXPECT_EQ(2u, Entries(Dir));
}

namespace {

// Under the emulator: the Linux mode of a file (tests/WineHost.h).
using wine_host::SetUnixMode;
using wine_host::UnixMode;
using wine_host::UnixName;

// The access list of a file as text, or "<none>".
std::string AccessText(const std::wstring& name) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (GetNamedSecurityInfoW(name.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr,
                              nullptr, &sd) != ERROR_SUCCESS)
        return "<none>";
    char* text = nullptr;
    std::string result = "<none>";
    if (ConvertSecurityDescriptorToStringSecurityDescriptorA(sd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text,
                                                             nullptr)) {
        result = text;
        LocalFree(text);
    }
    LocalFree(sd);
    return result;
}

}  // namespace

// Fault: the replacement of a 0600 (0640, 0644, 0700) file came back 0775 under the
// emulator: its access list, the inherited part made anew from the folder, granted more
// than the old file's. The replacement now grants exactly what the old file did, or the
// file is written in place.
TEST_F(WinFileTest, SaveGrantsNoMoreThanTheOldFile) {
    const bool unix = UnixName() != nullptr;
    for (unsigned mode : {0600u, 0640u, 0644u, 0700u}) {
        Write(Name, "old bytes");
        if (unix) {
            ASSERT_TRUE(SetUnixMode(Name, mode));
        }
        const std::string access = AccessText(Name);
        TFileSave* save = FileSaveBegin(Name.c_str());
        ASSERT_NE(nullptr, save);
        EXPECT_EQ(3u, FileWrite("new", 1, 3, FileSaveFile(save)));
        EXPECT_TRUE(FileSaveEnd(save, true));
        EXPECT_EQ("new", Content(Name));
        if (unix) {
            EXPECT_EQ(static_cast<int>(mode), UnixMode(Name)) << std::oct << mode;
        }
        EXPECT_EQ(access, AccessText(Name)) << std::oct << mode;
        EXPECT_EQ(1u, Entries(Dir));
        if (unix) SetUnixMode(Name, 0644);
    }
}
#endif
