// FreeList<T>: a small thread-safe pool of idle objects, the framework's
// form of an object pool. Get hands out an idle object or null; Put keeps
// one unless the list already holds max_idle (then it is dropped).
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace tamber::internal::pool {

template <class T>
class FreeList {
 public:
  explicit FreeList(size_t max_idle = 1024) : max_idle_(max_idle) {}
  FreeList(const FreeList&) = delete;
  FreeList& operator=(const FreeList&) = delete;

  // An idle object, or null when there is none.
  std::unique_ptr<T> Get() {
    std::lock_guard<std::mutex> g(mu_);
    if (idle_.empty()) return nullptr;
    std::unique_ptr<T> v = std::move(idle_.back());
    idle_.pop_back();
    return v;
  }

  void Put(std::unique_ptr<T> v) {
    if (!v) return;
    std::lock_guard<std::mutex> g(mu_);
    if (idle_.size() < max_idle_) idle_.push_back(std::move(v));
  }

  size_t Idle() const {
    std::lock_guard<std::mutex> g(mu_);
    return idle_.size();
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::unique_ptr<T>> idle_;
  size_t max_idle_;
};

}  // namespace tamber::internal::pool
