// RingQueue<T>: a FIFO queue in one growable circular array, so that a steady flow of values
// allocates nothing per value (a deque of large values allocates a block for each). Its storage
// is given back once it drains after having grown large. Not thread-safe: guard it externally.
#pragma once

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

namespace base {

template <class T>
class RingQueue {
 public:
  bool empty() const { return size_ == 0; }
  size_t size() const { return size_; }
  // The slots held now (for tests).
  size_t capacity() const { return slots_.size(); }

  void push_back(T v) {
    if (size_ == slots_.size()) Grow();
    slots_[(head_ + size_) % slots_.size()].emplace(std::move(v));
    ++size_;
  }

  // The first value; the queue must not be empty.
  T& front() { return *slots_[head_]; }

  void pop_front() {
    slots_[head_].reset();
    head_ = (head_ + 1) % slots_.size();
    if (--size_ == 0) {
      head_ = 0;
      if (slots_.size() > kKeptSlots) std::vector<std::optional<T>>().swap(slots_);
    }
  }

 private:
  // Storage up to this many slots stays when the queue drains.
  static constexpr size_t kKeptSlots = 64;

  void Grow() {
    std::vector<std::optional<T>> bigger(slots_.empty() ? 8 : 2 * slots_.size());
    for (size_t i = 0; i < size_; ++i) {
      bigger[i] = std::move(slots_[(head_ + i) % slots_.size()]);
    }
    slots_ = std::move(bigger);
    head_ = 0;
  }

  std::vector<std::optional<T>> slots_;
  size_t head_ = 0;
  size_t size_ = 0;
};

}  // namespace base
