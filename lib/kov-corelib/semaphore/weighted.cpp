#include "lib/kov-corelib/semaphore/weighted.h"

#include <algorithm>

#include "lib/base/panic.h"

namespace kov_corelib::semaphore {

base::Error Weighted::Acquire(const base::Context& ctx, int64_t n) {
  std::unique_lock<std::mutex> lk(mu_);
  if (size_ - cur_ >= n && waiters_.empty()) {
    cur_ += n;
    return {};
  }
  if (n > size_) {
    lk.unlock();
    ctx.Wait();
    return ctx.Err();
  }
  auto w = std::make_shared<waiter>();
  w->n = n;
  waiters_.push_back(w);
  lk.unlock();

  // Wake this waiter when ctx ends; registered without the lock held, since
  // an already ended context runs the callback at once.
  base::CancelRegistration wake = ctx.OnDone([this, w] {
    std::lock_guard<std::mutex> g(mu_);
    w->cv.notify_all();
  });
  // Declared after `wake`, so it is unlocked before `wake` is torn down (the
  // teardown waits for a running callback, which takes the lock).
  std::unique_lock<std::mutex> relock(mu_);
  w->cv.wait(relock, [&] { return w->ready || ctx.IsDone(); });
  if (w->ready) return {};  // granted, possibly at the same moment ctx ended

  base::Error err = ctx.Err();
  bool was_head = !waiters_.empty() && waiters_.front() == w;
  waiters_.remove(w);
  // The waiters behind a head that gave up may fit now: admit them at once.
  if (was_head) notifyWaitersLocked();
  return err;
}

bool Weighted::TryAcquire(int64_t n) {
  std::lock_guard<std::mutex> g(mu_);
  if (size_ - cur_ >= n && waiters_.empty()) {
    cur_ += n;
    return true;
  }
  return false;
}

void Weighted::Release(int64_t n) {
  std::unique_lock<std::mutex> lk(mu_);
  cur_ -= n;
  if (cur_ < 0) {
    cur_ += n;
    lk.unlock();
    base::ThrowPanic("semaphore: bad release");
  }
  notifyWaitersLocked();
}

void Weighted::notifyWaitersLocked() {
  while (!waiters_.empty()) {
    std::shared_ptr<waiter> head = waiters_.front();
    if (size_ - cur_ < head->n) break;  // strict order: never serve past the head
    cur_ += head->n;
    head->ready = true;
    waiters_.pop_front();
    head->cv.notify_all();
  }
}

int64_t Weighted::Current() const {
  std::lock_guard<std::mutex> g(mu_);
  return cur_;
}

}  // namespace kov_corelib::semaphore
