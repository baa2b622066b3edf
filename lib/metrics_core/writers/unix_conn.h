// Dialing the local metrics agent: a connection over a Unix-domain socket ("unixpacket" is a
// sequenced-packet socket, "unixgram" a datagram socket, "unix" a stream socket). A connection
// is used by one thread at a time.
#pragma once

#include <string>

#include "lib/base/duration.h"
#include "lib/base/result.h"
#include "lib/connpool/conn.h"

namespace metrics_core::writers {

// The dial error carries the errno of the failed connect, so that a missing socket file
// (ENOENT) can be told from a refusal.
class DialError final : public base::ErrorObject {
 public:
  DialError(std::string message, int errnum) : message_(std::move(message)), errnum(errnum) {}
  std::string Message() const override { return message_; }

 private:
  std::string message_;

 public:
  const int errnum;
};

// The dial's bound: the writer's own write deadline.
inline constexpr base::Duration kDialTimeout = 100 * base::Millisecond;

// Connects within timeout; a listener that does not take the connection (its backlog full)
// costs the timeout, never more. The connection is non-blocking; its reads and writes wait up
// to their deadlines.
base::Result<connpool::ConnPtr> DialUnix(const std::string& network, const std::string& address,
                                         base::Duration timeout = kDialTimeout);

}  // namespace metrics_core::writers
