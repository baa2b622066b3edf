/*
 * Builds the facade's SDK from a shared list of default options. Init loads the configuration,
 * picks the version and vendor providers, appends four options to the list and installs an SDK
 * made from it as the default. NewSDK copies that list for every SDK, so one made before Init gets
 * only the caller's options.
 */
#include "lib/metrics/v4/v4.h"

#include <re2/re2.h>

#include <mutex>

#include "lib/base/strings.h"
#include "lib/metrics/v4/config/config.h"
#include "lib/metrics_core/config/providers/env.h"
#include "lib/metrics_codec/codec.h"

namespace metrics::v4 {

namespace {

// Init alone appends to this list, without a lock, so NewSDK must not run on another thread until
// Init is done.
std::vector<metrics_core::SDKOption>& defaultOptions() {
  static std::vector<metrics_core::SDKOption> opts;
  return opts;
}

const RE2& versionPattern() {
  // Compiled once and kept. "v4.1.4-beta" matches; "v1.2" lacks the third number and does not.
  static const RE2 re("^v\\d+\\.\\d+\\.\\d+(-[a-zA-Z0-9.]+)*$");
  return re;
}

// Leaves the SDK's own address when METRICS_EXPORT_TRANSPORT_ADDR names one.
metrics_core::config::GlobalConfigOption transportOption() {
  return [](metrics_core::config::GlobalConfig& g) {
    if (metrics_core::config::providers::EnvSet("METRICS_EXPORT_TRANSPORT_ADDR")) return;
    const auto endpoints = config::DefaultGlobalConfig().GetExportRemoteEndpoints();
    // A remote type without a known socket leaves the address in g as it was.
    if (endpoints.empty()) return;
    std::string joined;
    for (size_t i = 0; i < endpoints.size(); ++i) joined += (i > 0 ? "," : "") + endpoints[i];
    g.Exporting.DefaultTransport.Addrs = joined;
  };
}

}  // namespace

std::span<const buildModule> buildModules() {
#ifdef ZELM_METRICS_V4_VERSION
  // Static storage keeps the returned span valid after the call.
  static const buildModule modules[] = {{std::string(modulePath), ZELM_METRICS_V4_VERSION}};
  return modules;
#else
  return {};
#endif
}

bool IsValidTagValue(std::string_view s) { return metrics_codec::IsValidTagValue(s); }

bool validateVersion(std::string_view version) {
  return RE2::FullMatch(re2::StringPiece(version.data(), version.size()), versionPattern()) &&
         IsValidTagValue(version);
}

std::string getVersionInternal(std::string_view path, std::span<const buildModule> modules) {
  for (const auto& m : modules) {
    // An invalid version does not end the search: with "bad" and then "v4.1.4-beta" under the same
    // path, the second is returned.
    if (m.path == path && validateVersion(m.version)) return m.version;
  }
  return "unknown";
}

metrics_core::SDKPtr NewSDK(std::vector<metrics_core::SDKOption> opts) {
  // A copy, so the caller's options never enter the shared list.
  std::vector<metrics_core::SDKOption> all = defaultOptions();
  all.insert(all.end(), std::make_move_iterator(opts.begin()), std::make_move_iterator(opts.end()));
  return metrics_core::NewSDK(std::move(all));
}

void Init() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Comes first because the vendor choice and the transport option both read this configuration.
    config::Init();
    const auto& cfg = config::DefaultGlobalConfig();
    const std::string version = getVersionInternal(modulePath);
    auto vendor = apm_vendor_quorv::vendor_provider::GetVendorProvider(cfg.GetRunningEnv(), cfg.GetVendorOptions());
    auto& opts = defaultOptions();
    opts.push_back(metrics_core::SetVersion(version));
    opts.push_back(metrics_core::SetVendorTagsProvider(vendor->GetTagsProvider()));
    opts.push_back(metrics_core::SetMetricsConfigProvider({vendor->GetConfigProvider()}));
    opts.push_back(metrics_core::SetStaticConfig({transportOption()}));
    // Runs after the four appends, since NewSDK takes the list as it stands at the call.
    metrics_core::SetDefaultSDK(NewSDK());
  });
}

}  // namespace metrics::v4
