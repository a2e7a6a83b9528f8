// Windows form of the locks: TCrit over a critical section (re-entrant), TRWCrit over
// two manual-reset events and two critical sections.
#include "store/Threads.h"

#include <windows.h>

static_assert(sizeof(TCritSection) == sizeof(CRITICAL_SECTION), "room for a critical section");
static_assert(alignof(TCritSection) >= alignof(CRITICAL_SECTION), "alignment of a critical section");

namespace {
CRITICAL_SECTION* Cs(TCritSection& s) { return reinterpret_cast<CRITICAL_SECTION*>(s.Bytes); }
}  // namespace

std::uint64_t CurrentThreadId() { return GetCurrentThreadId(); }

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

TRWCrit::TRWCrit() {
    NoWriter = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    NoReaders = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    Readers = 0;
    InitializeCriticalSection(Cs(WriterLock));
    InitializeCriticalSection(Cs(CountLock));
}

TRWCrit::~TRWCrit() {
    if (Writer.load(std::memory_order_relaxed) == CurrentThreadId()) {
        LeaveWrite();
    } else {
        EnterWrite();
        LeaveWrite();
    }
    DeleteCriticalSection(Cs(WriterLock));
    DeleteCriticalSection(Cs(CountLock));
    CloseHandle(NoWriter);
    CloseHandle(NoReaders);
}

void TRWCrit::EnterRead() {
    for (;;) {
        WaitForSingleObject(NoWriter, INFINITE);
        EnterCriticalSection(Cs(CountLock));
        Readers++;
        ResetEvent(NoReaders);
        LeaveCriticalSection(Cs(CountLock));
        // A writer that arrived meanwhile goes first: step back and wait again.
        if (WaitForSingleObject(NoWriter, 0) == WAIT_OBJECT_0) return;
        LeaveRead();
    }
}

void TRWCrit::LeaveRead() {
    EnterCriticalSection(Cs(CountLock));
    if (--Readers <= 0) SetEvent(NoReaders);
    LeaveCriticalSection(Cs(CountLock));
}

void TRWCrit::EnterWrite() {
    EnterCriticalSection(Cs(WriterLock));
    WaitForSingleObject(NoWriter, INFINITE);
    ResetEvent(NoWriter);
    WaitForSingleObject(NoReaders, INFINITE);
    LeaveCriticalSection(Cs(WriterLock));
    Writer.store(CurrentThreadId(), std::memory_order_relaxed);
}

void TRWCrit::LeaveWrite() {
    Writer.store(0, std::memory_order_relaxed);
    SetEvent(NoWriter);
}
