/*
 * Runs tasks on named threads and stops their exceptions at the thread's edge: RunCatching turns a
 * throw into a pointer, which Recovery reports. Launch and SafeGo start through StartThread, and
 * WatchGo is a Launch whose body launches the task again and again, waiting on a channel for each
 * run. WaitForSignal links a signal handler to a waiting task through signal_pipe.
 */
#include "common/named_task.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include "lib/base/chan.h"
#include "lib/base/defer.h"
#include "lib/base/fmt.h"
#include "lib/base/panic.h"
#include "lib/base/thread.h"
#include "lib/trace/log/logger.h"

namespace common {
namespace {

namespace log = trace::log;

std::string WallNow() { return base::Now().Format(kTaskTimeLayout); }

// Goes on after a partial write and retries an interrupted one. On another failure the rest of the
// text is dropped.
void WriteStderr(const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(2, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

base::Error StartThread(const std::string& name, Task body) {
  base::Error err = base::Go(std::move(body), base::ThreadOptions{name});
  if (err) log::Errorf("start task %s failed, %v", name, err);
  return err;
}

}  // namespace

std::exception_ptr RunCatching(const Task& f) {
  try {
    f();
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

void Recovery(std::exception_ptr panic) {
  if (!panic) return;
  base::PanicInfo info = base::DescribePanic(panic, logBuffSize);
  WriteStderr(base::Sprintf("PanicError: %s\n", info.value));
  WriteStderr(base::Sprintf("PanicStack: %s\n", info.stack));
  log::Errorf("PanicError: %s", info.value);
  log::Errorf("PanicStack: %s", info.stack);
}

base::Error Launch(std::string action, Task f) {
  // The cost comes from the steady clock, so a change of the wall clock during the run does not
  // distort it.
  auto start = std::chrono::steady_clock::now();
  // Written before the thread is requested, so a refused task leaves a start line without an end
  // line.
  log::Infof("action: %s start at %s", action, WallNow());
  return StartThread(action, [action, f = std::move(f), start] {
    // Catching first lets the end line be written even for a failed task, ahead of its panic
    // report.
    std::exception_ptr panic = RunCatching(f);
    base::Duration cost(std::chrono::steady_clock::now() - start);
    log::Infof("action: %s end at %s, cost: %s", action, WallNow(), cost);
    Recovery(panic);
  });
}

base::Error SafeGo(Task f) {
  return StartThread("safe_go", [f = std::move(f)] { Recovery(RunCatching(f)); });
}

// The watcher keeps a reference to clock, which must outlive the watcher's thread.
base::Error WatchGoWithClock(const base::Context& ctx, std::string action, Task f,
                             const base::Clock& clock) {
  return Launch("watch_" + action, [ctx, action, f = std::move(f), &clock] {
    while (!ctx.IsDone()) {
      // A new channel for each run, with room for one value, so the notice is kept even if the run
      // ends before Recv is called.
      base::Chan<int> ended(1);
      base::Error err = Launch(action, [f, ended]() mutable {
        // Fires on the way out of f however it ends, before the end line.
        base::Defer notice([&] { ended.TrySend(1); });
        f();
      });
      // A run that could not start ended at once; the next try comes after the pause.
      if (!err) ended.Recv();
      // The sleep does not look at ctx, so a cancel during the pause ends the watcher only after
      // the pause.
      clock.Sleep(WatchInterval);
    }
  });
}

base::Error WatchGo(const base::Context& ctx, std::string action, Task f) {
  return WatchGoWithClock(ctx, std::move(action), std::move(f), base::SystemClock());
}

namespace {

// Process-wide because a handler receives only the signal number; -1 means not created yet.
int signal_pipe[2] = {-1, -1};

// Limited to write, which is allowed in a signal handler. errno is restored because the
// interrupted code may be about to read it. The three signal numbers fit in one byte.
void OnStopSignal(int sig) {
  int saved = errno;
  unsigned char b = static_cast<unsigned char>(sig);
  [[maybe_unused]] ssize_t n = ::write(signal_pipe[1], &b, 1);
  errno = saved;
}

// The description of a stop signal as the platform words it.
std::string_view SignalText(int sig) {
  switch (sig) {
    case SIGHUP: return "hangup";
    case SIGINT: return "interrupt";
    case SIGTERM: return "terminated";
    default: return "signal";
  }
}

}  // namespace

base::Error WaitForSignal(Task fn) {
  if (signal_pipe[0] < 0 && ::pipe2(signal_pipe, O_CLOEXEC) != 0) {
    base::Error err = base::Errorf("create signal pipe failed, errno %d", errno);
    log::Errorf("%v", err);
    return err;
  }
  // The waiting task starts before the signals are taken over: when it cannot start, they keep
  // ending the process by their default action.
  base::Error err = Launch("wait_signal", [fn = std::move(fn)] {
    unsigned char b = 0;
    while (::read(signal_pipe[0], &b, 1) < 0 && errno == EINTR) {
    }
    log::Infof("receive signal: %s", SignalText(b));
    Recovery(RunCatching(fn));
    // _exit skips the usual flushing of stdio buffers, so it is done here.
    std::fflush(nullptr);
    ::_exit(0);
  });
  if (err) return err;
  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  // Installed last, when the pipe exists. A signal that comes before the task reads waits in the
  // pipe as a byte.
  for (int sig : {SIGHUP, SIGINT, SIGTERM}) sigaction(sig, &sa, nullptr);
  return nullptr;
}

}  // namespace common
