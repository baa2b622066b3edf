/*
 * Checks pre-creation and emits against a real SDK client, and the option lists meant for
 * version-3 clients. The first test sets the package state by hand and collects in memory; the
 * second runs the metric package's Init and applies each option to an empty record.
 */
#include "lib/kov-corelib/wrappermetrics/client_v4.h"

#include <gtest/gtest.h>

#include "lib/kov-corelib/metric/definitions.h"
#include "lib/metrics_core/sdk_test_util.h"

namespace kov_corelib::wrappermetrics {
namespace {

// The whole table pre-created through a real SDK client, then emits by tag pairs.
TEST(CoreLibMetricsV4, PreCreationAndEmitsThroughTheSdk) {
  // With enterprise mode off the ToD variant of each definition is used, and any version but v2
  // lets direct pre-creation go ahead.
  SetStateForTest(false, "v3");
  auto sdk = metrics_core::NewSDK({});
  auto [client, err] = sdk->NewClient("kov.corelib", {metrics_core::testing::WithMapCollector()});
  ASSERT_FALSE(err);
  auto v4 = std::make_shared<ClientV4>(client, "kov.corelib");
  WrapMetricsClient c(v4, "kov.corelib");
  c.PreRegisterMetrics();
  // A failed creation is written to recorded and gets no priority, so the two checks complement
  // each other.
  EXPECT_TRUE(v4->recorded().empty());
  EXPECT_EQ(v4->priorities().size(), kov_corelib::metric::definitions().size());
  EXPECT_EQ(v4->priorities().at("invoke"), MetricPriority::P0);

  EXPECT_FALSE(c.EmitCounter("invoke.retry", int64_t{1}, {{"endpoint", "e"}, {"client", "c"}}));
  EXPECT_FALSE(c.EmitTimer("resolve.latency", base::Duration(1500000), {{"client", "c"}, {"endpoint", "e"}}));
  EXPECT_FALSE(c.EmitStore("down.node.num", 2.5, {{"client", "c"}}));
  // This refusal comes back through the SDK metric, while the next one comes from the facade's own
  // name table.
  EXPECT_EQ(c.EmitCounter("invoke.retry", int64_t{1}, {{"zone", "z"}}).Message(), "undefined tag name: zone");
  EXPECT_EQ(c.EmitCounter("never.defined", int64_t{1}, {}).Message(), "metric never.defined is not created");

  // A second creation of a name the SDK already holds is refused and recorded.
  EXPECT_EQ(v4->newMetric("invoke", {"node"}, false, {"avg"}).Message(), "duplicate metric name: kov.corelib.invoke");
  c.Close();
}

TEST(CoreLibMetricsV4, VersionThreeOptionListsCarryTheStartUpTags) {
  kov_corelib::metric::Init();
  const auto& ops = kov_corelib::metric::v3GlobalMetricOps();
  ASSERT_EQ(ops.size(), 1u);
  metrics::v3::clientRecord r;
  EXPECT_FALSE(ops[0](r));
  const auto& qln = kov_corelib::metric::v3GlobalQLNMetricOps();
  ASSERT_EQ(qln.size(), 1u);
  metrics::v3::clientRecord q;
  EXPECT_FALSE(qln[0](q));
  EXPECT_NE(q.globalTags.find("MetricNamespace=QLN_KOV"), std::string::npos) << q.globalTags;
}

}  // namespace
}  // namespace kov_corelib::wrappermetrics
