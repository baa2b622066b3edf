// The poller's error numbers and the exception that carries a number with a suffix saying where
// it arose ("wait read", "when flush", ...). Callers compare by number with base::Is against the
// sentinels below, never by text. Errors are immutable values, safe to share between threads.
#pragma once

#include <string>

#include "lib/base/error.h"

namespace ioloom {

inline constexpr int ErrnoMask = 0xFF;

// The package's own numbers: bit 8 set, the low byte indexes the text table.
inline constexpr int kErrConnClosed = 0x101;
inline constexpr int kErrReadTimeout = 0x102;
inline constexpr int kErrDialTimeout = 0x103;
inline constexpr int kErrDialNoDeadline = 0x104;
inline constexpr int kErrUnsupported = 0x105;
inline constexpr int kErrEOF = 0x106;
inline constexpr int kErrWriteTimeout = 0x107;
inline constexpr int kErrConcurrentAccess = 0x108;
// A handler served on the poller thread asked for input that has not arrived: it returns, and
// the connection goes on in a task.
inline constexpr int kErrInlineNeedsInput = 0x109;

// An error number: one of the package's or a system errno.
class Errno : public base::ErrorObject {
 public:
  explicit Errno(int no) : no_(no) {}
  int no() const { return no_; }
  std::string Message() const override;
  // Equal numbers match; ErrEOF also matches ErrConnClosed.
  bool Matches(const base::Error& target) const override;
  bool Timeout() const;
  bool Temporary() const;

 private:
  int no_;
};

// A number with a suffix.
class exception : public base::ErrorObject {
 public:
  exception(int no, std::string suffix) : no_(no), suffix_(std::move(suffix)) {}
  int no() const { return no_; }
  std::string Message() const override;
  std::vector<base::Error> Causes() const override;
  bool Matches(const base::Error& target) const override;
  bool Timeout() const { return Errno(no_).Timeout(); }
  bool Temporary() const { return Errno(no_).Temporary(); }

 private:
  int no_;
  std::string suffix_;
};

// The error value of a number (a new handle; compare with base::Is).
base::Error ErrnoError(int no);

// Sentinels of the package's numbers.
const base::Error& ErrConnClosed();
const base::Error& ErrReadTimeout();
const base::Error& ErrDialTimeout();
const base::Error& ErrDialNoDeadline();
const base::Error& ErrUnsupported();
const base::Error& ErrEOF();
const base::Error& ErrWriteTimeout();
const base::Error& ErrConcurrentAccess();
const base::Error& ErrInlineNeedsInput();

// An error number with a suffix becomes an exception; another error with a suffix becomes a
// plain error "<text> <suffix>"; without a suffix the error itself.
base::Error Exception(const base::Error& err, const std::string& suffix);
base::Error Exception(int no, const std::string& suffix);
// A flush that failed: Exception(err or no, "when flush"), which also matches
// ErrFlushFailed(), so that callers tell it from other failures without reading its text.
const base::Error& ErrFlushFailed();
base::Error FlushException(const base::Error& err);
base::Error FlushException(int no);

namespace detail {
int errnoOfChain(const base::Error& err);
}  // namespace detail
// The number an error carries (an Errno or exception anywhere in its chain), or 0. No error
// (every successful read and send) costs a test.
inline int ErrnoOf(const base::Error& err) { return err ? detail::errnoOfChain(err) : 0; }
// Timeout of the number the error carries.
bool IsTimeout(const base::Error& err);

}  // namespace ioloom
