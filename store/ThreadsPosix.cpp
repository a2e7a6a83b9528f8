// Linux form of the locks: a POSIX mutex and a POSIX reader-writer lock. The default
// reader-writer lock of the C library prefers readers, as the callers expect.
#include "store/Threads.h"

std::uint64_t CurrentThreadId() { return static_cast<std::uint64_t>(pthread_self()); }

TCrit::TCrit() { pthread_mutex_init(&Mutex, nullptr); }

TCrit::~TCrit() {
    // Never tear down a held mutex: give up the own hold, or wait for the holder.
    if (Owner.load(std::memory_order_relaxed) == CurrentThreadId()) {
        Leave();
    } else {
        pthread_mutex_lock(&Mutex);
        pthread_mutex_unlock(&Mutex);
    }
    pthread_mutex_destroy(&Mutex);
}

void TCrit::Enter() {
    pthread_mutex_lock(&Mutex);
    Owner.store(CurrentThreadId(), std::memory_order_relaxed);
}

void TCrit::Leave() {
    Owner.store(0, std::memory_order_relaxed);
    pthread_mutex_unlock(&Mutex);
}

TRWCrit::TRWCrit() { pthread_rwlock_init(&Lock, nullptr); }

TRWCrit::~TRWCrit() {
    if (Writer.load(std::memory_order_relaxed) == CurrentThreadId()) {
        LeaveWrite();
    } else {
        pthread_rwlock_wrlock(&Lock);
        pthread_rwlock_unlock(&Lock);
    }
    pthread_rwlock_destroy(&Lock);
}

void TRWCrit::EnterRead() { pthread_rwlock_rdlock(&Lock); }
void TRWCrit::LeaveRead() { pthread_rwlock_unlock(&Lock); }

void TRWCrit::EnterWrite() {
    pthread_rwlock_wrlock(&Lock);
    Writer.store(CurrentThreadId(), std::memory_order_relaxed);
}

void TRWCrit::LeaveWrite() {
    Writer.store(0, std::memory_order_relaxed);
    pthread_rwlock_unlock(&Lock);
}
