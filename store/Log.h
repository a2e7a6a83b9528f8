#pragma once
// The logging seam. The Windows 64-bit build (ORVANO_LOG) writes a per-thread text
// log, keeps a last-error text per thread and records replayable calls; in every
// other build these calls compile to nothing and their arguments are not evaluated.
//
// Text log and last error (8-bit printf formats; "%ls" arguments are written as UTF-8):
//   OV_LOG(fmt, ...)          a line of the calling thread's text log
//   OV_LOG_RAWW(wtext)        a wide text appended raw (UTF-16 bytes) to the text log
//   OV_ERROR(fmt, ...)        the calling thread's last-error text
//   OV_ERRORW(prefix, wtext)  the last-error text: an 8-bit prefix and at most 512
//                             characters of a wide text ("[empty]" for a null text)
//   OV_LOG_INDENT(n)          nest (+n) or unnest (-n) the text log; never below 0
//   OV_LOG_NEST(n)            nest by n until the end of the enclosing scope
//   OV_LOG_ONLY(stmt)         a statement that exists only in the logging build
//   OV_LOG_TEXT_ON            true when the text log is written (for callers that
//                             choose between a formatted and a raw form of a long text)
//
// Entry protocol of an export, Java method or PHP function:
//   OV_BANNER(name)           clears the thread's last error, then "+++ name +++"
//   OV_BANNER_ID(name, id)    clears it, then "+++ name id +++" (operations on one grid)
//   OV_BANNER_KEEP(name)      "+++ name +++" without clearing (LastError and its forms,
//                             LockLibraryA, UnlockLibrary)
//   OV_BANNER_KEEPF(fmt, ...) a formatted banner without clearing ("LockLibrary %ls")
//   OV_CLEAR_ERROR()          clears the last error, writes nothing
// Each banner is preceded by an empty line and a line of eighteen plus signs.
//
// Call-replay log: one statement "G->Name(args);" per call, to the grid's call file
// (prefix + "G_0003.log") or, for a negative id, to the shared one (prefix +
// "G_xxxx.log"); texts are written as wide literals. Written only with level bit 2.
//   OV_CALL_CREATEGRID(id, s1, s2, s3, s4, s5, s6)  G->CreateGrid(L"s1",...,L"s6");
//   OV_CALL_INT_STR_INT(id, name, i, s, j)          G->name(i,L"s",j);
//   OV_CALL_INT_STR(id, name, i, s)                 G->name(i,L"s");
//   OV_CALL_STR(name, s)                            G->name(L"s");  (shared file)
//   OV_CALL_INT(id, name, i)                        G->name(i);
//   OV_CALL_INT_INT(id, name, i, j)                 G->name(i,j);
//   OV_CALL_VOID(id, name)                          G->name();
// Every statement is written whole with one write, and writers of one call file take
// turns, so no thread loses or tears another's line.

#if defined(ORVANO_LOG)
#include <cstddef>

// Log level bits (SetDebug).
constexpr unsigned FLogError = 1;        // last-error texts
constexpr unsigned FLogCalls = 2;        // call-replay log
constexpr unsigned FLogText = 4;         // per-thread text log
constexpr unsigned FLogCallsShared = 8;  // every statement to the shared call file

// The current level (3 after load).
unsigned LogLevelNow();

void LogLine(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(gnu_printf, 1, 2)))
#endif
    ;
void LogRawW(const wchar_t* text);
void SetError(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(gnu_printf, 1, 2)))
#endif
    ;
void SetErrorW(const char* prefix, const wchar_t* text);
void LogIndent(int delta);
void LogClearError();
void LogBanner(const char* name);
void LogBannerId(const char* name, int id);
void LogBannerKeep(const char* name);
void LogBannerKeepF(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(gnu_printf, 1, 2)))
#endif
    ;

// Raises the text log's nesting for its lifetime.
class TLogNest {
public:
    explicit TLogNest(int n) : N(n) { LogIndent(n); }
    ~TLogNest() { LogIndent(-N); }
    TLogNest(const TLogNest&) = delete;
    TLogNest& operator=(const TLogNest&) = delete;

private:
    int N;
};

// The exports of the log (SetDebugA, SetDebug, LastError, LastErrorA) and the reset of
// the registry's construction and destruction.
//  - LogSetDebugA: sets the level; with a prefix, appends "<ctime> Log level set to N"
//    to prefix + "L.log" and then starts every thread's log anew under the prefix.
//    0, or -2 when the level file cannot be written or the prefix is longer than 239
//    bytes (the level is then set, the old prefix and records kept).
//  - LogSetDebug: the same for a wide prefix, converted to the system's 8-bit code page
//    of file names; -2 when a character has no form there (nothing is cut or replaced).
//  - LogLastError, LogLastErrorA: the calling thread's last error as a new returned
//    text (TextFree releases it), or null when there is none. length, when not null,
//    receives the count of wide units. Neither clears the text.
int LogSetDebugA(int level, const char* prefix);
int LogSetDebug(int level, const wchar_t* prefix);
wchar_t* LogLastError(std::size_t* length = nullptr);
char* LogLastErrorA();
// Level 3 and the built-in prefix; every thread's record starts anew at its next log
// call (records are never freed while the library is loaded).
void LogInit();
void LogReset();

void LogCallCreateGrid(int id, const wchar_t* s1, const wchar_t* s2, const wchar_t* s3, const wchar_t* s4,
                       const wchar_t* s5, const wchar_t* s6);
void LogCallIntStringInt(int id, const char* name, int i, const wchar_t* s, int j);
void LogCallIntString(int id, const char* name, int i, const wchar_t* s);
void LogCallString(const char* name, const wchar_t* s);
void LogCallInt(int id, const char* name, int i);
void LogCallIntInt(int id, const char* name, int i, int j);
void LogCallVoid(int id, const char* name);

#define OV_LOG(...) LogLine(__VA_ARGS__)
#define OV_LOG_RAWW(text) LogRawW(text)
#define OV_ERROR(...) SetError(__VA_ARGS__)
#define OV_ERRORW(prefix, text) SetErrorW(prefix, text)
#define OV_LOG_INDENT(n) LogIndent(n)
#define OV_LOG_NEST_CAT2(a, b) a##b
#define OV_LOG_NEST_CAT(a, b) OV_LOG_NEST_CAT2(a, b)
#define OV_LOG_NEST(n) TLogNest OV_LOG_NEST_CAT(ovLogNest_, __LINE__)(n)
#define OV_LOG_ONLY(stmt) stmt
#define OV_LOG_TEXT_ON ((LogLevelNow() & FLogText) != 0)
#define OV_BANNER(name) LogBanner(name)
#define OV_BANNER_ID(name, id) LogBannerId(name, id)
#define OV_BANNER_KEEP(name) LogBannerKeep(name)
#define OV_BANNER_KEEPF(...) LogBannerKeepF(__VA_ARGS__)
#define OV_CLEAR_ERROR() LogClearError()
#define OV_CALL_CREATEGRID(id, s1, s2, s3, s4, s5, s6) LogCallCreateGrid(id, s1, s2, s3, s4, s5, s6)
#define OV_CALL_INT_STR_INT(id, name, i, s, j) LogCallIntStringInt(id, name, i, s, j)
#define OV_CALL_INT_STR(id, name, i, s) LogCallIntString(id, name, i, s)
#define OV_CALL_STR(name, s) LogCallString(name, s)
#define OV_CALL_INT(id, name, i) LogCallInt(id, name, i)
#define OV_CALL_INT_INT(id, name, i, j) LogCallIntInt(id, name, i, j)
#define OV_CALL_VOID(id, name) LogCallVoid(id, name)
#else
#define OV_LOG(...) ((void)0)
#define OV_LOG_RAWW(text) ((void)0)
#define OV_ERROR(...) ((void)0)
#define OV_ERRORW(prefix, text) ((void)0)
#define OV_LOG_INDENT(n) ((void)0)
#define OV_LOG_NEST(n) ((void)0)
#define OV_LOG_ONLY(stmt)
#define OV_LOG_TEXT_ON false
#define OV_BANNER(name) ((void)0)
#define OV_BANNER_ID(name, id) ((void)0)
#define OV_BANNER_KEEP(name) ((void)0)
#define OV_BANNER_KEEPF(...) ((void)0)
#define OV_CLEAR_ERROR() ((void)0)
#define OV_CALL_CREATEGRID(id, s1, s2, s3, s4, s5, s6) ((void)0)
#define OV_CALL_INT_STR_INT(id, name, i, s, j) ((void)0)
#define OV_CALL_INT_STR(id, name, i, s) ((void)0)
#define OV_CALL_STR(name, s) ((void)0)
#define OV_CALL_INT(id, name, i) ((void)0)
#define OV_CALL_INT_INT(id, name, i, j) ((void)0)
#define OV_CALL_VOID(id, name) ((void)0)
#endif
