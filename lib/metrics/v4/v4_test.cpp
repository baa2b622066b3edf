/*
 * Runs the facade's start-up in child processes under different environments and compares the
 * outcome with expected text. Start-up happens once per process and reads the environment, so
 * cases sharing one process would all see the first result. The version checks need no start-up
 * and run directly in the test process.
 */
#include "lib/metrics/v4/v4.h"

#include <gtest/gtest.h>

#include "lib/base/fmt.h"
#include "lib/metrics/v4/config/config.h"
#include "testing/forked_child.h"

namespace metrics::v4 {
namespace {

// The facade's choices and the default SDK after start-up, as one line.
std::string startUp() {
  metrics_core::Init();
  // Taken between the two start-ups, because the facade's Init replaces the default. The ids then
  // tell the SDKs apart: first=1, default=2.
  const auto first = std::static_pointer_cast<metrics_core::sdk>(metrics_core::GetDefaultSDK());
  Init();
  const auto& cfg = config::DefaultGlobalConfig();
  const auto def = std::static_pointer_cast<metrics_core::sdk>(metrics_core::GetDefaultSDK());
  // All results are packed into one text because the child hands a string back to the parent.
  return base::Sprintf("first=%d default=%d env=%s options=%d remote=%s cloud=%t addr=%s version=%s",
                       first->id(), def->id(), cfg.GetRunningEnv(), cfg.GetVendorOptions().size(),
                       cfg.Exporting.RemoteType, cfg.IsCloudEnv(),
                       def->sdkConfig().Exporting.DefaultTransport.Addrs, def->version());
}

TEST(MetricsFacade, StartUpCasesInChildren) {
  // Some expectations join several rules. With "cloudmonitor" alone there is no vendor word, so
  // env is "default", yet it counts as a cloud and remote becomes "unitrove"; the variable is set,
  // so options=1. Type "other" yields no endpoint, so the address already in the SDK remains. In
  // the last case the sidecar flag would pick a /sidecar path, but the explicit address list
  // prevents that.
  struct Case {
    const char* name;
    testing_util::EnvChanges env;
    std::string want;
  } cases[] = {
      {"nothing set",
       {},
       "first=1 default=2 env=TessalDefault options=0 remote=ms2 cloud=false "
       "addr=/opt/tmp/sock/metric_seqpacket.sock version=unknown"},
      {"kubernetes",
       {{"METRICS_CLOUD_VENDOR", "kubernetes"}},
       "first=1 default=2 env=kubernetes options=0 remote=unitrove cloud=true "
       "addr=/opt/tmp/sock/unitrove_metric_seqpacket.sock version=unknown"},
      {"cloud monitor server",
       {{"METRICS_CONFIG_SERVER", "cloudmonitor"}},
       "first=1 default=2 env=default options=1 remote=unitrove cloud=true "
       "addr=/opt/tmp/sock/unitrove_metric_seqpacket.sock version=unknown"},
      {"unknown remote type keeps the SDK's address",
       {{"METRICS_EXPORT_REMOTE_TYPE", "other"}, {"METRICS_EXPORT_TRANSPORT_ADDR", ""}},
       "first=1 default=2 env=TessalDefault options=0 remote=other cloud=false "
       "addr=/opt/tmp/sock/metric_seqpacket.sock version=unknown"},
      {"sidecar 1",
       {{"METRICSERVER2_SIDECAR", "1"}},
       "first=1 default=2 env=TessalDefault options=0 remote=ms2 cloud=false "
       "addr=/sidecar/sock/metric_seqpacket.sock version=unknown"},
      {"sidecar true is not a sidecar",
       {{"METRICSERVER2_SIDECAR", "true"}},
       "first=1 default=2 env=TessalDefault options=0 remote=ms2 cloud=false "
       "addr=/opt/tmp/sock/metric_seqpacket.sock version=unknown"},
      {"an address of its own wins",
       {{"METRICS_EXPORT_TRANSPORT_ADDR", "/run/a.sock,/run/b.sock"}, {"UNITROVE_SIDECAR", "1"}},
       "first=1 default=2 env=TessalDefault options=0 remote=ms2 cloud=false "
       "addr=/run/a.sock,/run/b.sock version=unknown"},
  };
  for (const auto& c : cases) {
    // Names the failing case in the output, as all cases share the same assertions.
    SCOPED_TRACE(c.name);
    auto r = testing_util::RunInChild(c.env, startUp);
    // A child that failed has no result worth comparing, so the test stops here and shows the
    // child's output.
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.result, c.want) << r.output;
  }
}

std::string clientIdOf(const metrics_core::sdk& s) {
  // "none" means the SDK has no monitor client, "missing" that it has one without a client_id tag;
  // the two failures stay distinguishable in the compared text.
  if (!s.monitor().monitorClient) return "none";
  for (const auto& t : s.monitor().monitorClient->globalTags()) {
    if (t.Key == "client_id") return t.Value;
  }
  return "missing";
}

// With the switch on, each start-up SDK has its own monitor client, told apart by client_id.
TEST(MetricsFacade, EachStartUpSdkMonitorsItself) {
  auto r = testing_util::RunInChild({{"METRICS_ENABLE_MONITOR", "true"}}, [] {
    metrics_core::Init();
    auto first = std::static_pointer_cast<metrics_core::sdk>(metrics_core::GetDefaultSDK());
    Init();
    auto def = std::static_pointer_cast<metrics_core::sdk>(metrics_core::GetDefaultSDK());
    std::string ids = clientIdOf(*first) + " " + clientIdOf(*def);
    // The local references are dropped before Shutdown, so these handles do not keep either SDK
    // alive through it. The ids were copied into a string beforehand.
    first.reset();
    def.reset();
    metrics_core::Shutdown();  // the monitor clients' tasks end before the child exits
    return ids;
  });
  ASSERT_EQ(r.status, 0) << r.output;
  // "1 2" proves two separate clients; a shared one would give the same id twice.
  EXPECT_EQ(r.result, "1 2") << r.output;
}

TEST(MetricsFacade, VersionsAndBuildModules) {
  for (const char* ok : {"v1.2.3", "v1.2.3-beta.1", "v4.1.4-beta"}) EXPECT_TRUE(validateVersion(ok)) << ok;
  // In turn: no leading "v", only two numbers, trailing text after a space, and empty. The third
  // fails because the whole text must match.
  for (const char* bad : {"1.2.3", "v1.2", "v1.2.3 x", ""}) EXPECT_FALSE(validateVersion(bad)) << bad;
  // Each entry tests one step of the search: a valid version under another path, the right path
  // with an invalid version, then the one to be returned.
  const buildModule mods[] = {{"other", "v9.9.9"}, {"metrics/v4", "bad"}, {"metrics/v4", "v4.1.4-beta"}};
  EXPECT_EQ(getVersionInternal("metrics/v4", mods), "v4.1.4-beta");
  EXPECT_EQ(getVersionInternal("metrics/v4", {}), "unknown");
}

}  // namespace
}  // namespace metrics::v4
