// Hosts that meet the host's lock through the system's thread-specific keys (Linux): one
// that loads and unloads the library many times (a server reloading its modules at each
// graceful restart) while it keeps keys of its own, and one whose threads call the lock
// from their exit hooks (the destructors of its keys). Each scenario runs in a child
// process of this program, so that a hang or a crash is a failed test, not a stuck run.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#if !defined(_WIN32)
#include <dlfcn.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The host's lock, resolved from one load of the library.
struct TLock {
  void (*EnterRead)() = nullptr;
  void (*LeaveRead)() = nullptr;
  void (*EnterWrite)() = nullptr;
  void (*LeaveWrite)() = nullptr;
};

void* Load(TLock& lock) {
  void* lib = dlopen(ORVANO_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  if (!lib) return nullptr;
  lock.EnterRead = reinterpret_cast<void (*)()>(dlsym(lib, "EnterRead"));
  lock.LeaveRead = reinterpret_cast<void (*)()>(dlsym(lib, "LeaveRead"));
  lock.EnterWrite = reinterpret_cast<void (*)()>(dlsym(lib, "EnterWrite"));
  lock.LeaveWrite = reinterpret_cast<void (*)()>(dlsym(lib, "LeaveWrite"));
  if (!lock.EnterRead || !lock.LeaveRead || !lock.EnterWrite || !lock.LeaveWrite) return nullptr;
  return lib;
}

std::string SelfPath;

// Starts this program as a child with the flag and mode; its exit status (128 + the
// signal when one ended it), or -1 when it had not ended within the bound and was killed.
// The bound only detects a hang.
int RunChild(const char* flag, const std::string& mode, int seconds) {
  char* args[] = {&SelfPath[0], const_cast<char*>(flag), const_cast<char*>(mode.c_str()), nullptr};
  pid_t pid;
  if (posix_spawn(&pid, SelfPath.c_str(), nullptr, nullptr, args, environ) != 0) return -2;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (std::chrono::steady_clock::now() > until) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// ---- loading and unloading ----------------------------------------------------------

// Past the 1,024 keys a process has. The sanitizer builds load several times more slowly
// and check what a load and an unload do to memory, which fewer cycles show as well.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
const int Cycles = 300;
#else
const int Cycles = 1500;
#endif

// The host's own key: a thread's value under it is memory of its own, which the key's
// destructor frees at the thread's end.
pthread_key_t HostKey;

std::atomic<int> Faults{0};
void Fault(int cycle, const char* what) {
  if (Faults++ < 20) std::fprintf(stderr, "cycle %d: %s\n", cycle, what);
}

// How many keys the host can still make (made and deleted again).
int KeysTheHostCanMake() {
  static pthread_key_t keys[PTHREAD_KEYS_MAX];
  int n = 0;
  while (n < PTHREAD_KEYS_MAX && pthread_key_create(&keys[n], nullptr) == 0) n++;
  for (int i = 0; i < n; i++) pthread_key_delete(keys[i]);
  return n;
}

// Runs work on a new thread of the host. With own set the thread keeps a value of its
// own under the host's key; after the work the key must hold what the host put there.
std::thread HostThread(int cycle, bool own, std::function<void()> work) {
  return std::thread([cycle, own, work] {
    void* mine = own ? std::malloc(16) : nullptr;
    pthread_setspecific(HostKey, mine);
    work();
    if (pthread_getspecific(HostKey) != mine) Fault(cycle, "the library changed the host's key");
  });
}

// A thread of the host that lives through every cycle and runs what it is given.
class TLongLived {
public:
  TLongLived() : Thread([this] { Loop(); }) {}
  ~TLongLived() {
    Run(nullptr);
    Thread.join();
  }
  // Runs task on the thread and waits until it has run; null ends the thread.
  void Run(std::function<void()> task) {
    std::unique_lock<std::mutex> hold(Mutex);
    Task = std::move(task);
    Pending = true;
    Changed.notify_all();
    Changed.wait(hold, [this] { return !Pending; });
  }

private:
  void Loop() {
    void* mine = std::malloc(16);
    pthread_setspecific(HostKey, mine);
    for (;;) {
      std::unique_lock<std::mutex> hold(Mutex);
      Changed.wait(hold, [this] { return Pending; });
      std::function<void()> task = Task;
      if (task) {
        hold.unlock();
        task();
        hold.lock();
      }
      Pending = false;
      Changed.notify_all();
      if (!task) break;
    }
    if (pthread_getspecific(HostKey) != mine) Fault(-1, "the library changed the long-lived thread's key");
  }
  std::mutex Mutex;
  std::condition_variable Changed;
  std::function<void()> Task;
  bool Pending = false;
  std::thread Thread;
};

// A new thread asks for a read hold while the write hold is held: it must wait until the
// hold is given back (here, on this thread).
void ANewReaderWaitsForTheWriteHold(int cycle, const TLock& lock, bool own) {
  std::atomic<bool> asking{false}, released{false};
  std::thread reader = HostThread(cycle, own, [&] {
    asking = true;
    lock.EnterRead();
    if (!released.load()) Fault(cycle, "a new thread was let in beside the write hold");
    lock.LeaveRead();
  });
  while (!asking.load()) std::this_thread::yield();
  // Time for a reader let in wrongly to show it; a right one waits whatever the time.
  std::this_thread::sleep_for(std::chrono::microseconds(200));
  released = true;
  lock.LeaveWrite();
  reader.join();
}

// Runs in the child: the cycles. 0 when every cycle kept the rules and the host can
// make as many keys at the end as at the start.
int Reload() {
  if (pthread_key_create(&HostKey, std::free) != 0) return 2;
  TLongLived longLived;
  const int keysAtStart = KeysTheHostCanMake();
  for (int cycle = 0; cycle < Cycles; cycle++) {
    TLock lock;
    void* lib = Load(lock);
    if (!lib) {
      std::fprintf(stderr, "cycle %d: %s\n", cycle, dlerror());
      return 3;
    }
    // A thread takes the write hold and ends with it (its request ends on another
    // thread); asking again on its own thread gives it nothing, at once.
    HostThread(cycle, cycle % 2 == 0, [&] {
      lock.EnterWrite();
      lock.EnterRead();
      lock.EnterWrite();
    }).join();
    ANewReaderWaitsForTheWriteHold(cycle, lock, cycle % 2 != 0);
    // The thread that lived through the earlier loads is no other thread either.
    longLived.Run([&] { lock.EnterWrite(); });
    ANewReaderWaitsForTheWriteHold(cycle, lock, cycle % 2 == 0);
    longLived.Run([&] {
      lock.EnterRead();
      lock.LeaveRead();
    });
    // A thread that used the lock ends after the unload.
    std::atomic<bool> used{false}, unloaded{false};
    std::thread after = HostThread(cycle, cycle % 2 != 0, [&] {
      lock.EnterRead();
      lock.LeaveRead();
      used = true;
      while (!unloaded.load()) std::this_thread::yield();
    });
    while (!used.load()) std::this_thread::yield();
    if (dlclose(lib) != 0) Fault(cycle, "dlclose failed");
    unloaded = true;
    after.join();
    // The host still makes keys of its own.
    pthread_key_t key;
    if (pthread_key_create(&key, nullptr) != 0) {
      Fault(cycle, "the host could not make a key");
    } else {
      pthread_key_delete(key);
    }
  }
  const int keysAtEnd = KeysTheHostCanMake();
  if (keysAtEnd != keysAtStart)
    std::fprintf(stderr, "keys the host can make: %d at the start, %d at the end\n", keysAtStart, keysAtEnd);
  if (Faults.load()) std::fprintf(stderr, "%d faults\n", Faults.load());
  return Faults.load() ? 1 : keysAtEnd != keysAtStart ? 5 : 0;
}

// ---- exit hooks -----------------------------------------------------------------------

// A host's exit hook: the destructor of a key of the host, run on a thread as it ends.
// The table: the hold the thread ends with, whether the host made its key before or after
// the library's first lock call, and whether the hook does its work in the first round
// of destructors or in the next one (it puts its value back once to be called again).
const char* const HookModes[] = {
    "write-before-1", "write-before-2", "write-after-1", "write-after-2",
    "read-before-1",  "read-before-2",  "read-after-1",  "read-after-2",
};

TLock HookLock;
pthread_key_t HookKey;
bool HookWrite = false;
int HookRound = 1;
std::atomic<int> HookCalls{0};

void Hook(void* value) {
  if (++HookCalls < HookRound) {
    pthread_setspecific(HookKey, value);
    return;
  }
  if (HookWrite) {
    // Still the writer: both return at once, taking nothing; then it gives the hold back.
    HookLock.EnterRead();
    HookLock.EnterWrite();
    HookLock.LeaveWrite();
  } else {
    HookLock.LeaveRead();
  }
}

// Runs in the child: a thread takes the mode's hold and ends, and its exit hook works the
// lock. 0 when the hook returned and gave the hold back.
int ExitHook(const std::string& mode) {
  if (!Load(HookLock)) return 3;
  HookWrite = mode.compare(0, 6, "write-") == 0;
  const bool before = mode.find("-before-") != std::string::npos;
  HookRound = mode.back() - '0';
  if (before && pthread_key_create(&HookKey, Hook) != 0) return 2;
  HookLock.EnterRead();  // the library's first lock call
  HookLock.LeaveRead();
  if (!before && pthread_key_create(&HookKey, Hook) != 0) return 2;
  static int value;
  std::thread([] {
    if (HookWrite) {
      HookLock.EnterWrite();
    } else {
      HookLock.EnterRead();
    }
    pthread_setspecific(HookKey, &value);
  }).join();  // a hook that waits for ever hangs here
  if (HookCalls.load() != HookRound) return 4;
  // The hold was given back in the hook: a writer gets in.
  HookLock.EnterWrite();
  HookLock.LeaveWrite();
  return 0;
}

}  // namespace

// The library made a thread-specific key at every load and never deleted it: after
// 1,024 loads no key could be made, and the library read and wrote the host's key 0
// instead (a new thread was let in beside the write hold; the host's own key
// destructor freed the library's thread number; the host could make no key).
TEST(HostReload, LoadedAndUnloadedPastTheKeysAProcessHasTheLockKeepsItsRulesAndTakesNoKey) {
  EXPECT_EQ(0, RunChild("--reload", "cycles", 800));
}

// The system clears every key's value before the destructors run at a thread's end, so
// a thread that ended with the write hold was no longer known as its holder in a host's
// exit hook: its EnterRead waited for ever.
TEST(HostReload, AThreadIsItsHoldsHolderInItsExitHooks) {
  for (const char* mode : HookModes) {
    SCOPED_TRACE(mode);
    EXPECT_EQ(0, RunChild("--exit-hook", mode, 30));
  }
}
#endif

int main(int argc, char** argv) {
#if !defined(_WIN32)
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  SelfPath.assign(self, n > 0 ? static_cast<std::size_t>(n) : 0);
  if (argc == 3 && std::strcmp(argv[1], "--reload") == 0) return Reload();
  if (argc == 3 && std::strcmp(argv[1], "--exit-hook") == 0) return ExitHook(argv[2]);
#endif
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
