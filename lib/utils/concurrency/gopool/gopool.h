// GoPool: a bounded task queue served by worker threads that are reused until they reach a
// maximum age; a ticker gives the workers a cheap clock and wakes idle ones so they can retire.
// CtxGo never waits. Every operation may be called from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "lib/base/context.h"
#include "lib/base/duration.h"

namespace utils::concurrency::gopool {

struct Option {
  int MaxIdleWorkers = 1000;
  base::Duration WorkerMaxAge = base::Duration(60'000'000'000);
  int TaskChanBuffer = 1000;
};

Option DefaultOption();

using PanicHandler = std::function<void(const base::Context&, const std::string& value)>;

class GoPool : public std::enable_shared_from_this<GoPool> {
 public:
  GoPool(std::string name, const Option& option);

  // Queues f; starts a worker when no idle one took it; runs f on a thread of its own when the
  // queue is full. Returns at once.
  void CtxGo(const base::Context& ctx, std::function<void()> f);
  void Go(std::function<void()> f) { CtxGo(base::Background(), std::move(f)); }
  // Set before the pool is used.
  void SetPanicHandler(PanicHandler h) { panicHandler_ = std::move(h); }
  int CurrentWorkers() const { return workers_.load(); }
  // Milliseconds of the latest tick; 0 while no ticker runs.
  int64_t UnixMilli() const { return unixMilli_.load(); }
  // The ticker's period: a hundredth of the maximum age, at least 1 ms.
  base::Duration TickPeriod() const;
  // Workers waiting for a task beyond the tasks already queued for them.
  int IdleWorkers();
  // Tasks waiting in the queue.
  size_t QueueLen();

 private:
  struct task {
    base::Context ctx;
    std::function<void()> f;
  };
  // Queues t unless the queue is full; *handed tells whether a waiting worker is left for it.
  bool TryPut(task t, bool* handed);
  // Waits for a task; false when the ticker woke the worker, or it waited its whole age, and
  // nothing is queued.
  bool Take(task* out);
  // The longest a worker waits in Take: its maximum age.
  std::chrono::milliseconds idleWait() const;
  bool TryTake(task* out);
  // Wakes one waiting worker so it can look at its age.
  void Tick();
  // Starts a worker for a task queued with no waiting worker left for it.
  void startWorker();
  // Milliseconds of the latest tick; starts the ticker when none runs.
  int64_t clock();
  void runWorker();
  void runTicker();
  void runTask(const base::Context& ctx, const std::function<void()>& f);

  std::string name_;
  std::atomic<int32_t> workers_{0};
  int32_t maxIdle_;
  int64_t maxage_;
  PanicHandler panicHandler_;
  size_t capacity_;
  std::mutex mu_;
  std::condition_variable wake_;  // a task was queued or the ticker ticked
  std::deque<task> tasks_;
  // Workers in Take. Each queued task has a worker that will take it: one of these, or one
  // started for it that has not reached Take yet; so a task is handed only while they
  // outnumber the queued tasks, and a worker leaves Take without a task only when none is
  // queued.
  size_t waiting_ = 0;
  bool tick_ = false;  // a tick no waiting worker has seen yet
  std::atomic<int64_t> unixMilli_{0};
};

std::shared_ptr<GoPool> NewGoPool(std::string name, const Option* option = nullptr);

// CtxGo of the default pool "__default__".
void CtxGo(const base::Context& ctx, std::function<void()> f);

}  // namespace utils::concurrency::gopool
