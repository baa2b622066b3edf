// A context that ends when the process is asked to stop (SIGINT or SIGTERM), for the operator
// tools that run in the foreground. One watch at a time in a process, made and dropped on the
// command's thread; its context may be used from any thread.
#pragma once

#include <csignal>
#include <memory>
#include <mutex>

#include "lib/base/context.h"
#include "lib/base/result.h"
#include "lib/base/thread.h"

namespace cmd {

class StopSignals {
 public:
  // Takes over SIGINT and SIGTERM: the first of them ends Context(); from then on they have
  // their default action again, so a second one ends the process. An error when the pipe or
  // the waiting thread cannot be made (the signals are then left as they were).
  static base::Result<std::unique_ptr<StopSignals>> Watch(const base::Context& parent);
  // Gives the signals their previous handling back and ends the waiting thread.
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  const base::Context& Context() const { return ctx_; }

 private:
  StopSignals(base::Context ctx, base::CancelFunc cancel) : ctx_(std::move(ctx)), cancel_(std::move(cancel)) {}
  void wait();
  void restore();

  base::Context ctx_;
  base::CancelFunc cancel_;
  int pipe_[2] = {-1, -1};
  struct sigaction oldInt_ {};
  struct sigaction oldTerm_ {};
  std::mutex mu_;          // orders the waiter's default actions after the take-over, before the restore
  bool restored_ = false;  // under mu_: the earlier handling is back, the waiter keeps off
  base::Thread waiter_;
};

}  // namespace cmd
