// The call-replay log of the Windows 64-bit build: text literals, the statements and
// their files, and writers at once. Other builds have no call log (see LogTest).
#include <gtest/gtest.h>

#include "store/Log.h"

#if defined(ORVANO_LOG)
#include <windows.h>

#include "tests/LogFolder.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "windows/Log.h"

namespace {

std::string Literal(const wchar_t* text) {
  std::string out(CallStringSize(text), '?');
  char* end = PutCallString(&out[0], text);
  EXPECT_EQ(out.size(), static_cast<std::size_t>(end - out.data()));
  return out;
}

const std::string Break = "\"\r\n\t\"";

class CallFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    Dir = NewLogFolder("ovcall_");
    Prefix = Dir + "\\";
    ASSERT_EQ(0, LogSetDebugA(2, Prefix.c_str()));
  }
  void TearDown() override {
    LogReset();
    RemoveLogFolder(Dir);
  }
  std::string File(const char* suffix) const { return ReadFile(Prefix + suffix); }

  std::string Dir, Prefix;
};

TEST(CallString, PrintableAsItselfEverythingElseEscaped) {
  struct Case {
    const wchar_t* text;
    std::string want;
  } cases[] = {
      {nullptr, ""},
      {L"", ""},
      {L"<Grid Cfg='1'/> ~", "<Grid Cfg='1'/> ~"},
      {L"a\"b\\c", "a\\\"b\\\\c"},
      {L"\n\r\t\x1f", "\\u000a\\u000d\\u0009\\u001f"},
      {L"\x7f\x00e9\x4e2d\xFFFF", "\\u007f\\u00e9\\u4e2d\\uffff"},
      {L"\xD83D\xDE00", "\\ud83d\\ude00"},  // each unit of a pair
  };
  for (const Case& c : cases) EXPECT_EQ(c.want, Literal(c.text));
}

TEST(CallString, LiteralIsBrokenAfterEvery501PlainCharacters) {
  auto text = [](std::size_t n, wchar_t c) { return std::wstring(n, c); };
  std::string a501(501, 'a');
  struct Case {
    std::wstring text;
    std::string want;
  } cases[] = {
      {text(500, L'a'), std::string(500, 'a')},
      // Exactly 501: the break follows the last character (an empty literal closes it).
      {text(501, L'a'), a501 + Break},
      {text(1200, L'a'), a501 + Break + a501 + Break + std::string(198, 'a')},
      // Escapes do not count; an escaped quote or backslash counts as one character.
      {text(500, L'a') + L"\x00e9\nb", std::string(500, 'a') + "\\u00e9\\u000ab" + Break},
      {text(500, L'a') + L"\"b", std::string(500, 'a') + "\\\"" + Break + "b"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.want, Literal(c.text.c_str())) << c.text.size();
}

// A scripted session: each statement in the file the replay needs, in call order.
TEST_F(CallFiles, StatementsOfASessionInTheirFiles) {
  LogCallCreateGrid(0, L"<Grid><Body><B><I id='1'/></B></Body></Grid>", L"", nullptr, L"Text.xml", nullptr,
                    L"\x00e9");
  LogCallIntString(0, "GetBody", 0, L"<Grid><Cfg SortCols=\"A\"/></Grid>");
  LogCallIntStringInt(0, "Save", 0, L"<Grid><Changes><I id='1' A='x'/></Changes></Grid>", 0);
  LogCallIntStringInt(0, "SaveToFile", 0, L"c:\\data\\out.xml", 1);
  LogCallIntInt(0, "GetChanges", 0, 1);
  LogCallVoid(0, "GetLastId");
  LogCallInt(0, "GetGridData", 0);
  LogCallInt(0, "DeleteGrid", 0);
  LogCallIntString(12345, "GetPage", 12345, L"<Grid><Body><B Pos='1'/></Body></Grid>");
  LogCallString("FindGrid", L"<Grid><IO Session='s1'/></Grid>");
  LogCallIntStringInt(-1, "FindGrids", 10, L"<Grid><Cfg Name='x'/></Grid>", 60);
  LogCallInt(-1, "GetIndexes", 10);
  LogCallVoid(-1, "Clear");
  LogCallIntString(-1, "GetBody", -1, nullptr);

  EXPECT_EQ(
      "G->CreateGrid(L\"<Grid><Body><B><I id='1'/></B></Body></Grid>\",L\"\",L\"\",L\"Text.xml\",L\"\",L\"\\u00e9\");\r\n"
      "G->GetBody(0,L\"<Grid><Cfg SortCols=\\\"A\\\"/></Grid>\");\r\n"
      "G->Save(0,L\"<Grid><Changes><I id='1' A='x'/></Changes></Grid>\",0);\r\n"
      "G->SaveToFile(0,L\"c:\\\\data\\\\out.xml\",1);\r\n"
      "G->GetChanges(0,1);\r\n"
      "G->GetLastId();\r\n"
      "G->GetGridData(0);\r\n"
      "G->DeleteGrid(0);\r\n",
      File("G_0000.log"));
  EXPECT_EQ("G->GetPage(12345,L\"<Grid><Body><B Pos='1'/></Body></Grid>\");\r\n", File("G_12345.log"));
  EXPECT_EQ(
      "G->FindGrid(L\"<Grid><IO Session='s1'/></Grid>\");\r\n"
      "G->FindGrids(10,L\"<Grid><Cfg Name='x'/></Grid>\",60);\r\n"
      "G->GetIndexes(10);\r\n"
      "G->Clear();\r\n"
      "G->GetBody(-1,L\"\");\r\n",
      File("G_xxxx.log"));

  // Bit 8: every statement to the shared file; without bit 2: none at all.
  ASSERT_EQ(0, LogSetDebugA(10, nullptr));
  LogCallIntString(3, "GetBody", 3, L"x");
  ASSERT_EQ(0, LogSetDebugA(1 | 4 | 8, nullptr));
  LogCallIntString(3, "GetBody", 3, L"y");
  LogCallVoid(-1, "Clear");
  EXPECT_EQ("G->GetBody(3,L\"x\");", Lines(File("G_xxxx.log")).back());
  EXPECT_EQ(6u, Lines(File("G_xxxx.log")).size());
  EXPECT_FALSE(std::filesystem::exists(Prefix + "G_0003.log"));

  // A long text is one statement of adjacent literals.
  ASSERT_EQ(0, LogSetDebugA(2, nullptr));
  std::wstring input(1200, L'i');
  LogCallIntStringInt(4, "Save", 4, input.c_str(), 0);
  std::string i501(501, 'i');
  EXPECT_EQ("G->Save(4,L\"" + i501 + Break + i501 + Break + std::string(198, 'i') + "\",0);\r\n", File("G_0004.log"));
}

// Threads write statements to the shared file and one grid's file and lines to their
// own text logs at once, while another switches bit 8 on and off: every statement
// lands whole exactly once, and no lock is left held or released twice.
TEST_F(CallFiles, WritersAtOnceLoseAndTearNoLine) {
  ASSERT_EQ(0, LogSetDebugA(2 | 4, Prefix.c_str()));
  constexpr int Threads = 4, PerThread = 100;
  std::atomic<int> running{Threads};
  std::vector<std::thread> workers;
  std::vector<DWORD> ids(Threads);
  // A long literal makes each write large enough to overlap another's.
  const std::wstring body(3000, L'b');
  for (int t = 0; t < Threads; t++) {
    workers.emplace_back([&, t] {
      ids[t] = GetCurrentThreadId();
      for (int i = 0; i < PerThread; i++) {
        LogCallIntStringInt(-1, "FindGrids", t, body.c_str(), i);
        LogCallIntInt(7, "GetChanges", t, i);
        OV_LOG("thread %d line %d", t, i);
      }
      running--;
    });
  }
  for (int r = 0; running > 0; r++) {
    LogSetDebugA(r % 2 ? (2 | 4 | 8) : (2 | 4), nullptr);
    Sleep(0);
  }
  for (std::thread& w : workers) w.join();

  std::string shared = File("G_xxxx.log"), grid = File("G_0007.log");
  std::string literal;
  for (int k = 0; k < 3000 / 501; k++) literal += std::string(501, 'b') + Break;
  literal += std::string(3000 % 501, 'b');
  // Reads whole statements off the front of text; false at anything else.
  std::set<std::pair<int, int>> finds, changes;
  auto parse = [&](const std::string& text) {
    std::size_t at = 0;
    auto number = [&](int& value) {
      std::size_t start = at;
      while (at < text.size() && text[at] >= '0' && text[at] <= '9') at++;
      if (at == start) return false;
      value = std::stoi(text.substr(start, at - start));
      return true;
    };
    auto piece = [&](const std::string& p) {
      if (text.compare(at, p.size(), p) != 0) return false;
      at += p.size();
      return true;
    };
    while (at < text.size()) {
      int i, j;
      if (piece("G->FindGrids(") && number(i) && piece(",L\"" + literal + "\",") && number(j) && piece(");\r\n")) {
        EXPECT_TRUE(finds.insert({i, j}).second) << "twice: " << i << "," << j;
      } else if (piece("G->GetChanges(") && number(i) && piece(",") && number(j) && piece(");\r\n")) {
        EXPECT_TRUE(changes.insert({i, j}).second) << "twice: " << i << "," << j;
      } else {
        return false;
      }
    }
    return true;
  };
  EXPECT_TRUE(parse(shared)) << "bytes outside whole statements in the shared file";
  EXPECT_TRUE(parse(grid)) << "bytes outside whole statements in the grid's file";
  EXPECT_EQ(static_cast<std::size_t>(Threads * PerThread), finds.size());
  EXPECT_EQ(static_cast<std::size_t>(Threads * PerThread), changes.size());
  for (int t = 0; t < Threads; t++) {
    char name[32];
    std::snprintf(name, sizeof name, "T_%08lu.log", static_cast<unsigned long>(ids[t]));
    std::vector<std::string> lines = Lines(File(name));
    ASSERT_EQ(static_cast<std::size_t>(PerThread), lines.size());
    for (int i = 0; i < PerThread; i++) EXPECT_EQ("thread " + std::to_string(t) + " line " + std::to_string(i), lines[i]);
  }
}

}  // namespace
#endif
