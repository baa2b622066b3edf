// rtype::Any: a value of any registered type (Go's interface{}): a type descriptor and an
// owned copy of the value, in two words. Nil when it holds no type. Like any value, one Any is
// not shared between threads for writing; copies are independent.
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
  const void* data() const { return FitsInline(type_) ? word_.inline_ : word_.heap_; }
  void* data() { return FitsInline(type_) ? word_.inline_ : word_.heap_; }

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
  // Whether a value of type t lives in the word itself (a property of the type alone: a trivial
  // value of at most one word) or on the heap, the word holding its address. Nil is inline.
  static bool FitsInline(const Type* t) {
    return !t || (t->trivial() && t->size <= sizeof(Word) && t->align <= alignof(Word));
  }
  void* Storage(const Type* t);

  union Word {
    void* heap_;
    alignas(8) unsigned char inline_[8];
  };

  const Type* type_ = nullptr;
  Word word_ = {nullptr};
};
static_assert(sizeof(Any) == 16, "an untyped value is a type word and a value word");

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
