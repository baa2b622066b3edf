/*
 * Gives integer codes, both the library's own (marked by bit 0x100) and the system's errno values,
 * the form of error objects. Errno carries a bare code and exception a code with a suffix; both
 * use the same text and matching helpers, so a suffix changes the message but not what the error
 * matches. The Err functions return shared instances to compare against, and errnoOfChain recovers
 * the code from a wrapped error.
 */
#include "lib/ioloom/errors.h"

#include <cerrno>
#include <cstring>

#include "lib/base/fmt.h"

namespace ioloom {

namespace {

// The position is the code's low part, so the order must agree with the constants, and a new entry
// also needs a larger table in Sentinel.
const char* const errnos[] = {
    "",
    "connection has been closed",
    "connection read timeout",
    "dial wait timeout",
    "dial no deadline",
    "ioloom does not support",
    "EOF",
    "connection write timeout",
    "concurrent connection access",
    "inline handler needs more input",
};

// Code 0x106 takes slot 6, "EOF". Codes without the 0x100 bit, past the table or with an empty
// slot get the system's text.
std::string NumberText(int no) {
  if ((no & 0x100) != 0) {
    int i = no & ErrnoMask;
    if (i < static_cast<int>(std::size(errnos)) && errnos[i][0] != '\0') return errnos[i];
  }
  char buf[128];
  // This strerror_r returns the text and may leave buf unused, so the returned pointer must be
  // read, not buf.
  return std::string(strerror_r(no, buf, sizeof buf));
}

bool NumberMatches(int no, const base::Error& target) {
  int t = 0;
  if (auto* e = dynamic_cast<const Errno*>(target.get())) {
    t = e->no();
  } else if (auto* x = dynamic_cast<const exception*>(target.get())) {
    t = x->no();
  } else {
    return false;
  }
  // The match goes one way: an end of stream is also a closed connection, but a closed connection
  // is not an end of stream.
  return t == no || (no == kErrEOF && t == kErrConnClosed);
}

// The first call fills slots 1 to 9, and the language makes that initialisation thread-safe. The
// errors are never deleted, so the references stay valid. Slot 0 stays null and must not be asked
// for.
const base::Error& Sentinel(int no) {
  static const base::Error* table[10] = {};
  static const bool init = [] {
    for (int i = 1; i < 10; ++i) table[i] = new base::Error(ErrnoError(0x100 | i));
    return true;
  }();
  (void)init;
  return *table[no & ErrnoMask];
}

}  // namespace

std::string Errno::Message() const { return NumberText(no_); }
bool Errno::Matches(const base::Error& target) const { return NumberMatches(no_, target); }
bool Errno::Timeout() const {
  return no_ == kErrReadTimeout || no_ == kErrDialTimeout || no_ == kErrWriteTimeout ||
         no_ == EAGAIN || no_ == ETIMEDOUT;
}
bool Errno::Temporary() const {
  return no_ == EINTR || no_ == EMFILE || no_ == ENFILE || no_ == EAGAIN || no_ == ETIMEDOUT;
}

std::string exception::Message() const {
  std::string s = NumberText(no_);
  if (!suffix_.empty()) {
    s += ' ';
    s += suffix_;
  }
  return s;
}
// The bare code is exposed as the cause, so a walk down the chain also meets a plain Errno.
std::vector<base::Error> exception::Causes() const { return {ErrnoError(no_)}; }
bool exception::Matches(const base::Error& target) const { return NumberMatches(no_, target); }

base::Error ErrnoError(int no) { return base::MakeError<Errno>(no); }

const base::Error& ErrConnClosed() { return Sentinel(kErrConnClosed); }
const base::Error& ErrReadTimeout() { return Sentinel(kErrReadTimeout); }
const base::Error& ErrDialTimeout() { return Sentinel(kErrDialTimeout); }
const base::Error& ErrDialNoDeadline() { return Sentinel(kErrDialNoDeadline); }
const base::Error& ErrUnsupported() { return Sentinel(kErrUnsupported); }
const base::Error& ErrEOF() { return Sentinel(kErrEOF); }
const base::Error& ErrWriteTimeout() { return Sentinel(kErrWriteTimeout); }
const base::Error& ErrConcurrentAccess() { return Sentinel(kErrConcurrentAccess); }
const base::Error& ErrInlineNeedsInput() { return Sentinel(kErrInlineNeedsInput); }

base::Error Exception(int no, const std::string& suffix) {
  return base::MakeError<exception>(no, suffix);
}

const base::Error& ErrFlushFailed() {
  static const base::Error e = base::New("flush failed");
  return e;
}

// The result has both the suffixed error and ErrFlushFailed as causes, so callers can test for
// either. The message is the first one's alone, such as "connection has been closed when flush".
base::Error FlushException(const base::Error& err) {
  base::Error e = Exception(err, "when flush");
  return base::WrapMany({e, ErrFlushFailed()}, e.Message());
}

base::Error FlushException(int no) {
  base::Error e = Exception(no, "when flush");
  return base::WrapMany({e, ErrFlushFailed()}, e.Message());
}

// A null error stays null. An Errno keeps its code under the new suffix; any other error is
// returned as it is if the suffix is empty, and otherwise becomes a new text-only error.
base::Error Exception(const base::Error& err, const std::string& suffix) {
  if (!err) return err;
  if (auto* e = dynamic_cast<const Errno*>(err.get())) return Exception(e->no(), suffix);
  if (suffix.empty()) return err;
  return base::New(base::Sprintf("%s %s", err.Message(), suffix));
}

int detail::errnoOfChain(const base::Error& err) {
  int found = 0;
  base::detail::WalkErrors(err, [&](const base::Error& e) {
    if (auto* x = dynamic_cast<const exception*>(e.get())) {
      found = x->no();
    } else if (auto* n = dynamic_cast<const Errno*>(e.get())) {
      found = n->no();
    }
    // True is returned once a nonzero code is found; the result is 0 if the chain holds none.
    return found != 0;
  });
  return found;
}

// The code is taken from anywhere in the chain, so wrapped and suffixed time-outs count too; an
// error without a code is not a time-out.
bool IsTimeout(const base::Error& err) {
  int no = ErrnoOf(err);
  return no != 0 && Errno(no).Timeout();
}

}  // namespace ioloom
