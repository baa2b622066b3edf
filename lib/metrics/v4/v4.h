// The start-up facade of the metrics SDK: decides the monitoring environment, asks the vendor
// layer for its tag and configuration providers, works out the local agent's address and the
// facade's version, and makes an SDK built from all that the process-wide default. Init runs
// once on the start-up thread; the re-exported options may be used from any thread.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/metrics_core/client.h"
#include "lib/metrics_core/options.h"
#include "lib/metrics_core/sdk.h"

namespace metrics::v4 {

// The facade's module path as the build records it.
inline constexpr std::string_view modulePath = "metrics/v4";

// One dependency module of the executable's build information.
struct buildModule {
  std::string path;
  std::string version;
};
// The modules recorded at build time (the facade with the version CMake injects, when any).
std::span<const buildModule> buildModules();

// "v" and three dot-separated numbers, then "-" groups of letters, digits and dots, and a valid
// tag value.
bool validateVersion(std::string_view version);
bool IsValidTagValue(std::string_view s);
// The first valid version of the module named path, or "unknown".
std::string getVersionInternal(std::string_view path, std::span<const buildModule> modules = buildModules());

// The facade's SDK options first, then opts.
metrics_core::SDKPtr NewSDK(std::vector<metrics_core::SDKOption> opts = {});

// The start-up: reads the facade configuration, builds the second SDK and makes it the
// default. Needs metrics_core::Init first; later calls do nothing.
void Init();

using metrics_core::SetMetricsConfigProvider;
using metrics_core::SetStaticConfig;
using metrics_core::SetVendorTagsProvider;
using metrics_core::SetCompactTimer;
using metrics_core::SetTimerFieldFilter;
using metrics_core::SetReportInitialCounter;
using metrics_core::SetReportUnchangedCounter;
inline metrics_core::MetricOption SetMultiFieldTimer() { return metrics_core::SetCompactTimer(); }

}  // namespace metrics::v4
