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
  // A fresh zero value of type t. The zero of a string, slice or map type takes no storage
  // until the value is first reached through the mutable data() (empty lists and maps of a
  // decoded document allocate nothing).
  static Any Zero(const Type* t);

  Any(const Any& other);
  Any(Any&& other) noexcept;
  Any& operator=(const Any& other);
  Any& operator=(Any&& other) noexcept;
  ~Any();

  const Type* type() const { return type_; }
  bool IsNil() const { return type_ == nullptr; }
  explicit operator bool() const { return type_ != nullptr; }
  // The held value. The const form of a zero that takes no storage is a zero shared by every
  // thread (read-only); the mutable form gives the value storage of its own first.
  const void* data() const {
    if (FitsInline(type_)) return word_.inline_;
    return word_.heap_ ? word_.heap_ : SharedZero(type_);
  }
  void* data() {
    if (FitsInline(type_)) return word_.inline_;
    return word_.heap_ ? word_.heap_ : Materialize();
  }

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
  // Whether the zero of type t may stay without storage (a heap type whose zero is empty).
  static bool LazyZero(const Type* t);
  // The read-only zero value of type t, made once per type and kept for the process.
  static const void* SharedZero(const Type* t);
  // Gives a zero without storage a value of its own and returns it.
  void* Materialize();
  // A copy of a list or map of untyped values, made level by level from a list of its own
  // rather than by recursion.
  static Any CopyTree(const Any& root);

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
