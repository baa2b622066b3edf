// Reads the head of one HTTP/1 request from a connection into a
// RequestHeader, parsing it where it lies in the input buffer and consuming
// exactly the request line and header block. One reader per connection; no
// shared state.
#pragma once

#include <cstdint>
#include <string_view>

#include "lib/base/clock.h"
#include "lib/base/duration.h"
#include "lib/base/error.h"
#include "lib/base/time.h"
#include "lib/tamber/pkg/network/network.h"
#include "lib/tamber/pkg/protocol/http1/ext/header_scanner.h"
#include "lib/tamber/pkg/protocol/request_header.h"

namespace tamber::pkg::protocol::http1::req {

// Bounds of a request head; past either, ReadHeader fails with
// ErrHeadTooLarge() (answered with 431 by the serve loop).
inline constexpr int64_t kMaxRequestHeadSize = ext::kMaxHeadSize;
inline constexpr int64_t kMaxRequestLineSize = ext::kMaxHeadLineSize;

// "error when reading request headers: EOF": the peer closed mid-head.
const base::Error& errEOFReadHeader();
// "request header fields too large": the head or one of its lines is past
// its bound.
const base::Error& ErrHeadTooLarge();
// A request whose body has a transfer coding besides the final "chunked" (answered with 501):
// the server implements none.
const base::Error& ErrCodingNotImplemented();

// The time a whole request head may take when the caller names no deadline.
inline constexpr base::Duration kRequestHeadTimeout = 60 * base::Second;

// The time a server gives a whole request head: its read time-out, at most
// kRequestHeadTimeout.
inline base::Duration HeadTimeout(base::Duration readTimeout) {
  return readTimeout.Nanoseconds() > 0 && readTimeout < kRequestHeadTimeout ? readTimeout
                                                                             : kRequestHeadTimeout;
}

// "request head timeout": the head was not complete when its deadline
// passed. Its cause is the framework's time-out sentinel (errors::ErrTimeout).
const base::Error& ErrHeadTimeout();

// One deadline for a whole request head, however slowly its bytes arrive.
struct HeadDeadline {
  base::Time At;  // the zero time: Timeout decides
  const base::Clock* Clock = &base::SystemClock();
  // Only for a reader that is a network::Conn: its read deadline is set to
  // the head's deadline once that is known (At, or Timeout after the first
  // incomplete attempt), so that a wait for a byte also ends there; after
  // the head SetReadTimeout(ReadTimeout) gives it back its per-read limit
  // (which also clears that deadline).
  bool BoundConnReads = false;
  base::Duration ReadTimeout;
  // Without At: the deadline is Timeout after the first attempt that found
  // the head incomplete (a head that arrives whole never reads the clock);
  // 0 means no deadline.
  base::Duration Timeout;
  // Only a whole request is taken (a handler on the poller thread must not wait): a head whose
  // body is not all buffered (or is chunked, or waits for 100 Continue) fails with
  // errors::ErrMovesToTask, a head not all buffered with ErrHeadIncomplete(); nothing is
  // consumed.
  bool WholeRequest = false;
  // With WholeRequest: a head that is all here fails with errors::ErrMovesToTask too, nothing
  // consumed, so that a task serves the request (handlers do not run on the poller thread).
  bool HeadOnly = false;
};

// With WholeRequest: the head is not all buffered yet. It matches errors::ErrMovesToTask.
const base::Error& ErrHeadIncomplete();

// Reads one request head with a peek window that grows until the head is
// complete or the reader fails. On failure the header is left empty
// (normalising switch kept) and nothing is consumed. A head that is not
// complete at the first attempt must be complete within kRequestHeadTimeout
// of it (system clock), else ErrHeadTimeout(); the connection's own read
// limits are left as they are.
base::Error ReadHeader(RequestHeader& h, network::Reader& r);
// The same within the given deadline.
base::Error ReadHeader(RequestHeader& h, network::Reader& r, const HeadDeadline& d);

// Parses a complete head from buf; the number of bytes it takes.
base::Result<int64_t> parse(RequestHeader& h, std::string_view buf);

}  // namespace tamber::pkg::protocol::http1::req
