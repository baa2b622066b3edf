// The error value of the client side's request writer, which the server never
// returns. Made once on first use; safe from any thread.
#pragma once

#include "lib/base/error.h"

namespace tamber::pkg::protocol::http1::req {

// "missing required Host header in request" (public).
const base::Error& errRequestHostRequired();

}  // namespace tamber::pkg::protocol::http1::req
