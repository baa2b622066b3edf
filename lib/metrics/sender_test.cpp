/*
 * Runs senders, clients and writers against test agents on Unix and UDP sockets and checks which
 * records arrive, how they are cut into datagrams and where discovery points. Arrival is
 * asynchronous, so tests poll with eventually until the agent's list has the expected size before
 * looking at its contents. The candidate paths, the log function, the environment and the dial and
 * loss counters are shared by the whole process, so counters are compared by difference.
 */
#include "lib/metrics/sender.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "lib/metrics/client_v2.h"
#include "lib/metrics/discovery.h"
#include "lib/metrics/errors.h"
#include "lib/metrics/global_tags.h"
#include "lib/metrics/metrics_test_util.h"

namespace metrics {
namespace {

using testutil::CandidatesGuard;
using testutil::eventually;
using testutil::seqpacketAgent;
using testutil::udpAgent;
using testutil::unixgramAgent;
using testutil::TempDir;

// Wraps the text as is, past the tag cache, so no global tags are added and each call gives a new
// identity even for equal text.
cachedTagsRef tagText(std::string s) { return std::make_shared<const cachedTags>(cachedTags{std::move(s)}); }

void add(metricEntities& l, metricsType mt, const std::string& name, double v, cachedTagsRef tags,
         int64_t ts = 0) {
  metricEntity& e = l.push();
  e.mt = mt;
  e.prefix = "";
  e.name = name;
  e.v = v;
  e.ts = ts;
  e.tagsRef = std::move(tags);
}

// A socket file that nobody listens on any more: dials to it are refused.
void makeDeadSocket(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  std::strcpy(sa.sun_path, path.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  // Closing the descriptor does not remove the bound file, so the path still exists and a connect
  // to it is refused instead of finding nothing.
  close(fd);
}

TEST(LegacySender, ThousandStoresWithDistinctTagsArriveAsBatches) {
  TempDir dir;
  auto agent = unixgramAgent(dir.path("metric.sock"));
  ASSERT_TRUE(agent);
  CandidatesGuard guard({dir.path("metric.sock")});
  // The client must be made after the agent listens and the candidates are set, since the next
  // check expects batch mode straight away.
  MetricsClientV2* c = NewMetricsClientV2(LocalHostMetricsServer, "batchtest", true);
  ASSERT_TRUE(c->senderForTest().batchModeForTest());
  for (int i = 0; i < 1000; i++) {
    ASSERT_FALSE(c->EmitStore("s", i, {{"i", std::to_string(i)}}));
  }
  // The 1000th store handed the batch to the send workers; no flush is needed.
  std::vector<nlohmann::json> got;
  ASSERT_TRUE(eventually([&] {
    // Each poll takes the whole list again and counts records, not datagrams, because how the 1000
    // records are split is not fixed.
    got = agent->Datagrams();
    size_t n = 0;
    for (const auto& d : got) n += d["records"].size();
    return n == 1000;
  }));
  EXPECT_GT(got.size(), 1u);
  std::vector<bool> seen(1000);
  for (const auto& d : got) {
    EXPECT_EQ(d["form"], "batch");
    EXPECT_LE(d["size"].get<int>(), 32767);
    EXPECT_FALSE(d.contains("oversize"));
    for (const auto& r : d["records"]) {
      EXPECT_EQ(r[0], "emit");
      EXPECT_EQ(r[1], "store");
      EXPECT_EQ(r[2], "batchtest.s");
      int i = std::stoi(r[3].get<std::string>());
      EXPECT_EQ(r[4].get<std::string>().rfind("i=" + std::to_string(i), 0), 0u);
      seen[i] = true;
    }
  }
  for (int i = 0; i < 1000; i++) EXPECT_TRUE(seen[i]) << i;
}

TEST(LegacySender, BatchDatagramsStayBelowTheLimit) {
  TempDir dir;
  auto agent = unixgramAgent(dir.path("agent.sock"));
  ASSERT_TRUE(agent);
  std::vector<std::string> logged;
  SetLogFuncForTest([&](std::string_view l) { logged.emplace_back(l); });
  senderConf conf{dir.path("agent.sock"), false};
  sender s(&conf);
  ASSERT_TRUE(s.batchModeForTest());
  // A store with an empty prefix and a one-digit value is 32 bytes plus its tag text.
  metricEntities l;
  // The four entities walk the limit. The first is 32 bytes and cannot share a datagram with the
  // 32764-byte second. The second and 3 bytes around it make 32767, the largest size below 32768.
  // The third, at 32765, would make 32768, so it is logged and dropped, and the last still goes
  // out alone.
  add(l, metricsTypeStore, "a", 1, nullptr);
  add(l, metricsTypeStore, "n", 1, tagText(std::string(32764 - 32, 't')));
  add(l, metricsTypeStore, "n", 2, tagText(std::string(32765 - 32, 't')));
  add(l, metricsTypeStore, "b", 1, nullptr);
  ASSERT_EQ(l[1].MarshalSize(), 32764u);
  s.Send(l);
  SetLogFuncForTest(nullptr);
  std::vector<nlohmann::json> got;
  ASSERT_TRUE(eventually([&] { return (got = agent->Datagrams()).size() == 3; }));
  EXPECT_EQ(got[0]["records"].size(), 1u);
  EXPECT_EQ(got[1]["size"], 32767);
  EXPECT_EQ(got[1]["records"].size(), 1u);
  EXPECT_EQ(got[2]["records"][0][2], "b");
  for (const auto& d : got) EXPECT_EQ(d["form"], "batch");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0], "[ERROR] dornel/metrics: store '.n' metrics too large\n");

  // A name that makes its record too large is shown by its first 128 bytes and its size.
  logged.clear();
  SetLogFuncForTest([&](std::string_view l) { logged.emplace_back(l); });
  metricEntities huge;
  add(huge, metricsTypeStore, std::string(40000, 'n'), 1, nullptr);
  s.Send(huge);
  SetLogFuncForTest(nullptr);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0], "[ERROR] dornel/metrics: store '." + std::string(128, 'n') +
                           "...(40000 bytes)' metrics too large\n");
}

TEST(LegacySender, UDPSendsOneRecordPerDatagramByteForByte) {
  auto agent = udpAgent();
  ASSERT_TRUE(agent);
  senderConf conf{agent->udpAddr(), true};
  sender s(&conf);
  EXPECT_FALSE(s.batchModeForTest());
  metricEntities l;
  metricEntity& e = l.push();
  e.mt = metricsTypeCounter;
  e.prefix = "svc";
  e.name = "req";
  e.v = 1;
  e.tagsRef = tagText("a=b");
  metricEntity& second = l.push();
  second = e;
  second.name = "other";
  s.Send(l);
  std::vector<nlohmann::json> got;
  ASSERT_TRUE(eventually([&] { return (got = agent->Datagrams()).size() == 2; }));
  EXPECT_EQ(got[0]["via"], "udp");
  EXPECT_EQ(got[0]["form"], "single");
  // The tags were set by hand rather than through the cache, so global tags left by other tests
  // cannot change these bytes.
  EXPECT_EQ(got[0]["hex"],
            "dc0006da0004656d6974da0007636f756e746572da00077376632e726571da000131da0003613d62da0000");
  EXPECT_EQ(got[1]["records"][0][2], "svc.other");
}

TEST(LegacySender, ClientOnAnotherAddressWritesUDP) {
  auto agent = udpAgent();
  ASSERT_TRUE(agent);
  MetricsClientV2* c = NewMetricsClientV2(agent->udpAddr(), "udp", true);
  ASSERT_TRUE(c->useUDPForTest());
  ASSERT_FALSE(c->EmitCounter("hits", 2, {{"k", "v"}}));
  // Both calls carry equal tag lists, so the client's cache gives them one tag identity, which is
  // what merging compares.
  ASSERT_FALSE(c->EmitCounter("hits", 3, {{"k", "v"}}));
  c->Flush();
  std::vector<std::vector<std::string>> recs;
  ASSERT_TRUE(eventually([&] { return (recs = agent->Records()).size() == 1; }));
  EXPECT_EQ(recs[0][2], "udp.hits");
  EXPECT_EQ(recs[0][3], "5");  // the two counters of one series were summed
  EXPECT_EQ(recs[0][4].rfind("k=v", 0), 0u);
}

TEST(LegacyDiscovery, SeqpacketSocketIsFoundAndUsed) {
  TempDir dir;
  std::string seq = dir.path("metric_sdk1_seqpacket.sock");
  auto agent = seqpacketAgent(seq);
  ASSERT_TRUE(agent);
  // The missing first candidate makes discovery go on to the second path, which accepts only
  // seqpacket connections, so a datagram dial alone would not find it.
  CandidatesGuard guard({dir.path("missing.sock"), seq});
  EXPECT_EQ(getSocketPath(), seq);
  senderConf conf{LocalHostMetricsServer, false};
  sender s(&conf);
  EXPECT_EQ(s.targetForTest(), seq);
  metricEntities l;
  add(l, metricsTypeStore, "q", 4, nullptr);
  s.Send(l);
  std::vector<nlohmann::json> got;
  ASSERT_TRUE(eventually([&] { return (got = agent->Datagrams()).size() == 1; }));
  EXPECT_EQ(got[0]["via"], "seqpacket");
  EXPECT_EQ(got[0]["form"], "batch");
}

TEST(LegacyDiscovery, DialsPerMissingAndRefusedPath) {
  TempDir dir;
  CandidatesGuard missing({dir.path("a.sock"), dir.path("b.sock"), dir.path("c.sock")});
  uint64_t before = DialsForTest();
  EXPECT_EQ(getSocketPath(), "blackhole");
  EXPECT_EQ(DialsForTest() - before, 3u);  // one per missing path

  makeDeadSocket(dir.path("dead.sock"));
  SetSocketCandidatesForTest(std::vector<std::string>{dir.path("dead.sock"), dir.path("a.sock")});
  before = DialsForTest();
  EXPECT_EQ(getSocketPath(), "blackhole");
  EXPECT_EQ(DialsForTest() - before, 4u);  // three refused dials, then one for the missing path
}

TEST(LegacyDiscovery, SocketOfAnotherUserIsSkipped) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the socket file away";
  TempDir dir;
  std::string path = dir.path("metric.sock");
  auto agent = unixgramAgent(path);
  ASSERT_TRUE(agent);
  CandidatesGuard guard({path});
  EXPECT_EQ(getSocketPath(), path);
  // Only the file's owner changes; the agent still listens there, so the blackhole result below
  // comes from the ownership check and not from a failed dial.
  ASSERT_EQ(lchown(path.c_str(), 65534, 65534), 0);
  uint64_t before = DialsForTest();
  EXPECT_EQ(getSocketPath(), "blackhole");
  EXPECT_EQ(DialsForTest(), before);  // never dialled
}

TEST(LegacyDiscovery, SidecarSwitchSelectsTheSidecarPaths) {
  struct Case {
    const char* value;
    size_t paths;
  } cases[] = {{"1", 2}, {"true", 3}, {"01", 3}, {nullptr, 3}};
  // Only the exact value "1" selects the two sidecar paths; "true" and "01" act as if the variable
  // were unset.
  for (const Case& c : cases) {
    if (c.value) {
      setenv("METRICSERVER2_SIDECAR", c.value, 1);
    } else {
      unsetenv("METRICSERVER2_SIDECAR");
    }
    std::vector<std::string> got = socketCandidates();
    EXPECT_EQ(got.size(), c.paths) << (c.value ? c.value : "unset");
    EXPECT_EQ(got[0].rfind(c.paths == 2 ? "/sidecar/sock/" : "/opt/tmp/sock/", 0), 0u);
  }
  unsetenv("METRICSERVER2_SIDECAR");
  EXPECT_EQ(socketCandidates().back(), "/tmp/metric.sock");
}

TEST(LegacyDiscovery, DefaultClientRediscoversUntilTheAgentAppears) {
  TempDir dir;
  std::string path = dir.path("metric.sock");
  CandidatesGuard guard({path});
  MetricsClientV2* c = NewMetricsClientV2(LocalHostMetricsServer, "rediscover", true);
  EXPECT_EQ(c->senderForTest().targetForTest(), "blackhole");
  EXPECT_FALSE(c->senderForTest().batchModeForTest());
  ASSERT_FALSE(c->EmitStore("lost", 1, {}));
  c->Flush();  // discarded: no agent yet
  auto agent = unixgramAgent(path);
  ASSERT_TRUE(agent);
  ASSERT_FALSE(c->EmitStore("found", 1, {}));
  // This flush starts while the target is still blackhole, which makes the sender look again; the
  // new socket is found and this same list is delivered.
  c->Flush();
  // Checked without waiting, so Flush must have finished the send, and the switch of route with
  // it, before it returns.
  EXPECT_TRUE(c->senderForTest().batchModeForTest());
  EXPECT_EQ(c->senderForTest().targetForTest(), path);
  std::vector<std::vector<std::string>> recs;
  // Exactly one record: the store flushed before the agent existed is not kept and sent later.
  ASSERT_TRUE(eventually([&] { return (recs = agent->Records()).size() == 1; }));
  EXPECT_EQ(recs[0][2], "rediscover.found");

  // A deprecated-style sender configured with "blackhole" never looks for the agent.
  senderConf off{"blackhole", false};
  sender s(&off);
  metricEntities l;
  add(l, metricsTypeStore, "x", 1, nullptr);
  s.Send(l);
  EXPECT_EQ(s.targetForTest(), "blackhole");
}

TEST(LegacySender, MergeSumsCountersOfOneSeries) {
  cachedTagsRef a = tagText("t=a"), b = tagText("t=a");  // same text, other identity
  metricEntities l;
  add(l, metricsTypeCounter, "c", 1, a, 11);
  add(l, metricsTypeMeter, "c", 2, a);
  add(l, metricsTypeCounter, "c", 3, a, 99);
  add(l, metricsTypeCounter, "c", 4, b);
  add(l, metricsTypeCounter, "d", 5, a);
  add(l, metricsTypeCounter, "c", 6, a);
  // A series is type, prefix, name and tag identity, so the first, third and last entities merge
  // into 1 + 3 + 6 = 10 at the first position. The meter, the counter with b and the one named d
  // each differ in one part and keep their order.
  mergeCounters(l);
  ASSERT_EQ(l.Len(), 4u);
  EXPECT_EQ(l[0].v, 10);
  EXPECT_EQ(l[0].ts, 11);  // the first one's timestamp
  EXPECT_EQ(l[1].mt, metricsTypeMeter);
  EXPECT_EQ(l[2].tagsRef, b);
  EXPECT_EQ(l[3].name, "d");
}

TEST(LegacySender, StalledAgentLosesDatagramsWithoutBlocking) {
  TempDir dir;
  auto agent = unixgramAgent(dir.path("agent.sock"));
  ASSERT_TRUE(agent);
  agent->Stall();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  senderConf conf{dir.path("agent.sock"), false};
  sender s(&conf);
  uint64_t lostBefore = LostDatagrams();
  auto slowest = std::chrono::steady_clock::duration::zero();
  // The first sends may still fit in the socket's queue, so up to 40 are tried, ending once three
  // datagrams are counted as lost.
  for (int i = 0; i < 40 && LostDatagrams() - lostBefore < 3; i++) {
    // A new list each round, because Send may reorder or shorten the one it gets.
    metricEntities l;
    add(l, metricsTypeStore, "stall", i, nullptr);
    auto start = std::chrono::steady_clock::now();
    s.Send(l);
    slowest = std::max(slowest, std::chrono::steady_clock::now() - start);
  }
  EXPECT_GE(LostDatagrams() - lostBefore, 3u);
  EXPECT_LT(slowest, std::chrono::milliseconds(500));
  agent->Resume();
}

TEST(LegacyWriter, KeepsAtMostFourIdleConnections) {
  TempDir dir;
  auto agent = unixgramAgent(dir.path("agent.sock"));
  ASSERT_TRUE(agent);
  metricsWriter* w = getOrCreateWriter(dir.path("agent.sock"));
  EXPECT_EQ(w, getOrCreateWriter(dir.path("agent.sock")));
  std::vector<std::thread> threads;
  // Eight writers at once can need more than four connections; the check after the joins shows
  // that the surplus is not kept.
  for (int i = 0; i < 8; i++) {
    threads.emplace_back([w] {
      for (int j = 0; j < 50; j++) (void)w->Write("x", 1);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_GE(w->idleForTest(), 1u);
  EXPECT_LE(w->idleForTest(), 4u);
  // The blackhole takes the whole length and reports no error, so callers see discarded data as
  // written.
  auto [n, err] = getOrCreateWriter("blackhole")->Write("abc", 3);
  EXPECT_EQ(n, 3u);
  EXPECT_FALSE(err);
}

}  // namespace
}  // namespace metrics
