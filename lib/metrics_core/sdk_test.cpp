/*
 * Exercises one SDK object from the inside: its id and default slot, its pool managers and client
 * list, its printed status and its self-monitor. NewSDK hands back the public type, so tests that
 * need internals downcast to sdk. The default SDK and the default collector factory are shared by
 * the whole process, so a test that sets one affects what runs after it.
 */
#include "lib/metrics_core/sdk.h"

#include <gtest/gtest.h>

#include "lib/metrics_core/client.h"
#include "lib/metrics_core/sdk_test_util.h"
#include "testing/captured_fd.h"

namespace metrics_core {
namespace {

TEST(MetricsSdk, IdsDefaultSlotAndValidator) {
  auto a = std::static_pointer_cast<sdk>(NewSDK({}));
  auto b = std::static_pointer_cast<sdk>(NewSDK({}));
  // Ids are consecutive, so this holds only while no other SDK is made between the two.
  EXPECT_EQ(b->id(), a->id() + 1);
  EXPECT_EQ(a->version(), "unknown");
  EXPECT_EQ(a->codec(), CodecV4);
  SetDefaultSDK(a);
  // Null does not clear the slot: a stays the default.
  SetDefaultSDK(nullptr);
  EXPECT_EQ(GetDefaultSDK(), a);
  SetDefaultSDK(a);
  EXPECT_EQ(GetDefaultSDK(), a);

  const std::string bad[] = {"ok", " lead"};
  // The result pairs the index of the offending value with its error; a list that passes gives -1.
  auto [pos, err] = defaultValidate(bad);
  EXPECT_EQ(pos, 1);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "invalid tag value: \" lead\"");
  const std::string good[] = {"a", "b"};
  EXPECT_EQ(defaultValidate(good).first, -1);
}

TEST(MetricsSdk, PoolManagersPerTenantAndClientRemoval) {
  auto s = std::static_pointer_cast<sdk>(NewSDK({}));
  // The tenant alone selects the manager; a different number for a known tenant still yields the
  // existing one.
  EXPECT_EQ(s->getOrCreateConnPoolManager("t", 30), s->getOrCreateConnPoolManager("t", 60));
  EXPECT_NE(s->getOrCreateConnPoolManager("t", 30), s->getOrCreateConnPoolManager("u", 30));
  // The array keeps every client referenced, so the falling counts below come from Close and not
  // from a released pointer.
  ClientPtr c[3];
  for (int i = 0; i < 3; ++i) {
    auto [cl, err] = s->NewClient("c" + std::to_string(i));
    ASSERT_FALSE(err);
    c[i] = cl;
  }
  EXPECT_EQ(s->clientCount(), 3u);
  c[0]->Close();
  EXPECT_EQ(s->clientCount(), 2u);
  c[1]->Close();
  c[2]->Close();
  EXPECT_EQ(s->clientCount(), 0u);
}

TEST(MetricsSdk, PrintStatusShowsTheAbsentVendorMap) {
  auto s = NewSDK({});
  testing_util::CapturedFd out(1);
  EXPECT_FALSE(s->PrintStatus());
  out.Restore();
  EXPECT_NE(out.Text().find("[Metrics(v4)] sdk has 0 clients. vendor tags: map[string]string(nil)"),
            std::string::npos)
      << out.Text();
}

TEST(MetricsSdk, StaticConfigCanSwitchTheSelfMonitorOn) {
  auto off = std::static_pointer_cast<sdk>(NewSDK({}));
  EXPECT_EQ(off->monitor().monitorClient, nullptr);
  testing_util::CapturedFd out(1);
  auto on = std::static_pointer_cast<sdk>(
      NewSDK({SetStaticConfig({[](config::GlobalConfig& g) { g.SelfMonitor.Enabled = true; }})}));
  out.Restore();
  ASSERT_NE(on->monitor().monitorClient, nullptr);
  EXPECT_FALSE(on->monitor().err);
  auto* mc = on->monitor().monitorClient.get();
  EXPECT_EQ(mc->GetTenant(), "inf.metrics");
  std::vector<std::string> keys;
  // The pid differs from run to run, so its value is blanked and only its presence and position
  // are checked.
  for (const auto& t : mc->globalTags()) keys.push_back(t.Key + "=" + (t.Key == "pid" ? "" : t.Value));
  EXPECT_EQ(keys, (std::vector<std::string>{"client_id=" + std::to_string(on->id()), "component=skorrin",
                                            "language=cpp", "pid="}));
  EXPECT_EQ(on->clientCount(), 0u);  // the monitor client is not listed
  ASSERT_NE(on->monitor().versionMetric, nullptr);
}

// The status report: the version value, then per metric name of every ordinary client the sum
// of the cache totals of its records.
TEST(MetricsSdk, StatusReportSumsCacheTotalsPerMetricName) {
  // Must precede NewSDK: the monitor's own metrics have to be built on map collectors for the
  // casts to countingEmitter below to be valid.
  SetDefaultCollectorFactory(testing::mapCollectorFactory());
  testing_util::CapturedFd out(1);
  auto s = std::static_pointer_cast<sdk>(
      NewSDK({SetStaticConfig({[](config::GlobalConfig& g) { g.SelfMonitor.Enabled = true; }})}));
  // Duplicate names let "a" be registered twice, giving two records to sum.
  auto [c, err] = s->NewClient("p", {SetAllowDuplicateMetricNames()});
  out.Restore();
  ASSERT_FALSE(err);
  auto [a1, e1] = c->NewMetric("a", {});
  auto [a2, e2] = c->NewMetric("a", {});
  auto [b, e3] = c->NewMetric("b", {});
  ASSERT_FALSE(e1 || e2 || e3);
  dynamic_cast<metric*>(a1.get())->status().addCacheSeries(2);
  dynamic_cast<metric*>(a2.get())->status().addCacheSeries(3);
  dynamic_cast<metric*>(a2.get())->status().addCacheMem(100);
  s->reportOnce();
  const auto& mon = s->monitor();
  const std::string version[] = {"unknown"};
  // The map collector keeps one emitter per tag list, so asking again with the same tags returns
  // the one the report wrote to.
  auto v = std::static_pointer_cast<testing::countingEmitter>(mon.versionMetric->WithTagValues(version));
  EXPECT_EQ(v->last, std::vector<double>{1});
  const std::string forA[] = {"default", "p.a"};
  auto ea = std::static_pointer_cast<testing::countingEmitter>(mon.emitMetric->WithTagValues(forA));
  // Series 2 + 3 = 5 and memory 0 + 100 = 100. An emitter remembers just its latest Emit, so both
  // sums must arrive in one call.
  EXPECT_EQ(ea->last, (std::vector<double>{5, 100}));
  const std::string forB[] = {"default", "p.b"};
  auto eb = std::static_pointer_cast<testing::countingEmitter>(mon.emitMetric->WithTagValues(forB));
  // A metric with nothing cached is still reported, with zeros.
  EXPECT_EQ(eb->last, (std::vector<double>{0, 0}));
  c->Close();
  SetDefaultCollectorFactory(nullptr);
}

}  // namespace
}  // namespace metrics_core
