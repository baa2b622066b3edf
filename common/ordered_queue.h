// OrderedQueue hands items on strictly in the order their slots were taken,
// each only once its producer marked it ready. Any number of producers and
// consumers may use one queue at once.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

#include "lib/base/context.h"
#include "lib/base/error.h"
#include "lib/base/result.h"

namespace common {

extern const base::Error ErrQueueClosed;       // "queue is closed"
extern const base::Error ErrItemNotFound;      // "item not found"
extern const base::Error ErrItemAlreadyReady;  // "item already ready"

template <class T>
class OrderedQueue {
 public:
  struct TryResult {
    std::optional<T> item;  // the next item when one was ready now
    bool closed = false;    // closed and empty
  };

  // capacity: the most slots held at once; 0 or less means no bound.
  explicit OrderedQueue(int32_t capacity) : capacity_(capacity) {}

  // Takes the next slot for item; waits for room when the queue is full.
  // Fails with ErrQueueClosed once the queue is closed.
  base::Result<int64_t> Enqueue(T item) {
    std::unique_lock<std::mutex> lk(mu_);
    if (IsClosed()) return ErrQueueClosed;
    while (capacity_ > 0 && length_.load() >= capacity_) {
      if (IsClosed()) return ErrQueueClosed;
      cond_.wait(lk);
    }
    if (IsClosed()) return ErrQueueClosed;
    int64_t seq = order_++;
    buffer_.emplace(seq, Slot{std::move(item), false});
    length_.fetch_add(1);
    return seq;
  }

  // Marks the slot numbered `order` ready; works on a closed queue too.
  base::Error MarkItemReady(int64_t order) {
    std::lock_guard<std::mutex> lk(mu_);
    auto it = buffer_.find(order);
    if (it == buffer_.end()) return ErrItemNotFound;
    if (it->second.ready) return ErrItemAlreadyReady;
    it->second.ready = true;
    cond_.notify_all();
    return {};
  }

  // The next item in order, waiting until it is ready; nullopt once the
  // queue is closed and holds no slot. A slot never marked ready blocks it.
  std::optional<T> Dequeue() {
    std::unique_lock<std::mutex> lk(mu_);
    for (;;) {
      if (IsClosed() && length_.load() == 0) return std::nullopt;
      if (std::optional<T> item = TakeNextLocked()) return item;
      cond_.wait(lk);
    }
  }

  // Dequeue that also gives nullopt once ctx is done, so that a slot never marked ready cannot
  // hold its consumer after the work it waits for was cancelled.
  std::optional<T> Dequeue(const base::Context& ctx) {
    base::CancelRegistration wake = ctx.OnDone([this] {
      std::lock_guard<std::mutex> lk(mu_);
      cond_.notify_all();
    });
    std::unique_lock<std::mutex> lk(mu_);
    for (;;) {
      if (ctx.IsDone()) return std::nullopt;
      if (IsClosed() && length_.load() == 0) return std::nullopt;
      if (std::optional<T> item = TakeNextLocked()) return item;
      cond_.wait(lk);
    }
  }

  // One attempt of Dequeue that never waits.
  TryResult TryDequeue() {
    std::lock_guard<std::mutex> lk(mu_);
    if (IsClosed() && length_.load() == 0) return TryResult{std::nullopt, true};
    return TryResult{TakeNextLocked(), false};
  }

  // Closes the queue; only the first call wakes the waiters.
  void Close() {
    uint32_t expected = 0;
    if (!closed_.compare_exchange_strong(expected, 1)) return;
    std::lock_guard<std::mutex> lk(mu_);
    cond_.notify_all();
  }

  int32_t Len() const { return length_.load(); }
  bool IsClosed() const { return closed_.load() == 1; }

 private:
  struct Slot {
    T item;
    bool ready;
  };

  std::optional<T> TakeNextLocked() {
    auto it = buffer_.find(nextExpectedSeq_);
    if (it == buffer_.end() || !it->second.ready) return std::nullopt;
    std::optional<T> item(std::move(it->second.item));
    buffer_.erase(it);
    ++nextExpectedSeq_;
    length_.fetch_sub(1);
    cond_.notify_all();
    return item;
  }

  std::mutex mu_;
  std::condition_variable cond_;
  std::unordered_map<int64_t, Slot> buffer_;
  int64_t nextExpectedSeq_ = 0;
  std::atomic<uint32_t> closed_{0};
  const int32_t capacity_;
  int64_t order_ = 0;
  std::atomic<int32_t> length_{0};
};

// A new, empty, open queue.
template <class T>
std::shared_ptr<OrderedQueue<T>> NewOrderedQueue(int32_t capacity) {
  return std::make_shared<OrderedQueue<T>>(capacity);
}

}  // namespace common
