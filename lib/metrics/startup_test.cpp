#include "lib/metrics/startup.h"

#include <gtest/gtest.h>

#include "lib/apm_vendor_quorv/host_fixture_test.h"
#include "lib/metrics/client_v2.h"
#include "lib/metrics/global_tags.h"
#include "lib/metrics/metrics_test_util.h"

namespace metrics {
namespace {

using Vars = std::map<std::string, std::string>;

// Start-up is once per process: each case below runs in its own test process under ctest,
// and the global byte form is compared by suffix so that earlier tags do not matter.
TEST(LegacyStartup, EmptyEnvironmentTags) {
  apm_vendor_quorv::testutil::FakeHost h(Vars{}, {"10.1.2.3"});
  std::string before = *gTags().Bytes();
  addStartupTags(h.host());
  std::string after = *gTags().Bytes();
  EXPECT_EQ(after.substr(after.size() - std::string("pod_name=-|_pod_ip=-|dc=-|host=n1-002-003|cluster=default").size()),
            "pod_name=-|_pod_ip=-|dc=-|host=n1-002-003|cluster=default");
  EXPECT_EQ(after.find("_brast"), std::string::npos);  // an empty DRAVIK_BRAST leaves no pair
  EXPECT_EQ(DefaultMetricsServer(), LocalHostMetricsServer);
  (void)before;
}

TEST(LegacyStartup, PlatformTagsAndHostAddress) {
  apm_vendor_quorv::testutil::FakeHost h(
      Vars{{"DRAVIK_HOST_IP", "  10.9.8.7 \t"}, {"IS_DRAVIK_DOCKER_ENV", "1"}, {"MY_POD_NAME", "p1"},
           {"DRAVIK_BRAST", "b.s"}, {"MY_HOST_IPV6", "fd00::9"}, {"SERVICE_CLUSTER", "c2"}},
      {});
  addStartupTags(h.host());
  std::string g = *gTags().Bytes();
  EXPECT_NE(g.find("env_type=dravik|pod_name=p1|_brast=b.s|"), std::string::npos) << g;
  EXPECT_NE(g.find("|cluster=c2|host_v6=fd00::9"), std::string::npos) << g;
  EXPECT_EQ(DefaultMetricsServer(), "10.9.8.7:9123");
  // A client made on the host's address after start-up leaves the destination to discovery.
  EXPECT_FALSE(NewDefaultMetricsClientV2("startup", true)->useUDPForTest());
  SetDefaultMetricsServer(LocalHostMetricsServer);
}

TEST(LegacyStartup, StoreReachesTheAgentThroughThePeriodicFlush) {
  testutil::TempDir dir;
  auto agent = testutil::unixgramAgent(dir.path("metric.sock"));
  ASSERT_TRUE(agent);
  testutil::CandidatesGuard guard({dir.path("metric.sock")});
  apm_vendor_quorv::testutil::FakeHost h(Vars{}, {"10.1.2.3"});
  Init(h.host());
  MetricsClientV2* c = NewDefaultMetricsClientV2("startup.flush", true);
  auto start = std::chrono::steady_clock::now();
  ASSERT_FALSE(c->EmitStore("client.liveness", 1, {{"a", "b"}}));
  std::vector<std::vector<std::string>> recs;
  ASSERT_TRUE(testutil::eventually([&] {
    recs = agent->Records();
    return !recs.empty();
  }, std::chrono::seconds(5)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
  EXPECT_EQ(recs[0][2], "startup.flush.client.liveness");
  EXPECT_NE(recs[0][4].find("a=b|"), std::string::npos);
  EXPECT_NE(recs[0][4].find("host=n1-002-003"), std::string::npos);
  Shutdown();
  ASSERT_FALSE(c->EmitStore("after", 1, {}));  // still accepted after the end
}

}  // namespace
}  // namespace metrics
