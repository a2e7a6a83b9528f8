// Linux form of the mutual-exclusion lock: a POSIX mutex. (The reader-writer lock is
// store/ThreadsRW.cpp.)
#include "store/Threads.h"

#include <cstdint>

namespace {

std::atomic<std::uint64_t> ThreadsNumbered{0};

// The calling thread's number, 0 until its first lock call. In the static thread-local
// block (initial-exec), not in a thread-specific key: a key would be one of the
// process's 1,024 taken at every load, and the system clears every key's value before a
// host's key destructors run at a thread's end, so a thread that ended with a hold
// would no longer be known as its holder in the host's exit hooks. The static block
// lives as long as the thread, and each load starts every thread's copy at 0. (Nor is it
// a dynamic thread-local: the leak checker's stop of the world at exit reads a loaded
// library's dynamic block while an ending thread frees it.)
[[gnu::tls_model("initial-exec")]] thread_local std::uint64_t ThreadNumber = 0;

}  // namespace

std::uint64_t CurrentThreadId() {
    std::uint64_t mine = ThreadNumber;
    if (mine == 0) ThreadNumber = mine = ++ThreadsNumbered;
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
