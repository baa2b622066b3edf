/*
 * Tests the task launchers by the lines they write to standard error, captured by StderrPipe, and
 * by counters raised in the task bodies. Launched threads are not joined, so a test first waits
 * for a line or a sleeping watcher and then checks the counters. Pauses run on a fake clock, and
 * FailThreadStartsForTest makes the start of a named thread fail. The signal tests end their
 * process and therefore run as death tests.
 */
#include "common/named_task.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <thread>

#include "lib/base/panic.h"
#include "lib/base/thread.h"
#include "lib/trace/log/logger.h"

namespace common {
namespace {

using namespace std::chrono_literals;

// Redirects standard error (where both the panic report and, by default, the
// log go) into a pipe, so the test sees every line in the order written.
class StderrPipe {
 public:
  // Keeps a duplicate of the old standard error, so the destructor can put it back.
  StderrPipe() {
    EXPECT_EQ(::pipe(fds_), 0);
    saved_ = ::dup(2);
    ::dup2(fds_[1], 2);
  }
  // Restores descriptor 2 before closing the pipe, so a late line from a background thread goes to
  // the real standard error.
  ~StderrPipe() {
    ::dup2(saved_, 2);
    ::close(saved_);
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  // Reads until `marker` has appeared `count` times or 5 s passed.
  std::string ReadUntil(const std::string& marker, int count = 1) {
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (Count(marker) < count && std::chrono::steady_clock::now() < deadline) {
      // Waits in slices of 50 ms so that the deadline is looked at again. A plain read would block
      // for good when the marker never comes, as this object holds the write end open and no end
      // of file arrives.
      pollfd p{fds_[0], POLLIN, 0};
      if (::poll(&p, 1, 50) > 0) {
        char buf[4096];
        ssize_t n = ::read(fds_[0], buf, sizeof buf);
        if (n > 0) text_.append(buf, static_cast<size_t>(n));
      }
    }
    // The text adds up over calls, and after a timeout the caller gets what has arrived, so its
    // own checks fail with that output.
    return text_;
  }

 private:
  int Count(const std::string& marker) const {
    int n = 0;
    for (size_t at = text_.find(marker); at != std::string::npos; at = text_.find(marker, at + 1)) ++n;
    return n;
  }
  int fds_[2];
  int saved_;
  std::string text_;
};

TEST(NamedTask, LaunchWritesStartAndEndLines) {
  StderrPipe err;
  std::atomic<bool> ran{false};
  Launch("copy_pack", [&] { ran = true; });
  // The end line is written after the body has returned, so once it is seen, ran must be true.
  std::string out = err.ReadUntil("action: copy_pack end at");
  EXPECT_TRUE(ran);
  // \S+ stands for the source position the logger puts after the level, so the test does not
  // depend on line numbers.
  const std::regex start(R"(\[INFO\] \S+ action: copy_pack start at \d{4}-\d\d-\d\d \d\d:\d\d:\d\d\n)");
  const std::regex end(
      R"(action: copy_pack end at \d{4}-\d\d-\d\d \d\d:\d\d:\d\d, cost: [0-9.]+(ns|µs|ms|s)\n)");
  EXPECT_TRUE(std::regex_search(out, start)) << out;
  EXPECT_TRUE(std::regex_search(out, end)) << out;
}

TEST(NamedTask, PanickingTaskIsReportedInOrderAndTheProcessGoesOn) {
  StderrPipe err;
  Launch("bad_task", [] { base::ThrowPanic("boom"); });
  // Recovery logs two error lines, the value and then the stack, so the second "[ERROR]" marks the
  // start of the last one.
  std::string out = err.ReadUntil("[ERROR]", 2);
  size_t end = out.find("action: bad_task end at");
  // The leading newline picks the raw report, which starts its line; in the logger's copy the
  // level and position come first.
  size_t raw_error = out.find("\nPanicError: boom\n");
  size_t raw_stack = out.find("\nPanicStack: ");
  size_t log_error = out.find("[ERROR] ");
  size_t log_stack = out.find("PanicStack: ", log_error);
  ASSERT_NE(end, std::string::npos) << out;
  ASSERT_NE(raw_error, std::string::npos) << out;
  ASSERT_NE(log_error, std::string::npos) << out;
  // The order to keep is the end line, the raw value, the raw stack, then the logged copies.
  EXPECT_LT(end, raw_error);
  EXPECT_LT(raw_error, raw_stack);
  EXPECT_LT(raw_stack, log_error);
  EXPECT_NE(out.find("PanicError: boom", log_error), std::string::npos);
  EXPECT_NE(log_stack, std::string::npos);
  // The stack names the task body that raised the panic.
  EXPECT_NE(out.find("PanickingTaskIsReportedInOrderAndTheProcessGoesOn", raw_stack),
            std::string::npos)
      << out;
}

TEST(NamedTask, SafeGoRecoversWithoutLines) {
  StderrPipe err;
  std::atomic<bool> done{false};
  SafeGo([&] {
    done = true;
    throw std::runtime_error("plain failure");
  });
  // Both error lines come from Recovery, after the body has thrown, so done is already set when
  // they appear.
  std::string out = err.ReadUntil("[ERROR]", 2);
  EXPECT_TRUE(done);
  EXPECT_EQ(out.find("action:"), std::string::npos) << out;
  EXPECT_NE(out.find("PanicError: plain failure\n"), std::string::npos) << out;
}

TEST(NamedTask, RecoveryWithoutAPanicWritesNothing) {
  StderrPipe err;
  Recovery(nullptr);
  // Gives ReadUntil a line to stop at. Waiting for the absence of a report would take the full 5
  // s.
  trace::log::Infof("marker");
  std::string out = err.ReadUntil("marker");
  EXPECT_EQ(out.find("Panic"), std::string::npos);
}

// The watcher itself still starts and ends with its lines; only the loop inside finds the context
// done before a first run.
TEST(NamedTask, WatchGoWithADoneContextNeverRuns) {
  StderrPipe err;
  auto [ctx, cancel] = base::WithCancel(base::Background());
  cancel();
  std::atomic<int> runs{0};
  WatchGo(ctx, "beat", [&] { ++runs; });
  std::string out = err.ReadUntil("action: watch_beat end at");
  EXPECT_NE(out.find("action: watch_beat start at"), std::string::npos);
  EXPECT_EQ(runs.load(), 0);
}

// Follows the fake clock: runs at 0 s and 5 s, none at 9.999 s, and the third at 10 s. The second
// run throws, to show that a failure does not stop the watcher.
TEST(NamedTask, WatchGoRestartsAfterEachPauseUntilCancelled) {
  StderrPipe err;
  base::FakeClock clock(base::Now());
  auto [ctx, cancel] = base::WithCancel(base::Background());
  std::atomic<int> runs{0};
  WatchGoWithClock(ctx, "beat", [&] {
    if (++runs == 2) base::ThrowPanic("second run fails");
  }, clock);
  // A sleeping watcher proves that the run has ended and the pause has begun. Advancing earlier
  // could move the clock before the sleep is measured, and the watcher would then wait for a
  // further interval.
  clock.WaitForSleepers(1);
  EXPECT_EQ(runs.load(), 1);
  clock.Advance(WatchInterval);
  clock.WaitForSleepers(1);
  EXPECT_EQ(runs.load(), 2) << "a panicking run is restarted like one that returned";
  clock.Advance(WatchInterval - base::Millisecond);
  // Real time, to let a watcher that woke too early show itself by another run.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(runs.load(), 2) << "the pause is the full interval";
  clock.Advance(base::Millisecond);
  clock.WaitForSleepers(1);
  EXPECT_EQ(runs.load(), 3);
  // The cancel falls into the pause, so the clock must move once more before the loop sees it and
  // ends without a fourth run.
  cancel();
  clock.Advance(WatchInterval);
  // The watcher holds references to the local clock and counter. Its end line comes after its last
  // use of them, so the test may then return.
  std::string out = err.ReadUntil("action: watch_beat end at");
  EXPECT_EQ(runs.load(), 3);
}

TEST(NamedTask, ARefusedThreadIsReportedToTheCaller) {
  StderrPipe err;
  std::atomic<int> runs{0};
  base::FailThreadStartsForTest("refused_task", 1);
  base::Error launched = Launch("refused_task", [&] { ++runs; });
  ASSERT_TRUE(launched);
  // The tail is the system's text for EAGAIN, the error of a refused thread.
  EXPECT_EQ(launched.Message(), "start thread refused_task: Resource temporarily unavailable");
  base::FailThreadStartsForTest("safe_go", 1);
  EXPECT_TRUE(SafeGo([&] { ++runs; }));
  std::string out = err.ReadUntil("start task safe_go failed");
  EXPECT_NE(out.find("start task refused_task failed, start thread refused_task: "), std::string::npos)
      << out;
  // The end line is written on the new thread, so it must be missing when that thread never
  // started.
  EXPECT_EQ(out.find("action: refused_task end at"), std::string::npos) << out;
  EXPECT_EQ(runs.load(), 0);
}

TEST(NamedTask, WatchGoRetriesARunWhoseThreadCouldNotStart) {
  StderrPipe err;
  base::FakeClock clock(base::Now());
  auto [ctx, cancel] = base::WithCancel(base::Background());
  std::atomic<int> runs{0};
  base::FailThreadStartsForTest("flaky_beat", 1);
  // No error here: the watcher's own thread starts, and the refusal of the run inside it is not
  // passed to the caller.
  ASSERT_FALSE(WatchGoWithClock(ctx, "flaky_beat", [&] { ++runs; }, clock));
  // The refused run counts as one that ended at once: the watcher pauses, then tries again.
  ASSERT_TRUE(clock.WaitForSleepers(1, 5 * base::Second)) << "the watcher waits for a run that never started";
  EXPECT_EQ(runs.load(), 0);
  clock.Advance(WatchInterval);
  ASSERT_TRUE(clock.WaitForSleepers(1, 5 * base::Second));
  EXPECT_EQ(runs.load(), 1);
  cancel();
  clock.Advance(WatchInterval);
  // Waits until the watcher has left its loop, because clock and runs are locals it refers to.
  err.ReadUntil("action: watch_flaky_beat end at");
}

TEST(NamedTask, WatchGoReportsAWatcherThatCouldNotStart) {
  // The watcher's thread is named "watch_" plus the action, so this refuses the watcher and not a
  // run.
  base::FailThreadStartsForTest("watch_never", 1);
  base::Error err = WatchGo(base::Background(), "never", [] {});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "start thread watch_never: Resource temporarily unavailable");
}

// Runs in the death test's child process. The routine writes straight to descriptor 2, so its line
// does not depend on stdio flushing.
void SignalDeathBody(int sig, bool fn_throws) {
  WaitForSignal([fn_throws] {
    ::write(2, "stop routine ran\n", 17);
    if (fn_throws) throw std::runtime_error("stop failed");
  });
  ::raise(sig);
  // The handler only passes the signal on and returns, so this thread has to stay alive while the
  // waiting task ends the process.
  std::this_thread::sleep_for(5s);
  ::_exit(3);  // not reached: the signal task ends the process
}

TEST(NamedTaskDeathTest, WaitForSignalExitsZeroForEachStopSignal) {
  // The threadsafe style runs the test binary anew for the child, which suits a body that starts
  // threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(SignalDeathBody(SIGTERM, false), ::testing::ExitedWithCode(0),
              "receive signal: terminated(.|\n)*stop routine ran");
  EXPECT_EXIT(SignalDeathBody(SIGINT, false), ::testing::ExitedWithCode(0), "receive signal: interrupt");
  // The throwing routine shows that the status stays 0 and that the failure is reported before the
  // exit.
  EXPECT_EXIT(SignalDeathBody(SIGHUP, true), ::testing::ExitedWithCode(0),
              "receive signal: hangup(.|\n)*PanicError: stop failed");
}

// Without its waiting task a stop signal keeps its default action: it still ends the process.
void RefusedSignalTaskBody() {
  // Each wrong outcome has its own status: 4 when the routine ran, 5 when no error was returned, 3
  // when the signal did not end the process.
  base::FailThreadStartsForTest("wait_signal", 1);
  if (!WaitForSignal([] { ::_exit(4); })) ::_exit(5);
  ::raise(SIGTERM);
  std::this_thread::sleep_for(5s);
  ::_exit(3);
}

TEST(NamedTaskDeathTest, WaitForSignalThatCannotStartLeavesTheDefaultAction) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(RefusedSignalTaskBody(), ::testing::KilledBySignal(SIGTERM), "start task wait_signal failed");
}

}  // namespace
}  // namespace common
