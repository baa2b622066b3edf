// Defer: runs a function when the scope that holds it ends, on every way out (return or throw),
// like a deferred call. One Defer belongs to the scope that declared it.
#pragma once

#include <utility>

namespace base {

template <class F>
class [[nodiscard]] Defer {
 public:
  explicit Defer(F f) : f_(std::move(f)) {}
  ~Defer() { f_(); }
  Defer(const Defer&) = delete;
  Defer& operator=(const Defer&) = delete;

 private:
  F f_;
};

}  // namespace base
