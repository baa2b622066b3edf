// A per-thread memo of the local zone's name and offset by quarter hour, in front of a
// zone look-up that is slow (the C library's takes a process-wide lock and may parse the zone's
// rule on each call). Each thread has its own memo; the look-up function must be pure.
#pragma once

#include <cstdint>
#include <string>

namespace base::time_internal {

// The zone look-up behind the memo: the name and offset at unix_sec.
using ZoneLookupFn = void (*)(int64_t unix_sec, std::string* name, int* offset);

// The zone's name and offset at unix_sec, as lookup gives them; zone tells the zone's rules apart
// (another value drops what was kept for the old one). A quarter hour is kept when
// lookup agrees at its first and last second: zones change at transitions that lie months
// apart, so a quarter hour whose ends agree holds no transition. A quarter hour whose ends
// differ is never kept: each time in it asks lookup itself.
void CachedZoneLookup(ZoneLookupFn lookup, const void* zone, int64_t unix_sec, std::string* name, int* offset);

}  // namespace base::time_internal
