// WorkerPool runs submitted functions on a bounded, resizable set of worker
// threads; idle workers retire after 5 s and a failing task is logged. All
// operations may be called from any thread.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "lib/base/error.h"
#include "lib/base/result.h"
#include "lib/sys/pool/pool.h"

namespace common {

// Seconds after which an idle worker is retired.
inline constexpr int ExpiryDurationSec = 5;

// Routes the pool's own messages into the log at info level.
class workPoolLogger final : public sys::pool::Logger {
 public:
  void Printf(const std::string& line) override;
};

class WorkerPool {
 public:
  explicit WorkerPool(std::unique_ptr<sys::pool::Pool> pool) : pool(std::move(pool)) {}

  // Hands f to a worker, waiting while all are busy; after Release the
  // error "this pool has been closed".
  base::Error Submit(std::function<void()> f);
  // From inside a task of this pool: f becomes the running worker's next task (see
  // sys::pool::Pool::ContinueWith); false, with f untouched, when it cannot.
  bool ContinueWith(std::function<void()>& f);
  // Takes `size` as the new capacity when it differs from Cap.
  void Tune(int64_t size);
  int Running() const;  // workers alive, busy or idle and not yet retired
  int Cap() const;      // -1 for a pool without bound
  void Release();

 private:
  std::unique_ptr<sys::pool::Pool> pool;
};

// A pool of capacity `size` (0 or less: no bound) with the settings every
// pool of the agent uses.
base::Result<std::shared_ptr<WorkerPool>> NewWorkerPool(int64_t size);

// The settings of NewWorkerPool.
sys::pool::Options getOption();

// Logs a failed task: "PanicStack: %s" and then "PanicError: %v", both at
// error level (nothing on standard error).
void workerPanicHandler(std::exception_ptr panic);

}  // namespace common
