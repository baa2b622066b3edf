// The framework's error type: a cause with kind bits (public errors may be
// shown to a peer, private ones not) and optional metadata, a chain of such
// errors for one request, and the framework's sentinel errors. Sentinels are
// made once and shared by every thread; one Error or ErrorChain belongs to
// the request or caller that made it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/fmt.h"
#include "lib/base/panic.h"
#include "lib/rtype/any.h"

namespace tamber::pkg::common::errors {

// A bit set of error kinds.
using ErrorType = uint64_t;
inline constexpr ErrorType ErrorTypeBind = 1;     // binding a request to a record failed
inline constexpr ErrorType ErrorTypeRender = 2;   // rendering a response failed
inline constexpr ErrorType ErrorTypePrivate = 4;  // internal, not for the peer
inline constexpr ErrorType ErrorTypePublic = 8;   // its text may be shown to the peer
inline constexpr ErrorType ErrorTypeAny = 16;     // selects every error in ByType

// The framework error. Its text is the cause's text and it unwraps to the
// cause, so base::Is sees the sentinels through it. Handled through ErrorRef;
// it becomes a base::Error with base::Error(ref).
class Error final : public base::ErrorObject {
 public:
  Error(base::Error err, ErrorType type, rtype::Any meta)
      : Err(std::move(err)), Type(type), Meta(std::move(meta)) {}

  std::string Message() const override { return Err.Message(); }
  std::vector<base::Error> Causes() const override { return {Err}; }

  base::Error Unwrap() const { return Err; }
  // Replace the kind bits or the metadata; return this error for chaining.
  Error* SetType(ErrorType flags) {
    Type = flags;
    return this;
  }
  Error* SetMeta(rtype::Any meta) {
    Meta = std::move(meta);
    return this;
  }
  // True when the kind bits share at least one bit with flags.
  bool IsType(ErrorType flags) const { return (Type & flags) > 0; }
  // The JSON-ready form: the metadata itself when it is a record; else a map
  // from text keys holding a map metadata's entries (or other metadata under
  // "meta") and the error's text under "error" unless already set.
  rtype::Any JSON() const;

  base::Error Err;
  ErrorType Type;
  rtype::Any Meta;
};

using ErrorRef = std::shared_ptr<Error>;

// The JSON-ready map form of an error.
using JSONMap = std::map<std::string, rtype::Any>;

[[gnu::cold]] ErrorRef New(base::Error err, ErrorType type, rtype::Any meta = {});
// Public or private errors whose cause is a plain error with the text.
[[gnu::cold]] ErrorRef NewPublic(std::string text);
[[gnu::cold]] ErrorRef NewPrivate(std::string text);
// A public error with the formatted text; a %w argument stays reachable as
// the cause's cause.
template <class... Args>
ErrorRef NewPublicf(std::string_view format, const Args&... args) {
  return New(base::Errorf(format, args...), ErrorTypePublic);
}

// The errors of one request, oldest first.
class ErrorChain {
 public:
  ErrorChain() = default;
  explicit ErrorChain(std::vector<ErrorRef> errs) : errs_(std::move(errs)) {}

  // "Error #%02d: %s\n" per error, then "     Meta: %v\n" when it has
  // metadata; empty for an empty chain.
  std::string String() const;
  // The errors' texts in order.
  std::vector<std::string> Errors() const;
  // The errors of the given kinds, in order; every error for ErrorTypeAny.
  ErrorChain ByType(ErrorType typ) const;
  // The last error, or null.
  ErrorRef Last() const;
  // No value for an empty chain, the one error's JSON for one error, else a
  // list of every error's JSON.
  rtype::Any JSON() const;

  void Append(ErrorRef e) { errs_.push_back(std::move(e)); }
  size_t size() const { return errs_.size(); }
  bool empty() const { return errs_.empty(); }
  const ErrorRef& operator[](size_t i) const { return errs_[i]; }
  void clear() { errs_.clear(); }

 private:
  std::vector<ErrorRef> errs_;
};

// Sentinel errors, compared by identity (through cause chains with base::Is).
extern const base::Error ErrNeedMore;            // "need more data"
extern const base::Error ErrChunkedStream;       // "chunked stream"
extern const base::Error ErrBodyTooLarge;        // "body size exceeds the given limit"
extern const base::Error ErrHijacked;            // "connection has been hijacked"
extern const base::Error ErrTimeout;             // "timeout"
extern const base::Error ErrIdleTimeout;         // "idle timeout"
extern const base::Error ErrNothingRead;         // "nothing read"
// A request served on the poller thread is not all here: it is served again by a task.
extern const base::Error ErrMovesToTask;         // "request continues on a task"
extern const base::Error ErrShortConnection;     // "short connection"
extern const base::Error ErrNoFreeConns;         // "no free connections available to host"
extern const base::Error ErrConnectionClosed;    // "connection closed"
// This side closed the connection (a shutdown at its deadline, say) while it was still used.
extern const base::Error ErrClosedHere;          // "use of closed network connection"
extern const base::Error ErrNotSupportProtocol;  // "not support protocol"
extern const base::Error ErrNoMultipartForm;  // "request has no multipart/form-data Content-Type"
extern const base::Error
    ErrBadPoolConn;  // "connection is closed by peer while being in the connection pool"

// A fatal error raised for a failure that explains itself (a renderer's error): where it is
// caught without a panic handler, its error is logged alone, without the raising thread's stack.
class FailurePanic : public base::Panic {
 public:
  explicit FailurePanic(base::Error err) : base::Panic(std::move(err)) {}
};

}  // namespace tamber::pkg::common::errors
