// Checked heap of the Windows 64-bit build, behind OvMalloc, OvRealloc and OvFree: each
// block is [size n, int32][0x12345678][n bytes][0x23456789], the caller's bytes filled
// with 0xC8 when allocated. Damaged guards and failed allocations are reported to the
// calling thread's text log; a damaged block is still freed or reallocated.
#if defined(ORVANO_LOG)
#include <malloc.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "store/Alloc.h"
#include "store/Log.h"

namespace {

constexpr std::uint32_t LowerGuard = 0x12345678;
constexpr std::uint32_t UpperGuard = 0x23456789;
constexpr unsigned char NewByte = 0xC8;
constexpr std::size_t HeadSize = 8, Overhead = 12;
// The size word is a signed 32-bit value: larger requests are refused.
constexpr std::size_t MaxRequest = 0x7FFFFFFF - Overhead;

std::uint32_t Word(const char* at) {
    std::uint32_t w;
    std::memcpy(&w, at, 4);
    return w;
}

void PutWord(char* at, std::uint32_t w) { std::memcpy(at, &w, 4); }

// A size as "%d" shows it (a negative int passed as a size shows as negative).
long long Shown(std::size_t n) { return static_cast<long long>(static_cast<std::int64_t>(n)); }

// Writes the head and the upper guard of a block for n bytes, filling the bytes from
// `from` on; returns the caller's pointer.
void* Seal(char* block, std::size_t n, std::size_t from) {
    PutWord(block, static_cast<std::uint32_t>(n));
    PutWord(block + 4, LowerGuard);
    if (from < n) std::memset(block + HeadSize + from, NewByte, n - from);
    PutWord(block + HeadSize + n, UpperGuard);
    return block + HeadSize;
}

// Checks the guards of the block of p and returns its size, or -1 when the size word
// cannot be trusted. realloc is the new size for the realloc form of the reports, or
// negative for the free form.
long long Check(char* p, bool isRealloc, std::size_t n) {
    char* block = p - HeadSize;
    std::uint32_t lower = Word(block + 4);
    std::int32_t size = static_cast<std::int32_t>(Word(block));
    // A size word that the block cannot hold is damage of the head as well: the upper
    // guard is then not looked for, which would read outside the block.
    bool sizeFits = lower == LowerGuard && size >= 0 &&
                    static_cast<std::size_t>(size) + Overhead <= _msize(block);
    if (!sizeFits) {
        std::uint32_t found = lower == LowerGuard ? static_cast<std::uint32_t>(size) : lower;
        if (isRealloc)
            LogLine("Dbg: !!! realloc(%p,%lld), chybna dolni mez (%X)", static_cast<void*>(p), Shown(n), found);
        else
            LogLine("Dbg: !!! free(%p), chybna dolni mez (%X)", static_cast<void*>(p), found);
        return -1;
    }
    std::uint32_t upper = Word(p + size);
    if (upper != UpperGuard) {
        if (isRealloc)
            LogLine("Dbg: !!! realloc(%p,%lld), chybna horni mez (%X)", static_cast<void*>(p), Shown(n), upper);
        else
            LogLine("Dbg: !!! free(%p), chybna horni mez (%X)", static_cast<void*>(p), upper);
    }
    return size;
}

}  // namespace

void* DbgMalloc(std::size_t n) {
    char* block = n <= MaxRequest ? static_cast<char*>(std::malloc(n + Overhead)) : nullptr;
    if (!block) {
        LogLine("Dbg: !!! malloc(%lld) => NULL", Shown(n));
        return nullptr;
    }
    return Seal(block, n, 0);
}

void DbgFree(void* p) {
    if (!p) {
        LogLine("Dbg: ! free(NULL)");
        return;
    }
    Check(static_cast<char*>(p), false, 0);
    std::free(static_cast<char*>(p) - HeadSize);
}

void* DbgRealloc(void* p, std::size_t n) {
    if (!p) {
        LogLine("Dbg: ! realloc(NULL,%lld)", Shown(n));
        return DbgMalloc(n);
    }
    long long old = Check(static_cast<char*>(p), true, n);
    char* block = n <= MaxRequest ? static_cast<char*>(std::realloc(static_cast<char*>(p) - HeadSize, n + Overhead))
                                  : nullptr;
    if (!block) {
        LogLine("Dbg: !!! realloc(%p,%lld) => NULL", p, Shown(n));
        return nullptr;
    }
    // Only bytes known to be new are filled: with a damaged head the old size is
    // unknown, and filling from it could write outside the block.
    std::size_t from = old >= 0 && static_cast<std::size_t>(old) < n ? static_cast<std::size_t>(old) : n;
    return Seal(block, n, from);
}
#endif
