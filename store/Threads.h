#pragma once
// The library's two locks. TCrit is a mutual-exclusion lock, TRWCrit a reader-writer
// lock; both live inside their owner (a grid, the registry, the library) and are not
// copyable. The Linux forms wrap POSIX threads (store/ThreadsPosix.cpp); the Windows
// forms use critical sections and events (windows/Threads.cpp).
//
// Rules the callers keep:
//  - every Enter is paired with one Leave on the same thread;
//  - TCrit is not re-entrant in the Linux build (a second Enter by the holder blocks
//    for ever) and re-entrant in the Windows builds, so no caller enters twice;
//  - no thread asks for a read hold of a TRWCrit it already holds, nor for the write
//    hold while it holds a read hold (release the read hold first);
//  - a lock is destroyed only when no other thread is about to take it. The destructor
//    waits until other threads have released it and gives up the destroying thread's
//    own mutual-exclusion or write holds, so that a held lock is never torn down.
#include <atomic>
#include <cstdint>

#if defined(_WIN32)
// Room for a Windows critical section, without pulling windows.h into every file
// (windows/Threads.cpp checks the size).
struct TCritSection {
    alignas(void*) unsigned char Bytes[sizeof(void*) == 8 ? 40 : 24];
};
#else
#include <pthread.h>
#endif

// The calling thread's id (pthread_self in the Linux build, the Windows thread id in
// the Windows builds). Never 0.
std::uint64_t CurrentThreadId();

class TCrit {
public:
    TCrit();
    ~TCrit();
    TCrit(const TCrit&) = delete;
    TCrit& operator=(const TCrit&) = delete;

    // Blocks while another thread holds the lock.
    void Enter();
    void Leave();

private:
#if defined(_WIN32)
    TCritSection Section;
    int Depth = 0;   // holds of the owning thread, read only by it
#else
    pthread_mutex_t Mutex;
#endif
    std::atomic<std::uint64_t> Owner{0};   // the holding thread, 0 when free
};

class TRWCrit {
public:
    TRWCrit();
    ~TRWCrit();
    TRWCrit(const TRWCrit&) = delete;
    TRWCrit& operator=(const TRWCrit&) = delete;

    // A shared hold. The Linux form prefers readers: a read hold is granted whenever no
    // writer holds the lock, even while writers wait. The Windows form holds new readers
    // back once a writer waits.
    void EnterRead();
    void LeaveRead();
    // The exclusive hold: waits until no reader is inside and no other writer holds it.
    void EnterWrite();
    void LeaveWrite();

private:
#if defined(_WIN32)
    void* NoWriter;          // manual-reset event: set while no writer holds or waits
    void* NoReaders;         // manual-reset event: set while no reader is inside
    int Readers = 0;         // readers inside, changed only under CountLock
    TCritSection WriterLock; // one writer at a time through EnterWrite
    TCritSection CountLock;  // guards Readers and NoReaders
#else
    pthread_rwlock_t Lock;
#endif
    std::atomic<std::uint64_t> Writer{0};  // the thread that holds the write hold, 0 when none
};
