// Tests of the stop-signal watch: what the first and a second signal do, and that the signals'
// earlier handling is back once the watch ends, also right after a stop request.
#include "cmd/stop_signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace cmd {
namespace {

using namespace std::chrono_literals;

std::atomic<int> ownHandlerRuns{0};
void ownHandler(int) { ownHandlerRuns.fetch_add(1); }

// Installs handler for sig and gives the earlier handling back when it goes.
class HandlerFor {
 public:
  HandlerFor(int sig, void (*handler)(int)) : sig_(sig) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sigaction(sig_, &sa, &old_);
  }
  ~HandlerFor() { sigaction(sig_, &old_, nullptr); }
  HandlerFor(const HandlerFor&) = delete;
  HandlerFor& operator=(const HandlerFor&) = delete;

 private:
  int sig_;
  struct sigaction old_ {};
};

void (*CurrentHandler(int sig))(int) {
  struct sigaction now {};
  sigaction(sig, nullptr, &now);
  return now.sa_handler;
}

class StopSignalsTest : public ::testing::TestWithParam<int> {};

// The first stop signal ends the context and not the process. The tests that look for the
// watch's own handling start from the default action: a test run as a background job inherits
// SIGINT ignored, and the watch leaves an ignored signal alone.
TEST_P(StopSignalsTest, FirstSignalEndsTheContext) {
  HandlerFor dfl(GetParam(), SIG_DFL);
  auto w = StopSignals::Watch(base::Background());
  ASSERT_TRUE(w.ok()) << w.err().Message();
  ASSERT_FALSE((*w)->Context().IsDone());
  ::raise(GetParam());
  EXPECT_TRUE((*w)->Context().WaitFor(10s));
}

// A stop request that comes just before the watch ends leaves the earlier handler in place, not
// the default action the watch gives a second signal.
TEST_P(StopSignalsTest, EarlierHandlingIsBackAfterAStopRequest) {
  const int sig = GetParam();
  HandlerFor own(sig, ownHandler);
  for (int i = 0; i < 200; ++i) {
    {
      auto w = StopSignals::Watch(base::Background());
      ASSERT_TRUE(w.ok()) << w.err().Message();
      ::raise(sig);
    }
    ASSERT_EQ(CurrentHandler(sig), &ownHandler) << "round " << i;
  }
  const int before = ownHandlerRuns.load();
  ::raise(sig);
  EXPECT_EQ(ownHandlerRuns.load(), before + 1);
}

// A stop request that comes while the watch takes the signals over (SIGINT taken, SIGTERM maybe
// not yet) leaves both with the default action until the watch ends, and both earlier handlers
// back after it. The request is sent as soon as SIGINT is taken; the window is short, so the
// test makes many watches (it hits it on a busy machine).
TEST(StopSignalsTakeOverTest, AStopRequestDuringTheTakeOverLeavesBothSignalsRight) {
#if defined(__SANITIZE_THREAD__)
  // TSan holds a signal that comes outside a blocking call until the thread's next intercepted
  // call, so the request does not land inside the take-over, and one that came to the ending
  // requester was never handed on (the watch waited its 10 s in most runs).
  GTEST_SKIP() << "signals are delivered late under TSan";
#endif
  HandlerFor ownInt(SIGINT, ownHandler), ownTerm(SIGTERM, ownHandler);
  for (int i = 0; i < 3000; ++i) {
    std::atomic<bool> made{false};
    std::thread requester([&] {
      while (CurrentHandler(SIGINT) == &ownHandler && !made.load()) {
      }
      ::kill(::getpid(), SIGINT);
    });
    {
      auto w = StopSignals::Watch(base::Background());
      made.store(true);
      requester.join();
      ASSERT_TRUE(w.ok()) << w.err().Message();
      ASSERT_TRUE((*w)->Context().WaitFor(10s)) << "round " << i;
      ASSERT_EQ(CurrentHandler(SIGINT), SIG_DFL) << "round " << i;
      ASSERT_EQ(CurrentHandler(SIGTERM), SIG_DFL) << "round " << i;
    }
    ASSERT_EQ(CurrentHandler(SIGINT), &ownHandler) << "round " << i;
    ASSERT_EQ(CurrentHandler(SIGTERM), &ownHandler) << "round " << i;
  }
}

// Once a stop request has ended the context, another signal ends the process.
void SecondSignalBody(int sig) {
  HandlerFor dfl(sig, SIG_DFL);
  auto w = StopSignals::Watch(base::Background());
  if (!w.ok()) ::_exit(5);
  ::raise(sig);
  if (!(*w)->Context().WaitFor(10s)) ::_exit(4);
  ::raise(sig);
  ::_exit(3);
}

TEST_P(StopSignalsTest, SecondSignalEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(SecondSignalBody(GetParam()), ::testing::KilledBySignal(GetParam()), "");
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignalsTest, ::testing::Values(SIGINT, SIGTERM));

}  // namespace
}  // namespace cmd
