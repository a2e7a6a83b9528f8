// Linux form of the mutual-exclusion lock: a POSIX mutex. (The reader-writer lock is
// store/ThreadsRW.cpp.)
#include "store/Threads.h"

#include <cstdint>

namespace {

std::atomic<std::uint64_t> ThreadsNumbered{0};
pthread_key_t ThreadNumberKey;
pthread_once_t ThreadNumberKeyMade = PTHREAD_ONCE_INIT;

void MakeThreadNumberKey() { pthread_key_create(&ThreadNumberKey, nullptr); }

}  // namespace

// Kept in a thread-specific slot rather than a thread_local: the dynamic TLS of a loaded
// library is freed while a thread ends, where the leak checker's stop of the world at
// exit still reads it.
std::uint64_t CurrentThreadId() {
    pthread_once(&ThreadNumberKeyMade, MakeThreadNumberKey);
    auto mine = reinterpret_cast<std::uintptr_t>(pthread_getspecific(ThreadNumberKey));
    if (mine == 0) {
        mine = static_cast<std::uintptr_t>(++ThreadsNumbered);
        pthread_setspecific(ThreadNumberKey, reinterpret_cast<void*>(mine));
    }
    return mine;
}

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
