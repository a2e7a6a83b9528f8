// The PHP functions as PHP 5, PHP 7 and PHP 8 interpreters see them: this program plays
// the interpreter (its argument parser and allocators, hand-made call frames and return
// values) for the module entry that the library fills, and reads back what the handlers
// wrote in each layout.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "api/Dll.h"
#include "api/Grids.h"
#include "store/Threads.h"
#include "tests/TempFolder.h"

// The library's internal form of get_module once the interpreter is found (api/DllPhp.cpp).
void* PhpBind(std::uint32_t api, int debug, int zts, void* buildId, void* zpp, void* estrndup, void* emalloc);
extern "C" void* get_module(void);

namespace {

constexpr std::uint32_t NoApi = 0xFFFFFFFFu;
constexpr std::uint32_t Php50 = 20041030;  // the PHP 5 API numbers of the layouts below
constexpr std::uint32_t Php51 = 20050922;
constexpr std::uint32_t Php53 = 20090626;
constexpr std::uint32_t Php70 = 20151012;
constexpr std::uint32_t Php73 = 20180731;
constexpr std::uint32_t Php80 = 20200930;
constexpr std::uint32_t Php82 = 20220829;

template <class T>
T At(const void* block, std::size_t offset) {
  T value;
  std::memcpy(&value, static_cast<const unsigned char*>(block) + offset, sizeof value);
  return value;
}

// ---- the interpreter's side ----------------------------------------------------------------

// The arguments of the call being made: an integer, or a string.
struct TArg {
  bool IsText;
  std::int64_t Int;
  std::string Text;
};
std::vector<TArg> Call;
bool Php7Places = true;  // lengths written as PHP 7 does (64-bit), else as PHP 5 (int)
int ParsedCount = -1;    // the count the handler gave the parser
void* ParsedThread = nullptr;
char ThreadResources;    // the thread-resource handle of thread-safe PHP 5

// Writes Call into the places after letters, by the interpreter's rule: exactly as many
// arguments as letters, of the right kinds.
int Parse(int count, const char* letters, va_list places) {
  ParsedCount = count;
  if (count != static_cast<int>(std::strlen(letters)) || count > static_cast<int>(Call.size())) return -1;
  for (int i = 0; i < count; i++) {
    if ((letters[i] == 's') != Call[i].IsText) return -1;
    if (letters[i] == 'l') {
      *va_arg(places, std::int64_t*) = Call[i].Int;
    } else {
      *va_arg(places, const char**) = Call[i].Text.c_str();
      void* length = va_arg(places, void*);
      if (Php7Places)
        *static_cast<std::size_t*>(length) = Call[i].Text.size();
      else
        *static_cast<int*>(length) = static_cast<int>(Call[i].Text.size());
    }
  }
  return 0;
}
int ParseParameters(int count, const char* letters, ...) {
  va_list places;
  va_start(places, letters);
  int result = Parse(count, letters, places);
  va_end(places);
  return result;
}
int ParseParametersTs(int count, void* thread, const char* letters, ...) {
  ParsedThread = thread;
  va_list places;
  va_start(places, letters);
  int result = Parse(count, letters, places);
  va_end(places);
  return result;
}

std::size_t AllocatedSize = 0;
const char* AllocatedFile = nullptr;
std::vector<void*> Allocated;  // freed after each test, as the interpreter would
void* Emalloc(std::size_t size) {
  AllocatedSize = size;
  AllocatedFile = nullptr;
  Allocated.push_back(std::malloc(size));
  return Allocated.back();
}
void* EmallocDebug(std::size_t size, const char* file, unsigned, const char*, unsigned) {
  void* block = Emalloc(size);
  AllocatedFile = file;
  return block;
}
char* Estrndup(const char* text, unsigned length) {
  AllocatedSize = length;
  AllocatedFile = nullptr;
  char* copy = static_cast<char*>(std::malloc(length + 1));
  std::memcpy(copy, text, length);
  copy[length] = 0;
  Allocated.push_back(copy);
  return copy;
}
char* EstrndupDebug(const char* text, unsigned length, const char* file, unsigned, const char*, unsigned) {
  char* copy = Estrndup(text, length);
  AllocatedFile = file;
  return copy;
}

char BuildId[] = "API20220829,NTS";

using THandler = void (*)(void*, void*, ...);
// The handler in the calling form of an interpreter (through the generic function type,
// which converts to any other).
template <class F>
F As(THandler h) {
  return reinterpret_cast<F>(reinterpret_cast<void (*)()>(h));
}
struct TEntry {
  const char* Name;
  THandler Handler;
  const void* ArgInfo;
  std::uint32_t NumArgs;
  std::uint32_t Flags;
};

std::size_t NameOffset(std::uint32_t api) { return api < 20040412 ? 16 : api < 20050922 ? 24 : 32; }

class PhpLayout : public ::testing::Test {
protected:
  void SetUp() override { Grids.Clear(); }
  void TearDown() override {
    Grids.Clear();
    for (void* block : Allocated) std::free(block);
    Allocated.clear();
  }

  // Binds an interpreter of api and returns the entry.
  const unsigned char* Bind(std::uint32_t api, int zts = 0, int debug = 0, bool allocators = true) {
    Api = api;
    Zts = zts;
    void* zpp = zts ? reinterpret_cast<void*>(&ParseParametersTs) : reinterpret_cast<void*>(&ParseParameters);
    void* dup = debug ? reinterpret_cast<void*>(&EstrndupDebug) : reinterpret_cast<void*>(&Estrndup);
    void* alloc = debug ? reinterpret_cast<void*>(&EmallocDebug) : reinterpret_cast<void*>(&Emalloc);
    Entry = static_cast<const unsigned char*>(
        PhpBind(api, debug, zts, BuildId, zpp, allocators ? dup : nullptr, allocators ? alloc : nullptr));
    Php7Places = api >= 20150000;
    return Entry;
  }
  const TEntry* Functions() const { return At<const TEntry*>(Entry, NameOffset(Api) + 8); }
  THandler Handler(const char* name) const {
    for (const TEntry* f = Functions(); f->Name; f++)
      if (std::strcmp(f->Name, name) == 0) return f->Handler;
    ADD_FAILURE() << name << " missing";
    return nullptr;
  }

  // Calls the PHP function name as the bound interpreter does, with the arguments args
  // (given is the count the call frame says, -1 for as many as args), into Value.
  void Run(const char* name, std::vector<TArg> args, int given = -1) {
    Call = std::move(args);
    if (given < 0) given = static_cast<int>(Call.size());
    std::memset(Value, 0xAB, sizeof Value);
    ParsedCount = -1;
    ParsedThread = nullptr;
    THandler h = Handler(name);
    if (!h) return;
    if (Api >= 20150000) {
      unsigned char frame[64] = {};
      std::uint32_t count = static_cast<std::uint32_t>(given);
      std::memcpy(frame + 44, &count, sizeof count);
      h(frame, Value);
    } else if (Zts && Api > 20050921) {
      As<void (*)(int, void*, void**, void*, int, void*)>(h)(given, Value, nullptr, nullptr, 1,
                                                                           &ThreadResources);
    } else if (Zts) {
      As<void (*)(int, void*, void*, int, void*)>(h)(given, Value, nullptr, 1, &ThreadResources);
    } else {
      As<void (*)(int, void*, void**, void*, int)>(h)(given, Value, nullptr, nullptr, 1);
    }
  }

  // The value as PHP 7 and later read it.
  std::uint32_t Type7() const { return At<std::uint32_t>(Value, 8); }
  std::int64_t Long7() const { return At<std::int64_t>(Value, 0); }
  const unsigned char* String7() const { return At<const unsigned char*>(Value, 0); }
  std::string Text7() const { return std::string(reinterpret_cast<const char*>(String7()) + 24, At<std::size_t>(String7(), 16)); }
  // ... and as PHP 5 reads it.
  unsigned Type5() const { return Value[20]; }
  long Long5() const { return At<long>(Value, 0); }
  std::string Text5() const { return std::string(At<const char*>(Value, 0), At<std::int32_t>(Value, 8)); }

  static TArg L(std::int64_t value) { return {false, value, {}}; }
  static TArg S(std::string text) { return {true, 0, std::move(text)}; }

  std::uint32_t Api = 0;
  int Zts = 0;
  const unsigned char* Entry = nullptr;
  unsigned char Value[24];
};

const char* const Layout = "<Grid><Cfg Kind='K'/><Cols><C Name='A'/></Cols></Grid>";

// ---- the module entry --------------------------------------------------------------------

TEST_F(PhpLayout, EntryPlacesNameAndTableByApiNumberAndCopiesTheIdentification) {
  struct {
    std::uint32_t api;
    std::size_t name;
  } cases[] = {{20040411, 16}, {20040412, 24}, {20050921, 24}, {20050922, 32}, {Php70, 32}, {Php82, 32}};
  for (auto c : cases) {
    SCOPED_TRACE(c.api);
    const unsigned char* e = Bind(c.api, 1, 1);
    EXPECT_EQ(At<std::uint16_t>(e, 0), 272);
    EXPECT_EQ(At<std::uint32_t>(e, 4), c.api);
    EXPECT_EQ(e[8], 1);
    EXPECT_EQ(e[9], 1);
    EXPECT_EQ(At<char*>(e, 160), BuildId);
    EXPECT_STREQ(At<const char*>(e, c.name), "Orvano Module");
    const TEntry* f = At<const TEntry*>(e, c.name + 8);
    ASSERT_NE(f, nullptr);
    // The request's shut-down handler, four places behind the table.
    EXPECT_NE(At<void*>(e, c.name + 8 + 32), nullptr);
    // Nothing else is written.
    for (std::size_t i = 10; i < 272; i++)
      if ((i < c.name || i >= c.name + 16) && (i < c.name + 40 || i >= c.name + 48) && (i < 160 || i >= 168)) {
        ASSERT_EQ(e[i], 0) << "byte " << i;
      }
    int n = 0;
    for (; f[n].Name; n++) {
      EXPECT_EQ(f[n].Flags, 0u);
      // PHP 8 gets argument information: the required count, then each parameter's name.
      if (c.api >= Php80) {
        auto* info = static_cast<const char* const*>(f[n].ArgInfo);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(info[0]), f[n].NumArgs) << f[n].Name;
        for (std::uint32_t j = 1; j <= f[n].NumArgs; j++) EXPECT_NE(info[4 * j], nullptr) << f[n].Name;
      } else {
        EXPECT_EQ(f[n].ArgInfo, nullptr);
      }
    }
    EXPECT_EQ(n, 28);
    EXPECT_STREQ(f[0].Name, "OVCreateGrid");
    EXPECT_EQ(f[0].NumArgs, 6u);
    EXPECT_STREQ(f[27].Name, "OVGetCells");
    EXPECT_EQ(f[27].NumArgs, 5u);
    EXPECT_EQ(f[28].Handler, nullptr);
  }
}

// An entry without a name made the interpreter read a null name and crash; without a
// parser it is now named and refused (no API number, no functions).
TEST_F(PhpLayout, EntryWithoutInterpreterIsNamedAndRefused) {
  for (const unsigned char* e : {static_cast<const unsigned char*>(get_module()),
                                 static_cast<const unsigned char*>(PhpBind(Php82, 0, 0, BuildId, nullptr,
                                                                           nullptr, nullptr))}) {
    EXPECT_EQ(At<std::uint16_t>(e, 0), 272);
    EXPECT_EQ(At<std::uint32_t>(e, 4), NoApi);
    EXPECT_STREQ(At<const char*>(e, 32), "Orvano Module");
    EXPECT_EQ(At<void*>(e, 40), nullptr);
    EXPECT_EQ(At<void*>(e, 72), nullptr);
  }
  // A second call gives the same.
  EXPECT_EQ(get_module(), get_module());
  EXPECT_EQ(At<void*>(get_module(), 40), nullptr);
}

// ---- PHP 7 and PHP 8 ---------------------------------------------------------------------

TEST_F(PhpLayout, Php7IntegersAndNull) {
  Bind(Php73);
  Run("OVCreateGrid", {S(""), S(Layout), S(""), S(""), S(""), S("")});
  EXPECT_EQ(ParsedCount, 6);
  EXPECT_EQ(Type7(), 4u);
  EXPECT_EQ(Long7(), 0);
  Run("OVDeleteGrid", {L(7)});
  EXPECT_EQ(Type7(), 4u);
  EXPECT_EQ(Long7(), -1);  // sign-extended
  Run("OVGetBody", {L(7), S("")});
  EXPECT_EQ(Type7(), 1u);
  Run("OVClear", {S("ignored")});
  EXPECT_EQ(At<std::uint64_t>(Value, 8), 0xABABABABABABABABu);  // no result written
  EXPECT_EQ(Grids.GetIndexes(nullptr, 0), 0);
}

// String records: sized 64 * (n / 64) + 128, the text behind a 24-byte header, and the
// type information of the API level. PHP 8 reads a record without "not collectable" as
// a cycle root that outlives the string.
TEST_F(PhpLayout, Php7StringRecords) {
  struct {
    std::uint32_t api;
    std::uint32_t header;
    std::uint32_t value;
  } cases[] = {{Php70, 6, 0x1406}, {Php73, 6, 0x106}, {Php80, 0x16, 0x106}, {Php82, 0x16, 0x106}};
  for (auto c : cases) {
    SCOPED_TRACE(c.api);
    Bind(c.api);
    for (auto [n, size] : {std::pair<int, std::size_t>{0, 128}, {63, 128}, {64, 192}, {1000, 1088}}) {
      std::string text(static_cast<std::size_t>(n), 'x');
      if (n) text[0] = '\xC3', text[1] = '\xA9';  // UTF-8 passes through unchanged
      Run("OVGetSession", {S("<Grid><IO Session='" + text + "'/></Grid>")});
      ASSERT_EQ(Type7(), c.value);
      EXPECT_EQ(At<std::uint32_t>(Value, 12), 0u);
      EXPECT_EQ(AllocatedSize, size);
      const unsigned char* s = String7();
      EXPECT_EQ(At<std::uint32_t>(s, 0), 1u);
      EXPECT_EQ(At<std::uint32_t>(s, 4), c.header);
      EXPECT_EQ(At<std::uint64_t>(s, 8), 0u);
      EXPECT_EQ(Text7(), text);
      EXPECT_EQ(s[24 + n], 0);
    }
  }
}

// The parser gets no more than the call frame holds: the interpreter refuses a short
// call by its own rule (a fatal error in PHP 8 when told a count above the frame's), and
// extra arguments are not read.
TEST_F(PhpLayout, Php7ArgumentCounts) {
  Bind(Php82);
  Run("OVCreateGrid", {S(""), S(Layout)});
  EXPECT_EQ(ParsedCount, 2);
  EXPECT_EQ(Type7(), 4u);
  EXPECT_EQ(Long7(), -15);
  EXPECT_EQ(Grids.GetIndexes(nullptr, 0), 0);  // nothing created
  Run("OVGetData", {L(0), S("extra"), L(3)});
  EXPECT_EQ(ParsedCount, 1);
  EXPECT_EQ(Type7(), 1u);  // no grid 0, but parsed
  Run("OVGetBody", {S("x"), S("")});
  EXPECT_EQ(Long7(), -15);  // a string function refused gives -15 too
}

// Ids beyond 32 bits named the grid of their low bits; other integers keep their low 32.
TEST_F(PhpLayout, IdsOutsideTheIntRangeNameNoGrid) {
  Bind(Php82);
  for (int i = 0; i < 3; i++) Run("OVCreateGrid", {S(""), S(Layout), S(""), S(""), S(""), S("")});
  for (std::int64_t id : {(std::int64_t{1} << 32) + 2, -(std::int64_t{1} << 32) + 2, std::int64_t{1} << 40}) {
    Run("OVGetGridSession", {L(id)});
    EXPECT_EQ(Type7(), 1u) << id;
    Run("OVDeleteGrid", {L(id)});
    EXPECT_EQ(Long7(), -1) << id;
  }
  Run("OVGetGridSession", {L(2)});
  EXPECT_EQ(Type7(), 0x106u);
  Run("OVFindGridsStr", {L((std::int64_t{1} << 32) + 2), S("<Grid><Cfg Kind='K'/></Grid>"), L(0), L(0)});
  EXPECT_EQ(Text7(), "0,1");
}

TEST_F(PhpLayout, DebugInterpretersGetFileAndLineAndMissingAllocatorsGiveNull) {
  Bind(Php82, 0, 1);
  Run("OVGetSession", {S("<Grid><IO Session='d'/></Grid>")});
  EXPECT_STREQ(AllocatedFile, "orvano");
  EXPECT_EQ(Text7(), "d");
  Bind(Php53, 0, 1);
  Run("OVGetSession", {S("<Grid><IO Session='d'/></Grid>")});
  EXPECT_STREQ(AllocatedFile, "orvano");
  EXPECT_EQ(Text5(), "d");
  for (std::uint32_t api : {Php82, Php53}) {
    Bind(api, 0, 0, false);
    Run("OVGetSession", {S("<Grid><IO Session='d'/></Grid>")});
    EXPECT_EQ(api >= 20150000 ? Type7() : Type5(), api >= 20150000 ? 1u : 0u);
  }
}

// A NUL inside a file name cut it: "z1.xml\0.txt" wrote z1.xml, a source "zsrc.xml\0.png"
// loaded zsrc.xml, and OVLockLibrary loaded the shortened name, past a script's check of
// the name's ending. Such a name is refused as a file that cannot be opened; XML text
// is read up to its NUL as before.
TEST_F(PhpLayout, FileNamesHoldingANulAreRefused) {
  TempFolder d;
  auto cut = [&](const char* before, const char* after) {
    return d.Path(before) + std::string(1, '\0') + after;
  };
  for (std::uint32_t api : {Php82, Php53}) {
    SCOPED_TRACE(api);
    Grids.Clear();
    Bind(api);
    auto result = [&] { return api >= 20150000 ? Long7() : static_cast<std::int64_t>(Long5()); };
    Run("OVCreateGrid", {S(""), S(Layout), S(""), S(""), S(""), S("")});
    ASSERT_EQ(result(), 0);
    Run("OVSaveToFile", {L(0), S(cut("z1.xml", ".txt")), L(0)});
    EXPECT_EQ(result(), -1);
    EXPECT_FALSE(std::filesystem::exists(d.Path("z1.xml")));
    Run("OVSaveToFile", {L(0), S(d.Path("zsrc.xml")), L(0)});
    EXPECT_EQ(result(), 0);
    // Each of the six sources; Bonus and Bonus2 are file names too when they are no XML.
    for (int i = 0; i < 6; i++) {
      std::vector<TArg> sources(6, S(""));
      sources[i] = S(cut("zsrc.xml", ".png"));
      Run("OVCreateGrid", sources);
      EXPECT_EQ(result(), -1) << i;
    }
    EXPECT_EQ(Grids.GetIndexes(nullptr, 0), 1);
    Run("OVCreateGrid", {S(d.Path("zsrc.xml")), S(""), S(""), S(""), S(""), S("")});
    EXPECT_EQ(result(), 1);
    Run("OVCreateGrid", {S(std::string(" <Grid><Cfg Kind='N'/></Grid>\0junk", 35)), S(""), S(""), S(""), S(""), S("")});
    EXPECT_EQ(result(), 2) << "XML text is read up to its NUL";
#if defined(_WIN32)
    const char* library = "kernel32.dll";
#else
    const char* library = "libc.so.6";
#endif
    Run("OVLockLibrary", {S(std::string(library) + std::string(1, '\0') + ".x")});
    EXPECT_EQ(result(), 0);
    Run("OVUnlockLibrary", {});
    EXPECT_EQ(result(), -1) << "nothing pinned";
  }
}

// A request that ended holding the host's lock (a fatal error after OVEnterRead, exit()
// after OVEnterWrite) kept it: every later OVEnterWrite of a persistent server waited
// for ever. The interpreter's end-of-request handler gives back what the request took.
TEST_F(PhpLayout, TheEndOfARequestGivesBackItsHolds) {
  for (std::uint32_t api : {Php82, Php53}) {
    SCOPED_TRACE(api);
    Bind(api);
    auto shutdown = At<int (*)(int, int)>(Entry, NameOffset(api) + 8 + 32);
    ASSERT_NE(shutdown, nullptr);
    // Another thread (a later request) takes the kind of hold given; the bound only
    // detects a hang, which is then undone by the holder so that the test ends.
    auto other = [&](bool write, const char* leave) {
      auto taken = std::async(std::launch::async, [write] {
        if (write) {
          RWCrit.EnterWrite();
          RWCrit.LeaveWrite();
        } else {
          RWCrit.EnterRead();
          RWCrit.LeaveRead();
        }
      });
      if (taken.wait_for(std::chrono::seconds(60)) == std::future_status::ready) return true;
      Run(leave, {});
      Run(leave, {});
      taken.wait();
      return false;
    };
    Run("OVEnterRead", {});
    Run("OVEnterRead", {});
    EXPECT_EQ(shutdown(1, 0), 0);
    EXPECT_TRUE(other(true, "OVLeaveRead")) << "read holds kept past the request's end";
    Run("OVEnterWrite", {});
    Run("OVEnterRead", {});  // the writer gets no read hold: nothing to give back
    EXPECT_EQ(shutdown(1, 0), 0);
    EXPECT_TRUE(other(false, "OVLeaveWrite")) << "the write hold kept past the request's end";
    // Holds given back by the script itself are not given back again, and a request
    // without holds gives back nothing.
    Run("OVEnterRead", {});
    Run("OVLeaveRead", {});
    Run("OVEnterWrite", {});
    Run("OVLeaveWrite", {});
    EXPECT_EQ(shutdown(1, 0), 0);
    EXPECT_EQ(shutdown(1, 0), 0);
    EXPECT_TRUE(other(true, "OVLeaveRead"));
    // A write hold travels: another request's stray OVLeaveWrite gives this request's
    // back, and a third request takes it. This request's end leaves the third's hold.
    Run("OVEnterWrite", {});
    std::thread([this] { Run("OVLeaveWrite", {}); }).join();
    std::atomic<int> release{0};
    std::promise<void> taken;
    std::thread third([&] {
      RWCrit.EnterWrite();
      taken.set_value();
      while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      RWCrit.LeaveWrite();
    });
    taken.get_future().wait();
    EXPECT_EQ(shutdown(1, 0), 0);
    auto reader = std::async(std::launch::async, [] {
      RWCrit.EnterRead();
      RWCrit.LeaveRead();
    });
    EXPECT_EQ(reader.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout)
        << "the end of a request gave back another request's write hold";
    release = 1;
    third.join();
    reader.wait();
  }
}

// ---- PHP 5 ---------------------------------------------------------------------------------

TEST_F(PhpLayout, Php5Values) {
  struct {
    std::uint32_t api;
    unsigned stringType;
  } cases[] = {{Php50, 3}, {20050921, 3}, {Php51, 6}, {Php53, 6}};
  for (auto c : cases) {
    SCOPED_TRACE(c.api);
    Grids.Clear();
    Bind(c.api);
    Run("OVCreateGrid", {S(""), S(Layout), S(""), S(""), S(""), S("")});
    EXPECT_EQ(Type5(), 1u);
    EXPECT_EQ(Long5(), 0);
    Run("OVUpdateGrid", {L(5), S("<Grid/>")});
    EXPECT_EQ(Long5(), -1);
    Run("OVGetSession", {S("<Grid><IO Session='S \xE4\xB8\xAD'/></Grid>")});
    EXPECT_EQ(Type5(), c.stringType);
    EXPECT_EQ(Text5(), "S \xE4\xB8\xAD");
    EXPECT_EQ(AllocatedSize, 5u);
    Run("OVGetBody", {L(5), S("")});
    EXPECT_EQ(Type5(), 0u);
    Run("OVGetBody", {L(0)});  // the call's own count goes to the parser
    EXPECT_EQ(ParsedCount, 1);
    EXPECT_EQ(Type5(), 1u);
    EXPECT_EQ(Long5(), -15);
    Run("OVFreeString", {});
    EXPECT_EQ(Long5(), -15);
  }
}

TEST_F(PhpLayout, ThreadSafePhp5PassesTheThreadResources) {
  for (std::uint32_t api : {Php50, Php53}) {
    SCOPED_TRACE(api);
    Grids.Clear();
    Bind(api, 1);
    Run("OVCreateGrid", {S(""), S(Layout), S(""), S(""), S(""), S("")});
    EXPECT_EQ(ParsedThread, &ThreadResources);
    EXPECT_EQ(Long5(), 0);
    Run("OVGetCells", {L(0), S(""), S("A"), L(0), S(",")});
    EXPECT_EQ(ParsedThread, &ThreadResources);
    EXPECT_EQ(Type5(), api <= 20050921 ? 3u : 6u);
  }
}

}  // namespace
