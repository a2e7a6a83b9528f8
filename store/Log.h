#pragma once
// The logging seam. The Windows 64-bit build (ORVANO_LOG) writes a per-thread text
// log, keeps a last-error text per thread and records replayable calls; in every
// other build these calls compile to nothing and their arguments are not evaluated.
//
//   OV_LOG(fmt, ...)          a line of the calling thread's text log (8-bit format)
//   OV_LOG_RAWW(wtext)        a wide text appended raw to the text log (long uploads, answers)
//   OV_ERROR(fmt, ...)        the calling thread's last-error text
//   OV_ERRORW(prefix, wtext)  the last-error text: an 8-bit prefix and a wide text
//   OV_LOG_INDENT(n)          nest (+1) or unnest (-1) the text log
//   OV_BANNER(name)           "+++ name +++": a logging entry point starts a call
//   OV_LOG_ONLY(stmt)         a statement that exists only in the logging build

#if defined(ORVANO_LOG)
void LogLine(const char* format, ...);
void LogRawW(const wchar_t* text);
void SetError(const char* format, ...);
void SetErrorW(const char* prefix, const wchar_t* text);
void LogIndent(int delta);
void LogBanner(const char* name);
#define OV_LOG(...) LogLine(__VA_ARGS__)
#define OV_LOG_RAWW(text) LogRawW(text)
#define OV_ERROR(...) SetError(__VA_ARGS__)
#define OV_ERRORW(prefix, text) SetErrorW(prefix, text)
#define OV_LOG_INDENT(n) LogIndent(n)
#define OV_BANNER(name) LogBanner(name)
#define OV_LOG_ONLY(stmt) stmt
#else
#define OV_LOG(...) ((void)0)
#define OV_LOG_RAWW(text) ((void)0)
#define OV_ERROR(...) ((void)0)
#define OV_ERRORW(prefix, text) ((void)0)
#define OV_LOG_INDENT(n) ((void)0)
#define OV_BANNER(name) ((void)0)
#define OV_LOG_ONLY(stmt)
#endif
