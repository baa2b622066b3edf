// The helper's counters under "security.vesk.jwt_helper": each outcome of a token source adds
// 1 with the tags ver and language. Any thread may emit and read.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "lib/metrics_core/tag.h"

namespace vesk::helper {

inline constexpr std::string_view kMetricsPrefix = "security.vesk.jwt_helper";

using T = metrics_core::T;

// The given tags (or none) with "ver" set to "1.0.15" and "language" to "cpp".
std::vector<T> mapToTags(const std::optional<std::map<std::string, std::string>>& tags);

// Makes the counter client (the legacy metrics client on the default metrics server, or on
// `server` when one is given); start-up calls it once before the refresh task starts. Before
// it, counters are only summed here.
void initMetricCli(const std::string& server = "");

// Adds 1 to the counter; a failure is logged at warning level and otherwise ignored.
void EmitCounter(std::string_view name, const std::optional<std::map<std::string, std::string>>& tags = std::nullopt);

// The sum emitted so far under the prefixed name, whether or not it reached the client (for
// tests and diagnostics).
int64_t CounterTotal(std::string_view name);

}  // namespace vesk::helper
