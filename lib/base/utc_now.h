// The current instant as a Time in UTC, read without the local zone's look-up (and the C
// library's process-wide zone lock it takes); for stamps and intervals that need no local
// clock fields. Safe from any thread.
#pragma once

#include "lib/base/time.h"

namespace base {

Time UTCNow();

}  // namespace base
