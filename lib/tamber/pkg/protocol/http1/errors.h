// The error values of the HTTP/1 client side and the moment the package was
// first used. The server never returns these errors. Made once on first use;
// safe to read from any thread.
#pragma once

#include <cstdint>

#include "lib/base/error.h"

namespace tamber::pkg::protocol::http1 {

// "timeout": cause the framework's time-out sentinel, public, metadata
// "host client".
const base::Error& errTimeout();
// "the server closed connection before returning the first response byte.
// Make sure the server returns 'Connection: close' response header before
// closing the connection" (public).
const base::Error& errConnectionClosed();

// Whole seconds since 1970 at the first call; the same value afterwards.
int64_t startTimeUnix();

}  // namespace tamber::pkg::protocol::http1
