// The native methods of the Java class Orvano.Server: each converts its Java strings to
// wide texts, calls the registry (or the internal form of an export), and hands a text
// result back as a new Java string, releasing the library's text itself.
//
// The Java virtual machine is reached only through the function table of the JNIEnv
// that each call brings, by the fixed positions below; the library includes no JVM
// header, loads no Java class and keeps no Java reference after a call.
#include <cstddef>
#include <cstdint>
#include <cwchar>
#include <initializer_list>

#include "api/Dll.h"
#include "api/Grids.h"
#include "store/Alloc.h"
#include "store/Log.h"
#include "store/System.h"

// ---- the JVM's side of the boundary ----------------------------------------------------

// The JVM calls native methods, and its table functions are called, with the platform's
// JNI convention: stdcall on Windows i686, the C convention everywhere else.
#if defined(_WIN32) && !defined(_WIN64)
#define OV_JNICALL __stdcall
#else
#define OV_JNICALL
#endif

namespace {

using jint = std::int32_t;
using jsize = jint;
using jchar = std::uint16_t;
using jboolean = unsigned char;
struct JObject;  // every Java reference is an opaque pointer of the JVM
using jobject = JObject*;
using jstring = jobject;
using jintArray = jobject;
using jclass = jobject;

// A JNIEnv is a pointer to the function table.
struct JNIEnv {
  void* const* functions;
};

// Positions in the JNIEnv function table (fixed by the JNI since its first version).
enum : int {
  SlotNewString = 163,
  SlotGetStringLength = 164,
  SlotGetStringChars = 165,
  SlotReleaseStringChars = 166,
  SlotGetArrayLength = 171,
  SlotGetIntArrayElements = 187,
  SlotReleaseIntArrayElements = 195,
};

template <class F>
F Fn(JNIEnv* env, int slot) {
  return reinterpret_cast<F>(env->functions[slot]);
}

jstring NewString(JNIEnv* env, const jchar* units, jsize n) {
  return Fn<jstring(OV_JNICALL*)(JNIEnv*, const jchar*, jsize)>(env, SlotNewString)(env, units, n);
}
jsize GetStringLength(JNIEnv* env, jstring s) {
  return Fn<jsize(OV_JNICALL*)(JNIEnv*, jstring)>(env, SlotGetStringLength)(env, s);
}
const jchar* GetStringChars(JNIEnv* env, jstring s) {
  return Fn<const jchar*(OV_JNICALL*)(JNIEnv*, jstring, jboolean*)>(env, SlotGetStringChars)(env, s, nullptr);
}
void ReleaseStringChars(JNIEnv* env, jstring s, const jchar* units) {
  Fn<void(OV_JNICALL*)(JNIEnv*, jstring, const jchar*)>(env, SlotReleaseStringChars)(env, s, units);
}
jsize GetArrayLength(JNIEnv* env, jintArray a) {
  return Fn<jsize(OV_JNICALL*)(JNIEnv*, jintArray)>(env, SlotGetArrayLength)(env, a);
}
jint* GetIntArrayElements(JNIEnv* env, jintArray a) {
  return Fn<jint*(OV_JNICALL*)(JNIEnv*, jintArray, jboolean*)>(env, SlotGetIntArrayElements)(env, a, nullptr);
}
void ReleaseIntArrayElements(JNIEnv* env, jintArray a, jint* items, jint mode) {
  Fn<void(OV_JNICALL*)(JNIEnv*, jintArray, jint*, jint)>(env, SlotReleaseIntArrayElements)(env, a, items, mode);
}

constexpr bool WideIs16 = sizeof(wchar_t) == 2;
// The separator that tidied file names get.
#if defined(_WIN32)
constexpr wchar_t PathSeparator = L'\\';
constexpr bool DriveLetters = true;
#else
constexpr wchar_t PathSeparator = L'/';
constexpr bool DriveLetters = false;
#endif

bool IsSeparator(wchar_t c) { return c == L'/' || c == L'\\'; }
bool IsHighSurrogate(std::uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(std::uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

// ---- path tidying ------------------------------------------------------------------------

// True when the loader takes the text as XML, not as a file name: its first character
// above a blank (after a byte-order mark) is "<" or "&".
bool JavaIsXmlText(const wchar_t* text) {
  while (*text && static_cast<std::uint32_t>(*text) <= 32) text++;
  if (*text == 0xFEFF) text++;
  return *text == L'<' || *text == L'&';
}

// Tidies a file name from Java in place: every slash or backslash becomes the build's
// separator, and each "separator .. separator" step takes the segment before it away.
// A relative name stays relative ("x/../c" is "c", "../c" and "x/../../c" keep their
// leading ".." steps), an absolute one keeps its root ("/../c" is "/c", and on Windows
// "C:\..\c" is "C:\c"), a doubled separator before a step counts once ("a//../c" is
// "c"), and a "." segment before a step is no folder of its own ("./../c" is "../c",
// "a/./../c" is "c"), so the tidied name opens the file the system would open for the
// name as given; nothing is written before the start of the text. One pass: the tidied
// text is written over the text behind the reading position, so a long name of many
// steps costs no more than its length.
void JavaTidyPath(wchar_t* text) {
  std::size_t w = 0;  // the tidied text so far: text[0, w)
  for (std::size_t r = 0; text[r];) {
    if (!IsSeparator(text[r])) {
      text[w++] = text[r++];
      continue;
    }
    if (!(text[r + 1] == L'.' && text[r + 2] == L'.' && IsSeparator(text[r + 3]))) {
      text[w++] = PathSeparator;
      r++;
      continue;
    }
    // A step: the segment before it runs from just after the last separator written.
    std::size_t start = w;
    while (start > 0 && text[start - 1] != PathSeparator) start--;
    std::size_t segment = w - start;
    if (segment == 2 && text[start] == L'.' && text[start + 1] == L'.') {
      text[w++] = PathSeparator;  // ".." before "..": a relative name's leading steps stay
      r++;
    } else if (segment == 0 && start > 0) {
      w--;  // a doubled separator is one: the step starts at the one written before
    } else if (segment == 1 && text[start] == L'.') {
      // "." names the folder it stands in: it goes with one separator, and the step
      // then applies to the segment before it; at the start it goes with the step's
      // own separator, which leaves ".." as the first segment ("./../c" is "../c").
      if (start > 0) {
        w = start - 1;
      } else {
        w = 0;
        r++;
      }
    } else if (start > 0) {
      w = start - 1;  // back to the separator before the segment, which the step's follows
      r += 3;
    } else if (segment == 0) {
      r += 3;  // the root: "/../c" is "/c"
    } else if (DriveLetters && segment == 2 && text[1] == L':') {
      w = 2;  // a drive's root: "C:\..\c" is "C:\c"
      r += 3;
    } else {
      w = 0;  // the first segment of a relative name goes with its separator: "x/../c" is "c"
      r += 4;
    }
  }
  text[w] = 0;
}

namespace {

// ---- Java string to wide text ------------------------------------------------------------

// The wide texts of one call, released when the call leaves, also by an exception.
class TJavaTexts {
public:
  explicit TJavaTexts(JNIEnv* env) : Env(env) {}
  ~TJavaTexts() {
    for (int i = 0; i < Count; i++) OvFree(Items[i]);
  }
  TJavaTexts(const TJavaTexts&) = delete;
  TJavaTexts& operator=(const TJavaTexts&) = delete;

  // Converts s (tidied as a file name when tidy is set and it is no XML) into the next
  // text of the call; null for a null string. False when the JVM gave no characters or
  // memory ran out: the call then returns at once, leaving the JVM's exception pending.
  bool Get(jstring s, bool tidy, wchar_t*& text) {
    text = nullptr;
    if (!s) return true;
    const jchar* units = GetStringChars(Env, s);
    if (!units) return false;
    jsize n = GetStringLength(Env, s);
    if (n < 0) n = 0;
    text = static_cast<wchar_t*>(OvMalloc((static_cast<std::size_t>(n) + 1) * sizeof(wchar_t)));
    if (!text) {
      ReleaseStringChars(Env, s, units);
      return false;
    }
    std::size_t out = 0;
    bool nul = false;
    for (jsize i = 0; i < n; i++) {
      std::uint32_t u = units[i];
      nul = nul || u == 0;
      // With 32-bit wide characters a surrogate pair is one character, as the other
      // bindings give it; a lone surrogate stays the unit it is.
      if (!WideIs16 && IsHighSurrogate(u) && i + 1 < n && IsLowSurrogate(units[i + 1])) {
        u = 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00u);
        i++;
      }
      text[out++] = static_cast<wchar_t>(u);
    }
    text[out] = 0;
    ReleaseStringChars(Env, s, units);
    Nul[Count] = nul;
    Items[Count++] = text;
    if (tidy && !JavaIsXmlText(text)) JavaTidyPath(text);
    return true;
  }

  // True when text (a text of this call) came from a Java string that holds a NUL: the
  // text ends there, and as a file name it would name another file than the host's.
  bool Cut(const wchar_t* text) const {
    for (int i = 0; i < Count; i++)
      if (Items[i] == text) return Nul[i];
    return false;
  }
  // The same for a grid source, which the loader reads as a file name unless it is XML
  // text (XML text is read up to its NUL, as before).
  bool CutFileName(const wchar_t* text) const { return Cut(text) && !JavaIsXmlText(text); }

private:
  JNIEnv* Env;
  wchar_t* Items[6] = {};
  bool Nul[6] = {};
  int Count = 0;
};

// ---- wide text to Java string --------------------------------------------------------------

// The first length characters of text as a new Java string; null for a null text or when
// memory ran out (the JVM's own failure leaves its exception pending).
jstring JavaString(JNIEnv* env, const wchar_t* text, int length) {
  if (!text) return nullptr;
  if (length < 0) length = 0;
  if (WideIs16) return NewString(env, reinterpret_cast<const jchar*>(text), length);
  // Characters above U+FFFF become surrogate pairs, so text crosses both ways exactly.
  std::size_t units = static_cast<std::size_t>(length);
  for (int i = 0; i < length; i++) {
    std::uint32_t c = static_cast<std::uint32_t>(text[i]);
    if (c > 0xFFFF && c <= 0x10FFFF) units++;
  }
  if (units > 0x7FFFFFFF) return nullptr;
  jchar local[1024];
  local[0] = 0;
  jchar* buffer = local;
  if (units >= sizeof local / sizeof local[0]) {
    buffer = static_cast<jchar*>(OvMalloc((units + 1) * sizeof(jchar)));
    if (!buffer) return nullptr;
  }
  std::size_t out = 0;
  for (int i = 0; i < length; i++) {
    std::uint32_t c = static_cast<std::uint32_t>(text[i]);
    if (c <= 0xFFFF) {
      buffer[out++] = static_cast<jchar>(c);
    } else if (c <= 0x10FFFF) {
      c -= 0x10000;
      buffer[out++] = static_cast<jchar>(0xD800 + (c >> 10));
      buffer[out++] = static_cast<jchar>(0xDC00 + (c & 0x3FF));
    } else {
      buffer[out++] = 0xFFFD;  // no character of Unicode
    }
  }
  jstring result = NewString(env, buffer, static_cast<jsize>(units));
  if (buffer != local) OvFree(buffer);
  return result;
}

// Hands a registry answer of length characters (the text's own length when -1) to Java
// and releases it.
jstring JavaAnswer(JNIEnv* env, wchar_t* text, int length = -1) {
  if (!text) return nullptr;
  if (length < 0) length = static_cast<int>(std::wcslen(text));
  jstring result = JavaString(env, text, length);
  TextFree(text);
  return result;
}

// The ids of list into the Java array: never past its length, nor past Max when Max is
// above 0. The count written; -1 when the JVM gave no elements.
int JavaPutIds(JNIEnv* env, jintArray array, int Max, const TIdList& list) {
  jsize length = GetArrayLength(env, array);
  int limit = Max > 0 && Max < length ? Max : length;
  int n = list.Count < limit ? list.Count : limit;
  if (n <= 0) return 0;
  jint* items = GetIntArrayElements(env, array);
  if (!items) return -1;
  for (int i = 0; i < n; i++) items[i] = list.Items[i];
  ReleaseIntArrayElements(env, array, items, 0);
  return n;
}

}  // namespace

// ---- native methods ------------------------------------------------------------------------

// Exported under the undecorated name that the JVM looks up: on Windows i686 a stdcall
// function would carry "@n", so the symbol is named by hand and exported by a linker
// directive; everywhere else the plain export mark does.
#if defined(_WIN32) && !defined(_WIN64)
#define OV_JAVA(type, name, params)                                                      \
  __asm__(".section .drectve\n.ascii \" -export:Java_Orvano_Server_" #name "\"\n.text");               \
  extern "C" type OV_JNICALL Java_Orvano_Server_##name params __asm__("_Java_Orvano_Server_" #name); \
  extern "C" type OV_JNICALL Java_Orvano_Server_##name params
#else
#define OV_JAVA(type, name, params) extern "C" ORVANO_API type OV_JNICALL Java_Orvano_Server_##name params
#endif

// The banner of a native method in the diagnostics log (which also clears the thread's
// last error): the name with the suffix J, and the grid id for the operations on one grid.
#define OV_ENTER_J(name) OV_BANNER(name "J")
#define OV_ENTER_J_ID(name, id) OV_BANNER_ID(name "J", static_cast<int>(id))

OV_JAVA(jint, CreateGrid, (JNIEnv* env, jclass, jstring Data, jstring Layout, jstring Defaults, jstring Text,
                           jstring Bonus, jstring Bonus2)) {
  OV_ENTER_J("CreateGrid");
  return Guard(-1, [&] {
    TJavaTexts texts(env);
    wchar_t *data, *layout, *defaults, *text, *bonus, *bonus2;
    if (!texts.Get(Data, true, data) || !texts.Get(Layout, true, layout) || !texts.Get(Defaults, true, defaults) ||
        !texts.Get(Text, true, text) || !texts.Get(Bonus, false, bonus) || !texts.Get(Bonus2, false, bonus2))
      return -1;
    // A file name holding a NUL is refused as a file that cannot be opened.
    for (const wchar_t* source : {data, layout, defaults, text, bonus, bonus2})
      if (texts.CutFileName(source)) {
        OV_ERROR("File '%ls' not found or cannot be opened", source);
        return -1;
      }
    return Grids.CreateGrid(data, layout, defaults, text, bonus, bonus2);
  });
}

OV_JAVA(jint, UpdateGrid, (JNIEnv* env, jclass, jint id, jstring Bonus)) {
  OV_ENTER_J_ID("UpdateGrid", id);
  return Guard(-1, [&] {
    TJavaTexts texts(env);
    wchar_t* bonus;
    if (!texts.Get(Bonus, false, bonus)) return -1;
    return Grids.UpdateGrid(id, bonus);
  });
}

OV_JAVA(jint, FindGrid, (JNIEnv* env, jclass, jstring Request)) {
  OV_ENTER_J("FindGrid");
  return Guard(-3, [&] {
    TJavaTexts texts(env);
    wchar_t* request;
    if (!texts.Get(Request, false, request)) return -3;
    return Grids.FindGrid(request);
  });
}

OV_JAVA(jint, FindGrids, (JNIEnv* env, jclass, jintArray Indexes, jint Max, jstring Cfg, jint Seconds)) {
  OV_ENTER_J("FindGrids");
  return Guard(-3, [&] {
    TJavaTexts texts(env);
    wchar_t* cfg;
    if (!texts.Get(Cfg, false, cfg)) return -3;
    if (!Indexes) return Grids.FindGrids(static_cast<int*>(nullptr), Max, cfg, Seconds);
    // The registry fills a list of its own, finding no more than the array holds; the
    // log records the host's own Max.
    jsize length = GetArrayLength(env, Indexes);
    TIdList list;
    int found = Grids.FindGrids(list, Max, cfg, Seconds, length > 0 ? length : 0, Indexes);
    if (found < 0) return found;
    int written = JavaPutIds(env, Indexes, Max, list);
    return written < 0 ? 0 : written;
  });
}

OV_JAVA(jint, DeleteGrid, (JNIEnv*, jclass, jint id)) {
  OV_ENTER_J_ID("DeleteGrid", id);
  return Guard(-1, [&] { return Grids.DeleteGrid(id); });
}

OV_JAVA(void, Clear, (JNIEnv*, jclass)) {
  OV_ENTER_J("Clear");
  GuardVoid([&] { Grids.Clear(); });
}

OV_JAVA(jstring, GetBody, (JNIEnv* env, jclass, jint id, jstring Cfg)) {
  OV_ENTER_J_ID("GetBody", id);
  return Guard<jstring>(nullptr, [&]() -> jstring {
    TJavaTexts texts(env);
    wchar_t* cfg;
    if (!texts.Get(Cfg, false, cfg)) return nullptr;
    int length = 0;
    wchar_t* answer = Grids.GetBody(id, cfg, &length);
    return JavaAnswer(env, answer, length);
  });
}

OV_JAVA(jstring, GetPage, (JNIEnv* env, jclass, jint id, jstring Cfg)) {
  OV_ENTER_J_ID("GetPage", id);
  return Guard<jstring>(nullptr, [&]() -> jstring {
    TJavaTexts texts(env);
    wchar_t* cfg;
    if (!texts.Get(Cfg, false, cfg)) return nullptr;
    int length = 0;
    wchar_t* answer = Grids.GetPage(id, cfg, &length);
    return JavaAnswer(env, answer, length);
  });
}

OV_JAVA(jint, Save, (JNIEnv* env, jclass, jint id, jstring Input)) {
  OV_ENTER_J_ID("Save", id);
  return Guard(-1, [&] {
    TJavaTexts texts(env);
    wchar_t* input;
    if (!texts.Get(Input, false, input)) return -1;
    return Grids.Save(id, input, 0);
  });
}

OV_JAVA(jint, SaveEx, (JNIEnv* env, jclass, jint id, jstring Input, jint Type)) {
  OV_ENTER_J_ID("SaveEx", id);
  return Guard(-1, [&] {
    TJavaTexts texts(env);
    wchar_t* input;
    if (!texts.Get(Input, false, input)) return -1;
    return Grids.Save(id, input, Type);
  });
}

OV_JAVA(jint, SaveToFile, (JNIEnv* env, jclass, jint id, jstring DataFile, jint Type)) {
  OV_ENTER_J_ID("SaveToFile", id);
  return Guard(-1, [&] {
    TJavaTexts texts(env);
    wchar_t* file;
    if (!texts.Get(DataFile, true, file)) return -1;
    if (texts.Cut(file)) {
      OV_ERROR("Cannot open file '%ls'", file);
      return -1;  // a file name holding a NUL: as a file that cannot be opened
    }
    return Grids.SaveToFile(id, file, Type);
  });
}

OV_JAVA(jstring, GetData, (JNIEnv* env, jclass, jint id)) {
  OV_ENTER_J_ID("GetData", id);
  return Guard<jstring>(nullptr, [&]() -> jstring {
    int length = 0;
    wchar_t* answer = Grids.GetGridData(id, &length);
    return JavaAnswer(env, answer, length);
  });
}

OV_JAVA(jint, GetIndexes, (JNIEnv* env, jclass, jintArray Indexes, jint Max)) {
  OV_ENTER_J("GetIndexes");
  return Guard(0, [&] {
    if (!Indexes) return Grids.GetIndexes(static_cast<int*>(nullptr), Max);
    TIdList list;
    int live = Grids.GetIndexes(list, Max);
    JavaPutIds(env, Indexes, Max, list);
    return live;
  });
}

OV_JAVA(jstring, LastError, (JNIEnv* env, jclass)) {
  OV_BANNER_KEEP("LastErrorJ");  // reports the last error, so it must not clear it
  return Guard<jstring>(nullptr, [&]() -> jstring {
    jstring result = JavaAnswer(env, OvLastError());
    OV_LOG("\r\n++++++++++++++++++");
    OV_LOG("LastErrorJ OK");
    return result;
  });
}

OV_JAVA(jstring, GetLastId, (JNIEnv* env, jclass, jint id)) {
  OV_ENTER_J_ID("GetLastId", id);
  return Guard<jstring>(nullptr, [&] { return JavaAnswer(env, Grids.GetLastId(id)); });
}

OV_JAVA(jstring, GetChanges, (JNIEnv* env, jclass, jint id, jint Type)) {
  OV_ENTER_J_ID("GetChanges", id);
  return Guard<jstring>(nullptr, [&] { return JavaAnswer(env, Grids.GetChanges(id, Type)); });
}

OV_JAVA(jint, SetDebug, (JNIEnv* env, jclass, jint Level, jstring Prefix)) {
  return Guard(-1, [&] {
    TJavaTexts texts(env);
    wchar_t* prefix;
    if (!texts.Get(Prefix, true, prefix)) return -1;
    // A prefix cut short by a NUL cannot be used: the level alone changes, as when the
    // prefix's files cannot be written (-2), where there is a log.
    if (texts.Cut(prefix)) {
      int result = OvSetDebug(Level, nullptr);
      return result < 0 ? result : -2;
    }
    return OvSetDebug(Level, prefix);
  });
}

OV_JAVA(void, EnterRead, (JNIEnv*, jclass)) { OvEnterRead(); }
OV_JAVA(void, LeaveRead, (JNIEnv*, jclass)) { OvLeaveRead(); }
OV_JAVA(void, EnterWrite, (JNIEnv*, jclass)) { OvEnterWrite(); }
OV_JAVA(void, LeaveWrite, (JNIEnv*, jclass)) { OvLeaveWrite(); }

OV_JAVA(jint, SetGridLocale, (JNIEnv* env, jclass, jint id, jstring Locale)) {
  return Guard(-2, [&] {
    TJavaTexts texts(env);
    wchar_t* locale;
    if (!texts.Get(Locale, true, locale)) return -2;
    return OvSetGridLocale(id, locale);
  });
}

OV_JAVA(jstring, GetExport, (JNIEnv* env, jclass, jint id, jstring Cfg)) {
  OV_ENTER_J_ID("GetExport", id);
  return Guard<jstring>(nullptr, [&]() -> jstring {
    TJavaTexts texts(env);
    wchar_t* cfg;
    if (!texts.Get(Cfg, false, cfg)) return nullptr;
    int length = 0;
    wchar_t* answer = Grids.GetExport(id, cfg, &length);
    return JavaAnswer(env, answer, length);
  });
}

OV_JAVA(jstring, GetSession, (JNIEnv* env, jclass, jstring Request)) {
  OV_ENTER_J("GetSession");
  return Guard<jstring>(nullptr, [&]() -> jstring {
    TJavaTexts texts(env);
    wchar_t* request;
    if (!texts.Get(Request, false, request)) return nullptr;
    return JavaAnswer(env, Grids.GetSession(request));
  });
}

OV_JAVA(jstring, GetGridSession, (JNIEnv* env, jclass, jint id)) {
  OV_ENTER_J_ID("GetGridSession", id);
  return Guard<jstring>(nullptr, [&] { return JavaAnswer(env, Grids.GetGridSession(id)); });
}

OV_JAVA(jstring, GetCells, (JNIEnv* env, jclass, jint id, jstring Row, jstring Col, jint flags, jstring separator)) {
  OV_ENTER_J_ID("GetCells", id);
  return Guard<jstring>(nullptr, [&]() -> jstring {
    TJavaTexts texts(env);
    wchar_t *sep, *row, *col;
    if (!texts.Get(separator, false, sep) || !texts.Get(Row, false, row) || !texts.Get(Col, false, col))
      return nullptr;
    int length = 0;
    wchar_t* answer = Grids.GetCells(id, row, col, flags, sep, &length);
    return JavaAnswer(env, answer, length);
  });
}
