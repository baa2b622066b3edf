// Result<T>: a value or an Error, the C++ form of Go's (T, error) pair.
// A Result is a plain value; share it between threads like any other value.
#pragma once

#include <cassert>
#include <optional>
#include <utility>

#include "lib/base/error.h"

namespace base {

template <class T>
class [[nodiscard]] Result {
 public:
  // A value result.
  Result(T value) : value_(std::move(value)) {}
  // An error result; the error must not be null.
  Result(Error err) : err_(std::move(err)) {
    assert(err_ && "Result built from a null error");
    if (!err_) err_ = New("result built from a null error");
  }

  bool ok() const { return !err_; }
  explicit operator bool() const { return ok(); }
  const Error& err() const { return err_; }

  T& value() & { assert(ok()); return *value_; }
  const T& value() const& { assert(ok()); return *value_; }
  T&& value() && { assert(ok()); return std::move(*value_); }
  // The value, or `fallback` when this is an error.
  T value_or(T fallback) const& { return ok() ? *value_ : std::move(fallback); }

  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

 private:
  std::optional<T> value_;
  Error err_;
};

}  // namespace base
