// Channels between threads: Chan<T> is a FIFO queue that is bounded, unbounded or unbuffered (a
// rendezvous), can be closed and drained, and has waits that end on a context or a deadline.
// A Chan is a shared handle: copies refer to one channel, and any number of threads may send,
// receive and close at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "lib/base/context.h"
#include "lib/base/error.h"
#include "lib/base/ring_queue.h"

namespace base {

// The error of a context-aware Send on a closed channel.
extern const Error ErrChanClosed;  // "send on closed channel"

// How a context-aware receive ended.
enum class RecvStatus {
  kValue,    // a value was received
  kClosed,   // the channel is closed and drained
  kDone,     // the context is done
  kTimeout,  // the deadline passed
};

template <class T>
class Chan {
 public:
  using RecvStatus = base::RecvStatus;

  // A channel that holds up to `capacity` values; 0 makes an unbuffered channel, where Send
  // returns only once a receiver has taken the value.
  explicit Chan(size_t capacity) : s_(std::make_shared<State>(capacity, false)) {}
  // A channel without a bound: Send never blocks.
  static Chan Unbounded() { return Chan(0, true); }

  // Blocks while the channel is full. False if the channel is closed (the value is dropped),
  // also when it is closed while this sender waits.
  bool Send(T v) { return SendImpl(nullptr, v, true) == Outcome::kOk; }
  // As Send, but gives up when ctx is done: no error once the value is in the channel (or taken,
  // for an unbuffered one), ctx's error, or ErrChanClosed. A ctx that is already done gives its
  // error even when there is room.
  Error Send(const Context& ctx, T v) {
    switch (SendImpl(&ctx, v, true)) {
      case Outcome::kOk:
        return nullptr;
      case Outcome::kClosed:
        return ErrChanClosed;
      default:
        return ctx.Err();
    }
  }
  // Never blocks: false if the channel is full (unbuffered: no receiver waiting) or closed.
  bool TrySend(T v) { return SendImpl(nullptr, v, false) == Outcome::kOk; }

  // Blocks until a value arrives; nullopt once the channel is closed and drained.
  std::optional<T> Recv() {
    std::optional<T> out;
    RecvImpl(nullptr, out, std::nullopt, true);
    return out;
  }
  // Blocks until a value arrives (kValue, stored in out), the channel is closed and drained
  // (kClosed), ctx is done (kDone) or the deadline passes (kTimeout). A done ctx is looked at
  // before the channel; a value that is ready is taken even when the deadline has passed.
  RecvStatus Recv(const Context& ctx, T& out,
                  std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt) {
    std::optional<T> got;
    switch (RecvImpl(&ctx, got, deadline, true)) {
      case Outcome::kOk:
        out = std::move(*got);
        return RecvStatus::kValue;
      case Outcome::kClosed:
        return RecvStatus::kClosed;
      case Outcome::kDone:
        return RecvStatus::kDone;
      default:
        return RecvStatus::kTimeout;
    }
  }
  // Never blocks: a value if one is ready (unbuffered: a sender is waiting).
  std::optional<T> TryRecv() {
    std::optional<T> out;
    RecvImpl(nullptr, out, std::nullopt, false);
    return out;
  }

  // Waits until the channel is closed or the deadline passes; values sent meanwhile do not end
  // the wait (nor does a sender wake the waiter). True once the channel is closed.
  bool WaitClosed(std::chrono::steady_clock::time_point deadline) {
    State& s = *s_;
    std::unique_lock lk(s.mu);
    while (!s.closed) {
      if (s.close_cv.wait_until(lk, deadline) == std::cv_status::timeout) break;
    }
    return s.closed;
  }

  // Idempotent. Receivers still get the values sent before, then see the channel closed;
  // senders, the waiting ones included, get false / ErrChanClosed.
  void Close() {
    State& s = *s_;
    std::lock_guard lk(s.mu);
    if (s.closed) return;
    s.closed = true;
    s.senders.clear();  // their values were never taken: each sees closed and returns
    s.recv_cv.notify_all();
    s.send_cv.notify_all();
    s.close_cv.notify_all();
  }

  // The number of values held (0 for an unbuffered channel).
  size_t Len() const {
    std::lock_guard lk(s_->mu);
    return s_->buf.size();
  }
  // The capacity; std::numeric_limits<size_t>::max() for an unbounded channel.
  size_t Cap() const { return s_->unbounded ? std::numeric_limits<size_t>::max() : s_->cap; }
  bool IsClosed() const {
    std::lock_guard lk(s_->mu);
    return s_->closed;
  }

 private:
  using Clock = std::chrono::steady_clock;
  enum class Outcome { kOk, kClosed, kDone, kTimeout, kWouldBlock };

  // A sender waiting on an unbuffered channel; receivers take its value.
  struct PendingSend {
    T* value;
    bool taken = false;
  };
  // A receiver waiting on an unbuffered channel; senders fill it.
  struct PendingRecv {
    std::optional<T> value;
  };

  struct State {
    State(size_t capacity, bool no_bound) : cap(capacity), unbounded(no_bound) {}
    bool rendezvous() const { return cap == 0 && !unbounded; }

    const size_t cap;
    const bool unbounded;
    mutable std::mutex mu;
    std::condition_variable recv_cv;  // a value, a filled receiver, or close
    std::condition_variable send_cv;  // room, a taken value, or close
    std::condition_variable close_cv;  // close only (WaitClosed)
    int recv_waiting = 0;             // threads in recv_cv's wait
    int send_waiting = 0;             // threads in send_cv's wait
    bool closed = false;
    RingQueue<T> buf;
    // Unbuffered only; at most one of the two is non-empty at any time.
    std::deque<PendingSend*> senders;
    std::deque<PendingRecv*> receivers;
  };

  Chan(size_t capacity, bool unbounded) : s_(std::make_shared<State>(capacity, unbounded)) {}

  static bool CtxDone(const Context* ctx) { return ctx != nullptr && ctx->IsDone(); }
  static bool Expired(const std::optional<Clock::time_point>& deadline) {
    return deadline && Clock::now() >= *deadline;
  }

  // Arranges for waiters to wake when ctx ends. Called without the lock held, because the
  // callback takes it (and runs at once if ctx is done already).
  CancelRegistration Watch(const Context& ctx) {
    State* s = s_.get();  // the registration ends before the operation returns
    return ctx.OnDone([s] {
      { std::lock_guard lk(s->mu); }
      s->recv_cv.notify_all();
      s->send_cv.notify_all();
    });
  }

  // Waits once on cv; `waiting` counts the waiters so that the common paths signal only when
  // somebody waits.
  static void WaitOn(std::condition_variable& cv, int& waiting, std::unique_lock<std::mutex>& lk,
                     const Context* ctx, const std::optional<Clock::time_point>& deadline) {
    std::optional<Clock::time_point> wake = deadline;
    if (ctx != nullptr) {
      std::optional<Clock::time_point> d = ctx->Deadline();
      if (d && (!wake || *d < *wake)) wake = d;
    }
    ++waiting;
    if (wake) {
      cv.wait_until(lk, *wake);
    } else {
      cv.wait(lk);
    }
    --waiting;
  }

  // Releases the lock, then wakes one waiter of cv if there was one: the woken thread does not
  // have to queue on the lock the signalling thread still holds.
  static void UnlockAndSignal(std::unique_lock<std::mutex>& lk, std::condition_variable& cv,
                              int waiting) {
    lk.unlock();
    if (waiting > 0) cv.notify_one();
  }

  Outcome SendImpl(const Context* ctx, T& v, bool block) {
    State& s = *s_;
    CancelRegistration watch;  // declared first: it ends after the lock is released
    bool watching = false;
    std::unique_lock lk(s.mu);
    PendingSend me{&v};
    bool queued = false;
    // Leaving without sending: take this sender out of the queue, and hand a wake-up that may
    // have been meant for it on to another sender.
    auto leave = [&](Outcome o) {
      if (queued) std::erase(s.senders, &me);
      if (!s.rendezvous() && (s.unbounded || s.buf.size() < s.cap)) s.send_cv.notify_one();
      return o;
    };
    for (;;) {
      if (queued && me.taken) return Outcome::kOk;
      if (s.closed) return leave(Outcome::kClosed);
      if (CtxDone(ctx)) return leave(Outcome::kDone);
      if (s.rendezvous()) {
        if (!queued) {
          if (!s.receivers.empty()) {
            PendingRecv* r = s.receivers.front();
            s.receivers.pop_front();
            r->value.emplace(std::move(v));
            s.recv_cv.notify_all();
            return Outcome::kOk;
          }
          if (!block) return Outcome::kWouldBlock;
          s.senders.push_back(&me);
          queued = true;
        }
      } else if (s.unbounded || s.buf.size() < s.cap) {
        s.buf.push_back(std::move(v));
        UnlockAndSignal(lk, s.recv_cv, s.recv_waiting);
        return Outcome::kOk;
      } else if (!block) {
        return Outcome::kWouldBlock;
      }
      if (ctx != nullptr && !watching && ctx->CanBeDone()) {
        lk.unlock();
        watch = Watch(*ctx);
        watching = true;
        lk.lock();
        continue;
      }
      WaitOn(s.send_cv, s.send_waiting, lk, ctx, std::nullopt);
    }
  }

  Outcome RecvImpl(const Context* ctx, std::optional<T>& out,
                   const std::optional<Clock::time_point>& deadline, bool block) {
    State& s = *s_;
    CancelRegistration watch;  // declared first: it ends after the lock is released
    bool watching = false;
    std::unique_lock lk(s.mu);
    PendingRecv me;
    bool queued = false;
    // Leaving without a value: take this receiver out of the queue, and hand a wake-up that
    // may have been meant for it on to another receiver.
    auto leave = [&](Outcome o) {
      if (queued) std::erase(s.receivers, &me);
      if (!s.buf.empty()) s.recv_cv.notify_one();
      return o;
    };
    for (;;) {
      if (me.value) {  // a sender handed it over: it counts as delivered
        out = std::move(me.value);
        return Outcome::kOk;
      }
      if (CtxDone(ctx)) return leave(Outcome::kDone);
      if (s.rendezvous()) {
        if (!queued && !s.senders.empty()) {
          PendingSend* p = s.senders.front();
          s.senders.pop_front();
          out.emplace(std::move(*p->value));
          p->taken = true;
          s.send_cv.notify_all();
          return Outcome::kOk;
        }
      } else if (!s.buf.empty()) {
        out.emplace(std::move(s.buf.front()));
        s.buf.pop_front();
        if (s.unbounded) return Outcome::kOk;
        UnlockAndSignal(lk, s.send_cv, s.send_waiting);
        return Outcome::kOk;
      }
      if (s.closed) return leave(Outcome::kClosed);
      if (!block) return Outcome::kWouldBlock;
      if (Expired(deadline)) return leave(Outcome::kTimeout);
      if (s.rendezvous() && !queued) {
        s.receivers.push_back(&me);
        queued = true;
      }
      if (ctx != nullptr && !watching && ctx->CanBeDone()) {
        lk.unlock();
        watch = Watch(*ctx);
        watching = true;
        lk.lock();
        continue;
      }
      WaitOn(s.recv_cv, s.recv_waiting, lk, ctx, deadline);
    }
  }

  std::shared_ptr<State> s_;
};

}  // namespace base
