// The diagnostics log: under the Windows 64-bit build the real text log, level file and
// last errors; in every other build a check that the seam costs nothing.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "store/Alloc.h"
#include "store/Log.h"

#if defined(ORVANO_LOG)
#include <windows.h>

#include "tests/LogFolder.h"

#include <atomic>
#include <cstdarg>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "store/System.h"
#include "windows/Log.h"

namespace {

using namespace std::string_literals;

std::string ThreadLogName(const std::string& prefix, DWORD thread = GetCurrentThreadId()) {
  char name[32];
  std::snprintf(name, sizeof name, "T_%08lu.log", static_cast<unsigned long>(thread));
  return prefix + name;
}

std::string Formatted(const char* format, ...) {
  char out[256];
  va_list args;
  va_start(args, format);
  LogFormatV(out, sizeof out, format, args);
  va_end(args);
  return out;
}

std::size_t Cut(char* out, std::size_t size, bool* cut, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::size_t n = LogFormatV(out, size, format, args, cut);
  va_end(args);
  return n;
}

std::string Take(char* text) {
  std::string s = text ? text : "<null>";
  TextFree(text);
  return s;
}

std::wstring TakeW(wchar_t* text) {
  std::wstring s = text ? text : L"<null>";
  TextFree(text);
  return s;
}

// A fresh folder for each test's log files, the log switched to it at level 7.
class LogFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    Dir = NewLogFolder("ovlog_");
    Prefix = Dir + "\\";
    ASSERT_EQ(0, LogSetDebugA(7, Prefix.c_str()));
  }
  void TearDown() override {
    LogReset();
    RemoveLogFolder(Dir);
  }
  std::string Own() const { return ReadFile(ThreadLogName(Prefix)); }

  std::string Dir, Prefix;
};

TEST(LogFormat, ConversionsAsPrintfWithWideTextAsUtf8) {
  struct Case {
    std::string got, want;
  } cases[] = {
      {Formatted("%d|%5d|%-3d|%03d", -7, 42, 1, 9), "-7|   42|1  |009"},
      {Formatted("%u %x %X %lld %zu", 4000000000u, 255u, 0xABCu, -5000000000LL, static_cast<std::size_t>(12)),
       "4000000000 ff ABC -5000000000 12"},
      {Formatted("%s|%5s|%-4s|%.2s", "abc", "ab", "x", "xyz"), "abc|   ab|x   |xy"},
      {Formatted("%s %ls", static_cast<const char*>(nullptr), static_cast<const wchar_t*>(nullptr)), "(null) (null)"},
      {Formatted("'%ls'", L"Ji\x0159\x00ed \x4e2d"), "'Ji\xC5\x99\xC3\xAD \xE4\xB8\xAD'"},
      {Formatted("%ls", L"\xD83D\xDE00"), "\xF0\x9F\x98\x80"},
      {Formatted("%p", reinterpret_cast<void*>(0x12ab)), "00000000000012AB"},
      {Formatted("(%X)", 0x23456700u), "(23456700)"},
      {Formatted("%.2f %g 100%%", 1.5, 0.25), "1.50 0.25 100%"},
      {Formatted("%c%lc", 'a', L'\x00e9'), "a\xC3\xA9"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.want, c.got);
  // %n stores nothing anywhere.
  int untouched = 5;
  EXPECT_EQ("ab", Formatted("a%nb", &untouched));
  EXPECT_EQ(5, untouched);
}

TEST(LogFormat, CutsAtTheBufferNeverInsideACharacter) {
  struct Case {
    std::size_t size;
    const char* format;
    const wchar_t* arg;
    const char* want;
    bool cut;
  } cases[] = {
      {6, "abcdefgh%ls", L"", "abcde", true},
      {6, "abcde%ls", L"", "abcde", false},
      {4, "ab%ls", L"\x00e9", "ab", true},        // the two-byte character does not fit whole
      {5, "ab%ls", L"\x00e9", "ab\xC3\xA9", false},
      {6, "a%ls", L"\x4e2d\x4e2d", "a\xE4\xB8\xAD", true},
      {8, "a%ls", L"\xD83D\xDE00\xD83D\xDE00", "a\xF0\x9F\x98\x80", true},
      {1, "abc%ls", L"", "", true},
  };
  for (const Case& c : cases) {
    char out[16];
    std::memset(out, 'Z', sizeof out);
    bool cut = !c.cut;
    std::size_t n = Cut(out, c.size, &cut, c.format, c.arg);
    // Nothing beyond the buffer: the byte behind it keeps its value.
    EXPECT_EQ('Z', out[c.size]) << c.format;
    EXPECT_EQ(std::string(c.want), std::string(out)) << c.format << " in " << c.size;
    EXPECT_EQ(std::strlen(c.want), n);
    EXPECT_EQ(c.cut, cut) << c.format << " in " << c.size;
  }
}

TEST_F(LogFiles, LevelFileHoldsOneCtimeEntryPerPrefixedSetDebug) {
  std::string level = ReadFile(Prefix + "L.log");
  std::regex entry("[A-Z][a-z]{2} [A-Z][a-z]{2} [ 1-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] 20[0-9]{2}\n"
                   " Log level set to 7\r\n");
  EXPECT_TRUE(std::regex_match(level, entry)) << level;
  // The level alone: no entry, no new files.
  EXPECT_EQ(0, LogSetDebugA(5, nullptr));
  EXPECT_EQ(5u, LogLevelNow());
  EXPECT_EQ(level, ReadFile(Prefix + "L.log"));
  EXPECT_EQ(0, LogSetDebugA(6, Prefix.c_str()));
  EXPECT_TRUE(std::regex_match(ReadFile(Prefix + "L.log"),
                               std::regex("(.{24}\n Log level set to [67]\r\n){2}")));
}

TEST_F(LogFiles, BannersIndentationAndLinesOfOneThread) {
  OV_BANNER_ID("GetBody", 3);
  OV_LOG("GetBody: Index=%d, Cfg='%ls'", 3, L"<Grid/>");
  OV_LOG_INDENT(1);
  OV_LOG("GetBody: sort=%s, filter=%s", "yes", "no");
  {
    OV_LOG_NEST(2);
    OV_LOG("deep");
  }
  OV_LOG_INDENT(-1);
  // One unnest too many (as after a reset in the middle of a call) stays at no nesting:
  // the next nest indents again instead of cancelling a negative depth.
  OV_LOG_INDENT(-1);
  OV_LOG("after");
  OV_LOG_INDENT(1);
  OV_LOG("nested again");
  OV_LOG_INDENT(-1);
  OV_BANNER("Clear");
  OV_BANNER_KEEPF("LockLibrary %ls", L"c:\\lib\\\x00e9.dll");
  OV_LOG_RAWW(L"raw\x00e9");
  OV_LOG("next");
  const std::string want =
      "\r\n++++++++++++++++++\r\n+++ GetBody 3 +++\r\n"
      "GetBody: Index=3, Cfg='<Grid/>'\r\n"
      "  GetBody: sort=yes, filter=no\r\n"
      "      deep\r\n"
      "after\r\n"
      "  nested again\r\n"
      "\r\n++++++++++++++++++\r\n+++ Clear +++\r\n"
      "\r\n++++++++++++++++++\r\n+++ LockLibrary c:\\lib\\\xC3\xA9.dll +++\r\n"
      "r\0a\0w\0\xE9\0"
      "next\r\n"s;
  EXPECT_EQ(want, Own());
}

TEST_F(LogFiles, TextLogOffWritesNothingAndLongLinesAreCutAt60000Bytes) {
  EXPECT_EQ(0, LogSetDebugA(3, nullptr));
  OV_LOG("invisible");
  OV_BANNER("Invisible");
  OV_LOG_RAWW(L"invisible");
  EXPECT_FALSE(std::filesystem::exists(ThreadLogName(Prefix)));

  EXPECT_EQ(0, LogSetDebugA(7, nullptr));
  std::string mid(5000, 'm'), huge(70000, 'h');
  OV_LOG("%s", mid.c_str());
  OV_LOG_INDENT(1);
  OV_LOG("%s", huge.c_str());
  // A cut text keeps whole characters.
  std::wstring wide(40000, L'\x00e9');
  OV_LOG("%ls", wide.c_str());
  OV_LOG_INDENT(-1);
  std::vector<std::string> lines = Lines(Own());
  ASSERT_EQ(3u, lines.size());
  EXPECT_EQ(mid, lines[0]);
  EXPECT_EQ(60000u - 2, lines[1].size());
  EXPECT_EQ("  " + std::string(60000 - 4, 'h'), lines[1]);
  EXPECT_LE(lines[2].size(), 60000u - 2);
  EXPECT_EQ(0u, (lines[2].size() - 2) % 2);
  EXPECT_EQ("\xC3\xA9", lines[2].substr(lines[2].size() - 2));
}

TEST_F(LogFiles, LastErrorIsPerThreadKeptByItsReadersClearedByTheNextBanner) {
  OV_BANNER_ID("GetBody", 9);
  OV_ERROR("Index not found (%d)", 9);
  EXPECT_EQ("Index not found (9)", Take(LogLastErrorA()));
  EXPECT_EQ(L"Index not found (9)", TakeW(LogLastError()));
  OV_BANNER_KEEP("LastError");
  EXPECT_EQ(L"Index not found (9)", TakeW(LogLastError()));

  std::string other;
  std::thread([&] {
    EXPECT_EQ("<null>", Take(LogLastErrorA()));
    OV_ERRORW("Bad XML format: ", L"<I \x00e9/>");
    other = Take(LogLastErrorA());
  }).join();
  EXPECT_EQ("Bad XML format: <I \xC3\xA9/>", other);
  EXPECT_EQ("Index not found (9)", Take(LogLastErrorA()));

  OV_BANNER_ID("GetBody", 9);
  EXPECT_EQ("<null>", Take(LogLastErrorA()));
  EXPECT_EQ(L"<null>", TakeW(LogLastError()));

  OV_ERRORW("No index found for session: ", nullptr);
  EXPECT_EQ("No index found for session: [empty]", Take(LogLastErrorA()));

  // The wide form counts exactly the characters of the text (above U+FFFF too).
  OV_ERRORW("", L"\x00e9\x4e2d\xD83D\xDE00!");
  std::size_t length = 0;
  wchar_t* text = LogLastError(&length);
  EXPECT_EQ(std::wstring(L"\x00e9\x4e2d\xD83D\xDE00!"), text);
  EXPECT_EQ(5u, length);
  TextFree(text);

  // Bit 1 off: nothing recorded.
  OV_BANNER("x");
  EXPECT_EQ(0, LogSetDebugA(6, nullptr));
  OV_ERROR("ignored");
  EXPECT_EQ("<null>", Take(LogLastErrorA()));
}

TEST_F(LogFiles, LastErrorKeepsAtMost512CharactersAndIsCutBetweenCharacters) {
  std::wstring longText(600, L'x');
  OV_ERRORW("p: ", longText.c_str());
  EXPECT_EQ("p: " + std::string(512, 'x'), Take(LogLastErrorA()));

  // 1000 bytes of prefix and 512 two-byte characters do not fit 1023 bytes: the text
  // ends with the last whole character.
  std::string prefix(1000, 'p');
  std::wstring accents(512, L'\x00e9');
  OV_ERRORW(prefix.c_str(), accents.c_str());
  std::string error = Take(LogLastErrorA());
  ASSERT_LE(error.size(), 1023u);
  EXPECT_EQ(1022u, error.size());
  EXPECT_EQ("\xC3\xA9", error.substr(error.size() - 2));
  EXPECT_EQ(std::wstring::npos, TakeW(LogLastError()).find(L'\xFFFD'));

  std::string huge(5000, 'e');
  OV_ERROR("%s", huge.c_str());
  EXPECT_EQ(std::string(1023, 'e'), Take(LogLastErrorA()));
}

TEST_F(LogFiles, RefusedPrefixesKeepTheOldPrefixAndSetTheLevel) {
  OV_ERROR("kept");
  // Too long for the records' file names: refused rather than cut into another name.
  std::string tooLong = Prefix + std::string(240 - Prefix.size(), 'a');
  EXPECT_EQ(-2, LogSetDebugA(5, tooLong.c_str()));
  EXPECT_EQ(5u, LogLevelNow());
  std::string missing = Prefix + "no\\such\\folder\\";
  EXPECT_EQ(-2, LogSetDebugA(7, missing.c_str()));
  EXPECT_EQ(7u, LogLevelNow());
  // A wide prefix that the file-name code page cannot hold: refused, not cut
  // (the lone surrogate has no form in any code page).
  std::wstring wide(Prefix.begin(), Prefix.end());
  EXPECT_EQ(-2, LogSetDebug(5, (wide + L"bad\xD800_").c_str()));
  EXPECT_EQ(5u, LogLevelNow());
  if (GetACP() == 1252) {
    EXPECT_EQ(-2, LogSetDebug(5, (wide + L"Ji\x0159\x00ed_").c_str()));
  }
  EXPECT_EQ(-2, LogSetDebug(5, (wide + std::wstring(600, L'w')).c_str()));

  // None of them reset the records or moved the files.
  EXPECT_EQ("kept", Take(LogLastErrorA()));
  EXPECT_EQ(0, LogSetDebugA(7, nullptr));
  OV_LOG("still here");
  EXPECT_EQ("still here\r\n", Own());
  EXPECT_EQ(1u, Lines(ReadFile(Prefix + "L.log")).size());

  // An accepted wide prefix names the files.
  EXPECT_EQ(0, LogSetDebug(7, (wide + L"w_").c_str()));
  EXPECT_EQ("<null>", Take(LogLastErrorA()));  // every thread starts anew
  OV_LOG("wide");
  EXPECT_EQ("wide\r\n", ReadFile(ThreadLogName(Prefix + "w_")));
  EXPECT_EQ(0, LogSetDebug(7, (wide + L"Ji\x00ed_").c_str()));
  OV_LOG("accent");
  EXPECT_EQ("accent\r\n", ReadFile(ThreadLogName(Prefix + "Ji\xED_")));
}

// Threads log, nest, unnest and record errors while the prefix changes under them: no
// record is freed in use, no line is lost or torn, nesting never goes below zero.
TEST_F(LogFiles, ResetWhileOtherThreadsLogIsClean) {
  constexpr int Threads = 4, PerThread = 150, Resets = 12;
  std::string prefixes[2] = {Prefix + "a_", Prefix + "b_"};
  std::atomic<int> running{Threads};
  std::vector<DWORD> ids(Threads);
  std::vector<std::thread> workers;
  for (int t = 0; t < Threads; t++) {
    workers.emplace_back([&, t] {
      ids[t] = GetCurrentThreadId();
      for (int i = 0; i < PerThread; i++) {
        OV_LOG_INDENT(1);
        OV_ERROR("worker %d error %d", t, i);
        OV_LOG("worker %d line %d", t, i);
        OV_LOG_INDENT(-1);
        char* error = LogLastErrorA();
        if (error) {
          // Either this call's text, or nothing after a reset in between.
          EXPECT_EQ(0, std::strncmp(error, "worker ", 7));
          TextFree(error);
        }
      }
      running--;
    });
  }
  for (int r = 0; r < Resets || running > 0; r++) {
    EXPECT_EQ(0, LogSetDebugA(7, prefixes[r % 2].c_str()));
    Sleep(1);
  }
  for (std::thread& w : workers) w.join();

  std::regex line(" {0,2}worker ([0-9]) line ([0-9]+)");
  for (int t = 0; t < Threads; t++) {
    std::vector<int> seen(PerThread, 0);
    std::string all = ReadFile(ThreadLogName(Prefix, ids[t])) + ReadFile(ThreadLogName(prefixes[0], ids[t])) +
                      ReadFile(ThreadLogName(prefixes[1], ids[t]));
    for (const std::string& l : Lines(all)) {
      std::smatch m;
      ASSERT_TRUE(std::regex_match(l, m, line)) << l;
      EXPECT_EQ(t, std::stoi(m[1]));
      seen[std::stoi(m[2])]++;
    }
    for (int i = 0; i < PerThread; i++) EXPECT_EQ(1, seen[i]) << "worker " << t << " line " << i;
  }
}

}  // namespace

#else  // every build without the log: the seam is free

namespace {

TEST(LogSeam, ArgumentsAreNeverEvaluated) {
  int n = 0;
  auto text = [&n]() -> const wchar_t* {
    n++;
    return L"";
  };
  auto name = [&n]() -> const char* {
    n++;
    return "";
  };
  OV_LOG("%d", ++n);
  OV_LOG_RAWW(text());
  OV_ERROR("%d", ++n);
  OV_ERRORW(name(), text());
  OV_LOG_INDENT(++n);
  OV_LOG_NEST(++n);
  OV_BANNER(name());
  OV_BANNER_ID(name(), ++n);
  OV_BANNER_KEEP(name());
  OV_BANNER_KEEPF("%d", ++n);
  OV_CALL_CREATEGRID(++n, text(), text(), text(), text(), text(), text());
  OV_CALL_INT_STR_INT(++n, name(), ++n, text(), ++n);
  OV_CALL_INT_STR(++n, name(), ++n, text());
  OV_CALL_STR(name(), text());
  OV_CALL_INT(++n, name(), ++n);
  OV_CALL_INT_INT(++n, name(), ++n, ++n);
  OV_CALL_VOID(++n, name());
  OV_LOG_ONLY(++n;)
  (void)text;
  (void)name;
  EXPECT_EQ(0, n);
  EXPECT_FALSE(OV_LOG_TEXT_ON);
}

TEST(LogSeam, AllocationWrapperIsTheCHeap) {
  // Zero bytes still give a block, as the checked heap does.
  void* p = OvMalloc(0);
  ASSERT_NE(nullptr, p);
  p = OvRealloc(p, 64);
  ASSERT_NE(nullptr, p);
  std::memset(p, 1, 64);
  OvFree(p);
  OvFree(nullptr);
}

#if defined(__linux__)
// The symbols of a library file, or empty when the file is missing.
std::string Symbols(const std::string& file, const char* options) {
  std::string command = std::string("nm -C ") + options + " '" + file + "' 2>/dev/null";
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    pclose(pipe);
  }
  return out;
}

std::string BuildDir() {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "";
  self[n] = 0;
  std::string path = self;
  path.erase(path.rfind('/'));  // tests/
  path.erase(path.rfind('/'));  // the build folder
  return path;
}

// No function of the log or the checked heap exists in these builds: nothing can call
// one, so no call site costs anything.
void ExpectNoLogSymbol(const std::string& symbols) {
  static const char* const names[] = {"LogLine", "LogRawW", "SetError", "SetErrorW", "LogIndent", "LogBanner",
                                      "LogClearError", "LogCall", "LogSetDebug", "LogLastError", "LogInit",
                                      "LogReset", "GetThreadLog", "DbgMalloc", "DbgRealloc", "DbgFree",
                                      "TLogNest", "LogLevelNow"};
  std::istringstream lines(symbols);
  for (std::string line; std::getline(lines, line);)
    for (const char* name : names) EXPECT_EQ(std::string::npos, line.find(name)) << line;
}

TEST(LogSeam, LibraryArchiveAndSharedLibraryHaveNoLogFunction) {
  std::string dir = BuildDir();
  std::string archive = Symbols(dir + "/liborvano_core.a", "--defined-only");
  ASSERT_NE(std::string::npos, archive.find("ToUTF8")) << "no symbols read from " << dir << "/liborvano_core.a";
  ExpectNoLogSymbol(archive);
  ExpectNoLogSymbol(Symbols(dir + "/liborvano_core.a", "--undefined-only"));
  std::string shared = Symbols(dir + "/liborvano.so", "-D --defined-only");
  if (shared.empty()) GTEST_SKIP() << "liborvano.so is not built in " << dir;
  ExpectNoLogSymbol(shared);
  ExpectNoLogSymbol(Symbols(dir + "/liborvano.so", "--defined-only"));
}
#endif

}  // namespace

#endif
