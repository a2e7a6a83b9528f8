// The library as a host meets it: loaded at run time (dlopen; LoadLibrary in the Windows
// builds) and called through the public header's types alone. Every export, wide and
// UTF-8, with missing grids, null and empty arguments, long arguments, and who frees
// what.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "orvano.h"
#include "tests/TempFolder.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

#define OV_FUNCTIONS(X)                                                                                         \
  X(CreateGrid) X(CreateGridA) X(UpdateGrid) X(UpdateGridA) X(FindGrid) X(FindGridA) X(FindGrids) X(FindGridsA) \
  X(FindGridsStrA) X(DeleteGrid) X(Clear) X(GetIndexes) X(FreeString) X(FreeStringA) X(GetBody) X(GetBodyA)    \
  X(GetPage) X(GetPageA) X(GetData) X(GetDataA) X(GetChanges) X(GetChangesA) X(GetLastId) X(GetLastIdA)         \
  X(GetExport) X(GetExportA) X(GetCells) X(GetCellsA) X(Save) X(SaveA) X(SaveEx) X(SaveExA) X(SaveToFile)        \
  X(SaveToFileA) X(GetSession) X(GetSessionA) X(GetGridSession) X(GetGridSessionA) X(SetGridLocale)             \
  X(SetGridLocaleA) X(EnterRead) X(LeaveRead) X(EnterWrite) X(LeaveWrite) X(LockLibrary) X(LockLibraryA)         \
  X(UnlockLibrary) X(SetDebug) X(SetDebugA) X(LastError) X(LastErrorA)

// The exports, resolved by name from the loaded library.
struct TApi {
#define OV_MEMBER(name) decltype(&::name) name = nullptr;
  OV_FUNCTIONS(OV_MEMBER)
#undef OV_MEMBER
  int (*Main)(int, char**) = nullptr;
};

TApi Ov;
std::vector<std::string> Unresolved;

// The library's path in the form the system's loader takes.
std::string LibraryPath() {
  std::string path = ORVANO_LIBRARY;
#if defined(_WIN32)
  for (char& c : path)
    if (c == '/') c = '\\';
#endif
  return path;
}

void* Symbol(void* lib, const char* name) {
#if defined(_WIN32)
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(lib), name));
#else
  return dlsym(lib, name);
#endif
}

class TLibrary : public ::testing::Environment {
public:
  void SetUp() override {
#if defined(_WIN32)
    Handle = LoadLibraryA(LibraryPath().c_str());
#else
    Handle = dlopen(LibraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
#endif
    ASSERT_NE(nullptr, Handle) << LibraryPath();
#define OV_RESOLVE(name)                                                        \
  Ov.name = reinterpret_cast<decltype(&::name)>(Symbol(Handle, #name)); \
  if (!Ov.name) Unresolved.push_back(#name);
    OV_FUNCTIONS(OV_RESOLVE)
#undef OV_RESOLVE
    Ov.Main = reinterpret_cast<int (*)(int, char**)>(Symbol(Handle, "main"));
    ASSERT_TRUE(Unresolved.empty());
  }
  void* Handle = nullptr;
};

std::wstring W(const char* ascii) { return std::wstring(ascii, ascii + std::strlen(ascii)); }

// UTF-8 of a wide text, surrogate pairs of 16-bit builds joined.
std::string Utf8(const std::wstring& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); i++) {
    std::uint32_t c = static_cast<std::uint32_t>(text[i]);
    if (sizeof(wchar_t) == 2 && c >= 0xD800 && c < 0xDC00 && i + 1 < text.size()) {
      c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<std::uint32_t>(text[++i]) - 0xDC00);
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 63));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 63));
      out += static_cast<char>(0x80 | (c & 63));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 63));
      out += static_cast<char>(0x80 | ((c >> 6) & 63));
      out += static_cast<char>(0x80 | (c & 63));
    }
  }
  return out;
}

// A returned text as a string, released the way the header says (FreeString for wide,
// FreeStringA for UTF-8); "<null>" for null.
std::wstring Take(wchar_t* text) {
  std::wstring s = text ? text : L"<null>";
  Ov.FreeString(text);
  return s;
}
std::string Take(char* text) {
  std::string s = text ? text : "<null>";
  Ov.FreeStringA(text);
  return s;
}

const char* const Layout =
    "<Grid><Cfg id='g' IdChars='0123456789' NumberId='1'/>"
    "<Cols><C Name='N' Type='Int'/><C Name='T' Type='Text'/></Cols></Grid>";
const char* const Data =
    "<Grid><Body><B>"
    "<I id='1' N='3' T='b\xC3\xA9'/><I id='2' N='1' T='a\xE2\x82\xAC'/><I id='3' N='2' T='c\xF0\x9F\x98\x80'/>"
    "</B></Body></Grid>";

class Host : public ::testing::Test {
protected:
  void SetUp() override { Ov.Clear(); }
  void TearDown() override { Ov.Clear(); }
  int Create() { return Ov.CreateGridA(Data, Layout, nullptr, nullptr, nullptr, nullptr); }
};

bool WaitFor(const std::atomic<bool>& flag, int ms) {
  for (int i = 0; i < ms / 5 && !flag.load(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return flag.load();
}

}  // namespace

TEST(HostLoad, EveryDeclaredExportAndMainResolve) {
  EXPECT_TRUE(Unresolved.empty());
  ASSERT_NE(nullptr, Ov.Main);
  EXPECT_EQ(1, Ov.Main(0, nullptr));
}

TEST_F(Host, EveryGridExportOnAMissingGridGivesMinusOneOrNull) {
  int live = Create();
  ASSERT_EQ(0, live);
  int deleted = Create();
  ASSERT_EQ(0, Ov.DeleteGrid(deleted));
  for (int id : {-1, deleted, 999, -2147483647 - 1}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(-1, Ov.UpdateGrid(id, L"<Grid/>"));
    EXPECT_EQ(-1, Ov.UpdateGridA(id, "<Grid/>"));
    EXPECT_EQ(-1, Ov.Save(id, L"<Grid><Changes/></Grid>"));
    EXPECT_EQ(-1, Ov.SaveA(id, "<Grid><Changes/></Grid>"));
    EXPECT_EQ(-1, Ov.SaveEx(id, L"<Grid><Changes/></Grid>", 3));
    EXPECT_EQ(-1, Ov.SaveExA(id, "<Grid><Changes/></Grid>", 3));
    EXPECT_EQ(-1, Ov.SaveToFile(id, L"never.xml", 0));
    EXPECT_EQ(-1, Ov.SaveToFileA(id, "never.xml", 0));
    EXPECT_EQ(-1, Ov.DeleteGrid(id));
    EXPECT_EQ(-1, Ov.SetGridLocale(id, nullptr));
    EXPECT_EQ(-1, Ov.SetGridLocaleA(id, ""));
    EXPECT_EQ(-1, Ov.SetGridLocaleA(id, "C"));
    EXPECT_EQ(L"<null>", Take(Ov.GetBody(id, L"<Grid/>")));
    EXPECT_EQ("<null>", Take(Ov.GetBodyA(id, "<Grid/>")));
    EXPECT_EQ(L"<null>", Take(Ov.GetPage(id, L"<Grid><Body><B Pos='0'/></Body></Grid>")));
    EXPECT_EQ("<null>", Take(Ov.GetPageA(id, "<Grid><Body><B Pos='0'/></Body></Grid>")));
    EXPECT_EQ(L"<null>", Take(Ov.GetData(id)));
    EXPECT_EQ("<null>", Take(Ov.GetDataA(id)));
    EXPECT_EQ(L"<null>", Take(Ov.GetChanges(id, 0)));
    EXPECT_EQ("<null>", Take(Ov.GetChangesA(id, 1)));
    EXPECT_EQ(L"<null>", Take(Ov.GetLastId(id)));
    EXPECT_EQ("<null>", Take(Ov.GetLastIdA(id)));
    EXPECT_EQ(L"<null>", Take(Ov.GetExport(id, L"<Grid/>")));
    EXPECT_EQ("<null>", Take(Ov.GetExportA(id, "<Grid/>")));
    EXPECT_EQ(L"<null>", Take(Ov.GetCells(id, L"1", L"N", 0, nullptr)));
    EXPECT_EQ("<null>", Take(Ov.GetCellsA(id, "1", 0, "N", nullptr)));
    EXPECT_EQ(L"<null>", Take(Ov.GetGridSession(id)));
    EXPECT_EQ("<null>", Take(Ov.GetGridSessionA(id)));
  }
  int ids[4];
  EXPECT_EQ(1, Ov.GetIndexes(ids, 4));
  EXPECT_EQ(live, ids[0]);
}

TEST_F(Host, NullAndEmptyArguments) {
  // Null sources are skipped, so nothing gives a root element.
  EXPECT_EQ(-1, Ov.CreateGrid(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(-1, Ov.CreateGridA(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(-1, Ov.CreateGridA("", "", "", "", "", ""));
  EXPECT_EQ(0, Ov.GetIndexes(nullptr, 0));
  EXPECT_EQ(-3, Ov.FindGrid(nullptr));
  EXPECT_EQ(-3, Ov.FindGridA(nullptr));
  EXPECT_EQ(-3, Ov.FindGrid(L""));
  EXPECT_EQ(0, Ov.FindGrids(nullptr, 0, nullptr, 0, 0));
  EXPECT_EQ(0, Ov.FindGridsA(nullptr, 0, nullptr, 0, 0));
  EXPECT_EQ(0, Ov.FindGridsA(nullptr, 0, "", 0, 0));
  EXPECT_EQ("<null>", Take(Ov.FindGridsStrA(0, nullptr, 0, 0)));
  EXPECT_EQ(L"<null>", Take(Ov.GetSession(nullptr)));
  EXPECT_EQ("<null>", Take(Ov.GetSessionA(nullptr)));
  Ov.FreeString(nullptr);
  Ov.FreeStringA(nullptr);

  int id = Create();
  ASSERT_EQ(0, id);
  EXPECT_EQ(0, Ov.UpdateGrid(id, nullptr));   // nothing to merge
  EXPECT_EQ(0, Ov.UpdateGridA(id, nullptr));  // the empty text
  EXPECT_EQ(0, Ov.Save(id, nullptr));
  EXPECT_EQ(0, Ov.SaveA(id, nullptr));
  EXPECT_EQ(0, Ov.SaveExA(id, "", 3));
  EXPECT_EQ(-1, Ov.SaveToFileA(id, nullptr, 0));  // no file name opens no file
  EXPECT_EQ(-1, Ov.SaveToFileA(id, "", 0));
  EXPECT_EQ(0, Ov.SetGridLocale(id, nullptr));
  EXPECT_EQ(0, Ov.SetGridLocaleA(id, nullptr));
  EXPECT_EQ(0, Ov.SetGridLocaleA(id, ""));
  EXPECT_EQ(L"", Take(Ov.GetCells(id, L"1", nullptr, 0, nullptr)));  // no column: the empty list
  EXPECT_EQ("", Take(Ov.GetCellsA(id, nullptr, 0, nullptr, nullptr)));
  EXPECT_EQ(1, Ov.GetIndexes(nullptr, 0));
}

TEST_F(Host, WideAndUtf8FormsAgreeAndEitherFreeReleasesEither) {
  int id = Create();
  ASSERT_EQ(0, id);
  wchar_t* wide = Ov.GetData(id);
  char* utf8 = Ov.GetDataA(id);
  ASSERT_NE(nullptr, wide);
  ASSERT_NE(nullptr, utf8);
  EXPECT_EQ(Utf8(wide), std::string(utf8));
  EXPECT_NE(std::string::npos, std::string(utf8).find("c\xF0\x9F\x98\x80"));
  // Both release any text of the library.
  Ov.FreeStringA(wide);
  Ov.FreeString(utf8);

  std::wstring session = Take(Ov.GetGridSession(id));
  EXPECT_EQ(Utf8(session), Take(Ov.GetGridSessionA(id)));
  std::wstring request = L"<Grid><IO Session='" + session + L"'/></Grid>";
  EXPECT_EQ(id, Ov.FindGrid(request.c_str()));
  EXPECT_EQ(id, Ov.FindGridA(Utf8(request).c_str()));
  EXPECT_EQ(session, Take(Ov.GetSession(request.c_str())));
  EXPECT_EQ(Utf8(session), Take(Ov.GetSessionA(Utf8(request).c_str())));
  EXPECT_EQ(L"<null>", Take(Ov.GetSession(L"<Grid><IO/></Grid>")));
  EXPECT_EQ("", Take(Ov.GetSessionA("<Grid><IO/></Grid>")));

  EXPECT_EQ(Utf8(Take(Ov.GetLastId(id))), Take(Ov.GetLastIdA(id)));
  const wchar_t* body = L"<Grid><Cfg Sort='-N' Sorting='1'/></Grid>";
  EXPECT_EQ(Utf8(Take(Ov.GetBody(id, body))), Take(Ov.GetBodyA(id, Utf8(body).c_str())));
  const wchar_t* layout = L"<Grid><Cols><C Name='N'/><C Name='T'/></Cols></Grid>";
  EXPECT_EQ(Utf8(Take(Ov.GetExport(id, layout))), Take(Ov.GetExportA(id, Utf8(layout).c_str())));
}

TEST_F(Host, BothFormsGiveTheSameCodesAndAnswers) {
  int id = Create();
  ASSERT_EQ(0, id);
  struct Case {
    const char* Text;
    int Update, Save, Find;
  } cases[] = {
      {"<Grid><Cfg", -3, -3, -3},                                      // malformed
      {"<Grid/>", 0, 0, -2},                                           // nothing to do
      {"<Grid><Changes><I Added='1'/></Changes></Grid>", 0, 1, -2},    // a change without id
      {"<Grid><IO Session='s2'/></Grid>", 0, 0, 0},  // a request's session becomes the grid's
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    std::wstring wide = W(c.Text);
    EXPECT_EQ(c.Update, Ov.UpdateGrid(id, wide.c_str()));
    EXPECT_EQ(c.Update, Ov.UpdateGridA(id, c.Text));
    EXPECT_EQ(c.Save, Ov.Save(id, wide.c_str()));
    EXPECT_EQ(c.Save, Ov.SaveA(id, c.Text));
    EXPECT_EQ(c.Save, Ov.SaveEx(id, wide.c_str(), 3));
    EXPECT_EQ(c.Save, Ov.SaveExA(id, c.Text, 3));
    EXPECT_EQ(c.Find, Ov.FindGrid(wide.c_str()));
    EXPECT_EQ(c.Find, Ov.FindGridA(c.Text));
  }
  // Answers: the UTF-8 form is the wide answer in UTF-8.
  ASSERT_EQ(0, Ov.SaveEx(id, L"<Grid><Changes><I id='9' Added='1' T='\u00fc'/></Changes></Grid>", 1));
  std::wstring changes = Take(Ov.GetChanges(id, 0));
  EXPECT_NE(std::wstring::npos, changes.find(L"T=\"\u00fc\""));
  EXPECT_EQ(Utf8(changes), Take(Ov.GetChangesA(id, 1)));
  EXPECT_EQ("<null>", Take(Ov.GetChangesA(id, 0)));  // discarded by the flag above
  const wchar_t* page = L"<Grid><Body><B Pos='0'/></Body></Grid>";
  std::wstring widePage = Take(Ov.GetPage(id, page));
  EXPECT_EQ(Utf8(widePage), Take(Ov.GetPageA(id, Utf8(page).c_str())));
  EXPECT_EQ(-2, Ov.SetGridLocaleA(id, "xx_NOWHERE"));
  EXPECT_EQ(-2, Ov.SetGridLocale(id, L"xx_NOWHERE"));
  EXPECT_EQ(0, Ov.SetGridLocaleA(id, "C"));
  EXPECT_EQ(0, Ov.SetGridLocale(id, L"C"));
}

TEST_F(Host, GetCellsATakesItsFlagsBeforeTheColumn) {
  int id = Create();
  ASSERT_EQ(0, id);
  struct Case {
    const char* Row;
    const char* Col;
    int Flags;
    const char* Separator;
  } cases[] = {
      {"1", "T", 0, nullptr}, {"1", "N", 2, ","}, {"2", "T", 2 | 16, ";"}, {"3", "N", 2 | 8 | 32, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Row) + " " + c.Col + " " + std::to_string(c.Flags));
    std::wstring sep = c.Separator ? W(c.Separator) : L"";
    std::wstring wide = Take(Ov.GetCells(id, W(c.Row).c_str(), W(c.Col).c_str(), c.Flags,
                                         c.Separator ? sep.c_str() : nullptr));
    EXPECT_NE(L"<null>", wide);
    EXPECT_EQ(Utf8(wide), Take(Ov.GetCellsA(id, c.Row, c.Flags, c.Col, c.Separator)));
  }
}

TEST_F(Host, LongUtf8ArgumentsAreConvertedWholeWhateverTheirLength) {
  int id = Create();
  ASSERT_EQ(0, id);
  ASSERT_EQ(0, Ov.UpdateGridA(id, "<Grid><IO Session='long'/></Grid>"));
  // Requests of 1023 and 1024 bytes (the stack buffer's edge) and far beyond.
  for (std::size_t size : {1022u, 1023u, 1024u, 1025u, 70000u}) {
    std::string request = "<Grid><IO Session='long' Pad='";
    std::string tail = "'/></Grid>";
    request += std::string(size - request.size() - tail.size(), 'x') + tail;
    ASSERT_EQ(size, request.size());
    EXPECT_EQ(id, Ov.FindGridA(request.c_str())) << size;
    EXPECT_EQ("long", Take(Ov.GetSessionA(request.c_str()))) << size;
  }
  // A column name beyond the 511 characters that a fixed buffer used to cut it to.
  std::string col(600, 'Q');
  std::string cells = Take(Ov.GetCellsA(id, "1", 0, col.c_str(), nullptr));
  EXPECT_EQ(Utf8(Take(Ov.GetCells(id, L"1", W(col.c_str()).c_str(), 0, nullptr))), cells);
}

// Fault: a file name that is not UTF-8 was converted with replacement characters, and
// the grid went to a file the host never named ("bad\xEF\xBF\xBD.xml"), with 0.
TEST_F(Host, SaveToFileAWithANameThatIsNotUTF8OpensNoFile) {
  int id = Create();
  ASSERT_EQ(0, id);
  TempFolder folder;
  for (const char* bad : {"bad\xFF.xml", "bad\xC3.xml", "bad\xC0\xAF.xml", "bad\xED\xA0\x80.xml", "\xF4\x90\x80\x80.xml"})
    EXPECT_EQ(-1, Ov.SaveToFileA(id, (folder.Dir.string() + "/" + bad).c_str(), 0)) << bad;
  EXPECT_EQ(std::vector<std::string>{}, folder.Names());
  EXPECT_EQ(0, Ov.SaveToFileA(id, (folder.Dir.string() + "/ok\xC3\xA9\xE2\x82\xAC.xml").c_str(), 0));
  EXPECT_EQ(1u, folder.Names().size());
}

#if !defined(_WIN32)
TEST_F(Host, SaveToFileAWritesExactlyTheLongPathItIsGiven) {
  // The file name used to be cut to 511 characters: the grid went to another file.
  int id = Create();
  ASSERT_EQ(0, id);
  char dirTemplate[] = "/tmp/orvano-host-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(dirTemplate));
  std::string path = dirTemplate;
  for (int i = 0; i < 3; i++) {
    path += "/" + std::string(200, static_cast<char>('a' + i));
    ASSERT_EQ(0, mkdir(path.c_str(), 0700));
  }
  std::string file = path + "/grid.xml";
  ASSERT_GT(file.size(), 600u);
  EXPECT_EQ(0, Ov.SaveToFileA(id, file.c_str(), 0));
  FILE* f = std::fopen(file.c_str(), "rb");
  ASSERT_NE(nullptr, f);
  char head[6] = {};
  EXPECT_EQ(5u, std::fread(head, 1, 5, f));
  std::fclose(f);
  EXPECT_EQ(std::string("<Grid"), head);
  std::remove(file.c_str());
  for (int i = 2; i >= 0; i--) {
    rmdir(path.c_str());
    path.resize(path.rfind('/'));
  }
  rmdir(dirTemplate);
}
#endif

TEST_F(Host, FindGridsThroughTheExports) {
  for (int i = 0; i < 11; i++) ASSERT_EQ(i, Create());
  for (int id : {1, 3, 4, 5, 6, 7, 8, 9}) ASSERT_EQ(0, Ov.DeleteGrid(id));
  EXPECT_EQ("0,2,10", Take(Ov.FindGridsStrA(0, "<Grid><Cfg/></Grid>", 0, 77)));
  EXPECT_EQ("0,2", Take(Ov.FindGridsStrA(2, "<Grid><Cfg/></Grid>", 0, 0)));
  EXPECT_EQ("<null>", Take(Ov.FindGridsStrA(0, "<Grid><Cfg X='1'/></Grid>", 0, 0)));
  EXPECT_EQ("<null>", Take(Ov.FindGridsStrA(0, "<Grid><Cfg", 0, 0)));
  int ids[3] = {-9, -9, -9};
  EXPECT_EQ(2, Ov.FindGrids(ids, 2, L"<Grid><Cfg id='x'/></Grid>", 0, 0));
  EXPECT_EQ((std::vector<int>{0, 2, -9}), std::vector<int>(ids, ids + 3));
  EXPECT_EQ(3, Ov.FindGridsA(ids, 0, "<Grid><Cfg/></Grid>", 0, 0));
  EXPECT_EQ((std::vector<int>{0, 2, 10}), std::vector<int>(ids, ids + 3));
  EXPECT_EQ(-3, Ov.FindGrids(ids, 0, L"<Grid", 0, 0));
}

TEST_F(Host, LockLibraryPinsOneLibraryAtATime) {
  std::string path = LibraryPath();
  auto lockA = [&] { return Ov.LockLibraryA(path.c_str()); };
  auto lockW = [&] {
    std::wstring wide(path.begin(), path.end());
    return Ov.LockLibrary(wide.c_str());
  };
  EXPECT_EQ(-1, Ov.UnlockLibrary());
  EXPECT_EQ(0, Ov.LockLibraryA(nullptr));
  EXPECT_EQ(0, Ov.LockLibrary(nullptr));
  EXPECT_EQ(0, Ov.LockLibraryA("/nonexistent/orvano/liborvano-nowhere.so"));
  EXPECT_EQ(-1, Ov.UnlockLibrary());  // nothing was pinned by the failures
  EXPECT_EQ(1, lockA());
  EXPECT_EQ(-1, lockA());
  EXPECT_EQ(-1, lockW());
  EXPECT_EQ(-1, Ov.LockLibraryA(nullptr));
  EXPECT_EQ(1, Ov.UnlockLibrary());
  EXPECT_EQ(-1, Ov.UnlockLibrary());
  EXPECT_EQ(1, lockW());  // the wide path opens exactly that path
  EXPECT_EQ(1, Ov.UnlockLibrary());
  // A wide path with a unit beyond one byte is never narrowed into another name.
  std::wstring other = std::wstring(path.begin(), path.end()) + L"\u0100";
  EXPECT_EQ(0, Ov.LockLibrary(other.c_str()));
  EXPECT_EQ(-1, Ov.UnlockLibrary());
}

#if defined(ORVANO_LOG_BUILD)
TEST_F(Host, TheLastErrorOfEachThreadIsKeptUntilItsNextCall) {
  EXPECT_EQ(-1, Ov.UpdateGrid(-5, L"<Grid/>"));
  // Reading it keeps it; FreeString is a call of its own and starts without it.
  char* utf8 = Ov.LastErrorA();
  wchar_t* wide = Ov.LastError();
  EXPECT_EQ("Negative index (-5)", Take(utf8));
  EXPECT_EQ(L"<null>", Take(Ov.LastError()));
  EXPECT_EQ(L"Negative index (-5)", Take(wide));
  std::string other;
  std::thread t([&] { other = Take(Ov.LastErrorA()); });
  t.join();
  EXPECT_EQ("<null>", other);  // another thread has its own
  EXPECT_EQ(0, Ov.GetIndexes(nullptr, 0));  // the next call starts without it
  EXPECT_EQ("<null>", Take(Ov.LastErrorA()));
  EXPECT_EQ(0, Ov.SetDebugA(3, nullptr));   // a level alone: no file is written
  EXPECT_EQ(0, Ov.SetDebug(3, nullptr));
}
#else
TEST_F(Host, DiagnosticsSwitchesDoNothingWithoutALog) {
  for (int level : {0, 3, 7}) {
    EXPECT_EQ(-1, Ov.SetDebug(level, L"prefix"));
    EXPECT_EQ(-1, Ov.SetDebug(level, nullptr));
    EXPECT_EQ(-1, Ov.SetDebugA(level, "prefix"));
    EXPECT_EQ(-1, Ov.SetDebugA(level, nullptr));
  }
  EXPECT_EQ(-1, Ov.UpdateGrid(-5, L"<Grid/>"));
  EXPECT_EQ(L"<null>", Take(Ov.LastError()));
  EXPECT_EQ("<null>", Take(Ov.LastErrorA()));
}
#endif

TEST_F(Host, TheHostsLockIsNeverTakenByTheLibrary) {
  int id = Create();
  ASSERT_EQ(0, id);
  Ov.EnterWrite();
  std::atomic<bool> done{false};
  std::thread t([&] {
    int second = Create();
    char* data = Ov.GetDataA(second);
    Ov.FreeStringA(data);
    Ov.DeleteGrid(second);
    done = true;
  });
  EXPECT_TRUE(WaitFor(done, 10000));
  t.join();
  Ov.LeaveWrite();
  // Readers share it.
  Ov.EnterRead();
  std::atomic<bool> reader{false};
  std::thread r([&] {
    Ov.EnterRead();
    reader = true;
    Ov.LeaveRead();
  });
  EXPECT_TRUE(WaitFor(reader, 10000));
  r.join();
  Ov.LeaveRead();
}

// ---- a host that ends while the host's lock is still held ----------------------------

namespace {

// The ways a host leaves the lock behind. The child runs one and ends: by returning from
// main (which unloads the library at exit), or by unloading it first.
const char* const ExitModes[] = {
    "read",           // this thread keeps a read hold
    "write",          // this thread keeps the write hold
    "read-other",     // another, still running thread keeps a read hold
    "write-waiting",  // another thread keeps the write hold; readers and a writer wait
    "read-waiting",   // this thread reads; another thread waits in EnterWrite
    "unload-read",    // a read hold kept while the host unloads the library
    "unload-waiting", // the same with a thread waiting in EnterWrite
};

std::string SelfPath;

// Runs in the child: takes the lock as the mode says and ends. 0 when it got that far.
int ExitHolding(const std::string& mode) {
  TLibrary library;
  library.SetUp();
  if (!library.Handle || !Unresolved.empty()) return 3;
  // Grids to delete at unload as well.
  Ov.CreateGridA(Data, Layout, nullptr, nullptr, nullptr, nullptr);
  Ov.CreateGridA(Data, Layout, nullptr, nullptr, nullptr, nullptr);
  std::atomic<int> holding{0};
  auto park = [] {
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  };
  auto blocked = [&](void (*enter)()) {
    std::thread([&holding, enter] {
      holding++;
      enter();  // waits for ever
    }).detach();
  };
  if (mode == "read" || mode == "unload-read") {
    Ov.EnterRead();
  } else if (mode == "write") {
    Ov.EnterWrite();
  } else if (mode == "read-other") {
    std::thread([&holding, park] {
      Ov.EnterRead();
      holding++;
      park();
    }).detach();
    while (holding.load() < 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  } else if (mode == "write-waiting") {
    std::thread([&holding, park] {
      Ov.EnterWrite();
      holding++;
      park();
    }).detach();
    while (holding.load() < 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    blocked(Ov.EnterRead);
    blocked(Ov.EnterWrite);
  } else if (mode == "read-waiting" || mode == "unload-waiting") {
    Ov.EnterRead();
    blocked(Ov.EnterWrite);
  } else {
    return 4;
  }
  // Let the waiting threads block.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  if (mode.compare(0, 7, "unload-") == 0) {
#if defined(_WIN32)
    if (!FreeLibrary(static_cast<HMODULE>(library.Handle))) return 5;
#else
    if (dlclose(library.Handle) != 0) return 5;
#endif
  }
  return 0;
}

// Starts this program as a child in one of the modes; its exit status, or -1 when it
// had not ended within the bound (it is then killed). The bound only detects a hang.
int RunChild(const std::string& mode, int seconds, std::string flag = "--exit-holding") {
#if defined(_WIN32)
  std::string command = "\"" + SelfPath + "\" " + flag + " " + mode;
  STARTUPINFOA start{};
  start.cb = sizeof start;
  PROCESS_INFORMATION child{};
  if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &start, &child)) return -2;
  CloseHandle(child.hThread);
  int status = -1;
  if (WaitForSingleObject(child.hProcess, static_cast<DWORD>(seconds) * 1000) == WAIT_OBJECT_0) {
    DWORD code = 0;
    GetExitCodeProcess(child.hProcess, &code);
    status = static_cast<int>(code);
  } else {
    TerminateProcess(child.hProcess, 99);
    WaitForSingleObject(child.hProcess, INFINITE);
  }
  CloseHandle(child.hProcess);
  return status;
#else
  char* args[] = {&SelfPath[0], &flag[0], const_cast<char*>(mode.c_str()), nullptr};
  pid_t pid;
  if (posix_spawn(&pid, SelfPath.c_str(), nullptr, nullptr, args, environ) != 0) return -2;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    int status = 0;
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (std::chrono::steady_clock::now() > until) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
#endif
}

}  // namespace

// ---- a host that ends while a call is still running -----------------------------------

namespace {

// The calls that run while the host ends (a JVM unloads the library before its threads
// finish): one still loading its grid, one still converting its argument, one sorting
// through a collation table.
const char* const CallingModes[] = {"creating", "converting", "sorting"};

std::atomic<int> CallDone{0};

// Registered before the library is loaded, so that it runs after the library's own
// unload: the process ends only once the call has returned (or hangs, when it cannot).
void WaitForTheCall() {
  while (!CallDone.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// A grid of rows many rows, whose texts sort in another order than they come.
std::string ManyRows(int rows) {
  std::string data = "<Grid><Body><B>";
  char row[96];
  for (int i = 0; i < rows; i++) {
    std::snprintf(row, sizeof row, "<I id='%d' N='%d' T='w%06d'/>", i + 1, i, (i * 7919) % rows);
    data += row;
  }
  return data + "</B></Body></Grid>";
}

// Runs in the child: starts the mode's call on a thread of its own and ends while it
// runs. 0 when it got that far; the exit status is 0 only when the call returned too.
int ExitCalling(const std::string& mode) {
  std::atexit(WaitForTheCall);
  TLibrary library;
  library.SetUp();
  if (!library.Handle || !Unresolved.empty()) return 3;
  const char* sortLayout =
      "<Grid><Cfg id='g' Sorting='1'/>"
      "<Cols><C Name='N' Type='Int'/><C Name='T' Type='Text' LocaleCompare='1'/></Cols></Grid>";
  // The call's arguments outlive the exit's destructors: the call still reads them.
  static const std::string* data = new std::string(ManyRows(100000));
  static const std::string* cfg = nullptr;
  static int id = -1;
  if (mode == "converting") {
    id = Ov.CreateGridA(Data, Layout, nullptr, nullptr, nullptr, nullptr);
    cfg = new std::string("<Grid><Cfg Sort='T'/>" + std::string(30000000, ' ') + "</Grid>");
  } else if (mode == "sorting") {
    id = Ov.CreateGridA(data->c_str(), sortLayout, nullptr, nullptr, nullptr, nullptr);
    if (id < 0 || Ov.SetGridLocaleA(id, "C") != 0) return 6;
    cfg = new std::string("<Grid><Cfg Sort='T'/></Grid>");
  } else if (mode != "creating") {
    return 4;
  }
  std::atomic<int> calling{0};
  const bool creating = mode == "creating";
  std::thread([&calling, creating] {
    calling = 1;
    if (creating) {
      Ov.CreateGridA(data->c_str(), Layout, nullptr, nullptr, nullptr, nullptr);
    } else {
      Ov.FreeStringA(Ov.GetBodyA(id, cfg->c_str()));
    }
    CallDone = 1;
  }).detach();
  while (!calling.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return 0;
}

}  // namespace

// Unloading freed the registry's lock while a call that had not yet reached it still
// ran (the call then waited on freed memory, or hung), and the collation tables under a
// sort that still used its grid.
TEST(HostExit, AHostThatEndsWhileACallRunsStillEnds) {
  for (const char* mode : CallingModes) {
    SCOPED_TRACE(mode);
    EXPECT_EQ(0, RunChild(mode, 120, "--exit-calling"));
  }
}

#if !defined(_WIN32)
namespace {

// Runs in the child: a thread saving into a pipe that nobody reads keeps its grid busy,
// a second thread waits in DeleteGrid for it; both are cancelled, and the library goes
// on serving. 0 when all of it went as it should.
int CancelInCalls() {
  TLibrary library;
  library.SetUp();
  if (!library.Handle || !Unresolved.empty()) return 3;
  char dir[] = "/tmp/orvano-cancel-XXXXXX";
  if (!mkdtemp(dir)) return 4;
  static std::string pipe;
  pipe = std::string(dir) + "/pipe";
  if (mkfifo(pipe.c_str(), 0600) != 0) return 5;
  // A reader that never reads: the save opens the pipe and blocks once it is full, with
  // far more rows than the pipe holds.
  const int reader = open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
  if (reader < 0) return 5;
  std::string rows = "<Grid><Body><B>";
  for (int i = 1; i <= 20000; i++) rows += "<I id='" + std::to_string(i) + "' N='" + std::to_string(i) + "' T='row text'/>";
  rows += "</B></Body></Grid>";
  static int id = -1;
  id = Ov.CreateGridA(rows.c_str(), Layout, nullptr, nullptr, nullptr, nullptr);
  if (id < 0) return 6;
  static std::atomic<int> saved{0}, deleted{0};
  pthread_t saver, deleter;
  pthread_create(&saver, nullptr, [](void*) -> void* {
    Ov.SaveToFileA(id, pipe.c_str(), 0);  // blocks writing into the full pipe, the grid held
    saved = 1;
    return nullptr;
  }, nullptr);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  pthread_create(&deleter, nullptr, [](void*) -> void* {
    Ov.DeleteGrid(id);  // waits for the save
    deleted = 1;
    return nullptr;
  }, nullptr);
  // The slot is empty once DeleteGrid waits for the save.
  for (int i = 0; i < 5000 && Ov.GetIndexes(nullptr, 0) != 0; i++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  int code = 0;
  if (saved.load() || deleted.load()) code = 7;  // the pipe was read after all
  pthread_cancel(deleter);
  pthread_join(deleter, nullptr);
  pthread_cancel(saver);
  pthread_join(saver, nullptr);
  if (!code && (saved.load() || deleted.load())) code = 8;  // a cancelled call returned
  // The library still serves: the grid is gone, and a new one answers.
  int again = Ov.CreateGridA(Data, Layout, nullptr, nullptr, nullptr, nullptr);
  char* body = Ov.GetBodyA(again, "<Grid><Cfg/></Grid>");
  if (!code && (again < 0 || !body || Ov.GetIndexes(nullptr, 0) != 1)) code = 9;
  Ov.FreeStringA(body);
  if (!code && Ov.DeleteGrid(again) != 0) code = 10;
  close(reader);
  unlink(pipe.c_str());
  rmdir(dir);
  // Without the leak check: the buffers of a save cut off in the middle (its file name)
  // are not given back.
  std::fflush(nullptr);
  _exit(code);
}

}  // namespace

// A thread cancelled inside a call used to end the process ("exception not rethrown"):
// every export caught the unwinding of the cancelled thread and returned.
TEST(HostExit, AThreadCancelledInACallEndsAloneAndTheLibraryGoesOn) {
#if defined(__SANITIZE_ADDRESS__)
  // The address checker's own run-time stops at the unwinding of a cancelled thread.
  GTEST_SKIP() << "thread cancellation is not supported under the address checker";
#endif
  EXPECT_EQ(0, RunChild("calls", 60, "--cancel-in"));
}
#endif

// Unloading used to wait for the host lock's write hold, so a host that left a hold
// (or a thread waiting on the lock) never ended: a C host returning from main after
// EnterRead, an interpreter ending on an error, a JVM told to stop.
TEST(HostExit, AHostThatLeavesTheLockHeldStillEnds) {
  for (const char* mode : ExitModes) {
    SCOPED_TRACE(mode);
    // 0: the child got through its mode and ended normally; -1: it hung.
    EXPECT_EQ(0, RunChild(mode, 60));
  }
}

#if !defined(_WIN32)
// ---- the host's lock while the host ends ---------------------------------------------
// (Linux only: there the library's teardown runs among the exit handlers while the
// host's other threads still run; a Windows process ends its other threads first.)

namespace {

// The ways a host calls its lock while it ends.
const char* const LockingModes[] = {
    "readers",  // eight threads take and give back read holds every 50 µs
    "after",    // calls that start once unloading has begun, a write hold kept by another thread
};

// Registered before the library is loaded, so that it runs after the library's own
// teardown, while the host's threads go on calling.
void PauseAtExit() {
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// The calls of a host that has begun unloading the library: each returns at once with
// its failure. Ends the process with 0, or with the number of the call that failed.
void CallAfterUnload() {
  int code = 0;
  Ov.EnterRead();  // the write hold kept by another thread would block it for ever
  Ov.LeaveRead();
  Ov.EnterWrite();
  Ov.LeaveWrite();
  if (Ov.CreateGridA(Data, Layout, nullptr, nullptr, nullptr, nullptr) != -1) code = 11;
  char* data = Ov.GetDataA(0);
  if (!code && data) code = 12;
  if (!code && Ov.GetIndexes(nullptr, 0) != 0) code = 13;
  std::fflush(nullptr);
  _exit(code);
}

// Runs in the child: calls the host's lock as the mode says and returns from main. 0
// when it got that far.
int ExitLocking(const std::string& mode) {
  if (mode == "readers") {
    std::atexit(PauseAtExit);
  } else if (mode == "after") {
    std::atexit(CallAfterUnload);
  } else {
    return 4;
  }
  TLibrary library;
  library.SetUp();
  if (!library.Handle || !Unresolved.empty()) return 3;
  if (Ov.CreateGridA(Data, Layout, nullptr, nullptr, nullptr, nullptr) != 0) return 5;
  static std::atomic<int> started{0};
  if (mode == "readers") {
    for (int i = 0; i < 8; i++) {
      std::thread([] {
        started++;
        for (;;) {
          Ov.EnterRead();
          Ov.LeaveRead();
          std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
      }).detach();
    }
    while (started.load() < 8) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  } else {
    std::thread([] {
      Ov.EnterWrite();
      started = 1;
      for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    }).detach();
    while (!started.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return 0;
}

}  // namespace

// The host's lock was not counted among the calls in flight: its state was freed at
// exit while other threads of the host still took and gave back holds (the address
// checker saw them write into freed memory), and a call that began after unloading
// waited on what was left of it. Many children, as the race is one of timing.
TEST(HostExit, TheHostsLockOutlivesItsCallsAtExit) {
  for (const char* mode : LockingModes) {
    SCOPED_TRACE(mode);
#if defined(__SANITIZE_THREAD__)
    const int many = 5;  // each child starts the thread checker anew, slowly
#else
    const int many = 30;
#endif
    const int runs = std::strcmp(mode, "readers") == 0 ? many : 1;
    for (int i = 0; i < runs; i++) ASSERT_EQ(0, RunChild(mode, 60, "--exit-locking")) << "run " << i;
  }
}
#endif

int main(int argc, char** argv) {
#if defined(_WIN32)
  char self[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, self, sizeof self);
  SelfPath.assign(self, n);
#else
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  SelfPath.assign(self, n > 0 ? static_cast<std::size_t>(n) : 0);
#endif
  if (argc == 3 && std::strcmp(argv[1], "--exit-holding") == 0) return ExitHolding(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "--exit-calling") == 0) return ExitCalling(argv[2]);
#if !defined(_WIN32)
  if (argc == 3 && std::strcmp(argv[1], "--cancel-in") == 0) return CancelInCalls();
  if (argc == 3 && std::strcmp(argv[1], "--exit-locking") == 0) return ExitLocking(argv[2]);
#endif
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new TLibrary);
  return RUN_ALL_TESTS();
}
