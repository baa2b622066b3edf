/*
 * Exercises the wrapped metric client against an in-memory facade that notes each metric it is
 * asked to create, and against the legacy client, whose records are read back from a Unix datagram
 * socket. The first tests pin the definition table and the helpers that creation relies on.
 * Enterprise mode and version are process-wide state set through SetStateForTest, so the tests
 * that change them end by putting back non-enterprise v3.
 */
#include "lib/kov-corelib/wrappermetrics/wrap_client.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include "lib/kov-corelib/metric/definitions.h"
#include "lib/metrics/discovery.h"
#include "lib/metrics/metrics_test_util.h"

namespace kov_corelib::wrappermetrics {
namespace {

// A facade of the metrics SDK that records what it is asked to create.
class recordingFacade final : public WrapperApi, public MetricCreator {
 public:
  void close() override {}
  base::Error emitCounter(const std::string&, const trace::MetricValue&, const Tags&) override { return {}; }
  base::Error emitMeter(const std::string&, const trace::MetricValue&, const Tags&) override { return {}; }
  base::Error emitRateCounter(const std::string&, const trace::MetricValue&, const Tags&) override { return {}; }
  base::Error emitStore(const std::string&, const trace::MetricValue&, const Tags&) override { return {}; }
  base::Error emitTimer(const std::string&, const trace::MetricValue&, const Tags&) override { return {}; }
  void flush() override {}
  void record(const std::string& m, const std::string& reason) override { records.push_back(m + ":" + reason); }
  void statistics(const std::string& m, MetricPriority p) override { stats.push_back(m + ":" + String(p)); }
  base::Error newMetric(const std::string& name, const std::vector<std::string>& tags, bool,
                        const std::vector<std::string>& fields) override {
    // Noted before the refusal check, so a refused name is in created as well. A repeated name
    // overwrites its entry and leaves the map's size as it was.
    created[name] = tags;
    timerFieldCount[name] = fields.size();
    if (name == refuse) return base::New("duplicate metric name: " + name);
    return {};
  }
  std::map<std::string, std::vector<std::string>> created;
  std::map<std::string, size_t> timerFieldCount;
  std::vector<std::string> records, stats;
  std::string refuse;
};

TEST(CoreLibMetrics, DefinitionTable) {
  const auto& defs = metric::definitions();
  EXPECT_EQ(defs.size(), 57u);
  EXPECT_TRUE(defs.at("panic").FullTags.empty());
  EXPECT_EQ(defs.at("invoke.retry").ToDMetric.Tags, (std::vector<std::string>{"endpoint", "client"}));
  EXPECT_EQ(String(defs.at("fan_out.count").Priority), "P0");
  EXPECT_EQ(String(static_cast<MetricPriority>(7)), "P2");
}

TEST(CoreLibMetrics, HelpersOfTheCreationPath) {
  EXPECT_EQ(componentName("kov-api-7d9f"), "api");
  EXPECT_EQ(componentName("single"), "");
  // Each occurrence of the split tag goes and the order of the rest stays: b is taken out of a, b,
  // c, b at both places, which leaves a, c.
  EXPECT_EQ(getSplitMetricTags("b", {"a", "b", "c", "b"}), (std::vector<std::string>{"a", "c"}));
  MetricItem m;
  setenv("POD_NAME", "x-kmeta-1", 1);
  // The pod name is read at each call, not when the item is built: the same item gives 7 fields
  // here and 9 once POD_NAME changes.
  EXPECT_EQ(m.timerFields().size(), 7u);
  setenv("POD_NAME", "nodash", 1);
  EXPECT_EQ(m.timerFields().size(), 9u);
  unsetenv("POD_NAME");
  m.TimerAllowField = {"max"};
  EXPECT_EQ(m.timerFields(), (std::vector<std::string>{"max"}));
}

TEST(CoreLibMetrics, PreCreationThroughAnSdkFacade) {
  SetStateForTest(false, "v3");
  auto facade = std::make_shared<recordingFacade>();
  WrapMetricsClient c(facade, "p");
  // The shard is the name's length modulo 50, so a name of 3 characters and one of 53 meet in
  // shard 3, and 50 characters wrap to shard 0.
  EXPECT_EQ(&c.shardFor("abc"), &c.shardFor(std::string(53, 'x')));
  EXPECT_EQ(&c.shardFor(std::string(50, 'x')), &c.cacheList[0]);

  MetricItem renamed;
  renamed.ToDMetric.Name = "other";
  renamed.ToDMetric.Tags = {"a"};
  renamed.ToDMetric.PerSecondMetric = {"other.ps", {"a"}};
  // An Error converts to true when it holds a failure, so ASSERT_FALSE means success. One call
  // makes three metrics: under the given name, under ToDMetric.Name, and the per-second one, whose
  // tags gain perSec at the end.
  ASSERT_FALSE(c.PreCreateMetricDirectly("base", renamed));
  EXPECT_EQ(facade->created.at("base"), (std::vector<std::string>{"a"}));
  EXPECT_EQ(facade->created.at("other"), (std::vector<std::string>{"a"}));
  EXPECT_EQ(facade->created.at("other.ps"), (std::vector<std::string>{"a", "perSec"}));

  MetricItem split;
  split.Priority = MetricPriority::P1;
  split.ToDMetric.Name = "s";
  split.ToDMetric.Tags = {"a", "b"};
  split.ToDMetric.SplitMetricsByTag[{"b", "1"}] = "s.by.b";
  split.ToDMetric.SplitMetricsByName["s.named"] = {"z"};
  ASSERT_FALSE(c.PreCreateMetricDirectly("s", split));
  // Splitting by tag b drops b from the new metric's tags, as the key already fixes its value at
  // 1, so a, b becomes a. A split by name takes its own list unchanged.
  EXPECT_EQ(facade->created.at("s.by.b"), (std::vector<std::string>{"a"}));
  EXPECT_EQ(facade->created.at("s.named"), (std::vector<std::string>{"z"}));
  EXPECT_NE(std::find(facade->stats.begin(), facade->stats.end(), "s:P1"), facade->stats.end());

  // The table through the retrier's hook: "panic" gets the single tag "EmptyTag"; a second
  // pass creates nothing new.
  c.PreRegisterMetrics();
  EXPECT_EQ(facade->created.at("panic"), (std::vector<std::string>{"EmptyTag"}));
  // Both sizes are needed: created is a map and would hide a repeated creation, while stats grows
  // with each statistics call.
  size_t made = facade->created.size(), stats = facade->stats.size();
  c.PreRegisterMetrics();
  EXPECT_EQ(facade->created.size(), made);
  EXPECT_EQ(facade->stats.size(), stats);

  facade->refuse = "refused";
  EXPECT_EQ(c.PreCreateMetricDirectly("refused", MetricItem{}).Message(),
            "new refused failed: duplicate metric name: refused");
  EXPECT_EQ(facade->records.back(), "refused:NewMetricFailed");
  // A failed creation leaves nothing in the shard, so a refused metric is not taken for an
  // existing one.
  EXPECT_EQ(c.shardFor("refused").get("refused"), nullptr);

  SetStateForTest(false, "v2");
  EXPECT_FALSE(c.PreCreateMetricDirectly("v2only", MetricItem{}));
  EXPECT_FALSE(facade->created.count("v2only"));
  SetStateForTest(false, "v3");
}

TEST(CoreLibMetrics, EnterpriseModeUsesTheOtherVariant) {
  SetStateForTest(true, "v3");
  auto facade = std::make_shared<recordingFacade>();
  WrapMetricsClient c(facade, "p");
  MetricItem m;
  m.ToBMetric.Tags = {"tob"};
  m.ToDMetric.Tags = {"tod"};
  ASSERT_FALSE(c.PreCreateMetricDirectly("e", m));
  // Both variants are filled with different tags, so the created tags show which one enterprise
  // mode picked.
  EXPECT_EQ(facade->created.at("e"), (std::vector<std::string>{"tob"}));
  SetStateForTest(false, "v3");
}

TEST(CoreLibMetrics, DefaultClientSendsThroughTheLegacyClient) {
  metrics::testutil::TempDir dir;
  auto agent = metrics::testutil::unixgramAgent(dir.path("metric.sock"));
  ASSERT_TRUE(agent);
  metrics::testutil::CandidatesGuard guard({dir.path("metric.sock")});
  // The agent socket and the candidate list come first because DefaultClient makes its client once
  // and keeps it for the process.
  auto c = DefaultClient();
  c->PreRegisterMetrics();  // the legacy facade needs nothing pre-created
  ASSERT_FALSE(c->EmitCounter("invoke.retry", int64_t{1}, {{"client", "c"}, {"endpoint", "e"}}));
  ASSERT_FALSE(c->EmitTimer("invoke.retry.cost.latency", int64_t{250}, {{"endpoint", "e"}, {"client", "c"}}));
  c->Flush();
  std::vector<std::vector<std::string>> recs;
  // Datagrams arrive in their own time, so the records are read anew until both are there; recs
  // keeps the last reading.
  ASSERT_TRUE(metrics::testutil::eventually([&] { return (recs = agent->Records()).size() == 2; }));
  EXPECT_EQ(recs[0][2], "kov.corelib.invoke.retry");
  EXPECT_EQ(recs[0][4].rfind("client=c|endpoint=e", 0), 0u);
  EXPECT_EQ(recs[1][1], "timer");
}

}  // namespace
}  // namespace kov_corelib::wrappermetrics
