#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <new>
#include <chrono>
#include <thread>
#include <vector>

#include "store/Threads.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <limits.h>
#include <pthread.h>
#endif

namespace {

using namespace std::chrono_literals;

// Waits until flag reaches want, for at most a few seconds; false when it did not.
bool WaitFor(const std::atomic<int>& flag, int want) {
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (flag.load() != want)
        if (std::chrono::steady_clock::now() > deadline) return false;
        else std::this_thread::sleep_for(1ms);
    return true;
}

// The system's id of the calling thread, which it gives again once the thread ends.
std::uint64_t SystemThreadId() {
#if defined(_WIN32)
    return GetCurrentThreadId();
#else
    return static_cast<std::uint64_t>(pthread_self());
#endif
}

}  // namespace

TEST(Locks, ThreadIdsDiffer) {
    std::uint64_t mine = CurrentThreadId(), other = 0;
    std::thread t([&] { other = CurrentThreadId(); });
    t.join();
    EXPECT_NE(0u, mine);
    EXPECT_NE(0u, other);
    EXPECT_NE(mine, other);
}

TEST(Locks, EnterBlocksWhileAnotherThreadHoldsTheLock) {
    TCrit crit;
    std::atomic<int> inside{0};
    crit.Enter();
    std::thread t([&] {
        crit.Enter();
        inside = 1;
        crit.Leave();
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(0, inside.load());
    crit.Leave();
    EXPECT_TRUE(WaitFor(inside, 1));
    t.join();
}

TEST(Locks, TwoReadersProceedTogether) {
    TRWCrit lock;
    std::atomic<int> readers{0}, release{0};
    auto reader = [&] {
        lock.EnterRead();
        readers++;
        WaitFor(release, 1);
        lock.LeaveRead();
    };
    std::thread a(reader), b(reader);
    EXPECT_TRUE(WaitFor(readers, 2));  // both inside at once
    release = 1;
    a.join();
    b.join();
}

TEST(Locks, WriterWaitsUntilBothReadersLeave) {
    TRWCrit lock;
    std::atomic<int> readers{0}, leave{0}, writing{0};
    auto reader = [&] {
        lock.EnterRead();
        readers++;
        WaitFor(leave, 1);
        lock.LeaveRead();
        readers--;
    };
    std::thread a(reader), b(reader);
    ASSERT_TRUE(WaitFor(readers, 2));
    std::thread w([&] {
        lock.EnterWrite();
        writing = 1;
        lock.LeaveWrite();
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(0, writing.load());
    leave = 1;
    EXPECT_TRUE(WaitFor(writing, 1));
    a.join();
    b.join();
    w.join();
}

// The two forms differ while a writer waits: the Linux form grants a new read
// request at once (readers preferred), the Windows form holds it back until the
// writer has been in and out.
TEST(Locks, ReadRequestWhileAWriterWaits) {
    TRWCrit lock;
    std::atomic<int> writing{0}, reading{0}, writerWasIn{-1};
    lock.EnterRead();
    std::thread w([&] {
        lock.EnterWrite();
        writing = 1;
        lock.LeaveWrite();
    });
    std::this_thread::sleep_for(50ms);  // the writer now waits for the read hold above
    ASSERT_EQ(0, writing.load());
    std::thread r([&] {
        lock.EnterRead();
        writerWasIn = writing.load();
        reading = 1;
        lock.LeaveRead();
    });
#if defined(_WIN32)
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(0, reading.load());
    lock.LeaveRead();
    EXPECT_TRUE(WaitFor(reading, 1));
    EXPECT_EQ(1, writerWasIn.load());
#else
    EXPECT_TRUE(WaitFor(reading, 1));
    EXPECT_EQ(0, writerWasIn.load());
    EXPECT_EQ(0, writing.load());
    lock.LeaveRead();
#endif
    EXPECT_TRUE(WaitFor(writing, 1));
    w.join();
    r.join();
}

TEST(Locks, HoldsExcludeEachOther) {
    TCrit crit;
    TRWCrit rw;
    long plain = 0, guarded = 0;
    std::atomic<long> seen{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; i++) {
                crit.Enter();
                plain++;
                crit.Leave();
                if (i % 4 == 0) {
                    rw.EnterWrite();
                    guarded++;
                    rw.LeaveWrite();
                } else {
                    rw.EnterRead();
                    seen += guarded >= 0 ? 1 : 0;
                    rw.LeaveRead();
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(80000, plain);
    EXPECT_EQ(20000, guarded);
    EXPECT_EQ(60000, seen.load());
}

// A lock destroyed while held used to be torn down under its holder.
TEST(Locks, DestroyingWaitsForTheHolderAndGivesUpOwnHolds) {
    auto* crit = new TCrit;
    std::atomic<int> held{0};
    std::thread t([&] {
        crit->Enter();
        held = 1;
        std::this_thread::sleep_for(30ms);
        crit->Leave();
    });
    ASSERT_TRUE(WaitFor(held, 1));
    delete crit;  // waits for the Leave above
    t.join();

    auto* own = new TCrit;
    own->Enter();
    delete own;  // held by this thread: released, then destroyed

    auto* rw = new TRWCrit;
    rw->EnterWrite();
    delete rw;

    auto* read = new TRWCrit;
    read->EnterRead();
    read->EnterRead();
    delete read;
}

// The host's lock used to be destroyed at unload by waiting for its write hold: a hold
// that a host left (or a thread blocked on the lock) hung the process at its exit.
// Destroying never waits; a lock still in use stays usable by its holders.
TEST(Locks, DestroyingAReaderWriterLockInUseNeverWaits) {
    enum Holder { Reader, Writer, ReaderWithWaitingWriter };
    for (Holder holder : {Reader, Writer, ReaderWithWaitingWriter}) {
        SCOPED_TRACE(holder);
        // Storage that outlives the destruction, as a library's static storage does
        // until it is unmapped (one per case: what a kept lock holds stays reachable).
        alignas(TRWCrit) static unsigned char storage[3][sizeof(TRWCrit)];
        TRWCrit* lock = new (storage[holder]) TRWCrit;
        std::atomic<int> holding{0}, release{0}, waiterIn{0};
        std::thread h([&] {
            if (holder == Writer) lock->EnterWrite(); else lock->EnterRead();
            holding = 1;
            WaitFor(release, 1);
            if (holder == Writer) lock->LeaveWrite(); else lock->LeaveRead();
        });
        ASSERT_TRUE(WaitFor(holding, 1));
        std::thread w;
        if (holder == ReaderWithWaitingWriter) {
            w = std::thread([&] {
                lock->EnterWrite();
                waiterIn = 1;
                lock->LeaveWrite();
            });
            std::this_thread::sleep_for(30ms);  // let it block
        }
        std::atomic<int> destroyed{0};
        std::thread d([&] {
            lock->~TRWCrit();
            destroyed = 1;
        });
        EXPECT_TRUE(WaitFor(destroyed, 1));
        release = 1;  // the holder and the waiter still finish on the kept lock
        h.join();
        if (w.joinable()) {
            EXPECT_TRUE(WaitFor(waiterIn, 1));
            w.join();
        }
        d.join();
    }
}

// A LeaveRead or LeaveWrite without a hold used to release whatever the lock held (or
// to corrupt its count, so that the next EnterWrite blocked for ever). It now releases
// nothing: a thread gives back only its own holds.
TEST(Locks, ALeaveWithoutAHoldReleasesNothing) {
    TRWCrit lock;
    lock.LeaveRead();
    lock.LeaveWrite();
    lock.LeaveRead();
    std::atomic<int> wrote{0};
    std::thread w([&] {
        lock.EnterWrite();
        wrote = 1;
        lock.LeaveWrite();
    });
    EXPECT_TRUE(WaitFor(wrote, 1));  // still free
    w.join();

    // Another thread's stray LeaveRead does not release this thread's write hold, and a
    // stray LeaveWrite no read hold (a LeaveRead or LeaveWrite of another thread gives
    // back a hold of its kind: see AReadHoldGivenBackOnAnotherThread and
    // AWriteHoldGivenBackOnAnotherThread).
    for (bool writeHold : {false, true}) {
        SCOPED_TRACE(writeHold);
        if (writeHold) lock.EnterWrite(); else lock.EnterRead();
        std::thread stray([&] {
            if (writeHold) lock.LeaveRead(); else lock.LeaveWrite();
        });
        stray.join();
        std::atomic<int> in{0};
        std::thread other([&] {
            lock.EnterWrite();
            in = 1;
            lock.LeaveWrite();
        });
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(0, in.load());  // the hold still keeps the writer out
        if (writeHold) lock.LeaveWrite(); else lock.LeaveRead();
        EXPECT_TRUE(WaitFor(in, 1));
        other.join();
    }

    // A second LeaveRead after the only hold is given back leaves the lock as it was:
    // readers share it and a writer still waits for them.
    lock.EnterRead();
    lock.LeaveRead();
    lock.LeaveRead();
    std::atomic<int> readers{0}, done{0}, writing{0};
    auto reader = [&] {
        lock.EnterRead();
        readers++;
        WaitFor(done, 1);
        lock.LeaveRead();
    };
    std::thread a(reader), b(reader);
    EXPECT_TRUE(WaitFor(readers, 2));
    std::thread wr([&] {
        lock.EnterWrite();
        writing = 1;
        lock.LeaveWrite();
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(0, writing.load());
    done = 1;
    EXPECT_TRUE(WaitFor(writing, 1));
    a.join();
    b.join();
    wr.join();
}

// A host whose request takes its read hold on one thread of a pool and gives it back on
// another used to leave the hold outstanding: the LeaveRead of a thread without a hold
// of its own released nothing, and every later EnterWrite blocked for ever.
TEST(Locks, AReadHoldGivenBackOnAnotherThread) {
    TRWCrit lock;
    std::atomic<int> holding{0}, finish{0};
    // Two requests take their holds on pool threads that then go on to other work.
    auto request = [&] {
        lock.EnterRead();
        holding++;
        while (!finish.load()) std::this_thread::sleep_for(1ms);
        lock.LeaveRead();  // stray by then: nothing outstanding is left to give back
    };
    std::thread a(request), b(request);
    ASSERT_TRUE(WaitFor(holding, 2));
    std::atomic<int> wrote{0};
    std::thread w([&] {
        lock.EnterWrite();
        wrote = 1;
        lock.LeaveWrite();
    });
    // Their ends run here: the first gives back one hold, the writer still waits...
    lock.LeaveRead();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(0, wrote.load());
    // ...the second gives back the other, and the writer gets in.
    lock.LeaveRead();
    EXPECT_TRUE(WaitFor(wrote, 1));
    finish = 1;  // (before the mend, the holders' own leaves let the writer go)
    a.join();
    b.join();
    w.join();

    // The lock works as before: a thread's own hold is the one it gives back, and a
    // writer waits for every reader.
    lock.EnterRead();
    std::atomic<int> in{0}, release{0};
    std::thread r([&] {
        lock.EnterRead();
        in = 1;
        WaitFor(release, 1);
        lock.LeaveRead();
    });
    ASSERT_TRUE(WaitFor(in, 1));
    lock.LeaveRead();
    std::atomic<int> wrote2{0};
    std::thread w2([&] {
        lock.EnterWrite();
        wrote2 = 1;
        lock.LeaveWrite();
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(0, wrote2.load());  // r still reads
    release = 1;
    EXPECT_TRUE(WaitFor(wrote2, 1));
    r.join();
    w2.join();
}

// A write hold given back on another thread than the one that took it (a request that a
// pool ends on another thread) used to stay held: LeaveWrite released only the taking
// thread's hold, and every later EnterRead and EnterWrite blocked for ever.
TEST(Locks, AWriteHoldGivenBackOnAnotherThread) {
    TRWCrit lock;
    std::atomic<int> step{0};
    std::atomic<bool> againWhileWriting{true}, readLater{false};
    // The taking thread asks again while it writes (it gets nothing, at once), goes on
    // to other work, later reads as any thread does, and last gives back a write hold
    // that nobody holds any more.
    std::thread taker([&] {
        lock.EnterWrite();
        againWhileWriting = lock.EnterRead() || lock.EnterWrite();
        step = 1;
        WaitFor(step, 2);
        readLater = lock.EnterRead();
        step = 3;
        WaitFor(step, 4);
        lock.LeaveRead();
        WaitFor(step, 5);
        lock.LeaveWrite();  // (before the mend, the one leave that freed the lock)
    });
    ASSERT_TRUE(WaitFor(step, 1));
    EXPECT_FALSE(againWhileWriting.load());
    // Threads that enter and leave at once, as every later request does.
    auto enters = [&](bool write, std::atomic<int>& in) {
        return std::thread([&lock, write, &in] {
            if (write) lock.EnterWrite(); else lock.EnterRead();
            in = 1;
            if (write) lock.LeaveWrite(); else lock.LeaveRead();
        });
    };
    std::atomic<int> read{0}, wrote{0};
    std::thread r = enters(false, read);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(0, read.load());  // the write hold keeps readers out
    lock.LeaveWrite();          // the request ends on this thread
    EXPECT_TRUE(WaitFor(read, 1));
    std::thread w = enters(true, wrote);
    EXPECT_TRUE(WaitFor(wrote, 1));
    // The taking thread is no writer any more: its read hold is a real one, which a
    // writer waits for, and which a stray LeaveWrite (no write hold held) leaves alone.
    step = 2;
    ASSERT_TRUE(WaitFor(step, 3));
    EXPECT_TRUE(readLater.load());
    std::atomic<int> wrote2{0};
    std::thread w2 = enters(true, wrote2);
    std::this_thread::sleep_for(50ms);
    lock.LeaveWrite();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(0, wrote2.load());
    step = 4;
    const bool in = WaitFor(wrote2, 1);
    EXPECT_TRUE(in);
    if (in) w2.join();
    step = 5;
    taker.join();
    if (!in) w2.join();
    // And this thread writes, then reads.
    lock.EnterWrite();
    lock.LeaveWrite();
    lock.EnterRead();
    lock.LeaveRead();
    r.join();
    w.join();
}

// The system gives an ended thread's id to a thread started after it. The lock knew
// threads by that id, so a new thread took the ended writer's hold for its own: its
// EnterRead returned at once, taking nothing, while the write hold was held.
TEST(Locks, ANewThreadIsNotTheEndedThreadThatHoldsTheWriteHold) {
    TRWCrit lock;
    int reused = 0;
    for (int round = 0; round < 5; round++) {
        std::uint64_t writerId = 0, readerId = 0;
        std::thread writer([&] {
            writerId = SystemThreadId();
            ASSERT_TRUE(lock.EnterWrite());
        });
        writer.join();  // the hold outlives its thread; the request ends elsewhere
        std::atomic<int> entered{0};
        std::atomic<bool> took{false};
        std::thread reader([&] {
            readerId = SystemThreadId();
            took = lock.EnterRead();
            entered = 1;
            if (took) lock.LeaveRead();
        });
        std::this_thread::sleep_for(30ms);
        EXPECT_EQ(0, entered.load()) << "round " << round;
        lock.LeaveWrite();
        EXPECT_TRUE(WaitFor(entered, 1));
        reader.join();
        EXPECT_TRUE(took.load());
        if (readerId == writerId) reused++;
    }
    // The writer asking again on its own thread still gets nothing, at once.
    EXPECT_TRUE(lock.EnterWrite());
    EXPECT_FALSE(lock.EnterWrite());
    EXPECT_FALSE(lock.EnterRead());
    lock.LeaveWrite();
    // Not an expectation: the system decides; it shows whether the rounds met the case.
    std::printf("system thread ids given again: %d of 5\n", reused);
}

#if !defined(_WIN32)
namespace {

// An exit hook of the test's own: the destructor of a key made after the process's first
// lock call. It records the thread's number in every round of destructors the system
// runs at a thread's end, putting its value back each time to be called again. (Atomics:
// the thread checker does not see the destructors as part of the joined thread.)
pthread_key_t HookKey;
#if defined(__SANITIZE_THREAD__)
// The thread checker ends its own record of a thread in the last round.
constexpr int HookRounds = PTHREAD_DESTRUCTOR_ITERATIONS - 1;
#else
constexpr int HookRounds = PTHREAD_DESTRUCTOR_ITERATIONS;
#endif
std::atomic<std::uint64_t> HookSeen[HookRounds];
std::atomic<int> HookCalls{0};

void RecordNumber(void* value) {
    HookSeen[HookCalls++] = CurrentThreadId();
    if (HookCalls < HookRounds) pthread_setspecific(HookKey, value);
}

}  // namespace

// The system clears every key's value before the destructors run at a thread's end. The
// number used to be kept under a key, so in the exit hooks of a key made after it the
// thread had lost it and took a new one: a thread that ended with the write hold was
// no longer its holder there, and its EnterRead waited for ever.
TEST(Locks, AThreadKeepsItsNumberThroughItsExitHooks) {
    const std::uint64_t main = CurrentThreadId();
    ASSERT_EQ(0, pthread_key_create(&HookKey, RecordNumber));
    for (bool numberedBefore : {true, false}) {
        SCOPED_TRACE(numberedBefore ? "numbered in its life" : "first numbered in its exit hook");
        HookCalls = 0;
        std::uint64_t life = 0;
        static int value;
        std::thread([&] {
            if (numberedBefore) life = CurrentThreadId();
            pthread_setspecific(HookKey, &value);
        }).join();
        ASSERT_EQ(HookRounds, HookCalls.load());
        if (numberedBefore) {
            EXPECT_EQ(life, HookSeen[0].load());
        }
        EXPECT_NE(0u, HookSeen[0].load());
        EXPECT_NE(main, HookSeen[0].load());
        for (int round = 1; round < HookCalls; round++)
            EXPECT_EQ(HookSeen[0].load(), HookSeen[round].load()) << "round " << round;
    }
    pthread_key_delete(HookKey);
}
#endif

#if defined(_WIN32)
TEST(Locks, WindowsMutexIsReentrant) {
    TCrit crit;
    crit.Enter();
    crit.Enter();
    crit.Leave();
    std::atomic<int> inside{0};
    std::thread t([&] {
        crit.Enter();
        inside = 1;
        crit.Leave();
    });
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(0, inside.load());  // still held once
    crit.Leave();
    EXPECT_TRUE(WaitFor(inside, 1));
    t.join();
}
#endif
