// Consuming and closing HTTP response bodies a caller does not use.
#pragma once

#include <cstdint>

#include "lib/base/io.h"

namespace common {

// The most that DrainAndClose reads of a body.
inline constexpr int64_t maxDiscardBodyLimit = 10485760;

// Reads a small (at most 10 MiB) or unknown-length body to its end (at most
// 10 MiB of an unknown one) and closes it; a larger body is closed unread.
// Errors are ignored. A null body does nothing.
void DrainAndClose(base::ReadCloser* body, int64_t contentLength);

}  // namespace common
