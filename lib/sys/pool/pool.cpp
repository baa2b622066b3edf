#include "lib/sys/pool/pool.h"

#include <deque>
#include <thread>
#include <vector>

#include "lib/base/thread.h"

namespace sys::pool {

const base::Error ErrPoolClosed = base::New("this pool has been closed");
const base::Error ErrPoolOverload =
    base::New("too many goroutines blocked on submit or Nonblocking is set");

struct Worker;

namespace {
using SteadyTime = std::chrono::steady_clock::time_point;
// The worker whose task runs on this thread and its pool's state (both null elsewhere).
thread_local Worker* currentWorker = nullptr;
thread_local const void* currentState = nullptr;
}

// One worker thread. Guarded by State::mu.
struct Worker {
  std::function<void()> task;
  bool exit = false;
  SteadyTime lastUsed;
  std::condition_variable cv;
};

// A submitter waiting while the pool is full; its task is taken by the next worker that
// finishes one. Guarded by State::mu.
struct PendingSubmit {
  std::function<void()>* task = nullptr;
  bool taken = false;
  std::condition_variable cv;
};

struct Pool::State : std::enable_shared_from_this<Pool::State> {
  Options opts;
  mutable std::mutex mu;
  std::condition_variable sweeper_cv;
  std::vector<std::shared_ptr<Worker>> idle;  // most recently used last
  // Submitters waiting for a worker, the longest waiting first; a worker that finishes a task
  // takes the next one from here without going idle.
  std::deque<PendingSubmit*> pending;
  int capacity = -1;
  int running = 0;
  int waiting = 0;
  bool closed = false;
  bool sweeper_done = false;
  std::thread sweeper;

  bool HasRoomLocked() const { return capacity < 0 || running < capacity; }

  base::Error StartWorkerLocked(std::function<void()> f) {
    auto w = std::make_shared<Worker>();
    w->task = std::move(f);
    ++running;
    auto self = shared_from_this();
    base::Error err = base::Go([self, w] { self->RunWorker(w); },
                               base::ThreadOptions{"pool_worker", opts.StackSize});
    if (err) --running;
    return err;
  }

  void RunWorker(const std::shared_ptr<Worker>& w) {
    currentWorker = w.get();
    currentState = this;
    std::unique_lock<std::mutex> lk(mu);
    for (;;) {
      std::function<void()> task = std::move(w->task);
      w->task = nullptr;
      lk.unlock();
      bool failed = false;
      try {
        task();
      } catch (...) {
        failed = true;
        if (opts.PanicHandler) {
          try {
            opts.PanicHandler(std::current_exception());
          } catch (...) {
          }
        }
      }
      task = nullptr;
      lk.lock();
      // A task handed over by ContinueWith was already accepted: it runs whatever comes next.
      if (w->task) continue;
      // A failed worker ends; so does one above a lowered capacity.
      if (failed || closed || (capacity >= 0 && running > capacity)) break;
      if (!pending.empty()) {
        // The next waiting submitter's task, handed over here: the worker goes straight on.
        PendingSubmit* p = pending.front();
        pending.pop_front();
        w->task = std::move(*p->task);
        p->taken = true;
        p->cv.notify_one();
        continue;
      }
      w->lastUsed = std::chrono::steady_clock::now();
      idle.push_back(w);
      w->cv.wait(lk, [&] { return w->task || w->exit; });
      if (!w->task) break;  // retired or released
    }
    --running;
    WakeOnePendingLocked();
    currentWorker = nullptr;
    currentState = nullptr;
  }

  // A worker ended or room was made: the longest waiting submitter looks again.
  void WakeOnePendingLocked() {
    if (!pending.empty()) pending.front()->cv.notify_one();
  }
  void WakeAllPendingLocked() {
    for (PendingSubmit* p : pending) p->cv.notify_one();
  }

  void Sweep() {
    std::unique_lock<std::mutex> lk(mu);
    while (!sweeper_done) {
      sweeper_cv.wait_for(lk, opts.ExpiryDuration, [&] { return sweeper_done; });
      if (sweeper_done) break;
      SteadyTime cutoff = std::chrono::steady_clock::now() - opts.ExpiryDuration;
      size_t keep = 0;
      // idle is ordered by last use: the oldest come first.
      while (keep < idle.size() && idle[keep]->lastUsed <= cutoff) ++keep;
      for (size_t i = 0; i < keep; ++i) {
        idle[i]->exit = true;
        idle[i]->cv.notify_one();
      }
      idle.erase(idle.begin(), idle.begin() + static_cast<long>(keep));
    }
  }
};

Pool::Pool(int capacity, Options options) : state_(std::make_shared<State>()) {
  state_->opts = std::move(options);
  state_->capacity = capacity <= 0 ? -1 : capacity;
  if (state_->opts.ExpiryDuration <= std::chrono::nanoseconds::zero()) {
    state_->opts.ExpiryDuration = std::chrono::seconds(1);
  }
  if (!state_->opts.DisablePurge) {
    state_->sweeper = std::thread([s = state_] { s->Sweep(); });
  }
}

Pool::~Pool() {
  Release();
  {
    std::lock_guard<std::mutex> g(state_->mu);
    state_->sweeper_done = true;
    state_->sweeper_cv.notify_all();
  }
  if (state_->sweeper.joinable()) state_->sweeper.join();
}

base::Error Pool::Submit(std::function<void()> f) {
  State& s = *state_;
  std::unique_lock<std::mutex> lk(s.mu);
  PendingSubmit me;
  me.task = &f;
  bool queued = false;
  // Stops waiting without a worker having taken f.
  auto leave = [&] {
    if (!queued) return;
    queued = false;
    --s.waiting;
    std::erase(s.pending, &me);
  };
  for (;;) {
    if (me.taken) {
      --s.waiting;
      return {};
    }
    if (s.closed) {
      leave();
      return ErrPoolClosed;
    }
    if (!s.idle.empty()) {
      leave();
      std::shared_ptr<Worker> w = std::move(s.idle.back());
      s.idle.pop_back();
      w->task = std::move(f);
      // Woken after the unlock, the worker does not block at once on the lock held here.
      lk.unlock();
      w->cv.notify_one();
      return {};
    }
    if (s.HasRoomLocked()) {
      leave();
      return s.StartWorkerLocked(std::move(f));
    }
    if (!queued) {
      if (s.opts.Nonblocking) return ErrPoolOverload;
      if (s.opts.MaxBlockingTasks > 0 && s.waiting >= s.opts.MaxBlockingTasks) return ErrPoolOverload;
      ++s.waiting;
      s.pending.push_back(&me);
      queued = true;
    }
    me.cv.wait(lk);
  }
}

bool Pool::ContinueWith(std::function<void()>& f) {
  State& s = *state_;
  if (currentState != &s || currentWorker == nullptr || !f) return false;
  std::lock_guard<std::mutex> g(s.mu);
  if (s.closed || (s.capacity >= 0 && s.running > s.capacity) || currentWorker->task) return false;
  currentWorker->task = std::move(f);
  return true;
}

void Pool::Tune(int size) {
  std::lock_guard<std::mutex> g(state_->mu);
  State& s = *state_;
  if (size <= 0 || size == s.capacity || s.capacity < 0) return;
  bool grows = size > s.capacity;
  s.capacity = size;
  if (grows) s.WakeAllPendingLocked();
}

int Pool::Running() const {
  std::lock_guard<std::mutex> g(state_->mu);
  return state_->running;
}

int Pool::Cap() const {
  std::lock_guard<std::mutex> g(state_->mu);
  return state_->capacity;
}

int Pool::Waiting() const {
  std::lock_guard<std::mutex> g(state_->mu);
  return state_->waiting;
}

bool Pool::IsClosed() const {
  std::lock_guard<std::mutex> g(state_->mu);
  return state_->closed;
}

void Pool::Release() {
  std::lock_guard<std::mutex> g(state_->mu);
  State& s = *state_;
  if (s.closed) return;
  s.closed = true;
  for (auto& w : s.idle) {
    w->exit = true;
    w->cv.notify_one();
  }
  s.idle.clear();
  s.WakeAllPendingLocked();
}

}  // namespace sys::pool
