/*
 * Drives both client kinds from emit to the records an agent receives. Most delivery tests start a
 * local agent, create a client on its address, emit, flush and then poll until the expected
 * records arrive, since delivery is asynchronous. Clients live as long as the process and are
 * shared by key, so tests use their own prefixes to keep definitions and registered metrics apart.
 * Tests of checks and registry behavior look at returned errors and pointers and need no agent.
 */
#include <atomic>
#include <chrono>
#include <limits>
#include <map>
#include <set>
#include <thread>
#include <string>

#include <gtest/gtest.h>

#include "lib/base/time.h"
#include "lib/metrics/client.h"
#include "lib/metrics/client_v2.h"
#include "lib/metrics/errors.h"
#include "lib/metrics/metrics_test_util.h"

namespace metrics {
namespace {

using testutil::eventually;
using testutil::udpAgent;

TEST(LegacyClient, OneClientPerKeyAndRegistry) {
  MetricsClientV2* a = NewMetricsClientV2("10.0.0.1:9123", "reg", true);
  bool applied = false;
  MetricsClientV2* b = NewMetricsClientV2("10.0.0.1:9123", "reg", true,
                                          {[&](MetricsClientV2&) { applied = true; }});
  EXPECT_EQ(a, b);
  EXPECT_FALSE(applied);  // options of a later call are not applied
  EXPECT_NE(NewMetricsClientV2("10.0.0.1:9123", "reg", false), a);
  EXPECT_EQ(NewDefaultMetricsClientV2("reg", true), NewDefaultMetricsClientV2("reg", true));
  MetricsClient* d = NewDefaultMetricsClient("reg", true);
  EXPECT_EQ(d, NewDefaultMetricsClient("reg", true));
  // The two client kinds sit in separate registry maps, so an equal key still gives different
  // objects.
  EXPECT_NE(static_cast<void*>(d), static_cast<void*>(NewDefaultMetricsClientV2("reg", true)));
  EXPECT_EQ(clientKey("s", "p", true), "s|p|true");
}

TEST(LegacyClient, UDPOnlyForOtherAddresses) {
  EXPECT_FALSE(NewMetricsClientV2(LocalHostMetricsServer, "udpflag", true)->useUDPForTest());
  EXPECT_FALSE(NewMetricsClientV2(DefaultMetricsServer(), "udpflag", true)->useUDPForTest());
  EXPECT_FALSE(NewMetricsClientV2("/run/agent.sock", "udpflag", true)->useUDPForTest());
  EXPECT_TRUE(NewMetricsClientV2("10.1.1.1:9123", "udpflag", true)->useUDPForTest());
}

TEST(LegacyClient, ChecksRunInOrder) {
  MetricsClientV2* c = NewMetricsClientV2("blackhole", "checks", false);
  EXPECT_EQ(c->EmitCounter("undefined", 1, {}).Message(), "emit undefined metrics");
  // The definition is checked before the value, so the unusable value is not what gets reported.
  EXPECT_EQ(c->EmitCounter("undefined", std::string_view("x"), {}).Message(),
            "emit undefined metrics");
  ASSERT_FALSE(c->DefineStore("st"));
  // A name defined as a store also accepts timestamped stores.
  EXPECT_FALSE(c->EmitStoreWithTime("st", 1, base::Now(), {}));
  EXPECT_EQ(c->EmitTimer("st", 1, {}).Message(), "emit bad metrics type");
  ASSERT_FALSE(c->DefineTimer("tm"));
  EXPECT_FALSE(c->DefineTimer("tm"));
  EXPECT_TRUE(base::Is(c->DefineCounter("tm"), errDuplicatedMetrics()));
  EXPECT_FALSE(c->EmitTimer("tm", 1, {}));  // still a timer

  MetricsClientV2* off = NewMetricsClientV2("blackhole", "checks", true);
  EXPECT_FALSE(off->DefineCounter("any"));
  EXPECT_FALSE(off->EmitTimer("any", 1, {}));
  EXPECT_FALSE(off->EmitMeter("other", 1, {}));
  struct Case {
    std::string name;
    Value v;
    const char* err;
  } cases[] = {
      {"", std::string_view("x"), "Unkown metrics value"},
      {"", Value(), "Unkown metrics value"},
      {"", 1, "metrics name err"},
      {std::string(255, 'n'), 1, nullptr},
      {std::string(256, 'n'), 1, "metrics name err"},
      {"caf\xc3\xa9", 1, "metrics name err"},
      {"ok", std::numeric_limits<double>::quiet_NaN(), "Unkown metrics value"},
  };
  // The table pins down the order: an empty name with an unusable value reports the value, so
  // conversion comes before the name check. A name may be 255 bytes long but not 256, and NaN
  // counts as an unusable value.
  for (const Case& k : cases) {
    base::Error err = off->EmitStore(k.name, k.v, {});
    if (k.err) {
      EXPECT_EQ(err.Message(), k.err) << k.name;
    } else {
      EXPECT_FALSE(err) << k.name;
    }
  }
}

TEST(LegacyClient, RecordsCarryValuesTagsAndTimestamps) {
  auto agent = udpAgent();
  ASSERT_TRUE(agent);
  MetricsClientV2* c = NewMetricsClientV2(agent->udpAddr(), "rec", true);
  // Durations go out as nanoseconds, so 2 s becomes 2000000000. An emit drops the tag with the
  // empty value and keeps both x tags, where a registration would refuse either case.
  ASSERT_FALSE(c->EmitStore("dur", base::Duration(std::chrono::seconds(2)), {{"e", ""}, {"x", "1"}, {"x", "2"}}));
  ASSERT_FALSE(c->EmitStoreWithTime("zero", 1, base::Time(), {}));
  // EmitStoreWithTime passes -10 on as the time, yet the record's timestamp field stays blank,
  // just as for the zero time.
  ASSERT_FALSE(c->EmitStoreWithTime("old", 1, base::Time::Unix(-10, 0), {}));
  ASSERT_FALSE(c->EmitStoreWithTime("now", 1, base::Time::Unix(1700000000, 0), {}));
  ASSERT_FALSE(c->EmitRateCounter("rate", 1, {}));
  c->Flush();
  std::vector<std::vector<std::string>> recs;
  ASSERT_TRUE(eventually([&] { return (recs = agent->Records()).size() == 5; }));
  std::map<std::string, std::vector<std::string>> byName;
  // Fields read here: 1 type, 2 full name, 3 value, 4 tags, 5 timestamp. Keying by name makes the
  // checks independent of arrival order.
  for (auto& r : recs) byName[r[2]] = r;
  EXPECT_EQ(byName["rec.dur"][3], "2000000000");
  EXPECT_EQ(byName["rec.dur"][4].rfind("x=1|x=2", 0), 0u);  // no "e=" pair
  EXPECT_EQ(byName["rec.zero"][1], "ts_store");
  EXPECT_EQ(byName["rec.zero"][5], "");
  EXPECT_EQ(byName["rec.old"][5], "");
  EXPECT_EQ(byName["rec.now"][5], "1700000000");
  EXPECT_EQ(byName["rec.rate"][1], "rate_counter");
}

TEST(LegacyClient, OwnFlushLoopTakesTheClientOutOfThePeriodicFlush) {
  MetricsClientV2* c = NewMetricsClientV2("blackhole", "loop", true);
  // One nanosecond short of the 1 ms minimum, so the call has no effect.
  c->SetFlushInterval(base::Duration(999999));
  EXPECT_FALSE(c->isFlushLoopRunning());
  c->SetFlushInterval(base::Duration(std::chrono::milliseconds(1)));
  EXPECT_TRUE(c->isFlushLoopRunning());
  c->SetFlushInterval(base::Duration(std::chrono::milliseconds(10)));
  EXPECT_TRUE(c->isFlushLoopRunning());
}

TEST(LegacyClient, PeriodicFlushSendsEveryClientWithoutItsOwnLoop) {
  auto agent = udpAgent();
  ASSERT_TRUE(agent);
  MetricsClientV2* kept = NewMetricsClientV2(agent->udpAddr(), "periodic", true);
  MetricsClientV2* looping = NewMetricsClientV2(agent->udpAddr(), "ownloop", true);
  // An hour keeps this client's own loop from firing during the test, so a record for "ownloop.b"
  // would have to come from flushAllClients.
  looping->SetFlushInterval(base::Duration(std::chrono::hours(1)));
  ASSERT_FALSE(kept->EmitStore("a", 1, {}));
  ASSERT_FALSE(looping->EmitStore("b", 1, {}));
  flushAllClients();
  std::vector<std::vector<std::string>> recs;
  ASSERT_TRUE(eventually([&] { return (recs = agent->Records()).size() >= 1; }));
  // The poll above stops at the first record; the pause gives an unwanted second one time to show
  // up.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  recs = agent->Records();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0][2], "periodic.a");
}

TEST(LegacyRegistered, CountersSendTheIncrease) {
  auto agent = udpAgent();
  ASSERT_TRUE(agent);
  MetricsClientV2* c = NewMetricsClientV2(agent->udpAddr(), "regc", true);
  auto [cnt, err] = c->RegisterCounter("hits", {{"a", "1"}, {"b", "2"}});
  ASSERT_FALSE(err);
  EXPECT_EQ(c->RegisterCounter("hits", {{"a", "1"}, {"b", "2"}}).second.Message(),
            "duplicated metrics name");
  // Identity covers type and tag order: the same tags reversed, or another kind of metric under
  // the same name, register as something new.
  EXPECT_FALSE(c->RegisterCounter("hits", {{"b", "2"}, {"a", "1"}}).second);
  EXPECT_FALSE(c->RegisterRateCounter("hits", {{"a", "1"}, {"b", "2"}}).second);
  EXPECT_FALSE(c->RegisterTimer("hits", {{"a", "1"}, {"b", "2"}}).second);
  EXPECT_EQ(c->RegisterCounter("x", {{"a", "1"}, {"a", "2"}}).second.Message(), "duplicated metrics tag");
  EXPECT_EQ(c->RegisterCounter("x", {{"a", ""}}).second.Message(), "metrics tag value err");
  EXPECT_EQ(c->RegisterCounter("x", {{"", "1"}}).second.Message(), "metrics tag name err");
  // Name and tag are both bad; the name is reported because it is checked first.
  EXPECT_EQ(c->RegisterCounter("", {{"a", ""}}).second.Message(), "metrics name err");
  EXPECT_EQ(c->RegisterCounter("x", {{"a", ""}}).first, nullptr);

  EXPECT_EQ(cnt->Incr(5), 5);
  EXPECT_EQ(cnt->Incr(-2), 3);
  c->Flush();
  c->Flush();  // nothing new
  cnt->Incr(-1);
  c->Flush();  // a decrease sends nothing
  cnt->Incr(4);
  c->Flush();  // measured from the lowered total: 2 -> 6
  std::vector<std::vector<std::string>> recs;
  ASSERT_TRUE(eventually([&] { return (recs = agent->Records()).size() == 2; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  recs = agent->Records();
  // The sent values add up to 7 while the total is 6, because the drop from 3 to 2 lowered the
  // baseline without being reported.
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0][2], "regc.hits");
  EXPECT_EQ(recs[0][3], "3");
  EXPECT_EQ(recs[1][3], "4");
  EXPECT_EQ(cnt->Count(), 6);
}

TEST(LegacyRegistered, TimersSendEveryValue) {
  auto agent = udpAgent();
  ASSERT_TRUE(agent);
  MetricsClientV2* c = NewMetricsClientV2(agent->udpAddr(), "regt", true);
  auto [t, err] = c->RegisterTimer("lat", {});
  ASSERT_FALSE(err);
  t->AddDuration(base::Duration(std::chrono::milliseconds(3)));
  // Together with the duration above this makes 150 values, each sent as its own record; 3 ms is
  // recorded as 3000000.
  for (int i = 1; i < 150; i++) t->Add(i);
  c->Flush();
  c->Flush();  // nothing recorded since
  std::vector<std::vector<std::string>> recs;
  ASSERT_TRUE(eventually([&] { return (recs = agent->Records()).size() == 150; }));
  std::set<std::string> values;
  for (auto& r : recs) {
    EXPECT_EQ(r[1], "timer");
    values.insert(r[3]);
  }
  EXPECT_TRUE(values.count("3000000"));
  EXPECT_TRUE(values.count("149"));
  // Flushing does not reset the count, which covers the values already sent.
  EXPECT_EQ(t->Count(), 150);
  t->Add(1);
  EXPECT_EQ(t->Count(), 151);
}

TEST(LegacyDeprecated, PrefixesMapsAndChecks) {
  MetricsClient* c = NewMetricsClient("blackhole", "ns", false);
  ASSERT_FALSE(c->DefineCounter("n", "p1"));
  EXPECT_EQ(c->EmitCounter("n", 1, "p2", {}).Message(), "emit undefined metrics");
  EXPECT_FALSE(c->EmitCounter("n", 1, "p1", {}));
  ASSERT_FALSE(c->DefineCounter("m", ""));
  EXPECT_FALSE(c->EmitCounter("m", 1, "ns", {}));  // the empty prefix is the namespace prefix
  ASSERT_FALSE(c->DefineStore("s", ""));
  EXPECT_EQ(c->EmitTimer("s", 1, "", {}).Message(), "emit bad metrics type");
  EXPECT_TRUE(base::Is(c->DefineTimer("s", ""), errDuplicatedMetrics()));
  MetricsClient* off = NewMetricsClient("blackhole", "ns", true);
  // Unlike MetricsClientV2, this client does not check the name's validity, so with checks off an
  // empty name is accepted.
  EXPECT_FALSE(off->EmitCounter("", 1, "", {}));
  EXPECT_EQ(off->EmitCounter("n", std::string_view("1"), "", {}).Message(), "Unkown metrics value");
}

TEST(LegacyDeprecated, RecordsSortTagsAndReachTheAgent) {
  testutil::TempDir dir;
  std::string path = dir.path("metric.sock");
  auto agent = testutil::unixgramAgent(path);
  ASSERT_TRUE(agent);
  MetricsClient* c = NewMetricsClient(path, "ship", true);
  ASSERT_FALSE(c->EmitCounter("sent", 2, "", {{"z", "1"}, {"a", "2"}}));
  // Same tags in another order: the map sorts them by name, so both emits share one key and merge
  // into a single record, 2 + 3 = 5.
  ASSERT_FALSE(c->EmitCounter("sent", 3, "", {{"a", "2"}, {"z", "1"}}));
  ASSERT_FALSE(c->EmitStore("plain", 1, "other", {}));
  c->Flush();
  std::vector<std::vector<std::string>> recs;
  ASSERT_TRUE(eventually([&] { return (recs = agent->Records()).size() == 2; }));
  // The counter comes first because Flush sends the counter batch ahead of the store batch.
  EXPECT_EQ(recs[0][2], "ship.sent");
  EXPECT_EQ(recs[0][3], "5");
  EXPECT_EQ(recs[0][4].rfind("a=2|z=1", 0), 0u);
  EXPECT_EQ(recs[1][2], "other.plain");
}

}  // namespace
}  // namespace metrics

namespace metrics {
namespace {

TEST(LegacyClient, ConcurrentEmitsAndFlushesLoseNothing) {
  auto agent = testutil::udpAgent();
  ASSERT_TRUE(agent);
  MetricsClientV2* c = NewMetricsClientV2(agent->udpAddr(), "concurrent", true);
  const std::vector<T> tags = {{"k", "v"}};
  std::atomic<bool> done{false};
  std::thread flusher([&] {
    while (!done.load()) {
      c->Flush();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  std::vector<std::thread> emitters;
  for (int t = 0; t < 8; t++) {
    emitters.emplace_back([&] {
      // 8 threads times 5000 emits of 1 give the 40000 expected below.
      for (int i = 0; i < 5000; i++) ASSERT_FALSE(c->EmitCounter("n", 1, tags));
    });
  }
  for (auto& t : emitters) t.join();
  done.store(true);
  flusher.join();
  // Picks up whatever was emitted after the flusher thread's last pass.
  c->Flush();
  double sum = 0;
  ASSERT_TRUE(testutil::eventually([&] {
    // How emits merge into records depends on flush timing, so the test sums values instead of
    // counting records. Records() returns everything received so far, hence the restart from 0 at
    // each poll.
    sum = 0;
    for (const auto& r : agent->Records()) sum += std::stod(r[3]);
    return sum == 40000;
  }));
  EXPECT_EQ(sum, 40000);
}

}  // namespace
}  // namespace metrics
