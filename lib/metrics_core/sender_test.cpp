#include "lib/metrics_core/sender.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <tuple>

#include "lib/base/fmt.h"
#include "lib/metrics_core/client.h"
#include "lib/metrics_core/cursor.h"
#include "lib/metrics_core/packet.h"
#include "lib/metrics_core/writers/agent_writer.h"
#include "lib/metrics_core/writers/unix_conn.h"
#include "testing/captured_fd.h"
#include "testing/eventually.h"
#include "testing/forked_child.h"
#include "testing/fake_metrics_agent/fake_metrics_agent.h"

namespace metrics_core {
namespace {

namespace fma = testing_util::fake_metrics_agent;

// Runs the codec's independent decoder over the bytes; one JSON entry per message.
nlohmann::json decodeFlat(const std::string& bytes) {
  char path[] = "/tmp/flat_pack_XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return {};
  (void)!write(fd, bytes.data(), bytes.size());
  close(fd);
  const std::string cmd = std::string("/usr/bin/python3 ") + ZELM_SOURCE_DIR +
                          "/testing/metrics_codec/decode_flat_message.py " + path + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  std::string text;
  char buf[4096];
  while (p && !feof(p)) {
    size_t n = fread(buf, 1, sizeof buf, p);
    if (n == 0) break;
    text.append(buf, n);
  }
  const int rc = p ? pclose(p) : -1;
  unlink(path);
  if (rc != 0) {
    ADD_FAILURE() << text;
    return {};
  }
  return nlohmann::json::parse(text);
}

std::string unhex(const std::string& h) {
  std::string out;
  for (size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16)));
  return out;
}

// Every metric block the agent received, by name: the decoded blocks of all datagrams.
std::map<std::string, std::vector<nlohmann::json>> receivedBlocks(fma::FakeMetricsAgent& agent) {
  std::string all;
  for (const auto& d : agent.Datagrams()) all += unhex(d.value("hex", ""));
  std::map<std::string, std::vector<nlohmann::json>> out;
  if (all.empty()) return out;
  for (const auto& msg : decodeFlat(all)) {
    for (const auto& b : msg["blocks"]) out[b["name"].get<std::string>()].push_back(b);
  }
  return out;
}

// A fake agent on a sequenced-packet socket in a directory of its own (removed at the end).
struct AgentFixture {
  explicit AgentFixture(const std::string& name) {
    dir = std::filesystem::temp_directory_path() / (name + "_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    sock = (dir / "metric_seqpacket.sock").string();
    fma::Options opts;
    opts.seqpacket = sock;
    opts.lifetimeSeconds = 60;
    agent = fma::FakeMetricsAgent::Start(opts, &why);
  }
  ~AgentFixture() { std::filesystem::remove_all(dir); }
  std::filesystem::path dir;
  std::string sock, why;
  std::unique_ptr<fma::FakeMetricsAgent> agent;
};

TEST(MetricsSender, ClientEmitsCounterTimerAndHistogramThatTheAgentDecodes) {
  AgentFixture fx("pack");
  ASSERT_NE(fx.agent, nullptr) << fx.why;
  const std::string& sock = fx.sock;
  auto& agent = fx.agent;

  auto s = NewSDK({SetStaticConfig({[&](config::GlobalConfig& g) {
    g.DefaultInterval = 1;
    g.Exporting.DefaultTransport.Addrs = sock;
    g.Exporting.DefaultTransport.Network = "unixpacket";
  }})});
  auto [c, err] = s->NewClient("svc", {SetTimeInterval(1), SetGlobalTags({{"zone", "z1"}})});
  ASSERT_FALSE(err);
  auto [cnt, e1] = c->NewMetric("req", {"method"});
  auto [tm, e2] = c->NewMetricWithOps("lat", {"method"}, {SetCompactTimer()});
  Field h{"size", HistogramType, std::vector<double>{10, 100}, {}};
  auto [hist, e3] = c->NewMetricWithOps("body", {"method"}, {setMultiFields({h}, false, true)});
  ASSERT_FALSE(e1 || e2 || e3) << (e1 ? e1.Message() : e2 ? e2.Message() : e3.Message());

  const std::string get[] = {"GET"}, put[] = {"PUT"};
  const Value hits[] = {WithSuffix("hits").IncrCounter(3)};
  ASSERT_FALSE(cnt->WithTagValues(get)->Emit(hits));
  ASSERT_FALSE(cnt->WithTagValues(get)->Emit(hits));
  ASSERT_FALSE(cnt->WithTagValues(put)->Emit(hits));
  const Value obs[] = {WithSuffix("").Observe(10), WithSuffix("").Observe(30)};
  ASSERT_FALSE(tm->WithTagValues(get)->Emit(obs));
  const Value sizes[] = {WithSuffix("size").Stat(15), WithSuffix("size").Stat(50), WithSuffix("size").Stat(500)};
  ASSERT_FALSE(hist->WithTagValues(put)->Emit(sizes));

  std::map<std::string, std::vector<nlohmann::json>> blocks;
  ASSERT_TRUE(testing_util::Eventually(
      [&] {
        blocks = receivedBlocks(*agent);
        return blocks.count("svc.req.hits") && blocks.count("svc.lat") && blocks.count("svc.body.size");
      },
      std::chrono::seconds(10)));
  c->Close();

  // The counter: two series, the cumulative totals, tags merged with the global tag by name.
  std::map<std::string, double> byMethod;
  for (const auto& b : blocks["svc.req.hits"]) {
    EXPECT_EQ(b["type"], 3);
    for (const auto& r : b["records"]) {
      const auto tags = r["tags"].get<std::vector<std::string>>();
      ASSERT_EQ(tags.size(), 4u);
      EXPECT_EQ(tags[0], "method");
      EXPECT_EQ(tags[2], "zone");
      EXPECT_EQ(tags[3], "z1");
      byMethod[tags[1]] = r["values"][0].get<double>();
    }
  }
  EXPECT_EQ(byMethod["GET"], 6);
  EXPECT_EQ(byMethod["PUT"], 3);

  // The compact timer: the default timer fields, min 10 max 30 avg 20 sum 40 count 2.
  const auto& lat = blocks["svc.lat"].front();
  EXPECT_EQ(lat["type"], 5);
  ASSERT_EQ(lat["fields"].size(), 10u);
  EXPECT_EQ(lat["fields"][0][0], "min");
  const auto v = lat["records"][0]["values"].get<std::vector<double>>();
  ASSERT_GE(v.size(), 5u);
  EXPECT_EQ(v[0], 10);
  EXPECT_EQ(v[1], 30);
  EXPECT_EQ(v[2], 20);
  EXPECT_EQ(v[3], 40);
  EXPECT_EQ(v[4], 2);

  // The histogram: a count per bucket [10, 100) and [100, inf), then sum and count.
  const auto& body = blocks["svc.body.size"].front();
  EXPECT_EQ(body["type"], 6);
  ASSERT_EQ(body["fields"].size(), 4u);
  EXPECT_EQ(body["fields"][0][0], "hist:b-10");
  EXPECT_EQ(body["records"][0]["values"].get<std::vector<double>>(), (std::vector<double>{2, 1, 565, 3}));
}

// The self-monitor, switched on by its environment variable: after a status report and a pass
// of the monitor's client, its metric with the emit counts and cache totals reaches the agent.
TEST(MetricsSender, SelfMonitorStatusMetricReachesTheAgent) {
  AgentFixture fx("mon");
  ASSERT_NE(fx.agent, nullptr) << fx.why;
  const std::string& sock = fx.sock;
  auto& agent = fx.agent;

  auto r = testing_util::RunInChild(
      {{"METRICS_ENABLE_MONITOR", "true"}, {"METRICS_EXPORT_TRANSPORT_ADDR", sock},
       {"METRICS_DEFAULT_INTERVAL_IN_SECOND", "1"}},
      [] {
        auto s = std::static_pointer_cast<sdk>(NewSDK({}));
        auto [c, err] = s->NewClient("svc", {SetTimeInterval(1)});
        if (err) return err.Message();
        auto [m, merr] = c->NewMetric("req", {"k"});
        const std::string k[] = {"v"};
        const Value v[] = {WithSuffix("hits").IncrCounter(1), WithSuffix("lat").Observe(3)};
        if (base::Error e = m->WithTagValues(k)->Emit(v)) return e.Message();
        s->reportOnce();
        const auto& mon = s->monitor();
        if (!mon.monitorClient) return std::string("no monitor client");
        mon.monitorClient->sendMetrics(getSendTime(base::Now(), 30).first);
        c->Close();
        return std::string("ok");
      });
  ASSERT_EQ(r.result, "ok") << r.output;
  std::map<std::string, std::vector<nlohmann::json>> blocks;
  ASSERT_TRUE(testing_util::Eventually(
      [&] {
        blocks = receivedBlocks(*agent);
        return blocks.count("inf.apm.ingress.metric") > 0;
      },
      std::chrono::seconds(10)))
      << r.output;
  const auto& b = blocks["inf.apm.ingress.metric"].front();
  EXPECT_EQ(b["type"], 7);
  std::set<std::string> fields;
  for (const auto& f : b["fields"]) fields.insert(f[0].get<std::string>());
  EXPECT_TRUE(fields.count("emit.success") && fields.count("cache.series") && fields.count("cache.mem")) << b.dump();
  bool sawSeries = false, sawCache = false;
  for (const auto& rec : b["records"]) {
    const auto tags = rec["tags"].get<std::vector<std::string>>();
    if (std::find(tags.begin(), tags.end(), "svc.req") == tags.end()) continue;
    sawSeries = true;
    // Positions of the present fields in the header; the cache total counts two value nodes.
    const auto idx = rec["field_indices"].get<std::vector<int>>();
    const auto vals = rec["values"].get<std::vector<double>>();
    for (size_t i = 0; i < idx.size() && i < vals.size(); ++i) {
      if (b["fields"][static_cast<size_t>(idx[i])][0] != "cache.series") continue;
      sawCache = true;
      EXPECT_EQ(vals[i], 2);
    }
  }
  EXPECT_TRUE(sawSeries && sawCache) << b.dump();
}

// An exporter that keeps every message and fails the first `failures` writes.
struct KeepingExporter final : MetricsExporter {
  base::Error Close() override { return nullptr; }
  int64_t GetBatchSize() override { return batch; }
  std::string GetTenant() override { return ""; }
  base::Result<size_t> Write(std::span<const uint8_t> m) override {
    std::lock_guard<std::mutex> g(mu);
    ++writes;
    if (closed) return writers::ErrWriterClosed;  // as the agent writer answers after its Close
    if (failures > 0) {
      --failures;
      if (gone) return base::Error(base::MakeError<writers::DialError>("dial: no such file", ENOENT));
      return base::Errorf("message refused");
    }
    messages.emplace_back(m.begin(), m.end());
    return m.size();
  }
  int64_t batch = 0;
  int failures = 0;
  bool gone = false;  // the failures are those of an agent that cannot be reached
  bool closed = false;  // the writer was closed: every write fails for good
  int writes = 0;
  std::mutex mu;
  std::vector<std::string> messages;
};

// A message is sent as soon as a measurement brings it to the size limit; the series of the
// pass are spread over several messages and none is lost. A failing write is tried again.
TEST(MetricsSender, SizeLimitCutsMessagesAndFailedWritesAreRetried) {
  auto s = NewSDK({});
  auto [c, err] = s->NewClient("svc", {SetTenant("cut")});  // never active: no pass of its own
  ASSERT_FALSE(err);
  auto* rec = dynamic_cast<client*>(c.get());
  auto exporter = std::make_shared<KeepingExporter>();
  exporter->batch = 600;
  exporter->failures = 2;
  ASSERT_FALSE(rec->setExporter(exporter));
  auto [m, merr] = c->NewMetric("req", {"k"});
  ASSERT_FALSE(merr);
  std::vector<std::string> keys;
  for (int i = 0; i < 40; ++i) keys.push_back("series-" + std::to_string(i));
  const Value one[] = {WithSuffix("n").IncrCounter(1)};
  for (const auto& k : keys) ASSERT_FALSE(m->WithTagValues(std::span<const std::string>(&k, 1))->Emit(one));
  const auto start = base::MonoNow();
  dynamic_cast<metric*>(m.get())->collector()->Send(base::Now());
  EXPECT_GE(base::MonoSince(start), 20 * base::Millisecond);  // two pauses of 10 ms
  std::vector<std::string> got;
  {
    std::lock_guard<std::mutex> g(exporter->mu);
    got = exporter->messages;
  }
  EXPECT_EQ(exporter->writes, static_cast<int>(got.size()) + 2);
  ASSERT_GT(got.size(), 2u);
  int series = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    const auto doc = decodeFlat(got[i]);
    ASSERT_EQ(doc.size(), 1u);
    series += doc[0]["series_count"].get<int>();
    if (i + 1 < got.size()) {
      EXPECT_GE(got[i].size(), 560u) << i;  // cut once the body reached the limit
    }
  }
  EXPECT_EQ(series, 40);
  c->Close();
}

// A message that could not be written counts as dropped, never as sent.
TEST(MetricsSender, DroppedMessageCountsAsDropOnly) {
  auto s = std::static_pointer_cast<sdk>(
      NewSDK({SetStaticConfig({[](config::GlobalConfig& g) { g.SelfMonitor.Enabled = true; }})}));
  auto [c, err] = s->NewClient("svc", {});
  ASSERT_FALSE(err);
  auto exporter = std::make_shared<KeepingExporter>();
  exporter->failures = 3;
  ASSERT_FALSE(dynamic_cast<client*>(c.get())->setExporter(exporter));
  auto [m, merr] = c->NewMetric("req", {});
  ASSERT_FALSE(merr);
  const Value one[] = {WithSuffix("n").IncrCounter(1)};
  ASSERT_FALSE(m->WithTagValues({})->Emit(one));
  dynamic_cast<metric*>(m.get())->collector()->Send(base::Now());
  EXPECT_EQ(exporter->writes, 3);
  auto holdsValues = [&](const char* cause) {
    const std::string tags[] = {"default", cause};
    auto cur = std::dynamic_pointer_cast<cursor>(s->monitor().senderMetric->WithTagValues(tags));
    return cur && cur->values().getHead()->getNext(cur->values()).second;
  };
  EXPECT_TRUE(holdsValues("drop"));
  EXPECT_FALSE(holdsValues("send"));
  c->Close();
}

// With the agent gone, a pass of many small messages (a batch size of 1) pays the tries of its
// first message only: the writer rests and the rest are dropped at once, so Close ends soon.
TEST(MetricsSender, AGoneAgentCostsOneMessagesTriesPerPass) {
  auto s = NewSDK({});
  auto [c, err] = s->NewClient("svc", {SetTenant("gone")});  // never active: no pass of its own
  ASSERT_FALSE(err);
  auto exporter = std::make_shared<KeepingExporter>();
  exporter->batch = 1;
  exporter->failures = 1 << 30;
  exporter->gone = true;
  ASSERT_FALSE(dynamic_cast<client*>(c.get())->setExporter(exporter));
  auto [m, merr] = c->NewMetric("req", {"k"});
  ASSERT_FALSE(merr);
  const Value one[] = {WithSuffix("n").IncrCounter(1)};
  for (int i = 0; i < 200; ++i) {
    const std::string k = "series-" + std::to_string(i);
    ASSERT_FALSE(m->WithTagValues(std::span<const std::string>(&k, 1))->Emit(one));
  }
  dynamic_cast<metric*>(m.get())->collector()->Send(base::Now());
  {
    std::lock_guard<std::mutex> g(exporter->mu);
    EXPECT_EQ(exporter->writes, retryCount);
  }
  c->Close();
}

// A closed writer is a permanent failure: each of 200 messages is tried once, not again, and
// the closed writer is logged once, not once per message.
TEST(MetricsSender, AClosedWriterIsTriedOnceAndLoggedOnce) {
  auto s = NewSDK({});
  auto [c, err] = s->NewClient("svc", {SetTenant("closed")});  // never active: no pass of its own
  ASSERT_FALSE(err);
  auto exporter = std::make_shared<KeepingExporter>();
  exporter->batch = 1;
  exporter->closed = true;
  ASSERT_FALSE(dynamic_cast<client*>(c.get())->setExporter(exporter));
  auto [m, merr] = c->NewMetric("req", {"k"});
  ASSERT_FALSE(merr);
  const Value one[] = {WithSuffix("n").IncrCounter(1)};
  for (int i = 0; i < 200; ++i) {
    const std::string k = "series-" + std::to_string(i);
    ASSERT_FALSE(m->WithTagValues(std::span<const std::string>(&k, 1))->Emit(one));
  }
  testing_util::CapturedFd out(1), err2(2);
  dynamic_cast<metric*>(m.get())->collector()->Send(base::Now());
  out.Restore();
  err2.Restore();
  {
    std::lock_guard<std::mutex> g(exporter->mu);
    EXPECT_EQ(exporter->writes, 200);
  }
  const std::string log = out.Text() + err2.Text();
  size_t lines = 0;
  for (size_t at = log.find("writer is closed"); at != std::string::npos; at = log.find("writer is closed", at + 1)) lines++;
  EXPECT_EQ(lines, 1u) << log;
  c->Close();
}

// A message that fails its tries on a reachable agent costs that message only: the rest of the
// pass is still tried and delivered, and the failed one counts as dropped.
TEST(MetricsSender, OneFailedMessageLeavesTheRestOfItsPassDelivered) {
  auto s = std::static_pointer_cast<sdk>(
      NewSDK({SetStaticConfig({[](config::GlobalConfig& g) { g.SelfMonitor.Enabled = true; }})}));
  auto [c, err] = s->NewClient("svc", {SetTenant("refused")});  // never active: no pass of its own
  ASSERT_FALSE(err);
  auto exporter = std::make_shared<KeepingExporter>();
  exporter->batch = 1;
  exporter->failures = retryCount;
  ASSERT_FALSE(dynamic_cast<client*>(c.get())->setExporter(exporter));
  auto [m, merr] = c->NewMetric("req", {"k"});
  ASSERT_FALSE(merr);
  const Value one[] = {WithSuffix("n").IncrCounter(1)};
  for (int i = 0; i < 4; ++i) {
    const std::string k = "series-" + std::to_string(i);
    ASSERT_FALSE(m->WithTagValues(std::span<const std::string>(&k, 1))->Emit(one));
  }
  dynamic_cast<metric*>(m.get())->collector()->Send(base::Now());
  size_t delivered = 0;
  {
    std::lock_guard<std::mutex> g(exporter->mu);
    delivered = exporter->messages.size();
    EXPECT_EQ(exporter->writes, retryCount + static_cast<int>(delivered));
  }
  int series = 0;
  for (size_t i = 0; i < delivered; ++i) series += decodeFlat(exporter->messages[i])[0]["series_count"].get<int>();
  EXPECT_EQ(series, 3);
  const std::string drop[] = {"refused", "drop"};
  auto cur = std::dynamic_pointer_cast<cursor>(s->monitor().senderMetric->WithTagValues(drop));
  EXPECT_TRUE(cur && cur->values().getHead()->getNext(cur->values()).second);
  c->Close();
}

// The dial error of a missing socket is found through the writer's and the pool's wrapping.
TEST(MetricsSender, AgentGoneIsTheDialErrorInTheChain) {
  base::Error dial = base::MakeError<writers::DialError>("dial unixpacket /x: no such file", ENOENT);
  base::Error wrapped = base::Errorf("factory is not able to fill the pool: %w",
                                     base::Errorf("metrics sdk can not get agent socket path: %w", dial));
  EXPECT_TRUE(agentGone(wrapped));
  EXPECT_EQ(wrapped.Message(),
            "factory is not able to fill the pool: metrics sdk can not get agent socket path: dial unixpacket "
            "/x: no such file");
  EXPECT_FALSE(agentGone(base::Errorf("write: broken pipe")));
}

// Three packers share a client's metrics: one pass stamped with a time of its own delivers every
// series of every metric to the agent exactly once, through messages cut at the size limit; a
// second pass does the same with the packers of the first.
TEST(MetricsSender, PackersDeliverEverySeriesOnceAcrossPasses) {
  AgentFixture fx("packers");
  ASSERT_NE(fx.agent, nullptr) << fx.why;
  auto s = NewSDK({SetStaticConfig({[&](config::GlobalConfig& g) {
    g.Exporting.DefaultTransport.Addrs = fx.sock;
    g.Exporting.DefaultTransport.Network = "unixpacket";
  }})});
  // A tenant that never becomes active: no sender task, only the passes the test runs.
  auto [c, err] = s->NewClient("svc", {SetTenant("packers"), SetTimeInterval(30)});
  ASSERT_FALSE(err);
  auto* rec = dynamic_cast<client*>(c.get());
  ASSERT_FALSE(rec->setPackerParallelism(3));
  constexpr int metrics = 7, series = 120;
  std::vector<MetricPtr> ms;
  for (int i = 0; i < metrics; ++i) {
    auto [m, merr] = c->NewMetric("m" + std::to_string(i), {"k"});
    ASSERT_FALSE(merr);
    EXPECT_EQ(dynamic_cast<metric*>(m.get())->packerID(), i % 3);
    ms.push_back(m);
  }
  EXPECT_TRUE(rec->setPackerParallelism(2));  // dealt already
  const std::string pad(200, 'x');
  for (int i = 0; i < metrics; ++i) {
    for (int j = 0; j < series; ++j) {
      const std::string k[] = {pad + std::to_string(j)};
      const Value v[] = {WithSuffix("n").IncrCounter(i * 1000 + j)};
      ASSERT_FALSE(ms[static_cast<size_t>(i)]->WithTagValues(k)->Emit(v));
    }
  }
  // Times of their own, so the agent's blocks tell the two passes apart.
  const base::Time first = base::Time::Unix(1000000020, 0), second = base::Time::Unix(1000000050, 0);
  rec->sendMetrics(first);
  rec->sendMetrics(second);

  const size_t want = static_cast<size_t>(metrics) * series * 2;
  std::map<std::tuple<int64_t, std::string, std::string>, std::vector<double>> got;
  size_t datagrams = 0;
  ASSERT_TRUE(testing_util::Eventually(
      [&] {
        got.clear();
        datagrams = fx.agent->Datagrams().size();
        for (const auto& [name, blocks] : receivedBlocks(*fx.agent)) {
          for (const auto& b : blocks) {
            for (const auto& r : b["records"]) {
              got[{b["time"].get<int64_t>(), name, r["tags"][1].get<std::string>()}].push_back(r["values"][0].get<double>());
            }
          }
        }
        size_t n = 0;
        for (const auto& [key, values] : got) n += values.size();
        return n >= want;
      },
      std::chrono::seconds(20)));
  c->Close();
  EXPECT_GT(datagrams, 3u);  // more than one message per packer: cut at the size limit
  std::set<int64_t> times;
  for (const auto& [key, values] : got) times.insert(std::get<0>(key));
  ASSERT_EQ(times.size(), 2u);
  for (int64_t t : times) {
    for (int i = 0; i < metrics; ++i) {
      for (int j = 0; j < series; ++j) {
        const auto it = got.find({t, "svc.m" + std::to_string(i) + ".n", pad + std::to_string(j)});
        ASSERT_NE(it, got.end()) << i << " " << j;
        ASSERT_EQ(it->second.size(), 1u) << i << " " << j;
        EXPECT_EQ(it->second[0], i * 1000 + j);
      }
    }
  }
}

// A packet that grew past 2,097,151 bytes of room is dropped, a smaller one pooled again (the
// pool hands out the packet given back last).
TEST(MetricsSender, PacketsAboveTheRecycleLimitAreNotPooled) {
  auto big = newPacket();
  big->reserve(messageRecycleThreshold + 1);
  const uint8_t* bigData = big->data();
  Recycle(std::move(big));
  auto next = newPacket();
  EXPECT_NE(next->data(), bigData);
  EXPECT_LE(next->capacity(), messageRecycleThreshold);
  next->reserve(messageRecycleThreshold);
  const uint8_t* edgeData = next->data();
  const bool edge = next->capacity() == messageRecycleThreshold;
  Recycle(std::move(next));
  if (edge) {
    auto again = newPacket();
    EXPECT_EQ(again->data(), edgeData);
    EXPECT_TRUE(again->empty());
    Recycle(std::move(again));
  }

  // Through the send: the packet of a message over the limit is not kept. The tenant never
  // becomes active, so no pass of the client's own runs meanwhile.
  auto s = NewSDK({});
  auto [c, err] = s->NewClient("svc", {SetTenant("packets")});
  ASSERT_FALSE(err);
  auto* rec = dynamic_cast<client*>(c.get());
  auto exporter = std::make_shared<KeepingExporter>();
  exporter->batch = 8 << 20;
  ASSERT_FALSE(rec->setExporter(exporter));
  auto [m, merr] = c->NewMetric("req", {"k"});
  ASSERT_FALSE(merr);
  const std::string pad(240, 'y');
  const Value one[] = {WithSuffix("n").IncrCounter(1)};
  for (int j = 0; j < 9000; ++j) {
    const std::string k[] = {pad + std::to_string(j)};
    ASSERT_FALSE(m->WithTagValues(k)->Emit(one));
  }
  rec->sendMetrics(base::Time::Unix(1000000020, 0));
  {
    std::lock_guard<std::mutex> g(exporter->mu);
    ASSERT_EQ(exporter->messages.size(), 1u);
    EXPECT_GT(exporter->messages[0].size(), messageRecycleThreshold + 1);
  }
  auto after = newPacket();
  EXPECT_LE(after->capacity(), messageRecycleThreshold);
  Recycle(std::move(after));
  c->Close();
}

}  // namespace
}  // namespace metrics_core
