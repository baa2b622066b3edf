#include "lib/utils/concurrency/gopool/gopool.h"

#include <unistd.h>

#include <chrono>
#include <thread>

#include "lib/base/fmt.h"
#include "lib/base/panic.h"
#include "lib/base/thread.h"
#include "lib/utils/util/logger/logger.h"

namespace utils::concurrency::gopool {

namespace {

int64_t NowMilli() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

Option DefaultOption() { return Option{}; }

GoPool::GoPool(std::string name, const Option& option)
    : name_(std::move(name)),
      maxIdle_(option.MaxIdleWorkers),
      maxage_(option.WorkerMaxAge.Nanoseconds() / 1'000'000),
      capacity_(static_cast<size_t>(std::max(option.TaskChanBuffer, 0))) {}

std::shared_ptr<GoPool> NewGoPool(std::string name, const Option* option) {
  return std::make_shared<GoPool>(std::move(name), option ? *option : DefaultOption());
}

base::Duration GoPool::TickPeriod() const {
  int64_t ns = maxage_ * 1'000'000 / 100;
  return base::Duration(std::max<int64_t>(ns, 1'000'000));
}

int GoPool::IdleWorkers() {
  std::lock_guard<std::mutex> lock(mu_);
  return waiting_ - claims_;
}

size_t GoPool::QueueLen() {
  std::lock_guard<std::mutex> lock(mu_);
  return tasks_.size();
}

bool GoPool::TryPut(task t, bool* handed) {
  std::lock_guard<std::mutex> lock(mu_);
  if (tasks_.size() >= capacity_) return false;
  *handed = waiting_ > claims_;
  if (*handed) ++claims_;
  tasks_.push_back(std::move(t));
  notEmpty_.notify_one();
  return true;
}

void GoPool::Put(task t) {
  std::unique_lock<std::mutex> lock(mu_);
  notFull_.wait(lock, [&] { return tasks_.size() < capacity_; });
  tasks_.push_back(std::move(t));
  notEmpty_.notify_one();
}

GoPool::task GoPool::Take() {
  std::unique_lock<std::mutex> lock(mu_);
  ++waiting_;
  notEmpty_.wait(lock, [&] { return !tasks_.empty(); });
  --waiting_;
  if (claims_ > 0) --claims_;
  task t = std::move(tasks_.front());
  tasks_.pop_front();
  notFull_.notify_one();
  return t;
}

bool GoPool::TryTake(task* out) {
  std::lock_guard<std::mutex> lock(mu_);
  if (tasks_.empty()) return false;
  *out = std::move(tasks_.front());
  tasks_.pop_front();
  notFull_.notify_one();
  return true;
}

void GoPool::start(std::function<void()> fn) {
  if (base::Go(fn, {.name = "gopool"})) fn();  // no thread: run here rather than lose it
}

void GoPool::CtxGo(const base::Context& ctx, std::function<void()> f) {
  bool handed = false;
  if (TryPut(task{ctx, f}, &handed)) {
    if (!handed) {
      auto self = shared_from_this();
      start([self] { self->runWorker(); });
    }
    return;
  }
  auto self = shared_from_this();
  start([self, ctx, f] { self->runTask(ctx, f); });
}

void GoPool::runWorker() {
  int32_t id = workers_.fetch_add(1) + 1;
  struct Done {
    std::atomic<int32_t>& w;
    ~Done() { w.fetch_sub(1); }
  } done{workers_};
  if (id > maxIdle_) {
    task t;
    while (TryTake(&t)) runTask(t.ctx, t.f);
    return;
  }
  int64_t createdAt = NowMilli();
  for (;;) {
    task t = Take();
    runTask(t.ctx, t.f);
    int64_t now = unixMilli_.load();
    if (now == 0) {
      now = NowMilli();
      int64_t zero = 0;
      if (unixMilli_.compare_exchange_strong(zero, now)) {
        auto self = shared_from_this();
        start([self] { self->runTicker(); });
      }
    }
    if (now - createdAt > maxage_) break;
  }
  // The ticker's wake-up may have been the task this worker took in place of one an idle
  // worker was promised: what is queued is run before it goes, or nothing would take it.
  task t;
  while (TryTake(&t)) runTask(t.ctx, t.f);
}

void GoPool::runTicker() {
  auto period = std::chrono::nanoseconds(TickPeriod().Nanoseconds());
  for (;;) {
    std::this_thread::sleep_for(period);
    if (CurrentWorkers() == 0) break;
    unixMilli_.store(NowMilli());
    Put(task{base::Context(), [] {}});
  }
  unixMilli_.store(0);
}

void GoPool::runTask(const base::Context& ctx, const std::function<void()>& f) {
  try {
    if (f) f();
  } catch (...) {
    base::PanicInfo info = base::DescribePanic(std::current_exception());
    if (panicHandler_) {
      panicHandler_(ctx, info.value);
      return;
    }
    utils::util::logger::LineLogger line(STDERR_FILENO);
    line.Output(std::source_location::current(),
                base::Sprintf("GOPOOL: panic in pool: %s: %v: %s", name_, info.value, info.stack));
  }
}

void CtxGo(const base::Context& ctx, std::function<void()> f) {
  static std::shared_ptr<GoPool>* pool = new std::shared_ptr<GoPool>(NewGoPool("__default__"));
  (*pool)->CtxGo(ctx, std::move(f));
}

}  // namespace utils::concurrency::gopool
