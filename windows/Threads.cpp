// Windows form of the mutual-exclusion lock: TCrit over a critical section (re-entrant).
// (The reader-writer lock is store/ThreadsRW.cpp.)
#include "store/Threads.h"

#include <windows.h>

static_assert(sizeof(TCritSection) == sizeof(CRITICAL_SECTION), "room for a critical section");
static_assert(alignof(TCritSection) >= alignof(CRITICAL_SECTION), "alignment of a critical section");

namespace {
CRITICAL_SECTION* Cs(TCritSection& s) { return reinterpret_cast<CRITICAL_SECTION*>(s.Bytes); }
std::atomic<std::uint64_t> ThreadsNumbered{0};
}  // namespace

std::uint64_t CurrentThreadId() {
    thread_local std::uint64_t mine = 0;
    if (mine == 0) mine = ++ThreadsNumbered;
    return mine;
}

TCrit::TCrit() { InitializeCriticalSection(Cs(Section)); }

TCrit::~TCrit() {
    // Never delete a held section: wait for another holder, then give up every hold of
    // this thread (the section is re-entrant, so it may hold several).
    EnterCriticalSection(Cs(Section));
    for (int i = 0; i <= Depth; i++) LeaveCriticalSection(Cs(Section));
    DeleteCriticalSection(Cs(Section));
}

void TCrit::Enter() {
    EnterCriticalSection(Cs(Section));
    if (Depth++ == 0) Owner.store(CurrentThreadId(), std::memory_order_relaxed);
}

void TCrit::Leave() {
    if (--Depth == 0) Owner.store(0, std::memory_order_relaxed);
    LeaveCriticalSection(Cs(Section));
}
