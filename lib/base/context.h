// Cancellation contexts: an immutable tree of cancel scopes, deadlines and values, handed down to
// every wait that may be cut short. Context handles are cheap to copy and safe to use from any
// number of threads at once; cancelling a context cancels all contexts derived from it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include "lib/base/error.h"

namespace base {

// The error of a context ended by its cancel function (or its parent's). Never destroyed: a
// thread still ending while the process exits may cancel a context after static destruction.
extern const Error& Canceled;  // "context canceled"
// The error of a context whose deadline passed (never destroyed either).
extern const Error& DeadlineExceeded;  // "context deadline exceeded"

// A key for context values. Keys are compared by address, so each key is one static object:
//   const base::ContextKey kSpanKey("span");
class ContextKey {
 public:
  explicit constexpr ContextKey(const char* name) : name_(name) {}
  ContextKey(const ContextKey&) = delete;
  ContextKey& operator=(const ContextKey&) = delete;
  // The name given at construction, for debugging only.
  const char* name() const { return name_; }

 private:
  const char* name_;
};

class Context;
class CancelFunc;

namespace detail {
class CancelState;
struct CallbackNode;
struct ContextNode;

// For tests: the callbacks waiting on ctx's cancel scope (its children included), and the
// deadlines queued on the process-wide deadline thread.
size_t PendingCallbacks(const Context& ctx);
size_t PendingDeadlines();
}  // namespace detail

// The handle of a callback registered with Context::OnDone. Destroying it (or calling Stop)
// unregisters the callback: afterwards it never runs, and if it is running on another thread at
// that moment, Stop waits for it to return. So do not hold a lock the callback takes while the
// registration ends. Movable, not copyable; not to be shared between threads.
class CancelRegistration {
 public:
  CancelRegistration() = default;
  ~CancelRegistration() { Stop(); }
  CancelRegistration(CancelRegistration&& other) noexcept;
  CancelRegistration& operator=(CancelRegistration&& other) noexcept;
  CancelRegistration(const CancelRegistration&) = delete;
  CancelRegistration& operator=(const CancelRegistration&) = delete;

  // Unregisters the callback; true when this kept it from running (Go's AfterFunc stop).
  bool Stop();
  // True while this handle holds a registration: from OnDone until Stop or a move. False
  // when the callback ran at once or the context can never be done.
  bool active() const { return state_ != nullptr; }

 private:
  friend class detail::CancelState;
  CancelRegistration(std::shared_ptr<detail::CancelState> state, detail::CallbackNode* node)
      : state_(std::move(state)), node_(node) {}

  std::shared_ptr<detail::CancelState> state_;
  detail::CallbackNode* node_ = nullptr;  // owned while state_ is set
};

class Context {
 public:
  // The background context: never done, no deadline, no values.
  Context() = default;

  // True once the context is cancelled or its deadline has passed.
  bool IsDone() const;
  // No error while the context is live; Canceled or DeadlineExceeded (or the error its
  // parent ended with) once it is done. The error never changes once set.
  Error Err() const;
  // The earliest deadline on the way to the root, if any.
  std::optional<std::chrono::steady_clock::time_point> Deadline() const;
  // False when the context can never become done (Background, WithoutCancel and values
  // on top of them): callers can skip setting up a wake-up (Go's Done() == nil).
  bool CanBeDone() const;

  // Blocks until the context is done (forever for one that can never be done).
  void Wait() const;
  // Blocks until the context is done (true) or the timeout or time point passes (false).
  bool WaitFor(std::chrono::nanoseconds timeout) const;
  bool WaitUntil(std::chrono::steady_clock::time_point until) const;

  // The value stored under key by the nearest WithValue on the way to the root; nullptr when
  // there is none or it was stored with another type than T.
  template <class T>
  std::shared_ptr<const T> Value(const ContextKey& key) const {
    return std::static_pointer_cast<const T>(FindValue(key, typeid(T)));
  }

  // Runs fn once when the context becomes done: at once on this thread if it is done already,
  // otherwise on the thread that cancels it (the deadline thread for a deadline). fn must be
  // short and must not block (wake a condition variable, abort blocking I/O); it should not
  // throw (an exception is reported on standard error and dropped). For a context that can
  // never be done, fn is dropped and never runs.
  [[nodiscard]] CancelRegistration OnDone(std::function<void()> fn) const;

 private:
  friend std::pair<Context, CancelFunc> WithCancel(const Context& parent);
  friend std::pair<Context, CancelFunc> WithDeadline(const Context& parent,
                                                     std::chrono::steady_clock::time_point);
  friend Context WithoutCancel(const Context& parent);
  friend size_t detail::PendingCallbacks(const Context& ctx);
  friend Context WithValueOf(const Context& parent, const ContextKey& key,
                             std::shared_ptr<const void> value, const std::type_info& type);

  explicit Context(std::shared_ptr<const detail::ContextNode> node) : node_(std::move(node)) {}
  detail::CancelState* state() const;
  std::shared_ptr<const void> FindValue(const ContextKey& key, const std::type_info& type) const;

  std::shared_ptr<const detail::ContextNode> node_;  // null: the background context
};

// Cancels its context with Canceled and releases what the context holds on its parent. Calling
// it again does nothing; it may be called from any thread. A default one does nothing.
class CancelFunc {
 public:
  CancelFunc() = default;
  void operator()() const;

 private:
  friend std::pair<Context, CancelFunc> WithCancel(const Context& parent);
  friend std::pair<Context, CancelFunc> WithDeadline(const Context& parent,
                                                     std::chrono::steady_clock::time_point);
  explicit CancelFunc(std::shared_ptr<detail::CancelState> state) : state_(std::move(state)) {}

  std::shared_ptr<detail::CancelState> state_;
};

// The root of every context tree: never done. TODO is the same, for code not yet handed one.
Context Background();
Context TODO();

// A child that is done when cancel is called or the parent is done, whichever comes first.
std::pair<Context, CancelFunc> WithCancel(const Context& parent);
// A child that is also done (with DeadlineExceeded) once the deadline passes. A parent deadline
// that comes earlier stays in force.
std::pair<Context, CancelFunc> WithDeadline(const Context& parent,
                                            std::chrono::steady_clock::time_point deadline);
std::pair<Context, CancelFunc> WithTimeout(const Context& parent,
                                           std::chrono::nanoseconds timeout);
// A child that keeps the parent's values but is never done and has no deadline.
Context WithoutCancel(const Context& parent);

// A child that carries value under key (and is done with its parent). The untyped form: type
// is the type the value is read back as with Context::Value<T>.
Context WithValueOf(const Context& parent, const ContextKey& key,
                    std::shared_ptr<const void> value, const std::type_info& type);

// The typed form: WithValue(ctx, kSpanKey, std::make_shared<Span>(...)).
template <class T>
Context WithValue(const Context& parent, const ContextKey& key, std::shared_ptr<const T> value) {
  return WithValueOf(parent, key, std::move(value), typeid(T));
}
template <class T>
  requires(!std::is_const_v<T>)
Context WithValue(const Context& parent, const ContextKey& key, std::shared_ptr<T> value) {
  return WithValue<T>(parent, key, std::shared_ptr<const T>(std::move(value)));
}

}  // namespace base
