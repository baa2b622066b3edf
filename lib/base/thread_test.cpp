#include "lib/base/thread.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace base {
namespace {

using namespace std::chrono_literals;

struct Seen {
  std::string name;
  size_t stack_size = 0;
};

// What a thread sees of itself.
Seen Inspect() {
  Seen s;
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  s.name = name;
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    pthread_attr_getstacksize(&attr, &s.stack_size);
    pthread_attr_destroy(&attr);
  }
  return s;
}

// glibc may hand a thread a cached stack of up to four times the size asked for (never a
// smaller one), and the sanitizers raise tiny stacks; the default would be 8 MiB.
void ExpectStackSize(size_t seen, size_t want) {
  EXPECT_GE(seen, want);
  if (want >= 64 * 1024) {
    EXPECT_LE(seen, 4 * want);
  }
}

TEST(Thread, GoSetsNameAndStackSize) {
  struct Case {
    ThreadOptions opts;
    std::string want_name;
    size_t want_stack;
  } cases[] = {
      {{.name = "worker-1"}, "worker-1", kWorkerStackSize},
      {{.name = "a-very-long-thread-name", .stack_size = 1 << 20}, "a-very-long-thr", 1 << 20},
      // "é" is two bytes at offsets 14 and 15: the cut keeps whole characters.
      {{.name = "abcdefghijklmn\xC3\xA9xyz"}, "abcdefghijklmn", kWorkerStackSize},
      {{.name = "tiny", .stack_size = 1000}, "tiny", static_cast<size_t>(PTHREAD_STACK_MIN)},
  };
  for (const Case& c : cases) {
    auto seen = std::make_shared<std::promise<Seen>>();
    std::future<Seen> f = seen->get_future();
    ASSERT_FALSE(Go([seen] { seen->set_value(Inspect()); }, c.opts));
    ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
    Seen s = f.get();
    EXPECT_EQ(s.name, c.want_name);
    ExpectStackSize(s.stack_size, c.want_stack);
  }
}

TEST(Thread, GoRejectsAnEmptyFunction) {
  EXPECT_TRUE(Go(nullptr));
  Thread t;
  EXPECT_TRUE(t.Start(nullptr));
  EXPECT_FALSE(t.joinable());
}

// Signals when destroyed: the thread drops its function only after the panic report.
struct SignalOnDestroy {
  std::shared_ptr<std::promise<void>> done;
  ~SignalOnDestroy() { done->set_value(); }
};

TEST(Thread, GoReportsAnEscapedException) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  testing::internal::CaptureStderr();
  auto guard = std::make_shared<SignalOnDestroy>(done);
  ASSERT_FALSE(Go([guard] { throw std::runtime_error("worker blew up"); }, {.name = "thrower"}));
  guard.reset();
  ASSERT_EQ(finished.wait_for(10s), std::future_status::ready);
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out.rfind("PanicError: worker blew up\nPanicStack: thread ", 0), 0u) << out;
}

TEST(Thread, PthreadExitIsNotAPanic) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  testing::internal::CaptureStderr();
  auto guard = std::make_shared<SignalOnDestroy>(done);
  ASSERT_FALSE(Go([guard] { pthread_exit(nullptr); }));
  guard.reset();
  ASSERT_EQ(finished.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// What the end-of-thread hook saw: whether a task's captures were still held.
std::atomic<int> hook_runs{0};
std::atomic<bool> hook_saw_live_capture{false};
// Never destroyed, and read under a lock: the hook also runs for threads of other tests (the
// deadline thread ends a second after its last deadline, possibly while the process exits).
std::mutex& hook_mu = *new std::mutex();
std::weak_ptr<int>& hook_watched = *new std::weak_ptr<int>();

void CountHook() {
  std::lock_guard lk(hook_mu);
  if (!hook_watched.expired()) hook_saw_live_capture = true;
  ++hook_runs;
}

TEST(Thread, WaitThreadsEndedSeesDetachedThreadsOut) {
  AtThreadEnd(&CountHook);
  AtThreadEnd(&CountHook);  // once only
  const uint64_t mark = ThreadsStarted();
  // A thread started before the mark is not waited for.
  auto hold = std::make_shared<std::promise<void>>();
  std::shared_future<void> held = hold->get_future().share();
  ASSERT_FALSE(Go([held] { held.wait(); }, {.name = "held"}));
  const uint64_t after = ThreadsStarted();
  EXPECT_TRUE(WaitThreadsEnded(after, 10s));
  EXPECT_EQ(RunningThreads(mark), std::vector<std::string>{"held"});
  hold->set_value();
  ASSERT_TRUE(WaitThreadsEnded(mark, 10s));
  hook_runs = 0;

  // The hook runs after the task's captures are released, and only then is the thread out.
  auto release = std::make_shared<std::promise<void>>();
  std::shared_future<void> go = release->get_future().share();
  auto captured = std::make_shared<int>(1);
  {
    std::lock_guard lk(hook_mu);
    hook_watched = captured;
  }
  ASSERT_FALSE(Go([go, captured] { go.wait(); }));
  captured.reset();
  EXPECT_FALSE(WaitThreadsEnded(after, 50ms));
  release->set_value();
  EXPECT_TRUE(WaitThreadsEnded(after, 10s));
  EXPECT_EQ(hook_runs.load(), 1);
  EXPECT_FALSE(hook_saw_live_capture.load());

  // A thread that leaves by pthread_exit is counted out as well.
  ASSERT_FALSE(Go([] { pthread_exit(nullptr); }));
  EXPECT_TRUE(WaitThreadsEnded(after, 10s));
  EXPECT_EQ(hook_runs.load(), 2);
}

// A thread of ours that waits does not wait for itself.
TEST(Thread, WaitThreadsEndedFromOneOfOurThreads) {
  const uint64_t mark = ThreadsStarted();
  std::promise<bool> result;
  std::future<bool> got = result.get_future();
  ASSERT_FALSE(Go([&result, mark] { result.set_value(WaitThreadsEnded(mark, 5s)); }));
  ASSERT_EQ(got.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(got.get());
}

TEST(Thread, RefusedStartsReportTheirFailureAndDoNotRun) {
  std::atomic<int> ran{0};
  FailThreadStartsForTest("refused", 2);
  Error err = Go([&] { ++ran; }, {.name = "refused"});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "start thread refused: Resource temporarily unavailable");
  Thread t;
  EXPECT_TRUE(t.Start([&] { ++ran; }, {.name = "refused"}));
  EXPECT_FALSE(t.joinable());
  // Other names are not touched, and the failures asked for are used up.
  ASSERT_FALSE(t.Start([&] { ++ran; }, {.name = "other"}));
  t.Join();
  ASSERT_FALSE(t.Start([&] { ++ran; }, {.name = "refused"}));
  t.Join();
  EXPECT_EQ(ran.load(), 2);
}

TEST(Thread, JoinableThread) {
  std::atomic<int> ran{0};
  Seen seen;
  Thread t;
  EXPECT_FALSE(t.joinable());
  ASSERT_FALSE(t.Start(
      [&] {
        std::this_thread::sleep_for(10ms);
        seen = Inspect();
        ran = 1;
      },
      {.name = "joiner", .stack_size = 256 * 1024}));
  EXPECT_TRUE(t.joinable());
  EXPECT_TRUE(t.Start([] {}));  // already running
  t.Join();
  EXPECT_FALSE(t.joinable());
  EXPECT_EQ(ran.load(), 1);
  EXPECT_EQ(seen.name, "joiner");
  ExpectStackSize(seen.stack_size, 256 * 1024);
  t.Join();  // nothing left to join

  // Moving hands the thread over; destroying a joinable Thread joins it.
  std::atomic<bool> finished{false};
  {
    Thread a;
    ASSERT_FALSE(a.Start([&] {
      std::this_thread::sleep_for(10ms);
      finished = true;
    }));
    Thread b = std::move(a);
    EXPECT_FALSE(a.joinable());
    EXPECT_TRUE(b.joinable());
  }
  EXPECT_TRUE(finished);
}

}  // namespace
}  // namespace base
