// Thread starting: every thread of the process is an OS thread started here, with a chosen stack
// size and a name. Go() starts a detached thread; Thread is a joinable one for owners that wait
// on shutdown; WaitThreadsEnded lets a test see the detached ones out before the process exits.
// The functions may be called from any thread; one Thread object is not shared.
#pragma once

#include <pthread.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "lib/base/error.h"

namespace base {

inline constexpr size_t kWorkerStackSize = 512 * 1024;

struct ThreadOptions {
  // The thread name (as ps and debuggers show it), cut to the system's 15 bytes at a character
  // boundary. Empty keeps the name inherited from the creating thread.
  std::string name;
  // The stack size, rounded up to whole pages and to the system minimum; 0 means the system
  // default.
  size_t stack_size = kWorkerStackSize;
};

// Starts fn on a new detached thread and returns at once; an error if the thread could not be
// created (fn is then not run). fn should not throw: an exception that escapes it is reported
// on standard error as "PanicError: ..." / "PanicStack: ..." and ends only that thread.
Error Go(std::function<void()> fn, ThreadOptions opts = {});

// Registers fn to run on every thread started here once its function has returned and released
// what it captured, before the thread counts as ended: libraries with per-thread state that
// they would otherwise free only in their own thread-exit destructors (OpenSSL) release it
// there, so no thread is still tearing such state down after WaitThreadsEnded. Registering the
// same fn again does nothing; at most 8 distinct hooks.
void AtThreadEnd(void (*fn)());

// The number of threads started through Go or Thread so far: a mark for WaitThreadsEnded.
uint64_t ThreadsStarted();

// Waits until every thread started through Go or Thread after the mark `after` (the calling one
// excepted) has ended, at most timeout; false when some are still running then. Owners that do
// not join their threads (detached named tasks) call it before the process exits.
bool WaitThreadsEnded(uint64_t after, std::chrono::steady_clock::duration timeout);

// The names of the threads started after the mark that are still running (diagnostics).
std::vector<std::string> RunningThreads(uint64_t after);

// For tests of what callers do when the system refuses a thread: the next `count` starts of
// threads named `name` (Go and Thread::Start alike) fail as they do when the process has no
// threads left ("Resource temporarily unavailable"). Safe from any thread.
void FailThreadStartsForTest(const std::string& name, int count);

// A joinable thread started with the same options. Destroying a Thread that is still joinable
// joins it, so its owner must have told it to stop first.
class Thread {
 public:
  Thread() = default;
  ~Thread();
  Thread(Thread&& other) noexcept;
  Thread& operator=(Thread&& other) noexcept;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Starts fn; an error if the thread could not be created or this object already holds a
  // joinable thread.
  Error Start(std::function<void()> fn, ThreadOptions opts = {});
  // Waits for the thread to end; does nothing if there is no joinable thread.
  void Join();
  bool joinable() const { return started_; }

 private:
  pthread_t handle_{};
  bool started_ = false;
};

}  // namespace base
