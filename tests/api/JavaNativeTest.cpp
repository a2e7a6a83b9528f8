// The Java natives against a JNIEnv of the test's own: a function table that has only the
// functions the library may call, at the positions of tests/java/JniSlots.h (which
// scripts/check-java.sh checks against the JDK's jni.h). It shows what crosses the
// boundary: the units of Java strings, the ids written into Java arrays, and the JVM's
// failures; the real JVM runs in scripts/check-java.sh.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../java/JniSlots.h"
#include "api/Grids.h"
#include "store/System.h"
#include "tests/TempFolder.h"

#if defined(ORVANO_LOG)
#include <windows.h>

#include "store/Log.h"
#include "tests/LogFolder.h"
#endif

#if defined(_WIN32) && !defined(_WIN64)
#define JNICALL_ __stdcall
#define JAVA_NATIVE(type, name, params) \
  extern "C" type __stdcall Java_Orvano_Server_##name params __asm__("_Java_Orvano_Server_" #name)
#else
#define JNICALL_
#define JAVA_NATIVE(type, name, params) extern "C" type Java_Orvano_Server_##name params
#endif

// The library's internals for file names (api/DllJava.cpp).
bool JavaIsXmlText(const wchar_t* text);
void JavaTidyPath(wchar_t* text);

namespace {

using Units = std::u16string;

struct FakeString {
  Units units;
};
struct FakeArray {
  std::vector<std::int32_t> items;  // the Java length, then guard places
  int length;
};

// The JNIEnv: its first member is the function table, as the JVM's is.
struct FakeEnv {
  explicit FakeEnv(void* const* table) : functions(table) {}
  void* const* functions;
  std::vector<std::unique_ptr<FakeString>> made;  // strings made by NewString
  int charsCalls = 0;      // GetStringChars calls
  int failCharsAt = 0;     // the call (1, 2...) that gets null, as out of memory gives; 0 none
  int charsHeld = 0;       // characters got and not yet given back
  int elementsHeld = 0;    // array elements got and not yet given back
  int releaseModes = 0;    // releases in another mode than 0 (copy back and free)
};

FakeEnv* Env(void* env) { return static_cast<FakeEnv*>(env); }

void* JNICALL_ NewString(void* env, const char16_t* units, std::int32_t n) {
  Env(env)->made.push_back(std::make_unique<FakeString>(FakeString{Units(units, static_cast<std::size_t>(n))}));
  return Env(env)->made.back().get();
}
std::int32_t JNICALL_ GetStringLength(void*, void* s) {
  return static_cast<std::int32_t>(static_cast<FakeString*>(s)->units.size());
}
const char16_t* JNICALL_ GetStringChars(void* env, void* s, unsigned char* isCopy) {
  FakeEnv* e = Env(env);
  if (++e->charsCalls == e->failCharsAt) return nullptr;
  e->charsHeld++;
  if (isCopy) *isCopy = 0;
  return static_cast<FakeString*>(s)->units.c_str();
}
void JNICALL_ ReleaseStringChars(void* env, void*, const char16_t*) { Env(env)->charsHeld--; }
std::int32_t JNICALL_ GetArrayLength(void*, void* a) { return static_cast<FakeArray*>(a)->length; }
std::int32_t* JNICALL_ GetIntArrayElements(void* env, void* a, unsigned char*) {
  Env(env)->elementsHeld++;
  return static_cast<FakeArray*>(a)->items.data();
}
void JNICALL_ ReleaseIntArrayElements(void* env, void*, std::int32_t*, std::int32_t mode) {
  Env(env)->elementsHeld--;
  if (mode != 0) Env(env)->releaseModes++;
}

// Only the functions the library may call; a call by any other position finds null.
const std::vector<void*>& Table() {
  static const std::vector<void*> table = [] {
    std::vector<void*> t(JniTableSize, nullptr);
    t[JniNewString] = reinterpret_cast<void*>(&NewString);
    t[JniGetStringLength] = reinterpret_cast<void*>(&GetStringLength);
    t[JniGetStringChars] = reinterpret_cast<void*>(&GetStringChars);
    t[JniReleaseStringChars] = reinterpret_cast<void*>(&ReleaseStringChars);
    t[JniGetArrayLength] = reinterpret_cast<void*>(&GetArrayLength);
    t[JniGetIntArrayElements] = reinterpret_cast<void*>(&GetIntArrayElements);
    t[JniReleaseIntArrayElements] = reinterpret_cast<void*>(&ReleaseIntArrayElements);
    return t;
  }();
  return table;
}

}  // namespace

JAVA_NATIVE(int, CreateGrid, (void* env, void* cls, void* Data, void* Layout, void* Defaults, void* Text,
                              void* Bonus, void* Bonus2));
JAVA_NATIVE(int, FindGrids, (void* env, void* cls, void* Indexes, int Max, void* Cfg, int Seconds));
JAVA_NATIVE(int, GetIndexes, (void* env, void* cls, void* Indexes, int Max));
JAVA_NATIVE(void*, GetGridSession, (void* env, void* cls, int id));
JAVA_NATIVE(void*, GetSession, (void* env, void* cls, void* Request));
JAVA_NATIVE(void*, GetCells, (void* env, void* cls, int id, void* Row, void* Col, int flags, void* separator));
JAVA_NATIVE(int, SaveToFile, (void* env, void* cls, int id, void* DataFile, int Type));
JAVA_NATIVE(void*, GetData, (void* env, void* cls, int id));
JAVA_NATIVE(int, SetDebug, (void* env, void* cls, int Level, void* Prefix));

namespace {

class JavaNative : public ::testing::Test {
protected:
  FakeEnv env{Table().data()};
  std::vector<std::unique_ptr<FakeString>> args;

  void TearDown() override {
    Grids.Clear();
    EXPECT_EQ(0, env.charsHeld) << "string characters not given back";
    EXPECT_EQ(0, env.elementsHeld) << "array elements not given back";
    EXPECT_EQ(0, env.releaseModes) << "array elements released without copying back";
  }

  void* J(const Units& units) {
    args.push_back(std::make_unique<FakeString>(FakeString{units}));
    return args.back().get();
  }
  void* J(const char* ascii) { return J(Units(ascii, ascii + std::strlen(ascii))); }
  static Units Of(void* s) { return s ? static_cast<FakeString*>(s)->units : u"(null)"; }

  int Create(void* data, void* bonus = nullptr) {
    return Java_Orvano_Server_CreateGrid(&env, nullptr, data, nullptr, nullptr, nullptr, bonus, nullptr);
  }
};

std::wstring Wide(std::initializer_list<std::uint32_t> codes) {
  std::wstring w;
  for (std::uint32_t c : codes) w += static_cast<wchar_t>(c);
  return w;
}

const bool Wide16 = sizeof(wchar_t) == 2;

// A session crosses both ways: Java units -> the registry's wide text -> Java units.
TEST_F(JavaNative, TextsCrossExactlyBothWays) {
  struct Case {
    const char* what;
    Units java;
    std::wstring wide32;  // what the registry holds with 32-bit wide characters
  };
  const Case cases[] = {
      {"ascii", u"abc", L"abc"},
      {"beyond Latin-1", u"\u00e9\u4e2d\uffff", Wide({0xE9, 0x4E2D, 0xFFFF})},
      // A character above U+FFFF is one wide character, and comes back as its pair (it
      // came back cut to U+F600 when each wide character was cut to 16 bits).
      {"above U+FFFF", u"x\U0001F600y", Wide({'x', 0x1F600, 'y'})},
      {"pair at the end", u"\U0010FFFF", Wide({0x10FFFF})},
      // Lone surrogates stay the units they are.
      {"lone high", Units(u"a") + char16_t(0xD83D) + u"b", Wide({'a', 0xD83D, 'b'})},
      {"lone low", Units(1, char16_t(0xDE00)) + u"b", Wide({0xDE00, 'b'})},
      {"low before high", Units{char16_t(0xDE00), char16_t(0xD83D)}, Wide({0xDE00, 0xD83D})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int id = Create(J("<Grid/>"), J(u"<Grid><IO Session='" + c.java + u"'/></Grid>"));
    ASSERT_GE(id, 0);
    wchar_t* held = Grids.GetGridSession(id);
    ASSERT_NE(nullptr, held);
    if (Wide16) EXPECT_EQ(std::wstring(c.java.begin(), c.java.end()), std::wstring(held));
    else EXPECT_EQ(c.wide32, std::wstring(held));
    TextFree(held);
    EXPECT_EQ(c.java, Of(Java_Orvano_Server_GetGridSession(&env, nullptr, id)));
    EXPECT_EQ(c.java, Of(Java_Orvano_Server_GetSession(&env, nullptr, J(u"<G><IO Session='" + c.java + u"'/></G>"))));
  }
}

TEST_F(JavaNative, LongTextsAndNulls) {
  // Longer than the converter's local buffer, with pairs that make the Java text longer
  // than the wide one.
  Units session;
  for (int i = 0; i < 600; i++) session += u"\U0001F600a";
  void* answer = Java_Orvano_Server_GetSession(&env, nullptr, J(u"<G><IO Session='" + session + u"'/></G>"));
  EXPECT_EQ(session, Of(answer));
  // An empty Java string is an empty text, not null; a null one is null.
  EXPECT_EQ(u"", Of(Java_Orvano_Server_GetSession(&env, nullptr, J("<G><IO Session=''/></G>"))));
  EXPECT_EQ(nullptr, Java_Orvano_Server_GetSession(&env, nullptr, nullptr));
  EXPECT_EQ(nullptr, Java_Orvano_Server_GetGridSession(&env, nullptr, 12345));
}

TEST(JavaNativeOutput, WideCharactersBeyondUnicodeBecomeReplacementCharacters) {
  if (Wide16) GTEST_SKIP() << "16-bit wide characters are units already";
  // Only a C host can store such a character; Java gets U+FFFD, not a cut unit.
  std::wstring session = L"<Grid><IO Session='a" + Wide({0x110041}) + L"'/></Grid>";
  int id = Grids.CreateGrid(L"<Grid/>", nullptr, nullptr, nullptr, session.c_str(), nullptr);
  ASSERT_GE(id, 0);
  FakeEnv env{Table().data()};
  void* answer = Java_Orvano_Server_GetGridSession(&env, nullptr, id);
  ASSERT_NE(nullptr, answer);
  EXPECT_EQ(u"a\uFFFD", static_cast<FakeString*>(answer)->units);
  Grids.Clear();
}

// The JVM gives no characters when its memory runs out: the native returns its failure
// at once, gives back what it got, leaks nothing and calls nothing of the registry (the
// null was read as characters before).
TEST_F(JavaNative, NoCharactersFromTheJvmEndsTheCall) {
  for (int failing = 1; failing <= 6; failing++) {
    SCOPED_TRACE(failing);
    env.charsCalls = 0;
    env.failCharsAt = failing;
    EXPECT_EQ(-1, Java_Orvano_Server_CreateGrid(&env, nullptr, J("<Grid/>"), J("<Grid/>"), J("<Grid/>"),
                                                J("<Grid/>"), J("<Grid/>"), J("<Grid/>")));
    EXPECT_EQ(failing, env.charsCalls);
    EXPECT_EQ(0, Grids.GetIndexes(nullptr, 0));
  }
  env.failCharsAt = 0;
  int id = Create(J("<Grid><Body><B><I id='r' A='1'/></B></Body></Grid>"));
  ASSERT_GE(id, 0);
  for (int failing = 1; failing <= 3; failing++) {
    env.charsCalls = 0;
    env.failCharsAt = failing;
    EXPECT_EQ(nullptr, Java_Orvano_Server_GetCells(&env, nullptr, id, J("r"), J("A"), 0, J("|")));
  }
}

// Ids go into a Java array only as far as its length (and Max when above 0), whatever
// Max says; without an array the registry counts.
TEST_F(JavaNative, ArraysAreNeverWrittenPastTheirLength) {
  std::vector<int> kept;
  for (int i = 0; i < 4; i++) kept.push_back(Create(J("<Grid><Cfg Kind='k'/></Grid>")));
  Create(J("<Grid><Cfg Kind='other'/></Grid>"));
  const int Guard = -7;
  struct Case {
    int length, Max, found;
  };
  // found: what FindGrids returns and writes.
  const Case cases[] = {{1, 0, 1}, {1, 3, 1}, {2, -5, 2}, {6, 0, 4}, {6, 3, 3}, {0, 0, 0}, {4, 4, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "length " << c.length << ", Max " << c.Max);
    FakeArray a{std::vector<std::int32_t>(c.length + 4, Guard), c.length};
    EXPECT_EQ(c.found, Java_Orvano_Server_FindGrids(&env, nullptr, &a, c.Max, J("<Grid><Cfg Kind='k'/></Grid>"), 0));
    for (int i = 0; i < c.found; i++) EXPECT_EQ(kept[i], a.items[i]);
    for (std::size_t i = c.found; i < a.items.size(); i++) EXPECT_EQ(Guard, a.items[i]) << i;

    FakeArray b{std::vector<std::int32_t>(c.length + 4, Guard), c.length};
    int written = c.Max > 0 && c.Max < c.length ? c.Max : c.length;
    if (written > 5) written = 5;
    EXPECT_EQ(5, Java_Orvano_Server_GetIndexes(&env, nullptr, &b, c.Max)) << "live grids";
    for (int i = 0; i < written; i++) EXPECT_EQ(i, b.items[i]);
    for (std::size_t i = written; i < b.items.size(); i++) EXPECT_EQ(Guard, b.items[i]) << i;
  }
  EXPECT_EQ(4, Java_Orvano_Server_FindGrids(&env, nullptr, nullptr, 0, J("<Grid><Cfg Kind='k'/></Grid>"), 0));
  EXPECT_EQ(5, Java_Orvano_Server_GetIndexes(&env, nullptr, nullptr, 0));
  FakeArray a{std::vector<std::int32_t>(5, Guard), 1};
  EXPECT_EQ(-3, Java_Orvano_Server_FindGrids(&env, nullptr, &a, 0, J("<Grid"), 0));
  EXPECT_EQ(Guard, a.items[0]);
}

// The loader's own test: a text is XML when its first character above a blank (behind
// a byte-order mark) is "<" or "&"; XML is never tidied as a file name.
TEST(JavaPaths, XmlIsKnownAsTheLoaderKnowsIt) {
  const std::pair<const wchar_t*, bool> cases[] = {
      {L"<Grid/>", true},       {L" \r\n\t<Grid/>", true}, {L"&lt;Grid/&gt;", true}, {L"\xFEFF<Grid/>", true},
      {L"  &lt;Grid/&gt;", true}, {L"grid.xml", false},   {L"a<b", false},           {L"", false},
      {L"   ", false},          {L"/srv/<x>", false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.second, JavaIsXmlText(c.first)) << c.first;
}

TEST(JavaPaths, TidyingTable) {
  struct Case {
    const wchar_t* in;
    const wchar_t* out;  // with "/" for the build's separator
  };
  const Case cases[] = {
      {L"a/b/../c", L"a/c"},
      {L"/srv/app/../data/g.xml", L"/srv/data/g.xml"},
      {L"dir\\sub\\file", L"dir/sub/file"},
      {L"a\\b\\..\\c", L"a/c"},
      {L"a/..x/c", L"a/..x/c"},
      {L"a/b/..", L"a/b/.."},
      {L"a/./b", L"a/./b"},
      {L"../c", L"../c"},
      {L"", L""},
      {L"/a/b/../../c", L"/c"},
      {L"a/b/c/../../d/../e", L"a/e"},
      // The separator after ".." is examined again: both steps go.
      {L"/x/y/../../../z", L"/z"},
      // A relative name stays relative (it became "/c", another file, when the text after
      // the step was moved to the start with its separator).
      {L"x/../c", L"c"},
      {L"a/b/../../c", L"c"},
      {L"x/../../c", L"../c"},
      {L"../../c", L"../../c"},
      {L"../a/../b", L"../b"},
      // An absolute one keeps its root, and nothing goes before the start of the text.
      {L"/../c", L"/c"},
      {L"/a/../../c", L"/c"},
      {L"\\..\\..\\c", L"/c"},
      // A doubled separator is one.
      {L"a//../c", L"c"},
      {L"/a/b//../c", L"/a/c"},
      // "." is no folder of its own: a step after it took the "." away and stayed in
      // the folder ("./../c" gave "c", "a/b/./../c" gave "a/b/c").
      {L"./../c", L"../c"},
      {L"a/b/./../c", L"a/c"},
      {L"a/././../c", L"c"},
      {L"/./../c", L"/c"},
      {L"a/.//../c", L"c"},
      {L".././../c", L"../../c"},
      {L"a/./b", L"a/./b"},
      {L"a/.x/../c", L"a/c"},
  };
  const wchar_t sep = Wide16 ? L'\\' : L'/';
  for (const Case& c : cases) {
    std::wstring text = c.in;
    JavaTidyPath(&text[0]);
    std::wstring expected = c.out;
    for (wchar_t& ch : expected)
      if (ch == L'/') ch = sep;
    EXPECT_EQ(expected, std::wstring(text.c_str())) << c.in;
  }
#if defined(_WIN32)
  for (const wchar_t* name : {L"C:\\..\\x\\y", L"C:\\.\\..\\x\\y"}) {
    std::wstring drive = name;
    JavaTidyPath(&drive[0]);
    EXPECT_EQ(L"C:\\x\\y", std::wstring(drive.c_str())) << name;
  }
#endif
}

// A name of many steps is tidied in one pass (moving the rest of the text at each step
// took minutes for this one).
TEST(JavaPaths, LongNamesOfManySteps) {
  std::wstring text = L"x/";
  for (int i = 0; i < 200000; i++) text += L"ab/../";
  text += L"c";
  JavaTidyPath(&text[0]);
  EXPECT_EQ(Wide16 ? L"x\\c" : L"x/c", std::wstring(text.c_str()));
}

// File names from Java are tidied before the registry opens them, XML never; Bonus and
// Bonus2 are never tidied.
TEST_F(JavaNative, FileNamesAreTidiedAndXmlIsNot) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("orvano-java-" + std::to_string(std::rand()));
  fs::create_directories(dir);
  std::string base = dir.generic_string();
  int id = Create(J("<Grid><Body><B><I id='r' P='C:\\t\\..\\x/a/../b'/></B></Body></Grid>"));
  ASSERT_GE(id, 0);
  // Through a folder that does not exist: only a tidied name opens.
  EXPECT_EQ(0, Java_Orvano_Server_SaveToFile(&env, nullptr, id, J((base + "/none/../saved.xml").c_str()), 0));
  EXPECT_TRUE(fs::exists(dir / "saved.xml"));
  Grids.Clear();
  int loaded = Create(J((base + "\\none\\..\\saved.xml").c_str()));
  ASSERT_GE(loaded, 0);
#if !defined(_WIN32)
  // (Windows resolves ".." steps in names itself, before the folders are looked at.)
  EXPECT_EQ(-1, Create(J("<Grid/>"), J((base + "/none/../saved.xml").c_str()))) << "Bonus is not tidied";
#endif
  const Units xml[] = {
      u" \n<Grid><Body><B><I id='s' P='C:\\t\\..\\x/a/../b'/></B></Body></Grid>",
      u"&lt;Grid&gt;&lt;Body&gt;&lt;B&gt;&lt;I id='s' P='C:\\t\\..\\x/a/../b'/&gt;&lt;/B&gt;&lt;/Body&gt;&lt;/Grid&gt;",
  };
  for (const Units& text : xml) {
    int x = Create(J(text));
    ASSERT_GE(x, 0);
    Units data = Of(Java_Orvano_Server_GetData(&env, nullptr, x));
    EXPECT_NE(Units::npos, data.find(u"P=\"C:\\t\\..\\x/a/../b\"")) << std::string(data.begin(), data.end());
  }
  Units data = Of(Java_Orvano_Server_GetData(&env, nullptr, loaded));
  EXPECT_NE(Units::npos, data.find(u"P=\"C:\\t\\..\\x/a/../b\""));
  Grids.Clear();
  fs::remove_all(dir);
}

// The tidied name opens the file that the C form opens for the name as given: with the
// working folder D/w/sub, "./../t2.xml" and "D/w/sub/./../t1.xml" wrote D/w/sub/t2.xml
// and D/w/sub/t1.xml, and a source "D/w/sub/./../src.xml" loaded D/w/sub/src.xml.
TEST_F(JavaNative, DotStepsOpenWhatTheSystemOpens) {
  namespace fs = std::filesystem;
  TempFolder d;
  fs::create_directories(d.Dir / "w" / "sub");
  struct TWorkingFolder {  // given back however the test ends
    fs::path Before = fs::current_path();
    ~TWorkingFolder() { fs::current_path(Before); }
  } working;
  fs::current_path(d.Dir / "w" / "sub");
  std::string sub = (d.Dir / "w" / "sub").generic_string();
  int id = Create(J("<Grid><Body><B><I id='r'/></B></Body></Grid>"));
  ASSERT_GE(id, 0);
  EXPECT_EQ(0, Java_Orvano_Server_SaveToFile(&env, nullptr, id, J("./../t2.xml"), 0));
  EXPECT_EQ(0, Java_Orvano_Server_SaveToFile(&env, nullptr, id, J((sub + "/./../t1.xml").c_str()), 0));
  EXPECT_EQ(0, Java_Orvano_Server_SaveToFile(&env, nullptr, id, J(".\\..\\.\\t3.xml"), 0));
  for (const char* name : {"t1.xml", "t2.xml", "t3.xml"}) {
    EXPECT_TRUE(fs::exists(d.Dir / "w" / name)) << name;
    EXPECT_FALSE(fs::exists(d.Dir / "w" / "sub" / name)) << name;
  }
  // A source: only the file one level up holds the row "up".
  for (const char* where : {"w", "w/sub"}) {
    std::FILE* f = std::fopen((d.Dir / where / "src.xml").string().c_str(), "w");
    ASSERT_NE(nullptr, f);
    std::fputs(std::strchr(where, '/') ? "<Grid><Body><B><I id='down'/></B></Body></Grid>"
                                       : "<Grid><Body><B><I id='up'/></B></Body></Grid>",
               f);
    std::fclose(f);
  }
  for (const std::string& name : {sub + "/./../src.xml", std::string("./../src.xml")}) {
    int loaded = Create(J(name.c_str()));
    ASSERT_GE(loaded, 0) << name;
    Units data = Of(Java_Orvano_Server_GetData(&env, nullptr, loaded));
    EXPECT_NE(Units::npos, data.find(u"id=\"up\"")) << name;
  }
  Grids.Clear();
}

// A NUL inside a file name cut it: dir + "/p1.xml\0.txt" wrote p1.xml, and a source
// "zsrc.xml\0.png" loaded zsrc.xml, past a host's check of the name's ending. Such a
// name is refused as a file that cannot be opened; XML text is read up to its NUL as
// before, and a name without NUL works as before.
TEST_F(JavaNative, NamesHoldingANulAreRefused) {
  TempFolder d;
  std::string base = d.Dir.generic_string();
  auto name = [&](const char* before, const char* after) {
    Units u(base.begin(), base.end());
    u += u"/";
    u.append(before, before + std::strlen(before));
    u += char16_t(0);
    u.append(after, after + std::strlen(after));
    return J(u);
  };
  int id = Create(J("<Grid><Body><B><I id='r'/></B></Body></Grid>"));
  ASSERT_GE(id, 0);
  EXPECT_EQ(-1, Java_Orvano_Server_SaveToFile(&env, nullptr, id, name("p1.xml", ".txt"), 0));
  EXPECT_EQ(std::vector<std::string>{}, d.Names());
  EXPECT_EQ(0, Java_Orvano_Server_SaveToFile(&env, nullptr, id, J((base + "/zsrc.xml").c_str()), 0));
  Grids.Clear();
  // Each of the six sources; Bonus and Bonus2 are file names too when they are no XML.
  for (int i = 0; i < 6; i++) {
    SCOPED_TRACE(i);
    void* s[6] = {};
    s[i] = name("zsrc.xml", ".png");
    EXPECT_EQ(-1, Java_Orvano_Server_CreateGrid(&env, nullptr, s[0], s[1], s[2], s[3], s[4], s[5]));
    EXPECT_EQ(0, Grids.GetIndexes(nullptr, 0));
  }
  EXPECT_GE(Create(J((base + "/zsrc.xml").c_str())), 0);
  // XML text with a NUL: read up to the NUL.
  Units xml = u"<Grid><Body><B><I id='x'/></B></Body></Grid>";
  xml += char16_t(0);
  xml += u"junk";
  int x = Create(J(xml));
  ASSERT_GE(x, 0);
  EXPECT_NE(Units::npos, Of(Java_Orvano_Server_GetData(&env, nullptr, x)).find(u"id=\"x\""));
  Grids.Clear();
}

#if defined(ORVANO_LOG)
// A log prefix holding a NUL would have the log files written under the name cut short
// at it: only the level changes, as for a prefix whose files cannot be written.
TEST_F(JavaNative, ALogPrefixHoldingANulIsRefused) {
  std::string kept = NewLogFolder("ovjavakept_");
  ASSERT_EQ(0, LogSetDebugA(0, (kept + "\\").c_str()));
  std::string dir = NewLogFolder("ovjavanul_");
  Units prefix(dir.begin(), dir.end());
  prefix += u"\\cut";
  prefix += char16_t(0);
  prefix += u"x_";
  EXPECT_EQ(-2, Java_Orvano_Server_SetDebug(&env, nullptr, 2, J(prefix)));
  EXPECT_EQ(2u, LogLevelNow() & 7);
  ASSERT_GE(Create(J("<Grid/>")), 0);
  EXPECT_TRUE(std::filesystem::is_empty(dir)) << "files under the cut prefix";
  LogSetDebugA(3, nullptr);
  LogReset();
  RemoveLogFolder(dir);
  RemoveLogFolder(kept);
}

// The Java forms of FindGrids and GetIndexes used to record the array's length in place
// of the host's Max, no GetIndexes statement or line at all, and an internal list's
// address as the Indexes of the text log.
TEST_F(JavaNative, TheLogRecordsWhatTheJavaFormsOfTheIdListsWereGiven) {
  std::string dir = NewLogFolder("ovjava_");
  std::string prefix = dir + "\\";
  ASSERT_EQ(0, LogSetDebugA(2 | 4, prefix.c_str()));
  for (int i = 0; i < 3; i++) ASSERT_GE(Create(J("<Grid><Cfg Kind='k'/></Grid>")), 0);
  FakeArray a{std::vector<std::int32_t>(5, 0), 5};
  EXPECT_EQ(3, Java_Orvano_Server_FindGrids(&env, nullptr, &a, 0, J("<Grid><Cfg Kind='k'/></Grid>"), 0));
  EXPECT_EQ(0, Java_Orvano_Server_FindGrids(&env, nullptr, &a, 2, J("<Grid><Cfg Kind='k'/></Grid>"), 7));  // none idle
  EXPECT_EQ(3, Java_Orvano_Server_FindGrids(&env, nullptr, nullptr, 0, J("<Grid><Cfg Kind='k'/></Grid>"), 0));
  EXPECT_EQ(3, Java_Orvano_Server_GetIndexes(&env, nullptr, &a, 0));
  EXPECT_EQ(3, Java_Orvano_Server_GetIndexes(&env, nullptr, &a, 2));
  EXPECT_EQ(3, Java_Orvano_Server_GetIndexes(&env, nullptr, nullptr, 4));
  EXPECT_EQ(0, LogSetDebugA(0, nullptr));

  std::vector<std::string> shared = {
      "G->FindGrids(0,L\"<Grid><Cfg Kind='k'/></Grid>\",0);",
      "G->FindGrids(2,L\"<Grid><Cfg Kind='k'/></Grid>\",7);",
      "G->FindGrids(0,L\"<Grid><Cfg Kind='k'/></Grid>\",0);",
      "G->GetIndexes(0);",
      "G->GetIndexes(2);",
      "G->GetIndexes(4);",
  };
  EXPECT_EQ(shared, Lines(ReadFile(prefix + "G_xxxx.log")));

  char name[32];
  std::snprintf(name, sizeof name, "T_%08lu.log", static_cast<unsigned long>(GetCurrentThreadId()));
  std::vector<std::string> finds, counts;
  for (const std::string& line : Lines(ReadFile(prefix + name))) {
    if (line.compare(0, 19, "FindGrids: Indexes=") == 0) {
      std::string shown = line.substr(19, line.find(',') - 19);
      for (char& c : shown) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      finds.push_back(shown);
    }
    if (line.compare(0, 15, "GetIndexes: OK,") == 0) counts.push_back(line);
  }
  // The host's own array (the same one twice), then none.
  char mine[64], none[64];
  std::snprintf(mine, sizeof mine, "%016llx", static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(&a)));
  std::snprintf(none, sizeof none, "%016llx", 0ull);
  EXPECT_EQ(std::vector<std::string>({mine, mine, none}), finds);
  EXPECT_EQ(std::vector<std::string>(3, "GetIndexes: OK, cnt=3"), counts);
  LogSetDebugA(3, nullptr);
  LogReset();
  Grids.Clear();
  RemoveLogFolder(dir);
}
#endif

}  // namespace
