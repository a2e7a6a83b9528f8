#pragma once
// The library's two locks. TCrit is a mutual-exclusion lock, TRWCrit a reader-writer
// lock; both live inside their owner (a grid, the registry, the library) and are not
// copyable. TCrit wraps a POSIX mutex in the Linux build (store/ThreadsPosix.cpp) and a
// critical section in the Windows builds (windows/Threads.cpp); TRWCrit is one form for
// every build (store/ThreadsRW.cpp) that differs only in whom it prefers.
//
// Rules the callers keep:
//  - every Enter is paired with one Leave on the same thread (the host may give a hold
//    of a TRWCrit back on another thread);
//  - TCrit is not re-entrant in the Linux build (a second Enter by the holder blocks
//    for ever) and re-entrant in the Windows builds, so no caller enters twice;
//  - no thread asks for a read hold of a TRWCrit it already holds, nor for the write
//    hold while it holds a read hold (release the read hold first);
//  - a TCrit is destroyed only when no other thread is about to take it: its destructor
//    waits until another holder has released it and gives up the destroying thread's
//    own holds, so that a held mutex is never torn down;
//  - a TRWCrit's destructor never waits (see there).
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

// The calling thread's identity for the locks: a number taken on the thread's first
// call and never given to another thread of the process. (The system's thread ids
// are given again to threads started after one has ended, and a hold that a pool
// thread took and kept would then pass for the new thread's own.) It stays the
// thread's to its very end, in the host's exit hooks too (destructors of its
// thread-specific keys), and needs no key of the process. Never 0.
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
    // Never waits. A lock that nobody holds or waits for is torn down; one that a host
    // left held (a read hold kept at exit, a thread blocked in EnterWrite) is left as it
    // is, so that unloading the library and ending the process go on. Its owner makes
    // sure that no call of the lock is running or can still start (the library destroys
    // the host's lock only when none of the host's calls is inside it).
    ~TRWCrit();
    TRWCrit(const TRWCrit&) = delete;
    TRWCrit& operator=(const TRWCrit&) = delete;

    // A shared hold. The Linux form prefers readers: a read hold is granted whenever no
    // writer holds the lock, even while writers wait. The Windows form holds new readers
    // back once a writer waits, except a thread that already has a read hold (it would
    // otherwise wait for itself). True when a read hold was taken; false, at once and
    // with nothing taken, for the thread that holds the write hold.
    bool EnterRead();
    // Releases one read hold of the calling thread. A thread without one of its own
    // gives back one that another thread took (a host's request may start and end on
    // different threads of a pool); nothing when no read hold is outstanding.
    void LeaveRead();
    // The exclusive hold: waits until no reader is inside and no other writer holds it.
    // A thread that holds a read hold and asks for the write hold waits for ever; one
    // that holds the write hold already gets nothing more (false; the next LeaveWrite
    // frees it). True when the write hold was taken.
    bool EnterWrite();
    // Releases the write hold whichever thread took it (a request may start and end on
    // different threads of a pool); nothing when no write hold is held.
    void LeaveWrite();
    // Releases the write hold only when the calling thread took it: for clean-ups that
    // give back what their own thread kept, never a hold another thread took since.
    void LeaveOwnWrite();

private:
    void ReleaseWrite(bool ownOnly);

    // Kept apart from the lock so that a lock still in use at its destruction stays.
    struct TState;
    TState* State;
};
