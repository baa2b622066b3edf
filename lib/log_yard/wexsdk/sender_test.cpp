// The sender against the fake log agent (testing/fake_log_agent), which decodes every packet
// with python3-protobuf from msg.proto: batching and cutting, the task-name tag, the drain on
// stop, and what a missing or stalled agent costs.
#include "lib/log_yard/wexsdk/sender.h"
#include "lib/log_yard/wexsdk/line_writer.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/metrics/client.h"
#include "testing/fake_metrics_agent/fake_metrics_agent.h"
#include "testing/peer/peer.h"

namespace log_yard::wexsdk {
namespace {

using namespace std::chrono_literals;

// The process id keeps test runs that share a temporary directory from using each other's files.
std::string tempPath(const std::string& name) {
  return std::string(::testing::TempDir()) + "/wexsdk_" + name + "_" + std::to_string(getpid());
}

// The fake log agent in one mode, ended when the test ends.
class FakeAgent {
 public:
  FakeAgent(const std::string& name, const char* mode)
      : socket_(tempPath(name) + ".sock"), journal_(tempPath(name) + ".jsonl") {
    unlink(journal_.c_str());
    std::string why;
    peer_ = testing_util::Peer::Start(
        {"/usr/bin/python3", std::string(ZELM_SOURCE_DIR) + "/testing/fake_log_agent/fake_log_agent.py",
         socket_, mode, "--out", journal_, "--max-lifetime", "60"},
        false, &why);
    EXPECT_TRUE(peer_) << why;
    struct stat st{};
    // Wait up to 10 s (500 times 20 ms) for the socket file, because a Sender dials as soon as its
    // loop starts and would find no agent yet.
    for (int i = 0; i < 500 && (stat(socket_.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)); ++i) {
      std::this_thread::sleep_for(20ms);
    }
  }
  ~FakeAgent() {
    peer_.reset();  // closes its standard input: it ends and is reaped
    unlink(socket_.c_str());
    unlink(journal_.c_str());
  }
  const std::string& socket() const { return socket_; }

  // The decoded packets, waiting up to 10 s until at least `want` records are in.
  std::vector<nlohmann::json> packets(size_t want) const {
    std::vector<nlohmann::json> out;
    for (int i = 0; i < 500; ++i) {
      // The journal is read again from its start in each round, so what the last round collected
      // is thrown away first.
      out.clear();
      size_t records = 0;
      std::ifstream in(journal_);
      for (std::string line; std::getline(in, line);) {
        out.push_back(nlohmann::json::parse(line));
        if (out.back().contains("records")) records += out.back()["records"].size();
      }
      // After the last round the packets found so far are returned, fewer than wanted or not; the
      // caller's assertions decide.
      if (records >= want) break;
      std::this_thread::sleep_for(20ms);
    }
    return out;
  }

 private:
  std::string socket_, journal_;
  std::unique_ptr<testing_util::Peer> peer_;
};

std::shared_ptr<Msg> senderRecord(std::string payload, Tags tags = {}) {
  auto m = std::make_shared<Msg>();
  m->Payload = std::move(payload);
  m->Tags = std::move(tags);
  return m;
}

// CPU time of all threads of the process, so work done in a sender's loop is included in a
// difference of two readings.
double processCPUSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The 40000-byte payload is over the 30720 limit, so appendMsg flushes "first" before adding the
// cut record; the uncut size then passes the limit and the cut record leaves alone too. That gives
// two packets whether or not the timer fires in between.
TEST(Sender, LongPayloadIsCutAndSentAlone) {
  FakeAgent agent("cut", "decode");
  Sender s(NewDefaultSenderConfig("cut"), agent.socket());
  ASSERT_FALSE(s.Send("cut", senderRecord("first")));
  ASSERT_FALSE(s.Send("cut", senderRecord(std::string(40000, 'x'), {{"k", "v"}})));
  s.Stop();
  auto packets = agent.packets(2);
  ASSERT_EQ(packets.size(), 2u);
  ASSERT_EQ(packets[0]["records"].size(), 1u);
  EXPECT_EQ(packets[0]["records"][0]["head"], "first");
  ASSERT_EQ(packets[1]["records"].size(), 1u);
  EXPECT_EQ(packets[1]["records"][0]["len"], 30720);
  EXPECT_EQ(packets[1]["records"][0]["tags"], (nlohmann::json{{"k", "v"}, {"_taskName", "cut"}}));
  // The tally is process-wide and is not reset between tests, so the tests that read it use a task
  // name of their own.
  EXPECT_EQ(SendCount("cut", ""), 2u);
}

// A record with a 70 KB invalid tag (three times that once mended) is sent without that tag,
// its other tags whole and valid UTF-8; its batch-mates arrive too.
TEST(Sender, AnOversizedTagIsDroppedAndCostsNoBatchMates) {
  FakeAgent agent("bigtag", "decode");
  SenderConfig cfg = NewDefaultSenderConfig("bigtag");
  cfg.BatchFlushLatencyMs = 60000;  // the three records go in the packets their sizes make
  Sender s(cfg, agent.socket());
  ASSERT_FALSE(s.Send("bigtag", senderRecord("before")));
  // Mending turns each 0xff byte into three bytes, 210000 in all, far past the 30720 allowed for
  // tags, so FitTags drops "huge" and keeps the two small tags.
  ASSERT_FALSE(s.Send("bigtag", senderRecord("big", {{"huge", std::string(70000, '\xff')}, {"k", "v"}})));
  ASSERT_FALSE(s.Send("bigtag", senderRecord("after")));
  // With the timer at 60 s, "after" leaves through the final flush in Stop, while "before" is
  // pushed out by the flush that precedes a cut record.
  s.Stop();
  auto packets = agent.packets(3);
  std::vector<std::string> heads;
  for (const auto& p : packets) {
    ASSERT_TRUE(p.contains("records")) << p.dump();
    for (const auto& r : p["records"]) {
      heads.push_back(r["head"]);
      if (r["head"] != "big") continue;
      EXPECT_EQ(r["tags"], (nlohmann::json{{"k", "v"}, {"_taskName", "bigtag"}}));
    }
  }
  EXPECT_EQ(heads, (std::vector<std::string>{"before", "big", "after"}));
}

// Tags past the packet limit are dropped whole, largest first and, of one size, the later keys
// first: "_taskName" and the values of the tags kept arrive unchanged.
TEST(Sender, ManyTagsAreDroppedWholeAndTheTaskNameStays) {
  FakeAgent agent("manytags", "decode");
  SenderConfig cfg = NewDefaultSenderConfig("manytags");
  Sender s(cfg, agent.socket());
  Tags tags;
  char key[32];
  for (int i = 0; i < 5000; i++) {
    std::snprintf(key, sizeof(key), "tag-%05d", i);
    tags.emplace(key, "value-" + std::string(key + 4));  // 9 + 11 = 20 bytes
  }
  // At 505 and 405 bytes with their keys, these are the largest tags and so the first to go.
  tags.emplace("big-1", std::string(500, 'b'));
  tags.emplace("big-2", std::string(400, 'c'));
  Tags sent = tags;
  ASSERT_FALSE(s.Send("manytags", senderRecord("many", std::move(tags))));
  ASSERT_FALSE(s.Send("manytags", senderRecord("after", {{"k", "v"}})));
  s.Stop();
  auto packets = agent.packets(2);
  std::map<std::string, nlohmann::json> byHead;
  for (const auto& p : packets) {
    ASSERT_TRUE(p.contains("records")) << p.dump();
    for (const auto& r : p["records"]) byHead[r["head"]] = r;
  }
  ASSERT_EQ(byHead.count("many"), 1u);
  ASSERT_EQ(byHead.count("after"), 1u);
  const nlohmann::json& got = byHead["many"]["tags"];
  EXPECT_EQ(got["_taskName"], "manytags");
  // What fits beside "_taskName": the first tags of 20 bytes, in key order.
  const size_t room = cfg.PacketSizeLimit - std::string("_taskName").size() - std::string("manytags").size();
  // Room is 30720 - 9 - 8 = 30703 bytes, so kept is 1535 tags of 20 bytes, 30700 in all, and a
  // further one would not fit.
  const size_t kept = room / 20;
  EXPECT_EQ(got.size(), kept + 1);
  size_t text = 0;
  for (const auto& [k, v] : got.items()) {
    if (k == "_taskName") continue;
    ASSERT_EQ(sent.count(k), 1u) << k;
    EXPECT_EQ(v, sent.at(k)) << k;
    text += k.size() + v.get<std::string>().size();
  }
  EXPECT_LE(text, room);
  // The cut falls between neighbours: tag-01534 is the last key kept and tag-01535 the first
  // dropped.
  std::snprintf(key, sizeof(key), "tag-%05zu", kept - 1);
  EXPECT_TRUE(got.contains(key)) << key;
  std::snprintf(key, sizeof(key), "tag-%05zu", kept);
  EXPECT_FALSE(got.contains(key)) << key;
  EXPECT_FALSE(got.contains("big-1"));
  EXPECT_EQ(byHead["after"]["tags"], (nlohmann::json{{"k", "v"}, {"_taskName", "manytags"}}));
}

TEST(Sender, BatchPassesTheLimitByItsLastRecord) {
  FakeAgent agent("batch", "decode");
  SenderConfig cfg = NewDefaultSenderConfig("batch");
  cfg.BatchFlushLatencyMs = 60000;  // only the size can make this batch leave
  Sender s(cfg, agent.socket());
  // 1000 counted bytes (with the task-name tag), then a record under the payload limit.
  auto small = senderRecord("");
  small->Tags["_taskName"] = "batch";
  // The 3 is what Size grows by beyond the payload bytes themselves once there is a payload; the
  // assertion below holds the total to exactly 1000.
  small->Payload.assign(1000 - small->Size() - 3, 's');
  ASSERT_EQ(small->Size(), 1000);
  ASSERT_FALSE(s.Send("batch", small));
  // 30000 bytes is under the payload limit, so the record is not cut; added to the 1000 already
  // counted it takes the batch past 30720 and flushes both as one packet.
  ASSERT_FALSE(s.Send("batch", senderRecord(std::string(30000, 'b'))));
  // Read before Stop, whose final flush would otherwise send the batch even if the size limit did
  // nothing.
  auto packets = agent.packets(2);
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0]["records"].size(), 2u);
  EXPECT_GT(packets[0]["size"].get<int>(), 30720);
  s.Stop();
}

TEST(Sender, TaskNameTagAndRefusals) {
  FakeAgent agent("names", "decode");
  Sender s(NewDefaultSenderConfig("names"), agent.socket());
  auto m = senderRecord("r", {{"_taskName", "other"}});
  ASSERT_FALSE(s.Send("names", m));
  EXPECT_EQ(m->Tags["_taskName"], "names");  // changed in place
  EXPECT_EQ(s.Send("names", nullptr), ErrMsgNil);
  auto packets = agent.packets(1);  // the timer flushes a trickle
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0]["records"][0]["tags"]["_taskName"], "names");
  s.Stop();
  // The second call finds the loop already joined and returns; after it Send is refused by the
  // status alone, without reaching the queue.
  s.Stop();
  EXPECT_EQ(s.Send("names", senderRecord("late")), ErrStop);
}

// A listener that never accepts and whose backlog is already full: a connect to it waits for
// the whole connect time-out.
class FullBacklog {
 public:
  explicit FullBacklog(const std::string& path) : path_(path) {
    unlink(path.c_str());
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, path.data(), path.size());
    listener_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    EXPECT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(listen(listener_, 0), 0);
    // Non-blocking connects fill the backlog: one that finds no room fails at once instead of
    // hanging the test, so their results are ignored.
    for (int i = 0; i < 2; ++i) {
      int c = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      (void)connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
      pending_.push_back(c);
    }
  }
  ~FullBacklog() {
    for (int c : pending_) close(c);
    close(listener_);
    unlink(path_.c_str());
  }

 private:
  std::string path_;
  int listener_ = -1;
  std::vector<int> pending_;
};

TEST(Sender, QueueFullRefusesAtOnce) {
  std::string path = tempPath("backlog") + ".sock";
  FullBacklog agent(path);
  SenderConfig cfg = NewDefaultSenderConfig("full");
  cfg.ChannelSize = 4;
  cfg.SocketWriteTimeoutMs = 500;  // the loop's first connect is held up this long
  Sender s(cfg, path);
  int refused = 0;
  // The loop is still in its first dial and has taken nothing from the queue, so of 100 records
  // the first 4 fill it and 96 are refused.
  for (int i = 0; i < 100; ++i) {
    if (s.Send("full", senderRecord("x")) == ErrChannelFull) ++refused;
  }
  EXPECT_EQ(refused, 96);
  s.Stop();
  // The four queued records were drained and counted as not sent.
  EXPECT_EQ(SendCount("full", "connError") + SendCount("full", "connRateLimit"), 4u);
}

TEST(Sender, OneLoopWhateverWorkerNumSays) {
  FakeAgent agent("loops", "decode");
  SenderConfig cfg = NewDefaultSenderConfig("loops");
  cfg.WorkerNum = 4;
  uint64_t mark = base::ThreadsStarted();
  Sender s(cfg, agent.socket());
  std::vector<std::string> running = base::RunningThreads(mark);
  EXPECT_EQ(std::count(running.begin(), running.end(), "wexsdk-sender"), 1);
  // 200 records fit in the default queue of 4096, so none is refused even if the loop has not
  // begun to read.
  for (int i = 0; i < 200; ++i) ASSERT_FALSE(s.Send("loops", senderRecord("r" + std::to_string(i))));
  s.Stop();
  auto packets = agent.packets(200);
  std::vector<std::string> heads;
  for (auto& p : packets) {
    for (auto& r : p["records"]) heads.push_back(r["head"]);
  }
  ASSERT_EQ(heads.size(), 200u);
  // One loop taking from one queue keeps the records in order across packets; several loops could
  // interleave them.
  for (int i = 0; i < 200; ++i) EXPECT_EQ(heads[i], "r" + std::to_string(i));
}

TEST(Sender, FlushTickNeedsMoreThanTheLatency) {
  struct {
    std::chrono::microseconds age;
    bool flush;
  } cases[] = {{199ms, false}, {200ms, false}, {200999us, false}, {201ms, true}, {400ms, true}};
  for (auto c : cases) EXPECT_EQ(flushDue(c.age, 200), c.flush) << c.age.count();
}

TEST(Sender, MissingAgentDialsAtMostOncePerSecondWithoutSpinning) {
  std::string path = tempPath("missing") + ".sock";
  unlink(path.c_str());
  // The dial counter covers the whole process, so the test works with the difference from this
  // reading.
  uint64_t dials = PacketConn::Dials();
  double cpu = processCPUSeconds();
  auto start = std::chrono::steady_clock::now();
  SenderConfig cfg = NewDefaultSenderConfig("missing");
  // A short latency makes for many flushes in each second, most of which must meet the limiter
  // instead of dialing.
  cfg.BatchFlushLatencyMs = 20;
  {
    Sender s(cfg, path);
    int sent = 0;
    while (std::chrono::steady_clock::now() - start < 2500ms) {
      if (!s.Send("missing", senderRecord("r"))) ++sent;
      std::this_thread::sleep_for(5ms);
    }
    s.Stop();
    // Accepted records are counted once each, under whichever outcome the last attempt of their
    // flush had, so the two reasons add up to what was sent.
    EXPECT_EQ(SendCount("missing", "connRateLimit") + SendCount("missing", "connError"),
              static_cast<uint64_t>(sent));
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  uint64_t made = PacketConn::Dials() - dials;
  // One dial when the loop starts, then at most one a second (the limiter starts full).
  EXPECT_GE(made, 2u);
  // The 2 stands for the loop's own first dial, outside the limiter, and the token the limiter
  // starts with. A run of 2.5 s adds two more tokens, for at most 4 dials.
  EXPECT_LE(made, 2 + static_cast<uint64_t>(seconds)) << seconds;
  EXPECT_GT(SendCount("missing", "connRateLimit"), 0u);
  // A loop that spun would burn the whole time on a core.
  EXPECT_LT(processCPUSeconds() - cpu, 0.5 * seconds);
}

TEST(Sender, StalledAgentNeverBlocksTheCaller) {
  FakeAgent agent("stall", "stall");
  SenderConfig cfg = NewDefaultSenderConfig("stall");
  Sender s(cfg, agent.socket());
  std::string line(1000, 'l');
  int refused = 0;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 20000; ++i) {
    if (s.Send("stall", senderRecord(line)) == ErrChannelFull) ++refused;
  }
  auto took = std::chrono::steady_clock::now() - start;
  // Nothing is read: the socket buffers fill, writes hit their deadline, the queue fills.
  std::this_thread::sleep_for(1500ms);
  EXPECT_GT(refused, 0);
  EXPECT_LT(took, 5s);  // 20,000 puts without a wait; only a blocked caller would get near this
  s.Stop();
  // Either reason may appear: a retry that got a token can run into the write deadline again on
  // its new connection, and one without a token is refused by the limiter.
  EXPECT_GT(SendCount("stall", "connWriteError") + SendCount("stall", "connRateLimit"), 0u);
}

TEST(SenderCounter, OutcomesReachTheMetricsAgent) {
  namespace fma = testing_util::fake_metrics_agent;
  fma::Options o;
  o.unixgram = tempPath("metrics") + ".sock";
  std::string why;
  auto metricsAgent = fma::FakeMetricsAgent::Start(o, &why);
  ASSERT_TRUE(metricsAgent) << why;
  metrics::MetricsClient* client =
      metrics::NewMetricsClient(o.unixgram, std::string(kMetricsNamespace), true);
  // Set before the senders below run, since a count made with no client or another one would not
  // reach this agent.
  setSendCounterClient(client);
  {
    FakeAgent agent("counted", "decode");
    Sender s(NewDefaultSenderConfig("counted"), agent.socket());
    for (int i = 0; i < 3; ++i) ASSERT_FALSE(s.Send("counted", senderRecord("r")));
    s.Stop();
  }
  {
    // Nothing listens here. The loop's first dial fails without using a token, the flush spends
    // the one token on a second failed dial, and its retry is refused by the limiter, which is why
    // connRateLimit is the reason expected below.
    Sender s(NewDefaultSenderConfig("uncounted"), tempPath("nobody") + ".sock");
    ASSERT_FALSE(s.Send("uncounted", senderRecord("r")));
    s.Stop();
  }
  // Detaches the client from later tests; the local pointer is still good for the flushes below,
  // because clients live as long as the process.
  setSendCounterClient(nullptr);
  std::map<std::string, std::pair<std::string, std::string>> seen;  // name: value, tags
  for (int i = 0; i < 500 && seen.size() < 2; ++i) {
    client->Flush();
    // Entries are keyed by metric name, so a name reported again in a later round replaces its
    // entry and the loop ends once both names are in.
    for (const auto& r : metricsAgent->Records()) seen[r[2]] = {r[3], r[4]};
    std::this_thread::sleep_for(20ms);
  }
  const std::string prefix = std::string(kMetricsNamespace) + ".";
  ASSERT_EQ(seen.count(prefix + "counted.send"), 1u);
  EXPECT_EQ(seen[prefix + "counted.send"].first, "3");
  EXPECT_NE(seen[prefix + "counted.send"].second.find("status=success"), std::string::npos);
  ASSERT_EQ(seen.count(prefix + "uncounted.send"), 1u);
  EXPECT_EQ(seen[prefix + "uncounted.send"].first, "1");
  EXPECT_NE(seen[prefix + "uncounted.send"].second.find("reason=connRateLimit"), std::string::npos)
      << seen[prefix + "uncounted.send"].second;
  metricsAgent.reset();
  unlink(o.unixgram.c_str());
}

TEST(SenderPackage, SendStartsSendersAndExitFlushesThem) {
  FakeAgent agent("pkg", "decode");
  std::string sock = agent.socket();
  // Other names yield an empty string, which Startup takes as unset, so debug mode stays off.
  Startup([&](const char* name) { return std::string(name) == kSocketPathTestEnv ? sock : ""; });
  EXPECT_EQ(SocketPath(), sock);
  EXPECT_FALSE(DebugMode());
  for (int i = 0; i < 50; ++i) ASSERT_FALSE(Send("pkg", senderRecord("r" + std::to_string(i))));
  GracefullyExit();  // one last flush per sender before it returns
  auto packets = agent.packets(50);
  size_t records = 0;
  for (auto& p : packets) records += p["records"].size();
  EXPECT_EQ(records, 50u);
  EXPECT_EQ(SendCount("pkg", ""), 50u);
  // A later Send makes a new sender.
  ASSERT_FALSE(Send("pkg", senderRecord("again")));
  GracefullyExit();
  // The tally is kept per task name rather than per sender, so the new sender's record adds to the
  // 50 of the stopped one.
  EXPECT_EQ(SendCount("pkg", ""), 51u);
}

TEST(SenderPackage, LineWriterWritesOnAndShipsEachLine) {
  FakeAgent agent("lines", "decode");
  std::string sock = agent.socket();
  Startup([&](const char* name) { return std::string(name) == kSocketPathTestEnv ? sock : ""; });
  auto file = std::make_shared<base::Buffer>();
  LineWriter w(file, "svc");
  // Write reports 4 bytes, newline included, while the record shipped for the line is just "one".
  EXPECT_EQ(w.Write("one\n").n, 4u);
  EXPECT_EQ(w.Write("two\n").n, 4u);
  GracefullyExit();
  EXPECT_EQ(file->String(), "one\ntwo\n");
  auto packets = agent.packets(2);
  std::vector<std::string> heads;
  for (auto& p : packets) {
    for (auto& r : p["records"]) {
      heads.push_back(r["head"]);
      EXPECT_EQ(r["tags"], (nlohmann::json{{"_taskName", "svc"}}));
    }
  }
  EXPECT_EQ(heads, (std::vector<std::string>{"one", "two"}));
  // Points the package back at the default socket, since this agent's socket goes away with the
  // test.
  Startup([](const char*) { return std::string(); });
}

TEST(SenderPackage, DebugSwitchIsExact) {
  struct {
    const char* value;
    bool debug;
  } cases[] = {{"debug", true}, {"Debug", false}, {"debug ", false}, {"", false}};
  for (auto c : cases) {
    Startup([&](const char* name) { return std::string(name) == "__sdk_mode" ? c.value : ""; });
    EXPECT_EQ(DebugMode(), c.debug) << c.value;
    EXPECT_EQ(SocketPath(), socketPath);
  }
  Startup([](const char*) { return std::string(); });
}

}  // namespace
}  // namespace log_yard::wexsdk
