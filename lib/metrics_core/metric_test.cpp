/*
 * Tests metrics as a user reaches them, through an SDK and a client: the lookup forms, creation
 * errors, layout, the no-op metric, refusal of non-finite values and concurrent use. Most tests
 * build a Fixture with the test collector, while two use the default one and close their client by
 * hand. Lookup errors come to light only on emission, which is why errOf emits a value, and
 * comparing emitter pointers shows whether two lookups reached the same series.
 */
#include "lib/metrics_core/metric.h"

#include <gtest/gtest.h>

#include <limits>
#include <thread>

#include "lib/metrics_core/client.h"
#include "lib/metrics_core/sdk.h"
#include "lib/metrics_core/sdk_test_util.h"

namespace metrics_core {
namespace {

using testing::WithMapCollector;

// Holds an SDK and one client for a test and closes the client at the end. Failures in the
// constructor use EXPECT because GoogleTest's ASSERT macros cannot be used in constructors.
struct Fixture {
  Fixture(std::vector<ClientOption> extra = {}, const std::string& prefix = "svc") {
    s = std::static_pointer_cast<sdk>(NewSDK({}));
    extra.push_back(WithMapCollector());
    auto [cl, err] = s->NewClient(prefix, extra);
    EXPECT_FALSE(err) << err.Message();
    c = cl;
  }
  ~Fixture() { c->Close(); }
  std::shared_ptr<sdk> s;
  ClientPtr c;
};

// Returns the error text of an emission, or "" on success. It is not a pure check: on a working
// series it adds 1 to the counter.
std::string errOf(const EmitterPtr& e) {
  base::Error err = e->Emit1(WithSuffix("").IncrCounter(1), {});
  return err ? err.Message() : "";
}

TEST(Metrics, LookupsByPairsValuesAndIndexes) {
  Fixture f;
  auto [m, err] = f.c->NewMetric("latency", {"host", "path"});
  ASSERT_FALSE(err);
  const T hp[] = {{"host", "a"}, {"path", "/x"}};
  const T ph[] = {{"path", "/x"}, {"host", "a"}};
  // Equal pointers mean one series, so the order of the pairs does not matter. The second list
  // matches no name in place and goes through the scan in constructIndex.
  EXPECT_EQ(m->WithTags(hp), m->WithTags(ph));
  const T onlyPath[] = {{"path", "/x"}};
  const std::string dashed[] = {"-", "/x"};
  // The omitted host is stored as "-", the same value the explicit list spells out.
  EXPECT_EQ(m->WithTags(onlyPath), m->WithTagValues(dashed));
  EXPECT_EQ(errOf(m->WithTags(hp)), "");

  // The length check comes before the names are looked at, so the message concerns the count and
  // not the undeclared "x".
  const T three[] = {{"host", "a"}, {"path", "b"}, {"x", "c"}};
  EXPECT_EQ(errOf(m->WithTags(three)),
            "tag: [{host a} {path b} {x c}] does not match length: 2. pre-defined tag names: [host path]");
  // One pair is within the limit of two, so this gets past the length check and fails on the name.
  const T unknown[] = {{"zone", "z"}};
  EXPECT_EQ(errOf(m->WithTags(unknown)), "undefined tag name: zone");
  const std::string one[] = {"a"};
  EXPECT_EQ(errOf(m->WithTagValues(one)),
            "tag values: [a] does not match length: 2, pre-defined tag names: [host path]");

  TagIndex idx = m->NewTagIndex();
  m->AppendTag(idx, "host", "");
  m->AppendTag(idx, "path", "/x");
  EXPECT_EQ(m->WithTagIndex(idx), m->WithTags(onlyPath));  // an empty value is stored as "-"

  TagIndex wrong = m->NewTagIndex();
  m->AppendTag(wrong, "path", "/x");
  EXPECT_EQ(errOf(m->WithTagIndex(wrong)), "unsorted tags, expect host, find path");
  // The first two appends fill both places; the third finds n equal to 2, the number of tags, and
  // marks the index.
  TagIndex more = m->NewTagIndex();
  m->AppendTag(more, "host", "a");
  m->AppendTag(more, "path", "b");
  m->AppendTag(more, "path", "c");
  EXPECT_EQ(errOf(m->WithTagIndex(more)), "appended tags are more than defined");
  // No append failed here, so the index is unmarked and the length check in WithTagIndex catches
  // it: 1 value against 2 tags.
  TagIndex shortIdx = m->NewTagIndex();
  m->AppendTag(shortIdx, "host", "a");
  EXPECT_EQ(errOf(m->WithTagIndex(shortIdx)), "the number of tags does not match defined");
}

// A tag value that reads like the error marker is an ordinary value.
TEST(Metrics, MarkerTextIsAnOrdinaryTagValue) {
  Fixture f;
  auto [m, err] = f.c->NewMetric("m", {"a", "b"});
  ASSERT_FALSE(err);
  TagIndex idx = m->NewTagIndex();
  m->AppendTag(idx, "a", "[Metrics(v4)]");
  m->AppendTag(idx, "b", "x");
  // The failure state is held in the marked flag, so the text is looked up like any other value.
  EXPECT_EQ(errOf(m->WithTagIndex(idx)), "");
}

TEST(Metrics, CreationChecksNamesAndFields) {
  Fixture f({SetGlobalTags({{"host", "h1"}})});
  // m1, m2 and m3 fail on their tag names, before any option is applied; m4 and m5 expect the two
  // messages that checkConfig gives. m2 depends on the global host tag set on the fixture.
  struct Case {
    std::string name;
    std::vector<std::string> tags;
    std::vector<MetricOption> opts;
    std::string err;
  } cases[] = {
      {"m1", {"a", "a"}, {}, "duplicate tags: found duplicate string: a"},
      {"m2", {"host"}, {}, "tag already existed in global tags: host"},
      {"bad name", {}, {}, "invalid metrics name: bad name"},
      {"m3", {"a b"}, {}, "invalid tag name: a b"},
      {"m4", {}, {SetMultiFields({})}, "did not specify the fields"},
      {"m5", {}, {setMultiFields({Field{"t", TimerType, {}, {}}}, true, true)},
       "try to use single-field timer in a multi-field metric"},
      {"m6", {}, {SetTimerFieldFilter({})}, "empty timer field filter"},
  };
  for (auto& c : cases) {
    auto [m, err] = f.c->NewMetricWithOps(c.name, c.tags, c.opts);
    ASSERT_TRUE(err) << c.name;
    EXPECT_EQ(err.Message(), c.err);
    EXPECT_NE(m, nullptr);  // the no-op metric
  }
}

TEST(Metrics, FullNamesFlagsAndLayout) {
  Fixture f({SetGlobalTags({{"host", "h1"}})});
  auto [m, err] = f.c->NewMetric("latency", {"dc", "app"});
  ASSERT_FALSE(err);
  // The layout is not part of the Metric interface. The cast gives null for a no-op metric, which
  // the next check turns into a test failure.
  auto* rec = dynamic_cast<metric*>(m.get());
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->name(), "svc.latency");
  EXPECT_EQ(rec->getLayout().flags, 15);
  // Positions refer to the merged sorted list app, dc, host. The declared order is dc, app, so dc
  // maps to 1 and app to 0, and the global host takes 2.
  EXPECT_EQ(rec->getLayout().sortedUserTagPos, (std::vector<int>{1, 0}));
  EXPECT_EQ(rec->getLayout().sortedGlobalTagPos, (std::vector<int>{2}));
  EXPECT_EQ(rec->getLayout().fnv32aIndices, (std::vector<int>{0, 1}));
  auto [plain, err2] = f.c->NewMetric("plain", {"a"});
  ASSERT_FALSE(err2);
  // Same client and global tags but other tag names: the flags stay at the layout's initial 11.
  EXPECT_EQ(dynamic_cast<metric*>(plain.get())->getLayout().flags, 11);

  // With an empty prefix the full name is the bare metric name, without a leading dot.
  Fixture bare({}, "");
  auto [b, err3] = bare.c->NewMetric("latency", {});
  ASSERT_FALSE(err3);
  EXPECT_EQ(dynamic_cast<metric*>(b.get())->name(), "latency");
}

TEST(Metrics, NoopMetricAndClientWithTheDefaultCollector) {
  auto noop = NoopMetric();
  // Unlike an index from a real metric, which starts empty, this one comes with its values already
  // in place.
  TagIndex idx = noop->NewTagIndex();
  ASSERT_EQ(idx->values.size(), 128u);
  EXPECT_EQ(idx->values[127], "");
  const std::string v[] = {"x"};
  EXPECT_EQ(errOf(noop->WithTagValues(v)), "");

  auto s = NewSDK({});
  auto [c, err] = s->NewClient("p");
  ASSERT_FALSE(err);
  // A metric without tags has d_ equal to 0, so the empty value list below has the right length
  // and selects its single series.
  auto [m, merr] = c->NewMetric("m", {});
  ASSERT_FALSE(merr);
  const Value one[] = {WithSuffix("n").IncrCounter(1)};
  EXPECT_FALSE(m->WithTagValues({})->Emit(one));
  c->Close();
}

// NaN and the infinities never reach a series: one would stay in a cumulative counter for ever
// and turn a timer's bounds into infinities. Finite values, and integer stores, still go.
TEST(Metrics, NonFiniteValuesAreRefusedAtTheSeries) {
  auto s = NewSDK({});
  auto [c, err] = s->NewClient("p");
  ASSERT_FALSE(err);
  auto [m, merr] = c->NewMetric("m", {});
  ASSERT_FALSE(merr);
  // All cases share this one series. Finite values with the suffixes n, t and s follow refused
  // ones, so the run also shows that a refusal does not block later emissions.
  EmitterPtr e = m->WithTagValues({});
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    Value v;
    bool refused;
  };
  const Case cases[] = {
      {"counter NaN", WithSuffix("n").IncrCounterf(nan), true},
      {"counter +Inf", WithSuffix("n").IncrCounterf(inf), true},
      {"timer NaN", WithSuffix("t").Observef(nan), true},
      {"timer -Inf", WithSuffix("t").Observef(-inf), true},
      {"rate Inf", WithSuffix("r").Incrf(inf), true},
      {"store NaN", WithSuffix("s").Storef(nan), true},
      {"store -Inf", WithSuffix("s").Storef(-inf), true},
      {"store +Inf", WithSuffix("s").Storef(inf), true},
      {"counter 2.5", WithSuffix("n").IncrCounterf(2.5), false},
      {"timer 5", WithSuffix("t").Observef(5), false},
      {"integer store", WithSuffix("s").Store(3), false},
      {"store 1.5", WithSuffix("s").Storef(1.5), false},
  };
  for (const Case& tc : cases) {
    base::Error emitted = e->Emit1(tc.v, {});
    EXPECT_EQ(static_cast<bool>(emitted), tc.refused) << tc.name << ": " << (emitted ? emitted.Message() : "");
    // A refusal must also carry the expected reason, so an unrelated error does not pass for one.
    if (emitted) {
      EXPECT_NE(emitted.Message().find("is not a finite number"), std::string::npos) << emitted.Message();
    }
  }
  c->Close();
}

// Sixteen threads look series up in all three ways and emit while the client's passes run.
TEST(Metrics, SixteenThreadsLookUpAndEmitConcurrently) {
  Fixture f({SetTimeInterval(1)});
  auto [m, err] = f.c->NewMetric("rps", {"host", "path"});
  ASSERT_FALSE(err);
  std::vector<std::thread> threads;
  // Worker threads only count mismatches; the total is checked once, after they have joined.
  std::atomic<int> failures{0};
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([&, t] {
      // Sixteen threads share four hosts, four threads to each, so they compete both to create a
      // series and to emit on it.
      const std::string host = "h" + std::to_string(t % 4);
      const std::string values[] = {host, "/p"};
      // Given in reverse of the declared order, to send WithTags through its name scan while the
      // other two forms use the declared order.
      const T pairs[] = {{"path", "/p"}, {"host", host}};
      for (int i = 0; i < 500; ++i) {
        EmitterPtr a = m->WithTagValues(values);
        EmitterPtr b = m->WithTags(pairs);
        TagIndex idx = m->NewTagIndex();
        m->AppendTag(idx, "host", host);
        m->AppendTag(idx, "path", "/p");
        EmitterPtr c = m->WithTagIndex(idx);
        // All three forms must give the same object, even when another thread is creating that
        // series at the same moment.
        if (a != b || b != c) ++failures;
        if (a->Emit1(WithSuffix("").IncrCounter(1), {})) ++failures;
      }
    });
  }
  auto* rec = dynamic_cast<client*>(f.c.get());
  // Runs the client's sending from the main thread while the workers look up and emit.
  for (int i = 0; i < 20; ++i) rec->sendMetrics(base::Now());
  // Every emission must be finished before the counters are read below.
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  int emits = 0;
  for (int h = 0; h < 4; ++h) {
    const std::string values[] = {"h" + std::to_string(h), "/p"};
    // Looks up the existing series again to read its count. The unchecked cast relies on the
    // fixture's collector producing this emitter type.
    emits += std::static_pointer_cast<testing::countingEmitter>(m->WithTagValues(values))->emits.load();
  }
  // Each iteration emits once, through a alone: 16 threads times 500 is 8000, or 2000 per host. A
  // lost or duplicated series would change the sum.
  EXPECT_EQ(emits, 16 * 500);
}

}  // namespace
}  // namespace metrics_core
