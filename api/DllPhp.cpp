// The PHP extension. The library is built without any part of PHP: get_module finds the
// running interpreter among the modules of the process, takes the interpreter's
// identification (API number, debug and thread-safety flags, build id) from the module
// entry of another extension of the same host, looks up the interpreter's argument
// parser and allocators by name, and fills its own module entry so that the interpreter
// accepts it. The OV* functions parse their arguments with the interpreter's parser,
// call the registry with UTF-8 texts, and write their results in the value layout of the
// running interpreter (PHP 5, PHP 7, PHP 8), strings from the interpreter's allocator.
//
// The records written here (module entry, function entry, argument information, value,
// string) are the interpreter's published layouts, by offset, for the API numbers that
// changed them; nothing else of the interpreter is touched.
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "api/Dll.h"
#include "api/Grids.h"
#include "store/Alloc.h"
#include "store/Log.h"
#include "store/System.h"

#if defined(_WIN32)
#include <windows.h>
#include <psapi.h>
#else
#include <dlfcn.h>
#include <link.h>
#endif

namespace {

constexpr bool Is64 = sizeof(void*) == 8;

// ---- the interpreter's layouts -----------------------------------------------------------

// An entry that knows no interpreter.
constexpr std::uint32_t NoApi = 0xFFFFFFFFu;
// API numbers from which a layout changed.
constexpr std::uint32_t ApiOnePointerBeforeName = 20040412;   // the entry gained a pointer field before the name
constexpr std::uint32_t ApiTwoPointersBeforeName = 20050922;  // ... and a second one
constexpr std::int32_t ApiLastStringType3 = 20050921;         // PHP 5 strings were type 3 up to here
constexpr std::int32_t ApiPhp7 = 20150000;                    // PHP 7 calling and value layouts
constexpr std::int32_t ApiPhp73 = 20180731;                   // string values are type info 0x106
constexpr std::int32_t ApiPhp8 = 20200930;                    // strings say "not collectable"; argument information

// The module entry: the size the block declares, and where the fields go.
constexpr std::size_t EntrySize = Is64 ? 272 : 192;
constexpr std::size_t EntryApi = 4;
constexpr std::size_t EntryDebug = 8;
constexpr std::size_t EntryZts = 9;
constexpr std::size_t EntryBuildId = Is64 ? 160 : 88;
const char ModuleName[] = "Orvano Module";

// Where the name goes by API number; the function table follows it.
std::size_t EntryName(std::uint32_t api) {
  if (api < ApiOnePointerBeforeName) return Is64 ? 16 : 12;
  if (api < ApiTwoPointersBeforeName) return Is64 ? 24 : 16;
  return Is64 ? 32 : 20;
}
std::size_t EntryFunctions(std::uint32_t api) { return EntryName(api) + sizeof(void*); }
// Behind the function table: the module's start-up and shut-down, then the request's
// start-up and shut-down handlers.
std::size_t EntryRequestShutdown(std::uint32_t api) { return EntryFunctions(api) + 4 * sizeof(void*); }

// Values: PHP 7 and later a 16-byte record (value, type information, second word);
// PHP 5 the value, the text length and a type byte.
constexpr std::size_t ValueType7 = 8;
constexpr std::size_t ValueWord7 = 12;
constexpr std::uint32_t Type7Null = 1;
constexpr std::uint32_t Type7Long = 4;
constexpr std::uint32_t Type7StringOld = 0x1406;  // PHP 7.0 to 7.2
constexpr std::uint32_t Type7String = 0x106;      // PHP 7.3 on
constexpr std::uint32_t StringHeaderOld = 6;      // string record before PHP 8
constexpr std::uint32_t StringHeader8 = 0x16;     // PHP 8: a string, never a cycle root
constexpr std::size_t StringLength7 = Is64 ? 16 : 12;
constexpr std::size_t StringText7 = Is64 ? 24 : 16;
constexpr std::size_t ValueLength5 = Is64 ? 8 : 4;
constexpr std::size_t ValueType5 = Is64 ? 20 : 12;
constexpr unsigned char Type5Null = 0;
constexpr unsigned char Type5Long = 1;
// The call frame's argument count (PHP 7 and later).
constexpr std::size_t FrameArgCount = Is64 ? 44 : 28;

// Every handler: the PHP 5 argument count or the PHP 7 call frame, the return value,
// and in PHP 5 more arguments behind.
using THandler = void (*)(void*, void*, ...);

// A function entry of the interpreter.
struct TFunctionEntry {
  const char* Name;
  THandler Handler;
  const void* ArgInfo;
  std::uint32_t NumArgs;
  std::uint32_t Flags;
};
static_assert(sizeof(TFunctionEntry) == (Is64 ? 32 : 20), "function entry layout");

// An argument information record of PHP 8 (untyped, no default). The first record of a
// function holds its count of required arguments in place of the name.
struct TArgInfo {
  const char* Name;
  const void* TypeName;
  std::uint32_t TypeMask;
  const char* Default;
};
static_assert(sizeof(TArgInfo) == (Is64 ? 32 : 16), "argument information layout");

// The interpreter's functions, in their calling forms.
using TParse = int (*)(int, const char*, ...);
using TParseTs = int (*)(int, void*, const char*, ...);
using TEmalloc = void* (*)(std::size_t);
using TEmallocDebug = void* (*)(std::size_t, const char*, unsigned, const char*, unsigned);
using TEstrndup = char* (*)(const char*, unsigned);
using TEstrndupDebug = char* (*)(const char*, unsigned, const char*, unsigned, const char*, unsigned);

// ---- what get_module leaves for the functions ----------------------------------------------

alignas(16) unsigned char ModuleEntry[EntrySize];
std::int32_t API = 0;         // 20150000 or more: PHP 7 layouts
std::int32_t ZTS = 0;         // thread-safe PHP 5 calling form
std::int32_t Debug = 0;       // the allocators take file and line
void* ParseParameters = nullptr;
void* EStrNDup = nullptr;
void* EMalloc = nullptr;
std::int32_t GlobalCount = 0;  // a scan of the modules is running: get_module was re-entered

template <class T>
void Put(std::size_t offset, T value) {
  std::memcpy(ModuleEntry + offset, &value, sizeof value);
}
template <class T>
T Read(const void* block, std::size_t offset) {
  T value;
  std::memcpy(&value, static_cast<const unsigned char*>(block) + offset, sizeof value);
  return value;
}
template <class T>
void Write(void* block, std::size_t offset, T value) {
  std::memcpy(static_cast<unsigned char*>(block) + offset, &value, sizeof value);
}

// ---- return values ---------------------------------------------------------------------

void RetInt(void* ret, int result) {
  if (API >= ApiPhp7) {
    Write<std::int64_t>(ret, 0, result);
    Write<std::uint32_t>(ret, ValueType7, Type7Long);
  } else {
    Write<std::intptr_t>(ret, 0, result);
    Write<unsigned char>(ret, ValueType5, Type5Long);
  }
}

void RetNull(void* ret) {
  if (API >= ApiPhp7)
    Write<std::uint32_t>(ret, ValueType7, Type7Null);
  else
    Write<unsigned char>(ret, ValueType5, Type5Null);
}

// A copy of text from the interpreter's allocator (the interpreter releases it with its
// own); null when there is no text or no allocator.
void RetString(void* ret, const char* text) {
  if (!text) return RetNull(ret);
  std::size_t n = std::strlen(text);
  if (API >= ApiPhp7) {
    if (!EMalloc) return RetNull(ret);
    std::size_t size = 64 * (n / 64) + 128;
    if (size < n) return RetNull(ret);
    void* s = Debug ? reinterpret_cast<TEmallocDebug>(EMalloc)(size, "orvano", 0, nullptr, 0)
                    : reinterpret_cast<TEmalloc>(EMalloc)(size);
    if (!s) return RetNull(ret);
    Write<std::uint32_t>(s, 0, 1);
    Write<std::uint32_t>(s, 4, API >= ApiPhp8 ? StringHeader8 : StringHeaderOld);
    Write<std::uintptr_t>(s, 8, 0);
    Write<std::size_t>(s, StringLength7, n);
    std::memcpy(static_cast<char*>(s) + StringText7, text, n + 1);
    Write<void*>(ret, 0, s);
    Write<std::uint32_t>(ret, ValueType7, API >= ApiPhp73 ? Type7String : Type7StringOld);
    Write<std::uint32_t>(ret, ValueWord7, 0);
  } else {
    // PHP 5 lengths are 32-bit.
    if (!EStrNDup || n > 0x7FFFFFFF) return RetNull(ret);
    unsigned length = static_cast<unsigned>(n);
    char* s = Debug ? reinterpret_cast<TEstrndupDebug>(EStrNDup)(text, length, "orvano", 0, nullptr, 0)
                    : reinterpret_cast<TEstrndup>(EStrNDup)(text, length);
    if (!s) return RetNull(ret);
    Write<char*>(ret, 0, s);
    Write<std::int32_t>(ret, ValueLength5, static_cast<std::int32_t>(length));
    Write<unsigned char>(ret, ValueType5, API <= ApiLastStringType3 ? 3 : 6);
  }
}

// Hands a library text to PHP and releases it.
void RetAnswer(void* ret, char* text) {
  RetString(ret, text);
  TextFree(text);
}

// ---- arguments --------------------------------------------------------------------------

// The arguments of one call, parsed by the interpreter after the handler's letters ("l"
// an integer, "s" a string). Each place is 64 bits wide and starts zero, wide enough for
// what any interpreter writes there; a string takes two places, text and length.
class TArgs {
public:
  static constexpr int MaxPlaces = 12;

  // Parses the call; false when the parser refused it (or there is none).
  bool Parse(void* first, va_list tail, const char* letters) {
    if (!ParseParameters) return false;
    void* p[MaxPlaces] = {};
    int k = 0;
    Letters = letters;
    for (const char* c = letters; *c && k < MaxPlaces; c++) {
      p[k] = &Places[k];
      k++;
      if (*c == 's') {
        p[k] = &Places[k];
        k++;
      }
    }
    int own = static_cast<int>(std::strlen(letters));
    int result;
    if (API >= ApiPhp7) {
      // The parser is given no more arguments than the call has: fewer are refused by
      // the interpreter's own rule (a warning, or an ArgumentCountError in PHP 8), and a
      // count above the call's is a fatal error there. Extra arguments are not read.
      std::uint32_t given = Read<std::uint32_t>(first, FrameArgCount);
      int count = given < static_cast<std::uint32_t>(own) ? static_cast<int>(given) : own;
      result = reinterpret_cast<TParse>(ParseParameters)(count, letters, p[0], p[1], p[2], p[3], p[4], p[5], p[6],
                                                          p[7], p[8], p[9], p[10], p[11]);
    } else {
      // PHP 5 passes the call's argument count as an int first.
      int count = static_cast<int>(reinterpret_cast<std::intptr_t>(first));
      if (ZTS) {
        // Behind the return value: its reference (from PHP 5.1), the object, the flag
        // whether the value is used, and the thread's resources.
        if (API > ApiLastStringType3) (void)va_arg(tail, void*);
        (void)va_arg(tail, void*);
        (void)va_arg(tail, int);
        void* tsrm = va_arg(tail, void*);
        result = reinterpret_cast<TParseTs>(ParseParameters)(count, tsrm, letters, p[0], p[1], p[2], p[3], p[4], p[5],
                                                              p[6], p[7], p[8], p[9], p[10], p[11]);
      } else {
        result = reinterpret_cast<TParse>(ParseParameters)(count, letters, p[0], p[1], p[2], p[3], p[4], p[5], p[6],
                                                            p[7], p[8], p[9], p[10], p[11]);
      }
    }
    return result != -1;
  }

  // The integer of argument i, cut to its low 32 bits.
  int Int(int i) const { return static_cast<int>(static_cast<std::uint32_t>(Places[Place(i)])); }
  // A grid id: an integer outside the 32-bit range names no grid (its low bits could
  // name a live one).
  int Id(int i) const {
    if (!Is64) return Int(i);
    auto value = static_cast<std::int64_t>(Places[Place(i)]);
    return value < INT32_MIN || value > INT32_MAX ? -1 : static_cast<int>(value);
  }
  // The text of argument i (up to its NUL).
  const char* Text(int i) const {
    const char* text;
    std::memcpy(&text, &Places[Place(i)], sizeof text);
    return text ? text : "";
  }
  // True when the PHP string of argument i holds a NUL before its end: its text is then
  // cut short there, and as a file name it would name another file than the script's.
  // (The length place is as wide as the interpreter's length, zero above it.)
  bool Cut(int i) const {
    const char* text;
    std::memcpy(&text, &Places[Place(i)], sizeof text);
    std::uint64_t length = Places[Place(i) + 1];
    return text && length && std::memchr(text, 0, static_cast<std::size_t>(length)) != nullptr;
  }

private:
  int Place(int i) const {
    int k = 0;
    for (int j = 0; j < i; j++) k += Letters[j] == 's' ? 2 : 1;
    return k;
  }
  std::uint64_t Places[MaxPlaces] = {};
  const char* Letters = "";
};

// Parses the handler's arguments into args; a refused call gives -15 and ends the handler.
#define OV_PHP_ARGS(letters)                           \
  TArgs args;                                       \
  {                                                 \
    va_list tail;                                   \
    va_start(tail, ret);                            \
    bool parsed_ = args.Parse(first, tail, letters);   \
    va_end(tail);                                   \
    if (!parsed_) return RetInt(ret, -15);          \
  }

// The banner of a PHP function in the diagnostics log: the export's name with "Php", and
// the grid id for the operations on one grid.
#define OV_ENTER_P(name) OV_BANNER(name "Php")
#define OV_ENTER_P_ID(name, id) OV_BANNER_ID(name "Php", id)

// True when the loader reads text as XML, not as a file name: its first character above
// a blank (behind a byte-order mark) is "<" or "&".
bool IsXmlText(const char* text) {
  while (*text && static_cast<unsigned char>(*text) <= 32) text++;
  if (std::strncmp(text, "\xEF\xBB\xBF", 3) == 0) text += 3;
  return *text == '<' || *text == '&';
}

// A file name holding a NUL is refused, as a file that cannot be opened is: the name up
// to the NUL is another file than the one the script named (one that a check of the
// name's ending, say, never saw). Grid sources that are XML text are read up to their
// NUL as before.
bool CutFileName(const TArgs& args, int i) { return args.Cut(i) && !IsXmlText(args.Text(i)); }

// ---- the functions ------------------------------------------------------------------------
// Nothing thrown inside the library reaches the interpreter.

void PhpCreateGrid(void* first, void* ret, ...) {
  OV_ENTER_P("CreateGrid");
  OV_PHP_ARGS("ssssss");
  GuardVoid([&] {
    for (int i = 0; i < 6; i++)
      if (CutFileName(args, i)) {
        OV_ERROR("File '%s' not found or cannot be opened", args.Text(i));
        return RetInt(ret, -1);
      }
    RetInt(ret, Grids.CreateGrid(args.Text(0), args.Text(1), args.Text(2), args.Text(3), args.Text(4),
                                 args.Text(5)));
  });
}

void PhpUpdateGrid(void* first, void* ret, ...) {
  OV_PHP_ARGS("ls");
  GuardVoid([&] {
    OV_ENTER_P_ID("UpdateGrid", args.Id(0));
    RetInt(ret, Grids.UpdateGrid(args.Id(0), args.Text(1)));
  });
}

void PhpFindGrid(void* first, void* ret, ...) {
  OV_ENTER_P("FindGrid");
  OV_PHP_ARGS("s");
  GuardVoid([&] {
    RetInt(ret, Grids.FindGrid(args.Text(0)));
  });
}

void PhpFindGridsStr(void* first, void* ret, ...) {
  OV_CLEAR_ERROR();
  OV_PHP_ARGS("lsll");
  GuardVoid([&] {
    OV_BANNER("FindGridsStrA");
    RetAnswer(ret, OvFindGridsStrA(args.Int(0), args.Text(1), args.Int(2)));
  });
}

void PhpDeleteGrid(void* first, void* ret, ...) {
  OV_PHP_ARGS("l");
  GuardVoid([&] {
    OV_ENTER_P_ID("DeleteGrid", args.Id(0));
    RetInt(ret, Grids.DeleteGrid(args.Id(0)));
  });
}

void PhpClear(void*, void*, ...) {
  OV_ENTER_P("Clear");
  GuardVoid([&] { Grids.Clear(); });
}

void PhpFreeString(void* first, void* ret, ...) {
  OV_ENTER_P("FreeString");
  // The PHP string is the interpreter's: nothing to release.
  OV_PHP_ARGS("s");
  (void)args;
}

void PhpGetBody(void* first, void* ret, ...) {
  OV_PHP_ARGS("ls");
  GuardVoid([&] {
    OV_ENTER_P_ID("GetBody", args.Id(0));
    RetAnswer(ret, Grids.GetBody(args.Id(0), args.Text(1), nullptr));
  });
}

void PhpGetPage(void* first, void* ret, ...) {
  OV_PHP_ARGS("ls");
  GuardVoid([&] {
    OV_ENTER_P_ID("GetPage", args.Id(0));
    RetAnswer(ret, Grids.GetPage(args.Id(0), args.Text(1), nullptr));
  });
}

void PhpSave(void* first, void* ret, ...) {
  OV_PHP_ARGS("ls");
  GuardVoid([&] {
    OV_ENTER_P_ID("Save", args.Id(0));
    RetInt(ret, Grids.Save(args.Id(0), args.Text(1), 0));
  });
}

void PhpSaveEx(void* first, void* ret, ...) {
  OV_PHP_ARGS("lsl");
  GuardVoid([&] {
    OV_ENTER_P_ID("SaveEx", args.Id(0));
    RetInt(ret, Grids.Save(args.Id(0), args.Text(1), args.Int(2)));
  });
}

void PhpSaveToFile(void* first, void* ret, ...) {
  OV_PHP_ARGS("lsl");
  GuardVoid([&] {
    OV_ENTER_P_ID("SaveToFile", args.Id(0));
    if (args.Cut(1)) {
      OV_ERROR("Cannot open file '%s'", args.Text(1));
      return RetInt(ret, -1);
    }
    RetInt(ret, Grids.SaveToFile(args.Id(0), args.Text(1), args.Int(2)));
  });
}

void PhpGetData(void* first, void* ret, ...) {
  OV_PHP_ARGS("l");
  GuardVoid([&] {
    OV_ENTER_P_ID("GetData", args.Id(0));
    RetAnswer(ret, Grids.GetGridDataA(args.Id(0), nullptr));
  });
}

void PhpLastError(void*, void* ret, ...) {
  OV_BANNER_KEEP("LastErrorPhp");
  GuardVoid([&] {
    char* text = OvLastErrorA();
    OV_CALL_VOID(-1, "LastError");
    OV_LOG("Last error: %s", text ? text : "");
    RetAnswer(ret, text);
  });
}

void PhpGetLastId(void* first, void* ret, ...) {
  OV_PHP_ARGS("l");
  GuardVoid([&] {
    OV_ENTER_P_ID("GetLastId", args.Id(0));
    RetAnswer(ret, Grids.GetLastIdA(args.Id(0)));
  });
}

void PhpGetChanges(void* first, void* ret, ...) {
  OV_PHP_ARGS("ll");
  GuardVoid([&] {
    OV_ENTER_P_ID("GetChanges", args.Id(0));
    RetAnswer(ret, Grids.GetChangesA(args.Id(0), args.Int(1)));
  });
}

void PhpLockLibrary(void* first, void* ret, ...) {
  OV_ENTER_P("LockLibrary");
  OV_PHP_ARGS("s");
  GuardVoid([&] {
    OV_BANNER_KEEP("LockLibraryA");
    RetInt(ret, args.Cut(0) ? 0 : OvLockLibraryA(args.Text(0)));  // 0: not loaded
  });
}

void PhpUnlockLibrary(void*, void* ret, ...) {
  OV_ENTER_P("UnlockLibrary");
  OV_BANNER_KEEP("UnlockLibrary");
  GuardVoid([&] { RetInt(ret, OvUnlockLibrary()); });
}

void PhpSetDebug(void* first, void* ret, ...) {
  OV_ENTER_P("SetDebug");
  OV_PHP_ARGS("ls");
  GuardVoid([&] {
    // A prefix cut short by a NUL is a prefix that cannot be used: the level alone
    // changes, as when the prefix's files cannot be written (-2), where there is a log.
    if (args.Cut(1)) {
      int result = OvSetDebugA(args.Int(0), nullptr);
      return RetInt(ret, result < 0 ? result : -2);
    }
    RetInt(ret, OvSetDebugA(args.Int(0), args.Text(1)));
  });
}

// The holds of the host's lock that the PHP functions took on this thread and that were
// not given back. A request runs on one thread from its start to its end (several
// requests at once run on several threads), so these are the holds of the request that
// runs here; the end of the request gives them back (PhpRequestShutdown), since a
// script that ends on a fatal error or exit() never reaches its own Leave, and a hold
// kept would block every later request of a persistent server.
thread_local int RequestReads = 0;
thread_local bool RequestWrite = false;

void PhpEnterRead(void*, void*, ...) {
  if (OvEnterRead()) RequestReads++;
}
void PhpLeaveRead(void*, void*, ...) {
  OvLeaveRead();
  if (RequestReads > 0) RequestReads--;
}
void PhpEnterWrite(void*, void*, ...) {
  if (OvEnterWrite()) RequestWrite = true;
}
void PhpLeaveWrite(void*, void*, ...) {
  OvLeaveWrite();
  RequestWrite = false;
}

// The interpreter calls this at the end of every request (after a fatal error or exit()
// too), on the request's thread: the holds the request took and kept are given back
// through the same operations as OVLeaveRead and OVLeaveWrite, the write hold only when
// it is still this request's (another request's stray OVLeaveWrite may have released it,
// and a third taken it since). (Thread-safe PHP 5 passes its thread resources behind the
// two arguments; they are not read.)
int PhpRequestShutdown(int, int) {
  while (RequestReads > 0) {
    OvLeaveRead();
    RequestReads--;
  }
  if (RequestWrite) {
    OvLeaveOwnWrite();
    RequestWrite = false;
  }
  return 0;  // success
}

void PhpSetGridLocale(void* first, void* ret, ...) {
  OV_PHP_ARGS("ls");
  GuardVoid([&] {
    OV_ENTER_P_ID("SetGridLocale", args.Id(0));
    RetInt(ret, Grids.SetLocale(args.Id(0), args.Text(1)));
  });
}

void PhpGetExport(void* first, void* ret, ...) {
  OV_PHP_ARGS("ls");
  GuardVoid([&] {
    OV_ENTER_P_ID("GetExport", args.Id(0));
    RetAnswer(ret, Grids.GetExport(args.Id(0), args.Text(1), nullptr));
  });
}

void PhpGetSession(void* first, void* ret, ...) {
  OV_ENTER_P("GetSession");
  OV_PHP_ARGS("s");
  GuardVoid([&] {
    RetAnswer(ret, Grids.GetSession(args.Text(0)));
  });
}

void PhpGetGridSession(void* first, void* ret, ...) {
  OV_PHP_ARGS("l");
  GuardVoid([&] {
    OV_ENTER_P_ID("GetGridSession", args.Id(0));
    RetAnswer(ret, Grids.GetGridSessionA(args.Id(0)));
  });
}

void PhpGetCells(void* first, void* ret, ...) {
  OV_PHP_ARGS("lssls");
  GuardVoid([&] {
    OV_ENTER_P_ID("GetCells", args.Id(0));
    RetAnswer(ret, Grids.GetCells(args.Id(0), args.Text(1), args.Text(2), args.Int(3), args.Text(4), nullptr));
  });
}

// ---- the function table -----------------------------------------------------------------

struct TPhpFunction {
  const char* Name;
  THandler Handler;
  const char* Params[6];  // the parameters' names, as reflection shows them
};

constexpr TPhpFunction PhpFunctions[] = {
    {"OVCreateGrid", PhpCreateGrid, {"Data", "Layout", "Defaults", "Text", "Bonus", "Bonus2"}},
    {"OVUpdateGrid", PhpUpdateGrid, {"id", "Bonus"}},
    {"OVFindGrid", PhpFindGrid, {"Request"}},
    {"OVFindGridsStr", PhpFindGridsStr, {"Max", "Cfg", "Seconds", "Reserved"}},
    {"OVDeleteGrid", PhpDeleteGrid, {"id"}},
    {"OVClear", PhpClear, {}},
    {"OVFreeString", PhpFreeString, {"Text"}},
    {"OVGetBody", PhpGetBody, {"id", "Cfg"}},
    {"OVGetPage", PhpGetPage, {"id", "Cfg"}},
    {"OVSave", PhpSave, {"id", "Input"}},
    {"OVSaveEx", PhpSaveEx, {"id", "Input", "Type"}},
    {"OVSaveToFile", PhpSaveToFile, {"id", "DataFile", "Type"}},
    {"OVGetData", PhpGetData, {"id"}},
    {"OVLastError", PhpLastError, {}},
    {"OVGetLastId", PhpGetLastId, {"id"}},
    {"OVGetChanges", PhpGetChanges, {"id", "Type"}},
    {"OVLockLibrary", PhpLockLibrary, {"Path"}},
    {"OVUnlockLibrary", PhpUnlockLibrary, {}},
    {"OVSetDebug", PhpSetDebug, {"Level", "Prefix"}},
    {"OVEnterRead", PhpEnterRead, {}},
    {"OVLeaveRead", PhpLeaveRead, {}},
    {"OVEnterWrite", PhpEnterWrite, {}},
    {"OVLeaveWrite", PhpLeaveWrite, {}},
    {"OVSetGridLocale", PhpSetGridLocale, {"id", "Locale"}},
    {"OVGetExport", PhpGetExport, {"id", "Cfg"}},
    {"OVGetSession", PhpGetSession, {"Request"}},
    {"OVGetGridSession", PhpGetGridSession, {"id"}},
    {"OVGetCells", PhpGetCells, {"id", "Row", "Col", "Flags", "Separator"}},
};
constexpr int FunctionCount = sizeof PhpFunctions / sizeof PhpFunctions[0];
static_assert(FunctionCount == 28, "the PHP functions");

// The table the entry points to (ended by an entry of zeros) and the argument
// information of each function (its first record and one per parameter).
TFunctionEntry Functions[FunctionCount + 1];
TArgInfo ArgInfos[FunctionCount][7];

// Fills the table for the interpreter of api: PHP 8 gets argument information, so that
// it warns of none missing and reflection shows the parameters.
void FillFunctions(std::int32_t api) {
  std::memset(Functions, 0, sizeof Functions);
  std::memset(ArgInfos, 0, sizeof ArgInfos);
  for (int i = 0; i < FunctionCount; i++) {
    const TPhpFunction& f = PhpFunctions[i];
    std::uint32_t count = 0;
    while (count < 6 && f.Params[count]) count++;
    ArgInfos[i][0].Name = reinterpret_cast<const char*>(static_cast<std::uintptr_t>(count));
    for (std::uint32_t j = 0; j < count; j++) ArgInfos[i][j + 1].Name = f.Params[j];
    Functions[i].Name = f.Name;
    Functions[i].Handler = f.Handler;
    Functions[i].ArgInfo = api >= ApiPhp8 ? ArgInfos[i] : nullptr;
    Functions[i].NumArgs = count;
  }
}

// ---- the module list ---------------------------------------------------------------------

#if defined(_WIN32)
// The process's module list, by the system (500 handles at most).
constexpr int MaxModules = 500;

void* Lookup(HMODULE module, const char* name) {
  return module ? reinterpret_cast<void*>(GetProcAddress(module, name)) : nullptr;
}
void* LookupIn(HMODULE* handles, int i, const char* name) { return Lookup(handles[i], name); }
void FillModules() {}
void ClearModules() {}
// The loaded modules into handles; -1 when the system gives no list.
int ListModules(HMODULE* handles) {
  DWORD bytes = 0;
  if (!K32EnumProcessModules(GetCurrentProcess(), handles, MaxModules * sizeof(HMODULE), &bytes)) return -1;
  DWORD count = bytes / sizeof(HMODULE);
  return count > MaxModules ? MaxModules : static_cast<int>(count);
}
#else
// The Linux stand-in for the Windows module functions: every loaded module's path as the
// dynamic loader reports it (empty for the main program), in load order, rebuilt at each
// get_module and released before it returns.
using HMODULE = void*;
constexpr int MaxModules = 500;
constexpr std::size_t PoolSize = 100000;
constexpr std::size_t PoolStop = 49000;  // no more paths once the pool is filled this far

char* TmpStr = nullptr;
std::size_t Str = 0;
const char* Names[MaxModules];
HMODULE Handles[MaxModules];
int MCount = 0;

int callback(dl_phdr_info* info, std::size_t, void*) {
  const char* path = info->dlpi_name ? info->dlpi_name : "";
  std::size_t n = std::strlen(path);
  if (Str + n + 1 > PoolSize) return 1;
  std::memcpy(TmpStr + Str, path, n + 1);
  Names[MCount] = TmpStr + Str;
  Handles[MCount] = nullptr;
  Str += n + 1;
  MCount++;
  return MCount >= MaxModules || Str > PoolStop ? 1 : 0;
}

void FillModules() {
  MCount = 0;
  Str = 0;
  TmpStr = static_cast<char*>(OvMalloc(PoolSize));
  if (TmpStr) dl_iterate_phdr(callback, nullptr);
}

void ClearModules() {
  for (int i = 0; i < MCount; i++)
    if (Handles[i]) dlclose(Handles[i]);
  MCount = 0;
  OvFree(TmpStr);
  TmpStr = nullptr;
}

// The first listed module whose path ends with name, opened; null when none does.
HMODULE GetModuleHandleA(const char* name) {
  std::size_t n = std::strlen(name);
  for (int i = 0; i < MCount; i++) {
    std::size_t length = std::strlen(Names[i]);
    if (length >= n && std::strcmp(Names[i] + length - n, name) == 0) {
      if (!Handles[i]) Handles[i] = dlopen(Names[i], RTLD_LAZY);
      return Handles[i];
    }
  }
  return nullptr;
}

void* Lookup(HMODULE module, const char* name) { return module ? dlsym(module, name) : nullptr; }

// Looks name up in module i of handles, opening the module on first use.
void* LookupIn(HMODULE* handles, int i, const char* name) {
  if (!handles[i] && i < MCount) handles[i] = dlopen(Names[i], RTLD_LAZY);
  return Lookup(handles[i], name);
}

int ListModules(HMODULE* handles) {
  for (int i = 0; i < MCount; i++) handles[i] = Handles[i];
  return MCount;
}
#endif

template <class F>
F Cast(void* p) {
  return reinterpret_cast<F>(p);
}

using TGetModule = void* (*)();

// The interpreter's identification as a donor entry gives it.
struct TIdentity {
  std::uint32_t Api = NoApi;
  unsigned char Debug = 0;
  unsigned char Zts = 0;
  void* BuildId = nullptr;
  void Take(const void* entry) {
    Api = Read<std::uint32_t>(entry, EntryApi);
    Debug = Read<unsigned char>(entry, EntryDebug);
    Zts = Read<unsigned char>(entry, EntryZts);
    BuildId = Read<void*>(entry, EntryBuildId);
  }
};

// The first of names that the process has loaded.
HMODULE FirstModule(const char* const* names, int count) {
  for (int i = 0; i < count; i++)
    if (HMODULE module = GetModuleHandleA(names[i])) return module;
  return nullptr;
}

}  // namespace

// Fills the module entry for an interpreter of the given identification and functions
// (zpp the argument parser; null when there is none) and leaves them for the PHP
// functions. Without a parser the entry is refused: it names itself but gives no API
// number and no functions, so the interpreter reports it instead of reading a null name.
void* PhpBind(std::uint32_t api, int debug, int zts, void* buildId, void* zpp, void* estrndup, void* emalloc) {
  std::memset(ModuleEntry, 0, sizeof ModuleEntry);
  Put<std::uint16_t>(0, static_cast<std::uint16_t>(EntrySize));
  if (!zpp) api = NoApi;
  Put<std::uint32_t>(EntryApi, api);
  Put<unsigned char>(EntryDebug, static_cast<unsigned char>(debug));
  Put<unsigned char>(EntryZts, static_cast<unsigned char>(zts));
  Put<void*>(EntryBuildId, buildId);
  Put<const char*>(EntryName(api), ModuleName);
  if (!zpp) {
    API = ZTS = Debug = 0;
    ParseParameters = EStrNDup = EMalloc = nullptr;
    return ModuleEntry;
  }
  API = static_cast<std::int32_t>(api);
  ZTS = zts;
  Debug = debug;
  ParseParameters = zpp;
  EStrNDup = estrndup;
  EMalloc = emalloc;
  FillFunctions(API);
  Put<TFunctionEntry*>(EntryFunctions(api), Functions);
  Put<int (*)(int, int)>(EntryRequestShutdown(api), &PhpRequestShutdown);
  return ModuleEntry;
}

// The interpreter's entry point: called once when it loads the library as an extension.
OV_EXPORT void* get_module(void) {
  // Reached again from our own scan below: the entry as it stands says "no interpreter"
  // (it still has no API number), and must not be cleared under the scan.
  if (GlobalCount) {
    OV_LOG("PHP: get_module called again, exit !!!");
    return ModuleEntry;
  }
  return Guard<void*>(ModuleEntry, [&]() -> void* {
    OV_LOG("PHP: zend_module_entry %d", static_cast<int>(EntrySize));
    std::memset(ModuleEntry, 0, sizeof ModuleEntry);
    Put<std::uint16_t>(0, static_cast<std::uint16_t>(EntrySize));
    Put<std::uint32_t>(EntryApi, NoApi);
    FillModules();

    static const char* const CoreNames[] = {"php5ts.dll", "php5.dll", "php7ts.dll", "php7.dll"};
    static const char* const DonorNames[] = {"php_mysql.dll", "php_mysqli.dll", "php_mysql.so", "php_mysqli.so"};
    HMODULE core = FirstModule(CoreNames, 4);
    OV_LOG("PHP: php5ts:%p", static_cast<void*>(core));
    TIdentity id;
    if (HMODULE donor = FirstModule(DonorNames, 4)) {
      if (auto entryOf = Cast<TGetModule>(Lookup(donor, "get_module")))
        if (void* entry = entryOf()) id.Take(entry);
      OV_LOG("PHP: php_mysql:%p, API:%d", static_cast<void*>(donor), static_cast<int>(id.Api));
    }

    if (!core || id.Api == NoApi) {
      OV_LOG("PHP: Reads PHP from loaded extension");
      GlobalCount++;
      HMODULE handles[MaxModules] = {};
      int count = ListModules(handles);
      if (count < 0) OV_LOG("PHP: Error reading");
      OV_LOG("PHP: Processes: %d", count);
      for (int i = 0; i < count; i++) {
        if (id.Api == NoApi) {
          if (auto entryOf = Cast<TGetModule>(LookupIn(handles, i, "get_module"))) {
            OV_LOG("PHP: module %d", i);
            void* entry = entryOf();
            // An entry without API number (our own, reached again) knows no interpreter.
            if (entry && entry != ModuleEntry && Read<std::uint32_t>(entry, EntryApi) != NoApi) {
              OV_LOG("PHP: Read API, process: %d", i);
              id.Take(entry);
              OV_LOG("PHP: module entry API %d", static_cast<int>(id.Api));
              OV_LOG("PHP: module entry OK");
              if (core) break;
            } else {
              OV_LOG("PHP: module entry incorrect, continue");
            }
          }
        }
        // Looked for in every module, also in one whose get_module knew no interpreter:
        // the main program's lookup can reach this library's own get_module first.
        if (!core && LookupIn(handles, i, "zend_parse_parameters")) {
          OV_LOG("PHP: Read zend_parse_parameters, process: %d", i);
          core = handles[i];
          if (id.Api != NoApi) break;
        }
      }
      GlobalCount--;
    }

    if (!core) {
      OV_LOG("PHP: No PHP found !!!");
      ClearModules();
      return PhpBind(NoApi, 0, 0, nullptr, nullptr, nullptr, nullptr);
    }
    void* zpp = Lookup(core, "zend_parse_parameters");
    void* estrndup = Lookup(core, "_estrndup");
    if (!estrndup) estrndup = Lookup(core, "estrndup");
    if (!estrndup) estrndup = Lookup(core, "_estrndup@@16");
    void* emalloc = Lookup(core, "_emalloc");
    if (!emalloc) emalloc = Lookup(core, "emalloc");
    if (!emalloc) emalloc = Lookup(core, "_emalloc@@8");
    OV_LOG("PHP: zend_parse_parameters: %d, _estrndup: %d, _emalloc: %d", zpp != nullptr, estrndup != nullptr,
           emalloc != nullptr);
    // Modules the scan opened stay open: they are the process's own, and the extra
    // reference only keeps them loaded until it ends.
    ClearModules();
    if (!zpp) OV_LOG("PHP: no zend_parse_parameters (%d) function found !!!", 0);
    else OV_LOG("PHP: zend_parse_parameters OK");
    void* entry = PhpBind(id.Api, id.Debug, id.Zts, id.BuildId, zpp, estrndup, emalloc);
    OV_LOG("PHP: API=%d, ZTS=%d, DEBUG=%d", API, ZTS, Debug);
    OV_LOG("PHP: zend_module_entry OK");
    return entry;
  });
}
