// Diagnostics log of the Windows 64-bit build. Until the log files arrive, the seam's
// functions accept their calls and the checked heap is the C heap.
#include "store/Alloc.h"
#include "store/Log.h"

#if defined(ORVANO_LOG)
#include <cstdlib>

void* DbgMalloc(std::size_t n) { return std::malloc(n ? n : 1); }
void* DbgRealloc(void* p, std::size_t n) { return std::realloc(p, n ? n : 1); }
void DbgFree(void* p) { std::free(p); }

void LogLine(const char*, ...) {}
void LogRawW(const wchar_t*) {}
void SetError(const char*, ...) {}
void SetErrorW(const char*, const wchar_t*) {}
void LogIndent(int) {}
void LogBanner(const char*) {}
#endif
