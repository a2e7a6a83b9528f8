#pragma once
// The one allocation wrapper for the library's malloc'd buffers (record buffers, XML
// work blocks, converted texts, sort and id tables). The Windows 64-bit build routes
// them through its checked heap (windows/LogHeap.cpp: guard words around each block,
// new bytes filled with 0xC8, damage reported to the text log; requests beyond what a
// signed 32-bit size holds give null); every other build uses the C heap directly.
// Objects made with new and texts handed to the host do not come through here.
// OvFree(nullptr) does nothing in every build: freeing nothing is no fault of a caller.
#include <cstddef>
#include <cstdlib>

#if defined(ORVANO_LOG)
void* DbgMalloc(std::size_t n);
void* DbgRealloc(void* p, std::size_t n);
void DbgFree(void* p);
inline void* OvMalloc(std::size_t n) { return DbgMalloc(n); }
inline void* OvRealloc(void* p, std::size_t n) { return DbgRealloc(p, n); }
inline void OvFree(void* p) { if (p) DbgFree(p); }
#else
inline void* OvMalloc(std::size_t n) { return std::malloc(n ? n : 1); }
inline void* OvRealloc(void* p, std::size_t n) { return std::realloc(p, n ? n : 1); }
inline void OvFree(void* p) { std::free(p); }
#endif
