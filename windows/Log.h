#pragma once
// Internals of the diagnostics log of the Windows 64-bit build, for its own files and
// its tests. Everything else goes through the seam in store/Log.h.
#if defined(ORVANO_LOG)
#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "store/Log.h"

// One host thread's log state. Only its owner reads or writes it, and it is never freed
// while the library is loaded: a reset raises the log's generation, and the owner
// renews its record (empty error, no nesting, a file name under the new prefix) at its
// next log call.
struct TThreadLog {
    std::uint32_t ThreadId;
    char Error[1024];     // last error, UTF-8, always terminated
    char FileName[256];   // prefix + "T_%08d.log"
    int Indent;           // nesting of the text log, never below 0
    unsigned Generation;  // the log generation the record was made for
};

constexpr int MaxThreadLogs = 16384;
constexpr std::size_t LogPathSize = 512;
constexpr std::size_t MaxLogLine = 60000;
// The longest prefix whose file names ("T_" + 8 to 10 digits + ".log") still fit the
// 256 bytes of a record's file name, so that no name is ever cut into another one.
constexpr std::size_t MaxLogPrefix = 239;

// The calling thread's record, made at its first call; null when 16384 threads have one.
TThreadLog* GetThreadLog();
// A copy of the current prefix (taken under the records' lock: SetDebug may be
// rewriting it) into out of LogPathSize bytes.
void CopyLogPath(char* out);

// printf-style formatting into out of size bytes (size >= 1), always terminated, never
// written past size. "%ls" and "%lc" arguments are written as UTF-8. A text that does
// not fit is cut at a UTF-8 character boundary (cut, when not null, tells whether it
// was). "%p" is written as the Windows run-time writes it (16 upper-case hexadecimal
// digits); "%n" writes nothing anywhere. Returns the bytes written.
std::size_t LogFormatV(char* out, std::size_t size, const char* format, std::va_list args, bool* cut = nullptr);
std::size_t LogFormat(char* out, std::size_t size, const char* format, ...);

// The body of a call-replay text literal: its exact byte count, and the writer, which
// returns the end of what it wrote (not terminated).
std::size_t CallStringSize(const wchar_t* text);
char* PutCallString(char* out, const wchar_t* text);
#endif
