// The CPU profile of "/debug/pprof/profile": samples the whole process for a window of seconds
// with the sampling profiler linked into the executable and answers the profile in the pprof
// format (google-pprof reads it together with the executable). One profile at a time; Profile
// may be called from any thread, a second caller while one runs is refused.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "lib/base/context.h"

namespace kadri::pprof {

// The window when the request names none, and the longest one it may ask for.
inline constexpr int64_t kDefaultProfileSeconds = 30;
inline constexpr int64_t kMaxProfileSeconds = 600;

struct Reply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// True when this build carries the sampling profiler.
bool CpuProfilerAvailable();

// Samples for `secondsText` seconds (empty, unparsable or 0 or less: the default), ending early
// when ctx ends, and answers the profile. Refusals: 400 for a window past the cap, 500 while
// another profile runs or when the profiler cannot start, 501 in a build without it.
Reply Profile(const base::Context& ctx, const std::string& secondsText);

}  // namespace kadri::pprof
