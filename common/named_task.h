// Named background tasks: Launch, SafeGo, WatchGo and WaitForSignal start
// work on new threads with a panic guard (Recovery) so that a failing task
// never ends the process. All functions may be called from any thread.
// A thread the system refuses is reported to the caller (and logged), so that
// a caller waiting for the task can count it down or signal instead.
#pragma once

#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <string>

#include "lib/base/clock.h"
#include "lib/base/context.h"
#include "lib/base/error.h"
#include "lib/base/time.h"

namespace common {

using Task = std::function<void()>;

// The pause WatchGo makes after each run of its task.
inline constexpr base::Duration WatchInterval = 5 * base::Second;
// The most bytes of a panicking task's stack that are reported.
inline constexpr size_t logBuffSize = 65536;
// The layout of the start and end times of Launch's lines.
inline constexpr std::string_view kTaskTimeLayout = "2006-01-02 15:04:05";

// Writes "action: %s start at %s", runs f on a new thread, and on its way
// out writes "action: %s end at %s, cost: %s" and then runs Recovery.
// An error when the thread could not be started (f then never runs).
base::Error Launch(std::string action, Task f);

// Runs f on a new thread with Recovery on its way out; writes no lines.
// An error when the thread could not be started (f then never runs).
base::Error SafeGo(Task f);

// Launches "watch_" + action, which runs f under `action` again and again,
// WatchInterval apart, until ctx is done (looked at only before each run).
// A run whose thread could not be started counts as a run that ended at
// once. An error when the watcher itself could not be started.
base::Error WatchGo(const base::Context& ctx, std::string action, Task f);
// WatchGo with the clock that measures the pause (tests use a fake clock).
base::Error WatchGoWithClock(const base::Context& ctx, std::string action, Task f,
                             const base::Clock& clock);

// Subscribes to SIGHUP, SIGINT and SIGTERM and launches "wait_signal", which
// on the first of them writes "receive signal: %s", runs fn and ends the
// process with status 0 (also when fn throws; the throw is reported first).
// When "wait_signal" cannot start, the signals are left to their default
// action (they still end the process) and the error is returned.
base::Error WaitForSignal(Task fn);

// The panic guard: given the exception a task ended with (null when it
// returned), reports it as "PanicError"/"PanicStack" on standard error and
// at error level in the log. Does nothing for a null exception.
void Recovery(std::exception_ptr panic);

// Runs f and returns the exception it ended with, or null.
std::exception_ptr RunCatching(const Task& f);

}  // namespace common
