// rtype::Any: a value of any registered type (Go's interface{}): a type descriptor and an
// owned copy of the value. Nil when it holds no type. Like any value, one Any is not shared
// between threads for writing; copies are independent.
#pragma once

#include <cstring>
#include <type_traits>
#include <utility>

#include "lib/rtype/type_of.h"

namespace base {
class Printer;
}

namespace rtype {

class Any {
 public:
  Any() = default;
  Any(std::nullptr_t) {}
  template <class T>
    requires(!std::is_same_v<std::decay_t<T>, Any> && !std::is_same_v<std::decay_t<T>, std::nullptr_t>)
  Any(T&& value) {
    using U = std::decay_t<T>;
    type_ = TypeOf<U>();
    void* p = Storage(type_);
    new (p) U(std::forward<T>(value));
  }
  // A copy of the value of type t at src (t null gives nil).
  static Any FromTyped(const Type* t, const void* src);
  // A fresh zero value of type t.
  static Any Zero(const Type* t);

  Any(const Any& other);
  Any(Any&& other) noexcept;
  Any& operator=(const Any& other);
  Any& operator=(Any&& other) noexcept;
  ~Any();

  const Type* type() const { return type_; }
  bool IsNil() const { return type_ == nullptr; }
  explicit operator bool() const { return type_ != nullptr; }
  const void* data() const { return heap_ ? heap_ : inline_; }
  void* data() { return heap_ ? heap_ : inline_; }

  // The held value when it is of type T, else null.
  template <class T>
  const T* As() const {
    return type_ == TypeOf<T>() ? static_cast<const T*>(data()) : nullptr;
  }
  template <class T>
  T* As() {
    return type_ == TypeOf<T>() ? static_cast<T*>(data()) : nullptr;
  }

  void Reset();

  // Go's == on interface values: same dynamic type and equal values. Values of types that
  // are not comparable are never equal.
  friend bool operator==(const Any& a, const Any& b);

 private:
  static bool FitsInline(const Type* t) {
    return t->trivial() && t->size <= sizeof(inline_) && t->align <= alignof(std::max_align_t);
  }
  void* Storage(const Type* t);

  const Type* type_ = nullptr;
  void* heap_ = nullptr;
  alignas(16) unsigned char inline_[16] = {};
};

// base::Sprintf's hook: nil prints as Go's nil interface, records field by field, scalars
// and strings by their kind, other kinds as "<T Value>". A template, so that nothing
// converts to Any on the way.
void FormatAny(base::Printer& p, const Any& a);
template <class T>
  requires std::same_as<T, Any>
void GoFormat(base::Printer& p, const T& a) {
  FormatAny(p, a);
}

}  // namespace rtype
