// The error values and the redirect limit of the framework's client side
// (reading responses, following redirects). The server never returns them.
// Made once on first use; safe to read from any thread.
#pragma once

#include "lib/base/error.h"

namespace tamber::pkg::protocol::client {

// The most redirects one request follows.
inline constexpr int defaultMaxRedirectsCount = 16;

// "timeout": cause the framework's time-out sentinel, public, metadata
// "host client".
const base::Error& errTimeout();
// "missing Location header for http redirect" (public).
const base::Error& errMissingLocation();
// "too many redirects detected when doing the request" (public).
const base::Error& errTooManyRedirects();

}  // namespace tamber::pkg::protocol::client
