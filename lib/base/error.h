// Errors as values: a cheap, copyable handle to an immutable error object.
// A null handle means "no error". Handles may be shared freely between threads.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace base {

class Error;

// The object behind an Error. Typed errors derive from it and are found with
// base::As<T>. Objects are immutable once built.
class ErrorObject {
 public:
  virtual ~ErrorObject() = default;
  // The error's text, as Go's Error() gives it.
  virtual std::string Message() const = 0;
  // The wrapped causes, outermost first (empty when nothing is wrapped).
  virtual std::vector<Error> Causes() const;
  // Lets an error declare itself equal to a target sentinel (Go's Is method).
  virtual bool Matches(const Error& target) const;
};

class Error {
 public:
  // constexpr: a null handle at namespace scope is ready before any dynamic initialization, so
  // an initializer elsewhere may store into it first.
  constexpr Error() noexcept : obj_() {}
  constexpr Error(std::nullptr_t) noexcept : obj_() {}
  explicit Error(std::shared_ptr<const ErrorObject> obj) noexcept;
  // No error is the common case: copying, moving and dropping a null handle is a test, and the
  // reference counting of a real error stays out of line (it would otherwise be inlined at
  // every return of an error, and the code of every hot path would carry it).
  Error(const Error& other) noexcept : obj_() {
    if (other.obj_ != nullptr) [[unlikely]] share(other);
  }
  Error(Error&& other) noexcept : obj_() {
    if (other.obj_ != nullptr) [[unlikely]] take(other);
  }
  Error& operator=(const Error& other) noexcept {
    if (obj_ != nullptr || other.obj_ != nullptr) [[unlikely]] share(other);
    return *this;
  }
  Error& operator=(Error&& other) noexcept {
    if (obj_ != nullptr || other.obj_ != nullptr) [[unlikely]] take(other);
    return *this;
  }
  // A null handle holds nothing to release: its shared pointer is left as it is.
  ~Error() {
    if (obj_ != nullptr) [[unlikely]] drop();
  }

  // A failure is the exception: the compiler lays the path without one out first.
  explicit operator bool() const { return __builtin_expect(obj_ != nullptr, 0); }
  bool ok() const { return __builtin_expect(obj_ == nullptr, 1); }

  // The error's text; "<nil>" for no error.
  std::string Message() const;
  // Go's Unwrap: the first cause, or no error.
  Error Unwrap() const;
  const ErrorObject* get() const { return obj_.get(); }

  // Identity comparison: two handles are equal when they share one object.
  friend bool operator==(const Error& a, const Error& b) { return a.obj_ == b.obj_; }

 private:
  [[gnu::cold, gnu::noinline]] void share(const Error& other) noexcept;
  [[gnu::cold, gnu::noinline]] void take(Error& other) noexcept;
  // Ends the shared pointer's life as its own destructor does: the count is released and the
  // handle itself is not written (a sentinel ends at exit while a thread may still read it).
  [[gnu::cold, gnu::noinline]] void drop() noexcept;

  // In a union so that the handle's destructor alone decides whether the shared pointer's
  // destructor runs; it is always constructed, null when there is no error.
  union {
    std::shared_ptr<const ErrorObject> obj_;
  };
};

// A plain error with a fixed text (Go's errors.New). Each call makes a new
// identity, so sentinels are made once and compared with Is.
[[gnu::cold]] Error New(std::string message);

// An error whose text is `message` and which wraps `cause` for Is/As
// (the result of fmt.Errorf("...%w...")). `message` is the full text.
[[gnu::cold]] Error WrapWithMessage(Error cause, std::string message);

// An error whose text is prefix + ": " + cause text and which wraps cause.
// A null cause gives no error.
[[gnu::cold]] Error Wrap(Error cause, std::string_view prefix);

// An error that wraps several causes (Go's errors.Join and multiple %w):
// its text is `message`; Is/As look at every cause in order.
[[gnu::cold]] Error WrapMany(std::vector<Error> causes, std::string message);

// Go's errors.Join: the texts joined by newlines; null causes are dropped,
// and no error results when all are null.
Error Join(std::vector<Error> errs);

// Go's errors.Is: true when err or any error in its cause tree is target
// (by identity) or declares itself to match it. Is(nullptr, nullptr) is true.
bool Is(const Error& err, const Error& target);

// Go's errors.As: the first error of type T in err's cause tree, or nullptr.
// The pointer stays valid while `err` (or a copy of it) lives.
template <class T>
const T* As(const Error& err);

// Builds a typed error: base::MakeError<PathError>(args...).
template <class T, class... Args>
[[gnu::cold]] Error MakeError(Args&&... args) {
  return Error(std::make_shared<const T>(std::forward<Args>(args)...));
}

namespace detail {
// Depth-first walk of the cause tree; stops when visit returns true.
template <class Visit>
bool WalkErrors(const Error& err, Visit&& visit) {
  if (!err) return false;
  if (visit(err)) return true;
  for (const Error& cause : err.get()->Causes()) {
    if (WalkErrors(cause, visit)) return true;
  }
  return false;
}
}  // namespace detail

template <class T>
const T* As(const Error& err) {
  const T* found = nullptr;
  detail::WalkErrors(err, [&](const Error& e) {
    found = dynamic_cast<const T*>(e.get());
    return found != nullptr;
  });
  return found;
}

}  // namespace base
