// The error value of the response-head reader of the client side, which the
// server never returns. Made once on first use; safe from any thread.
#pragma once

#include "lib/base/error.h"

namespace tamber::pkg::protocol::http1::resp {

// "timeout": cause the framework's time-out sentinel, public, metadata
// "read response header".
const base::Error& errTimeout();

}  // namespace tamber::pkg::protocol::http1::resp
