#include "common/worker_pool.h"

#include <chrono>
#include <climits>

#include "lib/base/panic.h"
#include "lib/trace/log/logger.h"

namespace common {

void workPoolLogger::Printf(const std::string& line) { trace::log::Infof("%s", line); }

void workerPanicHandler(std::exception_ptr panic) {
  base::PanicInfo info = base::DescribePanic(panic, 65536);
  trace::log::Errorf("PanicStack: %s", info.stack);
  trace::log::Errorf("PanicError: %v", info.value);
}

sys::pool::Options getOption() {
  static workPoolLogger logger;
  sys::pool::Options o;
  o.ExpiryDuration = std::chrono::seconds(ExpiryDurationSec);
  o.PreAlloc = false;
  o.MaxBlockingTasks = 0;
  o.Nonblocking = false;
  o.PanicHandler = workerPanicHandler;
  o.logger = &logger;
  o.DisablePurge = false;
  return o;
}

namespace {
int ClampSize(int64_t size) {
  if (size > INT_MAX) return INT_MAX;
  if (size < INT_MIN) return INT_MIN;
  return static_cast<int>(size);
}
}  // namespace

base::Result<std::shared_ptr<WorkerPool>> NewWorkerPool(int64_t size) {
  auto pool = std::make_unique<sys::pool::Pool>(ClampSize(size), getOption());
  return std::make_shared<WorkerPool>(std::move(pool));
}

base::Error WorkerPool::Submit(std::function<void()> f) { return pool->Submit(std::move(f)); }

bool WorkerPool::ContinueWith(std::function<void()>& f) { return pool->ContinueWith(f); }

void WorkerPool::Tune(int64_t size) {
  if (size != Cap()) pool->Tune(ClampSize(size));
}

int WorkerPool::Running() const { return pool->Running(); }

int WorkerPool::Cap() const { return pool->Cap(); }

void WorkerPool::Release() { pool->Release(); }

}  // namespace common
