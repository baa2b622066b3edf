// Panics: the base::Panic exception, which carries the stack of the thread that raised it, and
// stack capture of the current thread as text. All functions are safe to call from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "lib/base/error.h"

namespace base {

// The size of the buffer a panic report captures the stack into; longer stacks are cut there.
inline constexpr size_t kPanicStackBytes = 65536;

// The current thread's stack as text: a header line "thread <tid> [running]:" and then one
// line per frame, innermost first, "  #<n> <function>+0x<offset> [<module>+0x<offset>]".
// Function names come from the symbol tables (our own static functions included) and are
// demangled. The text is cut at max_bytes.
std::string CurrentStack(size_t max_bytes = kPanicStackBytes);

// The demangled name of the function that holds the code address pc (of the executable or of a
// loaded library), from the same symbol tables; empty when no function holds it.
std::string FunctionNameAt(uintptr_t pc);

namespace detail {
class CapturedStack;
}

// Throws base::Panic(value) / base::Panic(err).
[[noreturn]] void ThrowPanic(std::string value);
[[noreturn]] void ThrowPanic(Error err);

// What the code throws where Go code would panic. The stack is captured (as raw addresses,
// which is cheap) when the Panic is built and turned into text on the first call to Stack().
// Copies share the captured stack.
class Panic : public std::exception {
 public:
  explicit Panic(std::string value);
  // panic(err): the value text is the error's message, and the error is kept.
  explicit Panic(Error err);

  // The panic value as text (what Go prints with %v).
  const std::string& Value() const { return value_; }
  // The error the panic was raised with, or null when it was raised with a text.
  const Error& Err() const { return err_; }
  // The stack of the raising thread, in the format of CurrentStack (not cut).
  const std::string& Stack() const;
  const char* what() const noexcept override { return value_.c_str(); }

 private:
  std::string value_;
  Error err_;
  std::shared_ptr<detail::CapturedStack> stack_;
};

// A caught exception described for a panic report.
struct PanicInfo {
  std::string value;
  std::string stack;
};

// Describes a caught exception: for base::Panic its own value and stack; for std::exception
// its what() and the stack at the call site (the throw site is gone once it is caught); for
// anything else "unknown exception" and the call-site stack. The stack is cut at
// max_stack_bytes. A null exception_ptr gives an empty PanicInfo.
PanicInfo DescribePanic(std::exception_ptr e, size_t max_stack_bytes = kPanicStackBytes);

// Writes "PanicError: <value>\nPanicStack: <stack>\n" to standard error in one write. The guard
// of last resort for threads and callbacks that must not let an exception escape.
void ReportPanicToStderr(std::exception_ptr e);

// Runs fn; an exception that escapes it is reported with ReportPanicToStderr and dropped. The
// unwinding of pthread_exit and thread cancellation passes through.
void RunAndReportPanics(const std::function<void()>& fn);

}  // namespace base
