// The Windows 64-bit build's call-replay statements and entry protocol, seen through the
// exports a host calls: which file each statement goes to, its exact text, when it is
// left out, and the banners of the text log.
#include <gtest/gtest.h>

// The exports are linked in from the static library, not imported from the DLL.
#define ORVANO_BUILDING
#include "api/Dll.h"
#include "api/Grids.h"
#include "orvano.h"

#if defined(ORVANO_LOG)
#include <windows.h>

#include "tests/LogFolder.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <cwchar>
#include <string>
#include <vector>

#include "store/Log.h"
#include "store/System.h"

namespace {

// The grid each test creates: one page holding rows r1 and r2. SmallA is the same text in narrow
// characters for the A exports; its CreateGridA statement is expected to read exactly like the
// wide one.
const wchar_t* const Small = L"<Grid><Cfg A='1'/><Body><B><I id='r1' X='1'/><I id='r2' X='2'/></B></Body></Grid>";
const char* const SmallA = "<Grid><Cfg A='1'/><Body><B><I id='r1' X='1'/><I id='r2' X='2'/></B></Body></Grid>";

// Doubles each backslash, as a path is written inside a string literal of a statement; for example
// C:\t\out.xml becomes C:\\t\\out.xml, which is what the SaveToFile line expects.
std::string Escaped(const std::string& path) {
  std::string out;
  for (char c : path) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// A fresh folder for each test's log files.
class CallLog : public ::testing::Test {
 protected:
  // Prefix ends in a backslash, so log names such as G_0005.log join it directly.
  void SetUp() override {
    Dir = NewLogFolder("ovcalls_");
    Prefix = Dir + "\\";
    Clear();
  }
  // The level is set back to 3 with the built-in prefix and the log reset before the folder goes,
  // so the next test starts from the same setting.
  void TearDown() override {
    Clear();
    SetDebugA(3, nullptr);
    LogReset();
    RemoveLogFolder(Dir);
  }
  // The call file of one grid, its id in four digits: id 7 reads G_0007.log. A file never written
  // reads as no lines, which LevelBitsChooseTheFiles relies on.
  std::vector<std::string> Grid(int id) const {
    char name[32];
    std::snprintf(name, sizeof name, "G_%04d.log", id);
    return Lines(ReadFile(Prefix + name));
  }
  // The shared call file, which takes statements with a negative id and those of calls that name
  // no grid.
  std::vector<std::string> Shared() const { return Lines(ReadFile(Prefix + "G_xxxx.log")); }
  // The text log of the calling thread: T_ and the thread id in eight digits.
  std::vector<std::string> Text() const {
    char name[32];
    std::snprintf(name, sizeof name, "T_%08lu.log", static_cast<unsigned long>(GetCurrentThreadId()));
    return Lines(ReadFile(Prefix + name));
  }

  std::string Dir, Prefix;
};

// id is passed twice so that a format may name it twice; a format with one %d ignores the second.
// Lines longer than 255 characters are cut.
std::string Id(const char* format, int id) {
  char line[256];
  std::snprintf(line, sizeof line, format, id, id);
  return line;
}

TEST_F(CallLog, ScriptedSessionWritesEachStatementToItsFileWhenItShould) {
  ASSERT_EQ(0, SetDebugA(3, Prefix.c_str()));
  // Null and empty texts are both recorded as L"", as the first expected statement shows.
  int id = CreateGrid(Small, nullptr, L"", nullptr, nullptr, nullptr);
  ASSERT_GE(id, 0);
  // Creating that fails registers nothing and records nothing.
  EXPECT_LT(CreateGrid(L"<Grid", nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  // A second grid, so that the test can show each grid's statements go to that grid's own file.
  int other = CreateGridA(SmallA, nullptr, nullptr, nullptr, nullptr, nullptr);
  ASSERT_GE(other, 0);

  EXPECT_EQ(0, UpdateGrid(id, L"<Grid><Cfg Z=\"q\\\u00e9\n\"/></Grid>"));
  FreeString(GetBody(id, L"<Grid><Cfg/></Grid>"));
  FreeStringA(GetPageA(id, "<Grid><Body><B Pos='0'/></Body></Grid>"));
  FreeString(GetExport(id, L"<Grid/>"));
  // The expected GetCells statement keeps only the id and the last text, ";".
  FreeString(GetCells(id, L"r1", L"X", 0, L";"));
  EXPECT_EQ(nullptr, GetChanges(id, 0));  // nothing recorded yet: no statement
  EXPECT_EQ(0, SaveEx(id, L"<Grid><Changes><I id='r3' Added='1'/></Changes></Grid>", 1));
  wchar_t* changes = GetChanges(id, 0);
  EXPECT_NE(nullptr, changes);
  FreeString(changes);
  std::string file = Dir + "\\out.xml";
  std::wstring wfile(file.begin(), file.end());
  EXPECT_EQ(0, SaveToFile(id, wfile.c_str(), 0));
  FreeString(GetData(id));
  // GetLastId names no grid in its statement, yet it is expected in this grid's file.
  FreeString(GetLastId(id));
  EXPECT_EQ(0, DeleteGrid(id));
  EXPECT_EQ(-1, DeleteGrid(id));        // a missing grid still gets its statement
  FreeString(GetBody(id + 100, L"x"));  // so does one that never existed
  FreeString(GetBody(-1, L"y"));        // a negative id goes to the shared file

  // Only the statements are checked here, not the results, so the bounds are loose.
  EXPECT_GE(FindGrid(L"<Grid><IO Session='abc'/></Grid>"), -3);
  EXPECT_GE(FindGrids(nullptr, 5, L"<Grid/>", 0, 0), 0);
  EXPECT_GE(GetIndexes(nullptr, 0), 0);
  FreeString(GetSession(L"<Grid><IO Session='s\u00e9'/></Grid>"));
  FreeStringA(GetSessionA("<Grid><IO Session='s\xc3\xa9'/></Grid>"));  // the same statement as the wide form
  EXPECT_EQ(0, LockLibrary(nullptr));
  EXPECT_EQ(0, LockLibraryA(nullptr));
  EXPECT_EQ(-1, UnlockLibrary());
  // Clear is the last call, and its own statement ends the shared file.
  Clear();

  std::vector<std::string> expected = {
      "G->CreateGrid(L\"<Grid><Cfg A='1'/><Body><B><I id='r1' X='1'/><I id='r2' X='2'/></B></Body></Grid>\","
      "L\"\",L\"\",L\"\",L\"\",L\"\");",
      Id("G->UpdateGrid(%d,L\"<Grid><Cfg Z=\\\"q\\\\\\u00e9\\u000a\\\"/></Grid>\");", id),
      Id("G->GetBody(%d,L\"<Grid><Cfg/></Grid>\");", id),
      Id("G->GetPage(%d,L\"<Grid><Body><B Pos='0'/></Body></Grid>\");", id),
      Id("G->GetExport(%d,L\"<Grid/>\");", id),
      Id("G->GetCells(%d,L\";\");", id),
      Id("G->Save(%d,L\"<Grid><Changes><I id='r3' Added='1'/></Changes></Grid>\",1);", id),
      Id("G->GetChanges(%d,0);", id),
      Id("G->SaveToFile(%d,L\"", id) + Escaped(file) + "\",0);",
      Id("G->GetGridData(%d);", id),
      "G->GetLastId();",
      Id("G->DeleteGrid(%d);", id),
      Id("G->DeleteGrid(%d);", id),
  };
  // Only the successful CreateGrid and the calls on id appear, in call order, including both
  // DeleteGrid calls.
  EXPECT_EQ(expected, Grid(id));
  EXPECT_EQ(std::vector<std::string>({"G->CreateGrid(L\"<Grid><Cfg A='1'/><Body><B><I id='r1' X='1'/><I id='r2' "
                                      "X='2'/></B></Body></Grid>\",L\"\",L\"\",L\"\",L\"\",L\"\");"}),
            Grid(other));
  EXPECT_EQ(std::vector<std::string>({Id("G->GetBody(%d,L\"x\");", id + 100)}), Grid(id + 100));
  std::vector<std::string> shared = {
      "G->GetBody(-1,L\"y\");",
      "G->FindGrid(L\"<Grid><IO Session='abc'/></Grid>\");",
      "G->FindGrids(5,L\"<Grid/>\",0);",
      "G->GetIndexes(0);",
      "G->GetSession(L\"<Grid><IO Session='s\\u00e9'/></Grid>\");",
      "G->GetSession(L\"<Grid><IO Session='s\\u00e9'/></Grid>\");",
      "G->LockLibrary();",
      "G->LockLibrary();",
      "G->UnlockLibrary();",
      "G->Clear();",
  };
  EXPECT_EQ(shared, Shared());
}

// Level 10 is bits 8 and 2. Level 1 then clears bit 2, so the GetPage after it writes nothing, and
// the grid's own file stays empty throughout.
TEST_F(CallLog, LevelBitsChooseTheFiles) {
  // Bit 8 sends every statement to the shared file; without bit 2 none is written.
  ASSERT_EQ(0, SetDebugA(10, Prefix.c_str()));
  int id = CreateGrid(Small, nullptr, nullptr, nullptr, nullptr, nullptr);
  ASSERT_GE(id, 0);
  FreeString(GetBody(id, L"<Grid/>"));
  EXPECT_EQ(0, SetDebugA(1, nullptr));
  FreeString(GetPage(id, L"<Grid/>"));
  Clear();
  EXPECT_EQ(std::vector<std::string>(), Grid(id));
  std::vector<std::string> shared = {
      "G->CreateGrid(L\"<Grid><Cfg A='1'/><Body><B><I id='r1' X='1'/><I id='r2' X='2'/></B></Body></Grid>\","
      "L\"\",L\"\",L\"\",L\"\",L\"\");",
      Id("G->GetBody(%d,L\"<Grid/>\");", id),
  };
  EXPECT_EQ(shared, Shared());
}

// Worked case: 1200 a's with é at index 600. The first literal takes a's 0 to 500. The second
// takes 99 a's, the escape and 402 a's (99 + 402 = 501). The third takes the remaining 197.
TEST_F(CallLog, LongTextsBreakIntoAdjacentLiteralsEvery501PlainCharacters) {
  ASSERT_EQ(0, SetDebugA(2, Prefix.c_str()));
  std::wstring request(1200, L'a');
  request[600] = L'\u00e9';  // an escape does not count towards the 501
  FreeString(GetBody(-1, request.c_str()));
  std::vector<std::string> lines = Shared();
  ASSERT_EQ(3u, lines.size());
  EXPECT_EQ("G->GetBody(-1,L\"" + std::string(501, 'a') + "\"", lines[0]);
  EXPECT_EQ("\t\"" + std::string(99, 'a') + "\\u00e9" + std::string(402, 'a') + "\"", lines[1]);
  EXPECT_EQ("\t\"" + std::string(197, 'a') + "\");", lines[2]);
}

// Level 7 turns on the text log. Each export writes a blank line, a line of plus signs and its
// name banner.
TEST_F(CallLog, BannersAndIndentationOfTheExports) {
  ASSERT_EQ(0, SetDebugA(7, Prefix.c_str()));
  // No grid exists, so the index check fails against a count of 0.
  EXPECT_EQ(nullptr, GetBody(77, L"x"));
  // The wide path is written in the banner as UTF-8, so é appears as the two bytes C3 A9.
  EXPECT_EQ(0, LockLibrary(L"C:\\lib\\d\u00e9.dll"));  // no such library: nothing pinned
  // The library's banners keep the failed GetBody's last error for LastError.
  wchar_t* error = LastError();
  EXPECT_EQ(std::wstring(L"Too big index (77 >= 0)"), error ? error : L"<null>");
  FreeString(error);
  EXPECT_EQ(nullptr, LastError());  // FreeString's banner cleared it
  std::vector<std::string> expected = {
      "",
      "++++++++++++++++++",
      "+++ GetBody 77 +++",
      "GetBody: Index=77, Cfg='x'",
      "Get: Index=77",
      "Get: !!! Too big index (77 >= 0)",
      "GetBody: NULL, Index=77, Length: 0",
      "",
      "++++++++++++++++++",
      "+++ LockLibrary C:\\lib\\d\xc3\xa9.dll +++",
      "",
      "++++++++++++++++++",
      "+++ LockLibraryA +++",
      "",
      "++++++++++++++++++",
      "+++ LastError +++",
      "",
      "++++++++++++++++++",
      "+++ FreeString +++",
      "",
      "++++++++++++++++++",
      "+++ LastError +++",
  };
  EXPECT_EQ(expected, Text());
}

TEST_F(CallLog, EngineLinesStandIndentedUnderTheExportsOwn) {
  ASSERT_EQ(0, SetDebugA(4, Prefix.c_str()));
  int id = CreateGrid(Small, nullptr, nullptr, nullptr, nullptr, nullptr);
  ASSERT_GE(id, 0);
  wchar_t* body = GetBody(id, L"<Grid><Cfg/></Grid>");
  ASSERT_NE(nullptr, body);
  // The body's length in wide characters; both the engine's line and the registry's line are
  // expected to report it.
  std::string length = std::to_string(std::wcslen(body));
  FreeString(body);
  // From the banner on: the registry's lines at the margin, the engine's GetBody one
  // level in, and the banner of the next export at the margin again.
  std::vector<std::string> lines = Text();
  std::string banner = "+++ GetBody " + std::to_string(id) + " +++";
  auto at = std::find(lines.begin(), lines.end(), banner);
  ASSERT_NE(lines.end(), at);
  std::vector<std::string> from(at, lines.end());
  ASSERT_GE(from.size(), 6u);
  EXPECT_EQ("GetBody: Index=" + std::to_string(id) + ", Cfg='<Grid><Cfg/></Grid>'", from[1]);
  EXPECT_NE(from.end(), std::find(from.begin(), from.end(), "  GetBody: OK, Length=" + length));
  // The last three lines belong to FreeString's banner, so the registry's closing line stands
  // fourth from the end.
  EXPECT_EQ("GetBody: OK, Index=" + std::to_string(id) + ", Length: " + length, from[from.size() - 4]);
  EXPECT_EQ(std::vector<std::string>({"", "++++++++++++++++++", "+++ FreeString +++"}),
            std::vector<std::string>(from.end() - 3, from.end()));

  // The engine's Save names each step and each row it applies.
  EXPECT_EQ(0, SaveEx(id, L"<Grid><Changes><I id='r9' Added='1'/><I id='r1' X='5'/><I id='r2' Deleted='1'/>"
                          L"</Changes></Grid>", 1));
  lines = Text();
  std::vector<std::string> save;
  for (const std::string& line : lines)
    if (line.find("Save: ") != std::string::npos && line.find("Dbg") == std::string::npos) save.push_back(line);
  std::string head = "Save: Index=" + std::to_string(id) + ",Input='";
  // 14 lines: the head, the 11 steps below, and the two closing lines, of which only the last is
  // compared.
  ASSERT_EQ(14u, save.size());
  EXPECT_EQ(head, save[0].substr(0, head.size()));
  std::vector<std::string> steps(save.begin() + 1, save.end() - 2);
  EXPECT_EQ(std::vector<std::string>({"Save: Init", "  Save: Check ids", "  Save: Saves to Changes", "  Save: Save",
                                      "  Save: id=r9",
                                      "  Save: Will regroup due not existing parent !!!", "  Save: Added r9", "  Save: id=r1", "  Save: Changed r1",
                                      "  Save: id=r2", "  Save: Deleted r2"}),
            steps);
  EXPECT_EQ("Save: OK, Index=" + std::to_string(id) + ", ret=0", save.back());
}

// Sorting and grouping used to write their lines at the level of their caller.
TEST_F(CallLog, SortAndGroupStandIndentedUnderTheStepsThatRunThem) {
  ASSERT_EQ(0, SetDebugA(4, Prefix.c_str()));
  int id = CreateGrid(L"<Grid><Cfg Paging='3' Sorting='1' Grouping='1'/><Cols><C Name='X' Type='Int'/></Cols>"
                      L"<Body><B><I id='r1' X='2'/><I id='r2' X='1'/></B></Body></Grid>",
                      nullptr, nullptr, nullptr, nullptr, nullptr);
  ASSERT_GE(id, 0);
  FreeString(GetBody(id, L"<Grid><Cfg Sort='-X'/></Grid>"));
  // Y names no column, so UpdateGroup reports it and the grouping stays unchanged.
  FreeString(GetBody(id, L"<Grid><Cfg Sort='X' Group='Y'/></Grid>"));
  std::vector<std::string> lines = Text();
  auto at = std::find(lines.begin(), lines.end(), "+++ GetBody " + std::to_string(id) + " +++");
  ASSERT_NE(lines.end(), at);
  std::vector<std::string> steps;
  for (; at != lines.end(); ++at) {
    const std::string& line = *at;
    std::size_t text = line.find_first_not_of(' ');
    if (text == std::string::npos) continue;
    const std::string name = line.substr(text, line.find(':', text) - text);
    if (name == "Sort" || name == "UpdateSort" || name == "UpdateGroup" || line.find("GetBody: sort") != std::string::npos ||
        line.find("GetBody: Server Pages") != std::string::npos)
      steps.push_back(line);
  }
  std::vector<std::string> expected = {
      "  GetBody: Server Pages",
      "    UpdateSort: Changed, SortCount=1",
      "    UpdateGroup: Not changed, GroupCount=0",
      "  GetBody: sort=yes, filter=no",
      "  GetBody: sort",
      "    Sort: start",
      "    Sort: end",
      "  GetBody: Server Pages",
      "    UpdateSort: Changed, SortCount=1",
      "    UpdateGroup: !!! column Y does not exist",
      "    UpdateGroup: Not changed, GroupCount=0",
      "  GetBody: sort=yes, filter=no",
      "  GetBody: sort",
      "    Sort: start",
      "    Sort: end",
  };
  EXPECT_EQ(expected, steps);
}

// SetDebug with an empty prefix used to write its level file in the current folder
// and every other log under the built-in prefix. The empty prefix is the host's too.
TEST_F(CallLog, AnEmptyPrefixPutsEveryLogInTheCurrentFolder) {
  // The test runs inside Dir, so the logs written into the current folder land where the test can
  // find them.
  std::filesystem::path was = std::filesystem::current_path();
  std::filesystem::current_path(Dir);
  for (bool wide : {false, true}) {
    SCOPED_TRACE(wide);
    // Files from the narrow pass are removed, so the wide pass must write its own files.
    for (const auto& entry : std::filesystem::directory_iterator(Dir)) std::filesystem::remove(entry.path());
    ASSERT_EQ(0, wide ? SetDebug(7, L"") : SetDebugA(7, ""));
    int id = CreateGrid(Small, nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_GE(id, 0);
    FreeString(GetBody(id, L"<Grid/>"));
    FreeString(GetBody(-1, L"<Grid/>"));
    EXPECT_EQ(0, DeleteGrid(id));
    char own[32], grid[32];
    std::snprintf(own, sizeof own, "T_%08lu.log", static_cast<unsigned long>(GetCurrentThreadId()));
    std::snprintf(grid, sizeof grid, "G_%04d.log", id);
    // The level file, the thread's text log, the grid's call file and the shared file must all be
    // in the current folder.
    for (const char* name : {"L.log", static_cast<const char*>(own), static_cast<const char*>(grid), "G_xxxx.log"})
      EXPECT_TRUE(std::filesystem::exists(Dir + "\\" + name)) << name;
  }
  // The log is set back before the current folder is restored, so later logs do not go into Dir.
  SetDebugA(3, nullptr);
  LogReset();
  std::filesystem::current_path(was);
}

// The two times are only printed, never compared; the test checks that the calls still succeed
// while every open fails.
TEST_F(CallLog, DefaultPrefixInAMissingFolderCostsLittle) {
  // Level 3 with the built-in prefix: its folder is missing here, so every statement's
  // open fails; the calls go on and each failed open stays cheap.
  LogReset();
  int id = CreateGrid(Small, nullptr, nullptr, nullptr, nullptr, nullptr);
  ASSERT_GE(id, 0);
  auto run = [&] {
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 200; i++) FreeString(GetBody(id, L"<Grid/>"));
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  };
  double failing = run();
  // Level 0 turns the log off, which gives the baseline for the second run.
  EXPECT_EQ(0, SetDebugA(0, nullptr));
  double off = run();
  std::printf("200 GetBody: %.1f ms with the call file unopenable, %.1f ms with the log off\n", failing, off);
  EXPECT_EQ(0, DeleteGrid(id));
}

}  // namespace

#else

// In every other build SetDebugA refuses any level with -1.
TEST(CallLog, OnlyTheWindows64BitBuildKeepsTheLog) { EXPECT_EQ(-1, SetDebugA(7, "x")); }

#endif
