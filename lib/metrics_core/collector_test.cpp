#include <gtest/gtest.h>

#include <thread>

#include "lib/metrics_codec/v4/message.h"
#include "lib/metrics_core/client.h"
#include "lib/metrics_core/cursor.h"
#include "lib/metrics_core/map_collector.h"
#include "lib/metrics_core/sharding_collector.h"
#include "lib/metrics_core/utils/utils.h"

namespace metrics_core {
namespace {

// A client whose series live in the collector the factory makes; sends go nowhere.
struct Fixture {
  explicit Fixture(std::vector<ClientOption> extra, CollectorFactory f = ShardingSyncMapCollectorFactory) {
    s = NewSDK({});
    extra.push_back(SetCollectorFactory(std::move(f)));
    auto [cl, err] = s->NewClient("svc", extra);
    EXPECT_FALSE(err);
    c = cl;
  }
  ~Fixture() { c->Close(); }
  metric& make(const std::string& name, std::vector<std::string> tags, std::vector<MetricOption> opts = {}) {
    auto [m, err] = c->NewMetricWithOps(name, std::move(tags), std::move(opts));
    EXPECT_FALSE(err) << (err ? err.Message() : "");
    metrics.push_back(m);
    return *std::dynamic_pointer_cast<metric>(m);
  }
  SDKPtr s;
  ClientPtr c;
  std::vector<MetricPtr> metrics;
};

// The measurements one pack of the metric appends to a fresh version-4 message.
int packedMeasurements(metric& m) {
  auto msg = metrics_codec::v4::NewFlatMessage({metrics_codec::v4::SetSkipCheck()});
  (void)msg->SetFlags(m.getLayout().flags);
  metrics_codec::Message* list[] = {msg.get()};
  m.collector()->Pack(base::Now(), list);
  return msg->GetSeriesCount();
}

TEST(MetricsCollectors, MapKeysAndShardChoice) {
  std::string key;
  const std::string ab[] = {"a", "b"};
  seriesKey(key, ab);
  EXPECT_EQ(key, "|a|b");
  seriesKey(key, {});
  EXPECT_EQ(key, "");

  Fixture f({});
  metric& m = f.make("m", {"x", "y"});
  std::vector<std::unique_ptr<Collector>> shards;
  for (int i = 0; i < 8; ++i) shards.push_back(newMap(2, &m, 0, nullptr));
  shardingCollector sc(std::move(shards), &m, nullptr);
  uint32_t h = 2166136261u;
  for (char ch : std::string("ab")) {
    h ^= static_cast<unsigned char>(ch);
    h *= 16777619u;
  }
  EXPECT_EQ(sc.shardOf(ab), h % 8);
  auto [e1, err1] = sc.Get(ab);
  auto [e2, err2] = sc.Get(ab);
  ASSERT_FALSE(err1 || err2);
  EXPECT_EQ(e1, e2);
}

TEST(MetricsCollectors, InvalidTagValuesRefusedOrRepaired) {
  for (bool discard : {false, true}) {
    SCOPED_TRACE(discard);
    std::vector<ClientOption> opts;
    if (discard) opts.push_back(SetDiscardInvalidTag());
    Fixture f(opts);
    metric& m = f.make("m", {"host", "path"});
    auto owned = std::make_unique<mMap>(&m, [](std::span<const std::string> values) -> std::pair<int, base::Error> {
      for (size_t i = 0; i < values.size(); ++i) {
        if (!utils::IsValidTagValue(values[i])) return {static_cast<int>(i), base::Errorf("bad value")};
      }
      return {-1, nullptr};
    });
    mMap* map = owned.get();
    const std::string bad[] = {"h1", "a|b"};
    auto [e, err] = map->Get(bad);
    if (!discard) {
      ASSERT_TRUE(err);
      EXPECT_EQ(err.Message(), "tag name: \"path\", bad value");
      continue;
    }
    ASSERT_FALSE(err);
    auto* cur = dynamic_cast<cursor*>(e.get());
    EXPECT_EQ(cur->index(), (std::vector<std::string>{"h1", "-"}));
    auto [again, err2] = map->Get(bad);
    EXPECT_EQ(again, e);
    EXPECT_EQ(map->nodeNum(), 1);
  }
}

TEST(MetricsCollectors, EmitPathChecksAndMeterSplit) {
  Fixture f({});
  metric& m = f.make("m", {"k"});
  const std::string k[] = {"v"};
  EmitterPtr e = m.WithTagValues(k);
  const Value vals[] = {WithSuffix("qps").IncrMeter(4), WithSuffix("").IncrMeter(1)};
  ASSERT_FALSE(e->Emit(vals));
  EXPECT_EQ(packedMeasurements(m), 4);  // qps.rate, qps, rate, and the empty-suffix counter

  const Value hist[] = {WithSuffix("nope").Stat(1)};
  EXPECT_EQ(e->Emit(hist).Message(), "didn't found the buckets for histogram metric nope. It will ignore this value");
  // The list stops at the first refusal.
  const Value list[] = {WithSuffix("a").IncrCounter(1), WithSuffix("bad suffix").IncrCounter(1),
                        WithSuffix("c").IncrCounter(1)};
  EXPECT_TRUE(e->Emit(list));
  EXPECT_EQ(packedMeasurements(m), 5);  // the four fields reported again plus "a"; no "c"

  metric& multi = f.make("mf", {"k"}, {SetMultiFields({NewRateCounterField("ok")})});
  const Value other[] = {WithField("other").Incr(1)};
  EXPECT_EQ(multi.WithTagValues(k)->Emit(other).Message().rfind("not found this Field (other, rate_counter)", 0), 0u);
  m.Close();
  EXPECT_EQ(e->Emit(vals).Message(), "metric svc.m already closed");
}

TEST(MetricsCollectors, IgnoredUnchangedCounterIsReportedThreeTimes) {
  Fixture f({SetIgnoreUnchangedCounter()});
  metric& m = f.make("m", {});
  const Value one[] = {WithSuffix("n").IncrCounter(1)};
  ASSERT_FALSE(m.WithTagValues({})->Emit(one));
  std::vector<int> got;
  for (int i = 0; i < 5; ++i) got.push_back(packedMeasurements(m));
  EXPECT_EQ(got, (std::vector<int>{1, 1, 1, 0, 0}));
  ASSERT_FALSE(m.WithTagValues({})->Emit(one));
  EXPECT_EQ(packedMeasurements(m), 1);
}

TEST(MetricsCollectors, GarbageCollectionDropsExpiredSeries) {
  Fixture f({SetMetricsExpireDuration(base::Millisecond)}, SyncMapCollectorFactory);
  metric& m = f.make("m", {"k"});
  auto* map = dynamic_cast<mMap*>(m.collector());
  const std::string k[] = {"v"};
  EmitterPtr old = m.WithTagValues(k);
  const Value one[] = {WithSuffix("n").IncrCounter(1)};
  ASSERT_FALSE(old->Emit(one));
  map->GC();  // never packed: kept
  EXPECT_EQ(map->size(), 1u);
  EXPECT_EQ(packedMeasurements(m), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  map->GC();
  EXPECT_EQ(map->size(), 0u);
  EXPECT_TRUE(dynamic_cast<cursor*>(old.get())->IsExpired());
  EXPECT_FALSE(old->Emit(one));  // still accepted, packed by nothing
  EXPECT_EQ(packedMeasurements(m), 0);
  EmitterPtr fresh = m.WithTagValues(k);
  EXPECT_NE(fresh, old);
  EXPECT_FALSE(dynamic_cast<cursor*>(fresh.get())->IsExpired());
}

}  // namespace
}  // namespace metrics_core
