// The reader-writer lock of every build: a mutex, two condition variables and the count
// of holds. The host takes it through EnterRead and its sisters, so it must stay sound
// whatever a host does with it: a Leave without a hold releases nothing, and a hold left
// at exit never keeps the process from ending.
#include <condition_variable>
#include <mutex>

#include "store/Threads.h"

namespace {

#if defined(_WIN32)
constexpr bool PreferWriters = true;
#else
constexpr bool PreferWriters = false;
#endif

// The read holds of the calling thread, per lock. A thread rarely holds more than one
// lock at a time; holds beyond the table are counted by the lock alone.
struct THeldRead {
    const void* Lock;
    int Count;
};
constexpr int HeldLocks = 8;
thread_local THeldRead HeldReads[HeldLocks];

THeldRead* FindHeld(const void* lock) {
    for (THeldRead& h : HeldReads)
        if (h.Lock == lock && h.Count > 0) return &h;
    return nullptr;
}

THeldRead* FreeHeld() {
    for (THeldRead& h : HeldReads)
        if (h.Count <= 0) return &h;
    return nullptr;
}

}  // namespace

struct TRWCrit::TState {
    std::mutex Mutex;
    std::condition_variable ReadersGo;
    std::condition_variable WriterGo;
    int Readers = 0;          // read holds granted
    int Untracked = 0;        // of them, held by threads whose table was full
    int ReadersWaiting = 0;
    int WritersWaiting = 0;
    std::uint64_t Writer = 0; // the thread with the write hold, 0 when none
};

TRWCrit::TRWCrit() : State(new TState) {}

TRWCrit::~TRWCrit() {
    // A state in use (or whose mutex is held at this moment) stays: tearing down a
    // condition variable that a thread waits on would wait for that thread. The
    // destroying thread's own holds are given up first.
    std::unique_lock<std::mutex> hold(State->Mutex, std::try_to_lock);
    if (!hold.owns_lock()) return;
    if (State->Writer == CurrentThreadId()) State->Writer = 0;
    if (THeldRead* mine = FindHeld(State)) {
        State->Readers -= mine->Count;
        mine->Count = 0;
    }
    bool idle = !State->Writer && !State->Readers && !State->ReadersWaiting && !State->WritersWaiting;
    hold.unlock();
    if (idle) delete State;
}

void TRWCrit::EnterRead() {
    const std::uint64_t me = CurrentThreadId();
    std::unique_lock<std::mutex> hold(State->Mutex);
    // The writer itself gets nothing (waiting would be for itself).
    if (State->Writer == me) return;
    THeldRead* mine = FindHeld(State);
    if (!mine) {
        State->ReadersWaiting++;
        State->ReadersGo.wait(hold, [this] { return !State->Writer && (!PreferWriters || !State->WritersWaiting); });
        State->ReadersWaiting--;
        mine = FreeHeld();
        if (mine) *mine = {State, 0};
    }
    State->Readers++;
    if (mine)
        mine->Count++;
    else
        State->Untracked++;
}

void TRWCrit::LeaveRead() {
    std::unique_lock<std::mutex> hold(State->Mutex);
    THeldRead* mine = FindHeld(State);
    if (mine) {
        mine->Count--;
    } else if (State->Untracked > 0) {
        State->Untracked--;
    } else {
        return;  // no hold of this thread: nothing to release
    }
    if (--State->Readers == 0 && State->WritersWaiting) State->WriterGo.notify_one();
}

void TRWCrit::EnterWrite() {
    const std::uint64_t me = CurrentThreadId();
    std::unique_lock<std::mutex> hold(State->Mutex);
    if (State->Writer == me) return;
    State->WritersWaiting++;
    State->WriterGo.wait(hold, [this] { return !State->Writer && !State->Readers; });
    State->WritersWaiting--;
    State->Writer = me;
}

void TRWCrit::LeaveWrite() {
    std::unique_lock<std::mutex> hold(State->Mutex);
    if (State->Writer != CurrentThreadId()) return;  // not this thread's hold
    State->Writer = 0;
    if (State->WritersWaiting) State->WriterGo.notify_one();
    if (!PreferWriters || !State->WritersWaiting) State->ReadersGo.notify_all();
}
