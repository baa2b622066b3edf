/*
 * Queues calls under one mutex and runs them on worker threads, which the calls themselves start
 * when none is idle and the limit allows. A caller sleeps on its own condition variable until a
 * worker marks its call done; a worker with nothing queued sleeps until work, a stop or the idle
 * timeout. The queue, the counters and the stop flag are shared by callers, workers and Stop, and
 * are touched only with mu_ held.
 */
#include "lib/tamber/pkg/common/stackless/func.h"

#include <sched.h>

#include <thread>

#include "lib/base/panic.h"
#include "lib/base/thread.h"

namespace tamber::pkg::common::stackless {

// One call, living on its caller's stack. The queue holds a bare pointer to it, so the caller must
// not return before done is set or the entry is withdrawn.
struct Func::Work {
  void* ctx = nullptr;
  bool done = false;
  std::condition_variable cv;
};

int UsableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? static_cast<int>(n) : 1;
}

Func::Func(std::function<void(void*)> f, int workers, size_t queue_size,
           base::Duration idle_timeout)
    : f_(std::move(f)),
      max_workers_(workers < 1 ? 1 : workers),
      queue_size_(queue_size < 1 ? 1 : queue_size),
      idle_timeout_(idle_timeout) {
  if (!f_) base::ThrowPanic("BUG: stackless.NewFunc: f cannot be nil");
}

Func::~Func() { Stop(); }

bool Func::operator()(void* ctx) {
  Work work;
  work.ctx = ctx;
  std::unique_lock<std::mutex> lock(mu_);
  if (queue_.size() >= queue_size_) return false;
  queue_.push_back(&work);
  if (idle_ == 0 && workers_ < max_workers_) {
    workers_++;
    base::ThreadOptions opts;
    opts.name = "tamber-stackless";
    base::Error err = base::Go([this] { Worker(); }, opts);
    if (err) {
      // With other workers alive the call stays queued, and a busy one takes it when it finishes.
      workers_--;
      if (workers_ == 0) {
        // No worker can take the call: withdraw it.
        queue_.pop_back();
        return false;
      }
    }
  } else {
    work_cv_.notify_one();
  }
  work.cv.wait(lock, [&] { return work.done; });
  return true;
}

void Func::Worker() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    while (queue_.empty()) {
      if (stopping_) {
        workers_--;
        exit_cv_.notify_all();
        return;
      }
      idle_++;
      bool woken = work_cv_.wait_for(lock, idle_timeout_.chrono(),
                                     [&] { return !queue_.empty() || stopping_; });
      idle_--;
      if (!woken) {
        workers_--;
        exit_cv_.notify_all();
        return;
      }
    }
    Work* work = queue_.front();
    queue_.pop_front();
    lock.unlock();
    base::RunAndReportPanics([&] { f_(work->ctx); });
    lock.lock();
    // Set and notified under mu_, since the caller destroys work, with its cv, as soon as it can
    // take the lock and see done.
    work->done = true;
    work->cv.notify_one();
  }
}

void Func::Stop() {
  std::unique_lock<std::mutex> lock(mu_);
  stopping_ = true;
  work_cv_.notify_all();
  exit_cv_.wait(lock, [&] { return workers_ == 0; });
  stopping_ = false;
}

int Func::Workers() const {
  std::lock_guard<std::mutex> g(mu_);
  return workers_;
}

size_t Func::Queued() const {
  std::lock_guard<std::mutex> g(mu_);
  return queue_.size();
}

std::unique_ptr<Func> NewFunc(std::function<void(void*)> f) {
  int n = UsableProcessors();
  return std::make_unique<Func>(std::move(f), n, static_cast<size_t>(2048) * n);
}

}  // namespace tamber::pkg::common::stackless
