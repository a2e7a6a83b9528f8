// Linux form of the mutual-exclusion lock: a POSIX mutex. (The reader-writer lock is
// store/ThreadsRW.cpp.)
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
