// The reader-writer lock of every build: a mutex, two condition variables and the holds
// it has granted. The host takes it through EnterRead and its sisters, so it must stay
// sound whatever a host does with it: a Leave without a hold to give back releases
// nothing, a hold may be given back by another thread than the one that took it (hosts
// with thread pools start and end a request on different threads), and a hold left at
// exit never keeps the process from ending.
#include <condition_variable>
#include <mutex>

#include "store/Alloc.h"
#include "store/Threads.h"

namespace {

#if defined(_WIN32)
constexpr bool PreferWriters = true;
#else
constexpr bool PreferWriters = false;
#endif

// The read holds that one thread took and has not given back.
struct THolder {
    std::uint64_t Thread;
    int Count;
};

// A waiter counted while it waits, also when its thread is cancelled in the wait (the
// mutex is held again by then).
struct TWaiting {
    explicit TWaiting(int& count) : Count(count) { Count++; }
    ~TWaiting() { Count--; }
    TWaiting(const TWaiting&) = delete;
    TWaiting& operator=(const TWaiting&) = delete;
    int& Count;
};

}  // namespace

struct TRWCrit::TState {
    std::mutex Mutex;
    std::condition_variable ReadersGo;
    std::condition_variable WriterGo;
    int Readers = 0;           // read holds outstanding
    int Untracked = 0;         // of them, those no holder entry could be had for
    THolder* Holders = nullptr; // OvMalloc'd; HolderCount in use, each Count above 0
    int HolderCount = 0;
    int HolderRoom = 0;
    int ReadersWaiting = 0;
    int WritersWaiting = 0;
    std::uint64_t Writer = 0;  // the thread with the write hold, 0 when none

    ~TState() { OvFree(Holders); }

    THolder* Find(std::uint64_t thread) {
        for (int i = 0; i < HolderCount; i++)
            if (Holders[i].Thread == thread) return &Holders[i];
        return nullptr;
    }
    // Counts a new read hold of thread.
    void AddHold(std::uint64_t thread) {
        Readers++;
        if (THolder* h = Find(thread)) {
            h->Count++;
            return;
        }
        if (HolderCount == HolderRoom) {
            int room = HolderRoom ? HolderRoom * 2 : 8;
            THolder* grown = room > HolderRoom ? static_cast<THolder*>(OvRealloc(Holders, sizeof(THolder) * room)) : nullptr;
            if (!grown) {
                Untracked++;  // still a hold, only not known by thread
                return;
            }
            Holders = grown;
            HolderRoom = room;
        }
        Holders[HolderCount++] = {thread, 1};
    }
    // Gives back one read hold of h's thread; the holders keep the order they came in.
    void DropHold(THolder* h) {
        Readers--;
        if (--h->Count > 0) return;
        for (THolder* end = Holders + --HolderCount; h < end; h++) h[0] = h[1];
    }
};

TRWCrit::TRWCrit() : State(new TState) {}

TRWCrit::~TRWCrit() {
    // A state in use (or whose mutex is held at this moment) stays: tearing down a
    // condition variable that a thread waits on would wait for that thread. The
    // destroying thread's own holds are given up first.
    std::unique_lock<std::mutex> hold(State->Mutex, std::try_to_lock);
    if (!hold.owns_lock()) return;
    const std::uint64_t me = CurrentThreadId();
    if (State->Writer == me) State->Writer = 0;
    while (THolder* mine = State->Find(me)) State->DropHold(mine);
    bool idle = !State->Writer && !State->Readers && !State->ReadersWaiting && !State->WritersWaiting;
    hold.unlock();
    if (idle) delete State;
}

bool TRWCrit::EnterRead() {
    const std::uint64_t me = CurrentThreadId();
    std::unique_lock<std::mutex> hold(State->Mutex);
    // The writer itself gets nothing (waiting would be for itself).
    if (State->Writer == me) return false;
    // A thread that already reads is let in again even while a writer waits (it would
    // otherwise wait for itself).
    if (!State->Find(me)) {
        TWaiting waiting(State->ReadersWaiting);
        State->ReadersGo.wait(hold, [this] { return !State->Writer && (!PreferWriters || !State->WritersWaiting); });
    }
    State->AddHold(me);
    return true;
}

void TRWCrit::LeaveRead() {
    std::unique_lock<std::mutex> hold(State->Mutex);
    if (THolder* mine = State->Find(CurrentThreadId())) {
        State->DropHold(mine);
    } else if (State->Untracked > 0) {
        State->Untracked--;
        State->Readers--;
    } else if (State->HolderCount > 0) {
        // A request that took its hold on another thread ends here: one hold of the
        // longest-standing holder goes back.
        State->DropHold(&State->Holders[0]);
    } else {
        return;  // no read hold outstanding: nothing to release
    }
    if (State->Readers == 0 && State->WritersWaiting) State->WriterGo.notify_one();
}

bool TRWCrit::EnterWrite() {
    const std::uint64_t me = CurrentThreadId();
    std::unique_lock<std::mutex> hold(State->Mutex);
    if (State->Writer == me) return false;
    {
        TWaiting waiting(State->WritersWaiting);
        State->WriterGo.wait(hold, [this] { return !State->Writer && !State->Readers; });
    }
    State->Writer = me;
    return true;
}

void TRWCrit::LeaveWrite() { ReleaseWrite(false); }

void TRWCrit::LeaveOwnWrite() { ReleaseWrite(true); }

void TRWCrit::ReleaseWrite(bool ownOnly) {
    std::unique_lock<std::mutex> hold(State->Mutex);
    // The write hold has one holder: whichever thread gives it back releases it (a
    // request that a pool ends on another thread than the one it began on).
    if (!State->Writer) return;  // no write hold: nothing to release
    if (ownOnly && State->Writer != CurrentThreadId()) return;
    State->Writer = 0;
    if (State->WritersWaiting) State->WriterGo.notify_one();
    if (!PreferWriters || !State->WritersWaiting) State->ReadersGo.notify_all();
}
