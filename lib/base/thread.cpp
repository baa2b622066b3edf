#include "lib/base/thread.h"

#include <limits.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "lib/base/panic.h"

namespace base {

namespace {

constexpr size_t kMaxNameBytes = 15;  // the kernel keeps 16 bytes with the terminating NUL

// The name cut to kMaxNameBytes without splitting a UTF-8 sequence.
std::string ThreadName(const std::string& name) {
  if (name.size() <= kMaxNameBytes) return name;
  size_t n = kMaxNameBytes;
  while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
  return name.substr(0, n);
}

size_t RoundStackSize(size_t size) {
  size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  size_t min = static_cast<size_t>(PTHREAD_STACK_MIN);
  if (size < min) size = min;
  return (size + page - 1) / page * page;
}

// The starts FailThreadStartsForTest asked to fail, by thread name.
struct InjectedFailures {
  std::atomic<bool> any{false};
  std::mutex mu;
  std::map<std::string, int> left;

  static InjectedFailures& Get() {
    static InjectedFailures* failures = new InjectedFailures();  // used by threads until exit
    return *failures;
  }

  // True when this start is to fail; uses up one of the failures asked for.
  bool Take(const std::string& name) {
    if (!any.load(std::memory_order_acquire)) return false;
    std::lock_guard<std::mutex> lock(mu);
    auto it = left.find(name);
    if (it == left.end()) return false;
    if (--it->second <= 0) left.erase(it);
    any.store(!left.empty(), std::memory_order_release);
    return true;
  }
};

struct StartArgs {
  std::function<void()> fn;
  std::string name;
  uint64_t seq = 0;
};

// The threads started here that have not ended (by start number, with their names), and the
// hooks each runs before it ends.
struct Registry {
  std::mutex mu;
  std::condition_variable ended;
  uint64_t started = 0;
  std::map<uint64_t, std::string> running;
  std::array<void (*)(), 8> hooks{};
  size_t nhooks = 0;
};

Registry& Threads() {
  static Registry* r = new Registry;  // never destroyed: threads may end during exit
  return *r;
}

// The start number of the calling thread when it is one of ours, else 0.
thread_local uint64_t own_seq = 0;

uint64_t ThreadStarting(const std::string& name) {
  Registry& r = Threads();
  std::lock_guard<std::mutex> g(r.mu);
  uint64_t seq = ++r.started;
  r.running.emplace(seq, name);
  return seq;
}

void ThreadGone(uint64_t seq) {
  Registry& r = Threads();
  std::lock_guard<std::mutex> g(r.mu);
  r.running.erase(seq);
  r.ended.notify_all();
}

void ThreadEnding(uint64_t seq) {
  Registry& r = Threads();
  std::array<void (*)(), 8> hooks;
  size_t n;
  {
    std::lock_guard<std::mutex> g(r.mu);
    hooks = r.hooks;
    n = r.nhooks;
  }
  for (size_t i = 0; i < n; ++i) hooks[i]();
  ThreadGone(seq);
}

// Whether a thread started at or after since, other than the caller, is running.
bool RunningSince(const Registry& r, uint64_t since) {
  for (auto it = r.running.lower_bound(since); it != r.running.end(); ++it) {
    if (it->first != own_seq) return true;
  }
  return false;
}

// Ends the thread's count when ThreadMain is left, also by the unwinding of pthread_exit.
struct EndGuard {
  uint64_t seq;
  ~EndGuard() { ThreadEnding(seq); }
};

void* ThreadMain(void* raw) {
  own_seq = static_cast<StartArgs*>(raw)->seq;
  EndGuard end{own_seq};
  // Declared after the guard: what fn captured is released before the thread counts as ended.
  std::unique_ptr<StartArgs> args(static_cast<StartArgs*>(raw));
  if (!args->name.empty()) pthread_setname_np(pthread_self(), args->name.c_str());
  RunAndReportPanics(args->fn);
  return nullptr;
}

Error Create(pthread_t* handle, std::function<void()> fn, const ThreadOptions& opts,
             bool detached) {
  if (!fn) return New("start thread: no function");
  pthread_attr_t attr;
  int rc = pthread_attr_init(&attr);
  if (rc == 0 && opts.stack_size != 0) {
    rc = pthread_attr_setstacksize(&attr, RoundStackSize(opts.stack_size));
  }
  if (rc == 0 && detached) rc = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  if (rc == 0 && InjectedFailures::Get().Take(opts.name)) rc = EAGAIN;
  if (rc == 0) {
    auto* args = new StartArgs{std::move(fn), ThreadName(opts.name)};
    args->seq = ThreadStarting(args->name);
    const uint64_t seq = args->seq;
    rc = pthread_create(handle, &attr, ThreadMain, args);
    if (rc != 0) {
      delete args;
      ThreadGone(seq);
    }
  }
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::string what = opts.name.empty() ? "start thread" : "start thread " + opts.name;
    return New(what + ": " + std::strerror(rc));
  }
  return nullptr;
}

}  // namespace

void AtThreadEnd(void (*fn)()) {
  Registry& r = Threads();
  std::lock_guard<std::mutex> g(r.mu);
  for (size_t i = 0; i < r.nhooks; ++i) {
    if (r.hooks[i] == fn) return;
  }
  if (r.nhooks < r.hooks.size()) r.hooks[r.nhooks++] = fn;
}

uint64_t ThreadsStarted() {
  Registry& r = Threads();
  std::lock_guard<std::mutex> g(r.mu);
  return r.started;
}

bool WaitThreadsEnded(uint64_t after, std::chrono::steady_clock::duration timeout) {
  Registry& r = Threads();
  std::unique_lock<std::mutex> lk(r.mu);
  return r.ended.wait_for(lk, timeout, [&] { return !RunningSince(r, after + 1); });
}

std::vector<std::string> RunningThreads(uint64_t after) {
  Registry& r = Threads();
  std::lock_guard<std::mutex> g(r.mu);
  std::vector<std::string> names;
  for (auto it = r.running.upper_bound(after); it != r.running.end(); ++it) {
    if (it->first != own_seq) names.push_back(it->second);
  }
  return names;
}

void FailThreadStartsForTest(const std::string& name, int count) {
  InjectedFailures& f = InjectedFailures::Get();
  std::lock_guard<std::mutex> lock(f.mu);
  if (count > 0) {
    f.left[name] = count;
  } else {
    f.left.erase(name);
  }
  f.any.store(!f.left.empty(), std::memory_order_release);
}

Error Go(std::function<void()> fn, ThreadOptions opts) {
  pthread_t handle;
  return Create(&handle, std::move(fn), opts, /*detached=*/true);
}

Thread::~Thread() { Join(); }

Thread::Thread(Thread&& other) noexcept
    : handle_(other.handle_), started_(std::exchange(other.started_, false)) {}

Thread& Thread::operator=(Thread&& other) noexcept {
  if (this != &other) {
    Join();
    handle_ = other.handle_;
    started_ = std::exchange(other.started_, false);
  }
  return *this;
}

Error Thread::Start(std::function<void()> fn, ThreadOptions opts) {
  if (started_) return New("start thread: already started");
  Error err = Create(&handle_, std::move(fn), opts, /*detached=*/false);
  started_ = !err;
  return err;
}

void Thread::Join() {
  if (!started_) return;
  started_ = false;
  // A thread that joins itself would wait forever; let it run out detached instead.
  if (pthread_equal(handle_, pthread_self())) {
    pthread_detach(handle_);
    return;
  }
  pthread_join(handle_, nullptr);
}

}  // namespace base
