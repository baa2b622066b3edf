// A small thread-safe free list of reusable objects, holding at most a fixed number of them.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

namespace metrics_codec {

template <class T, size_t kMaxIdle = 64>
class FreeList {
 public:
  // A kept object, or null when none is left.
  std::unique_ptr<T> Take() {
    std::lock_guard<std::mutex> lk(mu_);
    if (idle_.empty()) return nullptr;
    std::unique_ptr<T> obj = std::move(idle_.back());
    idle_.pop_back();
    return obj;
  }
  // Keeps the object for reuse, or frees it when the list is full.
  void Give(std::unique_ptr<T> obj) {
    std::lock_guard<std::mutex> lk(mu_);
    if (idle_.size() < kMaxIdle) idle_.push_back(std::move(obj));
  }

 private:
  std::mutex mu_;
  std::vector<std::unique_ptr<T>> idle_;
};

}  // namespace metrics_codec
