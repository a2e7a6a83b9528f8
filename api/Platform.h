#pragma once
// The registry's and the exports' own platform seam: secure random numbers for session
// texts, and pinning a shared library in memory. The Linux form uses getrandom and the
// dynamic loader, the Windows form BCryptGenRandom and LoadLibraryW/FreeLibrary; both
// live in api/Platform.cpp.
#include <cstddef>

// Fills bytes from the operating system's secure random source; false when it gives
// none (the buffer is then unspecified).
bool SecureRandom(void* buffer, std::size_t bytes);

// Loads the shared library at the UTF-8 path (slashes are taken as the system's
// separators) and returns its handle, one more reference that keeps it loaded; null
// when it cannot be loaded.
void* PinLibrary(const char* path);
// Gives up a reference of PinLibrary; false when the system refuses.
bool UnpinLibrary(void* handle);
