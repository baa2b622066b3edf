// AtomicSharedPtr<T>: a slot holding a std::shared_ptr that is loaded and
// replaced whole from any thread. Readers see the old or the new value,
// never a mix. Use it for whole-record swaps (configuration, destinations).
//
// g++ 12's std::atomic<std::shared_ptr<T>> guards its pointer with a lock
// bit that ThreadSanitizer does not model, so its reports would drown real
// races; a short mutex section costs about as much and is understood by
// every tool.
#pragma once

#include <memory>
#include <mutex>
#include <utility>

namespace base {

template <class T>
class AtomicSharedPtr {
 public:
  AtomicSharedPtr() = default;
  explicit AtomicSharedPtr(std::shared_ptr<T> v) : v_(std::move(v)) {}
  AtomicSharedPtr(const AtomicSharedPtr&) = delete;
  AtomicSharedPtr& operator=(const AtomicSharedPtr&) = delete;

  std::shared_ptr<T> load() const {
    std::lock_guard<std::mutex> g(mu_);
    return v_;
  }
  void store(std::shared_ptr<T> v) {
    std::shared_ptr<T> old;
    {
      std::lock_guard<std::mutex> g(mu_);
      old = std::exchange(v_, std::move(v));
    }
    // `old` is released outside the lock: its destructor may be heavy.
  }
  std::shared_ptr<T> exchange(std::shared_ptr<T> v) {
    std::lock_guard<std::mutex> g(mu_);
    return std::exchange(v_, std::move(v));
  }
  // Replaces the value with `desired` only if it still is `expected`.
  bool compare_exchange(const std::shared_ptr<T>& expected, std::shared_ptr<T> desired) {
    std::lock_guard<std::mutex> g(mu_);
    if (v_ != expected) return false;
    v_ = std::move(desired);
    return true;
  }

 private:
  mutable std::mutex mu_;
  std::shared_ptr<T> v_;
};

}  // namespace base
