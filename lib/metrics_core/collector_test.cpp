#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <thread>

#include "lib/metrics_codec/v4/message.h"
#include "lib/metrics_core/client.h"
#include "lib/metrics_core/cursor.h"
#include "lib/metrics_core/kd_tree.h"
#include "lib/metrics_core/map_collector.h"
#include "lib/metrics_core/sharding_collector.h"
#include "lib/metrics_core/utils/utils.h"
#include "lib/utils/collection/skipmap/epoch.h"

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

namespace metrics_core {
namespace {

// The values each packing of the series' nodes reports, stamped `at` (1: long ago).
std::vector<double> drain(cursor& c, int64_t at) {
  std::vector<double> out;
  queue& q = c.values();
  for (qNode* p = q.getHead();;) {
    auto [n, ok] = p->getNext(q);
    if (!ok) return out;
    for (const auto& v : n->marshal(at)) out.insert(out.end(), v.values.begin(), v.values.end());
    p = n;
  }
}

std::shared_ptr<cursor> seriesOf(Collector& c, std::vector<std::string> index) {
  auto [e, err] = c.Get(index);
  EXPECT_FALSE(err) << (err ? err.Message() : "");
  return std::dynamic_pointer_cast<cursor>(e);
}

// Series named prefix0 .. prefix<n-1> of a one-tag collector, each holding one counted value.
std::vector<std::shared_ptr<cursor>> seriesWithValues(Collector& t, const std::string& prefix, int n) {
  const Value one[] = {WithSuffix("n").IncrCounter(1)};
  std::vector<std::shared_ptr<cursor>> out;
  for (int i = 0; i < n; ++i) {
    out.push_back(seriesOf(t, {prefix + std::to_string(i)}));
    EXPECT_FALSE(out.back()->Emit(one));
  }
  return out;
}

TEST(MetricsKdTree, LookupsWatermarkAndDimensionZero) {
  Fixture f({});
  metric& m = f.make("m", {"a", "b"});
  kdTree t(2, &m, 5, nullptr);
  auto x = seriesOf(t, {"k", "1"});
  auto y = seriesOf(t, {"k", "2"});  // equal on the first axis: right subtree, second axis
  auto z = seriesOf(t, {"a", "9"});
  EXPECT_NE(x, y);
  EXPECT_EQ(seriesOf(t, {"k", "2"}), y);
  EXPECT_EQ(seriesOf(t, {"a", "9"}), z);
  EXPECT_EQ(t.nodeNum(), 3);
  seriesOf(t, {"b", "1"});
  seriesOf(t, {"c", "1"});
  auto [e, err] = t.Get(std::vector<std::string>{"d", "1"});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "svc.m watermark at 5, dropped");
  EXPECT_EQ(seriesOf(t, {"k", "1"}), x);  // known series are still found
  EXPECT_EQ(t.chain().size(), 5u);

  metric& none = f.make("none", {});
  kdTree one(0, &none, 0, nullptr);
  EXPECT_EQ(seriesOf(one, {}), seriesOf(one, {}));
  EXPECT_EQ(one.nodeNum(), 1);
}

TEST(MetricsKdTree, RebuildThresholdAndAllExpired) {
  Fixture f({SetMetricsExpireDuration(base::Second)});
  metric& m = f.make("m", {"a"});
  kdTree t(1, &m, 0, nullptr);
  const std::vector<std::shared_ptr<cursor>> s = seriesWithValues(t, "s", 10);
  for (int i = 0; i < 2; ++i) drain(*s[static_cast<size_t>(i)], 1);
  t.GC();  // 2 of 10 expired: below the threshold, nothing rebuilt
  EXPECT_EQ(t.nodeNum(), 10);
  drain(*s[2], 1);
  t.GC();  // 3 of 10: rebuilt without them
  EXPECT_EQ(t.nodeNum(), 7);
  EXPECT_EQ(t.chain().size(), 7u);
  EXPECT_NE(seriesOf(t, {"s0"}), s[0]);  // a new series
  EXPECT_EQ(seriesOf(t, {"s5"}), s[5]);
  // Every series with values expires; the new s0, never given a value, stays.
  for (auto& c : t.chain()) drain(*c, 1);
  t.GC();
  EXPECT_EQ(t.nodeNum(), 1);
  EXPECT_EQ(t.chain().size(), 1u);
  auto fresh = seriesOf(t, {"s5"});
  EXPECT_NE(fresh, s[5]);
  EXPECT_EQ(seriesOf(t, {"s5"}), fresh);
  EXPECT_EQ(t.nodeNum(), 2);
}

// The descent's comparison (eight-byte prefixes first) orders values exactly as a byte-wise
// comparison of the texts does, and the tree finds every series it was given, over seeded
// texts with shared prefixes, zero bytes, bytes above 0x7f and every length from 0 to 12.
TEST(MetricsKdTree, PrefixComparisonMatchesByteOrder) {
  std::mt19937 rng(41);
  const char alphabet[] = {'\0', '\x01', 'a', 'b', 'z', '\x7f', '\x80', '\xff'};
  auto text = [&] {
    std::string v(rng() % 13, 'a');
    for (auto& ch : v) ch = alphabet[rng() % sizeof alphabet];
    return v;
  };
  for (int i = 0; i < 20000; ++i) {
    const std::string a = text(), b = (i % 3 == 0) ? a.substr(0, rng() % (a.size() + 1)) + text() : text();
    node n;
    n.hold(std::make_shared<cursor>(nullptr, std::vector<std::string>{b}), 0);
    const std::vector<std::string> q{a};
    ASSERT_EQ(n.keyLess(lookupKey(q), 0), a < b) << i;
    ASSERT_EQ(n.is(lookupKey(q)), a == b) << i;
  }

  Fixture f({});
  metric& m = f.make("m", {"a", "b", "c"});
  kdTree t(3, &m, 0, nullptr);
  std::map<std::vector<std::string>, std::shared_ptr<cursor>> want;
  for (int i = 0; i < 3000; ++i) {
    std::vector<std::string> idx{text(), "p" + text(), text()};
    auto got = seriesOf(t, idx);
    auto [it, fresh] = want.emplace(idx, got);
    ASSERT_EQ(it->second, got) << i;
  }
  for (const auto& [idx, c] : want) ASSERT_EQ(seriesOf(t, idx), c);
  EXPECT_EQ(t.nodeNum(), static_cast<int64_t>(want.size()));
}

// A reader that stands inside the tree across several rebuilding collections, for longer than
// any grace time, still reads every node it reached (under ASan a freed one would be reported);
// once its read section ends, the next synchronisation frees them all.
TEST(MetricsKdTree, ReaderInsideTheTreeKeepsItsNodesAcrossCollections) {
  namespace epoch = ::utils::collection::skipmap::epoch;
  Fixture f({SetMetricsExpireDuration(base::Second)});
  metric& m = f.make("m", {"a"});
  kdTree t(1, &m, 0, nullptr);
  const std::vector<std::shared_ptr<cursor>> kept = seriesWithValues(t, "k", 8);
  std::vector<std::vector<std::string>> seen;
  {
    epoch::Guard reader;
    const std::vector<const node*> held = t.path(std::vector<std::string>{"k7"});
    ASSERT_EQ(held.size(), 8u);  // inserted in order: a list down the right side
    for (int round = 0; round < 4; ++round) {
      // Ten series that expire at once: each collection rebuilds and replaces every node.
      for (auto& c : seriesWithValues(t, "x" + std::to_string(round) + "_", 10)) drain(*c, 1);
      const int64_t before = t.nodeNum();
      t.GC();
      ASSERT_EQ(t.nodeNum(), before - 10) << round;
      std::this_thread::sleep_for(std::chrono::milliseconds(600));
    }
    for (const node* n : held) seen.push_back(n->value->index());
    EXPECT_GT(epoch::Synchronize(), 0u);  // held back by this reader
  }
  ASSERT_EQ(seen.size(), 8u);
  for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], std::vector<std::string>{"k" + std::to_string(i)});
  EXPECT_NE(t.path(std::vector<std::string>{"k7"}).back(), nullptr);
  EXPECT_EQ(seriesOf(t, {"k7"}), kept[7]);
  EXPECT_EQ(epoch::Synchronize(), 0u);
}

// Sixteen threads emit 10^6 counts into series that keep being created while collections
// rebuild the tree; every series is in the chain once and the counts add up.
TEST(MetricsKdTree, ConcurrentEmitsDuringRebuildsLoseAndDoubleNothing) {
  Fixture f({SetMetricsExpireDuration(base::Second)});
  metric& m = f.make("m", {"a", "b"});
  kdTree t(2, &m, 0, nullptr);
  constexpr int threads = 16, perThread = 62500, keys = 3000;
  std::atomic<bool> done{false};
  std::atomic<int> rebuilds{0};
  std::thread collector([&] {
    for (int round = 0; !done.load(); ++round) {
      // Idle series that are at once expired, so that the next collection rebuilds.
      for (int i = 0; i < 1500; ++i) {
        auto c = seriesOf(t, {"idle" + std::to_string(round), std::to_string(i)});
        const Value one[] = {WithSuffix("n").IncrCounter(1)};
        (void)c->Emit(one);
        drain(*c, 1);
      }
      const int64_t before = t.nodeNum();
      t.GC();
      if (t.nodeNum() < before) ++rebuilds;
    }
  });
  std::vector<std::thread> ts;
  for (int w = 0; w < threads; ++w) {
    ts.emplace_back([&, w] {
      const Value one[] = {WithSuffix("n").IncrCounter(1)};
      for (int i = 0; i < perThread; ++i) {
        const int k = (i * 7 + w * 131) % keys;
        auto [e, err] = t.Get(std::vector<std::string>{"s" + std::to_string(k % 50), std::to_string(k)});
        ASSERT_FALSE(err);
        ASSERT_FALSE(e->Emit(one));
      }
    });
  }
  for (auto& th : ts) th.join();
  done = true;
  collector.join();
  EXPECT_GE(rebuilds.load(), 1);
  std::set<std::vector<std::string>> seen;
  double sum = 0;
  for (auto& c : t.chain()) {
    if (c->index()[0].rfind("idle", 0) == 0) continue;
    EXPECT_TRUE(seen.insert(c->index()).second) << c->index()[1];
    for (double v : drain(*c, base::Now().UnixNano())) sum += v;
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(keys));
  EXPECT_EQ(sum, static_cast<double>(threads) * perThread);
}

}  // namespace
}  // namespace metrics_core
