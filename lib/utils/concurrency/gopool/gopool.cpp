/*
 * Runs submitted functions on reusable worker threads fed by a bounded queue. CtxGo queues a task
 * and starts a worker unless an idle one is free to take it; when the queue is full the task gets
 * its own thread. Workers within the idle limit wait for more work until they outlive their
 * maximum age, and a ticker thread wakes them to check it. The queue, waiting_ and tick_ are
 * guarded by mu_, and threads hold a shared pointer to the pool.
 */
#include "lib/utils/concurrency/gopool/gopool.h"

#include <unistd.h>

#include <algorithm>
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
  // The pool must be owned by a shared_ptr, because starting threads calls shared_from_this.
  return std::make_shared<GoPool>(std::move(name), option ? *option : DefaultOption());
}

base::Duration GoPool::TickPeriod() const {
  // One hundredth of the age, but at least 1 ms: 60000 ms gives 600 ms, while 50 ms would give 0.5
  // ms and is raised to 1.
  int64_t ns = maxage_ * 1'000'000 / 100;
  return base::Duration(std::max<int64_t>(ns, 1'000'000));
}

int GoPool::IdleWorkers() {
  std::lock_guard<std::mutex> lock(mu_);
  // Each queued task already claims one waiting worker: 3 waiting and 1 queued leave 2. Comparing
  // first keeps the unsigned subtraction from wrapping.
  return waiting_ > tasks_.size() ? static_cast<int>(waiting_ - tasks_.size()) : 0;
}

size_t GoPool::QueueLen() {
  std::lock_guard<std::mutex> lock(mu_);
  return tasks_.size();
}

std::chrono::milliseconds GoPool::idleWait() const {
  constexpr int64_t kDay = 24 * 3600 * 1000;
  // The lower bound keeps a zero age from turning the wait into a busy loop.
  return std::chrono::milliseconds(std::clamp<int64_t>(maxage_, 1, kDay));
}

bool GoPool::TryPut(task t, bool* handed) {
  std::lock_guard<std::mutex> lock(mu_);
  if (tasks_.size() >= capacity_) return false;
  *handed = waiting_ > tasks_.size();
  // handed has to be computed before this push. With one worker waiting, a first task is handed
  // over; a second arriving before it wakes sees 1 > 1 fail and gets a new worker.
  tasks_.push_back(std::move(t));
  wake_.notify_one();
  return true;
}

bool GoPool::Take(task* out) {
  std::unique_lock<std::mutex> lock(mu_);
  ++waiting_;
  // The ticker wakes idle workers; one that has none (it could not be started, or it stopped
  // just as this worker came) still wakes at its age, to start one or retire.
  wake_.wait_for(lock, idleWait(), [&] { return !tasks_.empty() || tick_; });
  --waiting_;
  if (tasks_.empty()) {
    // Cleared only when the queue is empty, so a tick that coincides with a task stays pending for
    // the next idle Take.
    tick_ = false;
    return false;
  }
  *out = std::move(tasks_.front());
  tasks_.pop_front();
  return true;
}

bool GoPool::TryTake(task* out) {
  std::lock_guard<std::mutex> lock(mu_);
  if (tasks_.empty()) return false;
  *out = std::move(tasks_.front());
  tasks_.pop_front();
  return true;
}

void GoPool::Tick() {
  std::lock_guard<std::mutex> lock(mu_);
  tick_ = true;
  // Wakes one worker, so idle workers check their age one per tick rather than all together.
  wake_.notify_one();
}

void GoPool::startWorker() {
  auto self = shared_from_this();
  // The result of base::Go tests true when no thread could be started, hence the negation.
  if (!base::Go([self] { self->runWorker(); }, {.name = "gopool"})) return;
  // No thread: do here what the worker would have done first, take a queued task and run it,
  // so no task is left without a worker; the caller waits for it rather than lose it.
  task t;
  if (TryTake(&t)) runTask(t.ctx, t.f);
}

void GoPool::CtxGo(const base::Context& ctx, std::function<void()> f) {
  bool handed = false;
  // f is copied, not moved, because a full queue leaves it to be run below.
  if (TryPut(task{ctx, f}, &handed)) {
    if (!handed) startWorker();
    return;
  }
  auto self = shared_from_this();
  auto run = [self, ctx, f] { self->runTask(ctx, f); };
  if (base::Go(run, {.name = "gopool"})) run();  // no thread: run here rather than lose it
}

int64_t GoPool::clock() {
  int64_t now = unixMilli_.load();
  if (now != 0) return now;
  now = NowMilli();
  int64_t zero = 0;
  // Zero means no ticker is running. The exchange lets one worker claim the start; the losers use
  // the time they read themselves.
  if (!unixMilli_.compare_exchange_strong(zero, now)) return now;
  auto self = shared_from_this();
  if (base::Go([self] { self->runTicker(); }, {.name = "gopool"})) {
    unixMilli_.store(0);  // no thread: a later worker tries again
  }
  return now;
}

void GoPool::runWorker() {
  // The count including this worker decides its role: with a limit of 2, a third concurrent worker
  // drains the queue and leaves.
  int32_t id = workers_.fetch_add(1) + 1;
  struct Done {
    std::atomic<int32_t>& w;
    ~Done() { w.fetch_sub(1); }
  } done{workers_};
  task t;
  if (id > maxIdle_) {
    while (TryTake(&t)) runTask(t.ctx, t.f);
    return;
  }
  int64_t createdAt = NowMilli();
  for (;;) {
    if (Take(&t)) runTask(t.ctx, t.f);
    // Releases what the finished task captured before Take blocks, possibly for long.
    t = task{};
    if (clock() - createdAt > maxage_) return;
  }
}

void GoPool::runTicker() {
  auto period = std::chrono::nanoseconds(TickPeriod().Nanoseconds());
  for (;;) {
    std::this_thread::sleep_for(period);
    if (CurrentWorkers() == 0) break;
    unixMilli_.store(NowMilli());
    Tick();
  }
  // Back to zero, so that a later worker's clock call starts a new ticker.
  unixMilli_.store(0);
}

void GoPool::runTask(const base::Context& ctx, const std::function<void()>& f) {
  try {
    if (f) f();
  } catch (...) {
    base::PanicInfo info = base::DescribePanic(std::current_exception());
    if (panicHandler_) {
      // The handler runs outside the try block, so nothing here catches what it throws.
      panicHandler_(ctx, info.value);
      return;
    }
    utils::util::logger::LineLogger line(STDERR_FILENO);
    line.Output(std::source_location::current(),
                base::Sprintf("GOPOOL: panic in pool: %s: %v: %s", name_, info.value, info.stack));
  }
}

void CtxGo(const base::Context& ctx, std::function<void()> f) {
  // Created on first use and not deleted, so tasks still running at process exit do not see the
  // pool destroyed.
  static std::shared_ptr<GoPool>* pool = new std::shared_ptr<GoPool>(NewGoPool("__default__"));
  (*pool)->CtxGo(ctx, std::move(f));
}

}  // namespace utils::concurrency::gopool
