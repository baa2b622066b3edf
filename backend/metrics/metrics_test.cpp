// Latency statistics: read-outs, the tracing hooks fed by real HTTP exchanges against the fake
// kov store, and the measuring wrapper around the local backend and around a monitored reader.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "backend/local/fs.h"
#include "backend/metrics/fs_reader.h"
#include "backend/metrics/latency_stats.h"
#include "backend/metrics/trace.h"
#include "lib/sys/http/client.h"
#include "lib/sys/http/trace.h"
#include "testing/fake_kov/fake_kov_server.h"

namespace backend::metrics {
namespace {

// Carries no request hooks of its own, so the hook counts expected below come from the injecting
// code alone.
const base::Context kCtx = base::Background();

TEST(LatencyStatsTest, CollectAndReset) {
  LatencyStats s;
  // A record without samples reports its averages as 0 and its flags as false; only the flags tell
  // "no samples" from a true average of zero.
  MetricResult fresh = s.CollectAndReset();
  EXPECT_FALSE(fresh.HasConnect || fresh.HasTTFB || fresh.HasStat || fresh.HasList ||
               fresh.HasOpen || fresh.HasRequest);
  EXPECT_EQ(fresh.AvgStatMs, 0);

  // The two stat samples add up to 6000000 ns over a count of 2, hence 3.0 ms; the single request
  // of 1500000 ns gives 1.5 ms.
  s.AddStat(2 * base::Millisecond);
  s.AddStat(4 * base::Millisecond);
  s.AddRequest(base::Duration(1500000));
  MetricResult r = s.CollectAndReset();
  EXPECT_TRUE(r.HasStat);
  EXPECT_DOUBLE_EQ(r.AvgStatMs, 3.0);
  EXPECT_TRUE(r.HasRequest);
  EXPECT_DOUBLE_EQ(r.AvgRequestMs, 1.5);
  EXPECT_FALSE(r.HasList);
  // The read-out before this one zeroed the counters, so the same pair now counts as empty.
  MetricResult again = s.CollectAndReset();
  EXPECT_FALSE(again.HasStat);
  EXPECT_EQ(again.AvgStatMs, 0);
}

TEST(LatencyStatsTest, ConcurrentAdds) {
  LatencyStats s;
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; i++) {
    threads.emplace_back([&s] {
      for (int j = 0; j < 1000; j++) s.AddList(base::Duration(1000));
    });
  }
  // The sums are exact only once every adding thread has finished: 8 threads with 1000 samples of
  // 1000 ns give 8000 samples and 8000000 ns.
  for (auto& t : threads) t.join();
  EXPECT_EQ(s.ListCount.load(), 8000);
  EXPECT_EQ(s.ListDuration.load(), 8000000);
}

// Read-outs while 24 threads (more than the counter's slots) add: every sample is taken by
// exactly one read-out.
TEST(LatencyStatsTest, ReadOutsDuringAddsLoseNothing) {
  LatencyStats s;
  std::atomic<bool> done{false};
  // Plain integers suffice: the reader thread alone touches them until it is joined, and this
  // thread only afterwards.
  int64_t count = 0, total = 0;
  std::thread reader([&] {
    while (!done.load()) {
      // Drains the two counters directly instead of through CollectAndReset, whose averages could
      // not be added up and compared with the exact totals.
      count += s.RequestCount.exchange_zero();
      total += s.RequestDuration.exchange_zero();
    }
  });
  std::vector<std::thread> threads;
  for (int i = 0; i < 24; i++) {
    threads.emplace_back([&s] {
      for (int j = 0; j < 2000; j++) s.AddRequest(base::Duration(3));
    });
  }
  for (auto& t : threads) t.join();
  // Set after the adding threads are joined, so the reader keeps draining for as long as samples
  // arrive.
  done = true;
  reader.join();
  // Picks up what was added after the reader's last round. Together the read-outs must hold 24 *
  // 2000 = 48000 samples of 3 ns each, 144000 ns in total.
  count += s.RequestCount.exchange_zero();
  total += s.RequestDuration.exchange_zero();
  EXPECT_EQ(count, 48000);
  EXPECT_EQ(total, 144000);
  EXPECT_FALSE(s.CollectAndReset().HasRequest);
}

TEST(InjectTraceTest, KeepsEachRecordOnceAndChains) {
  // With no usable record the context comes back as it was, so it holds no hooks.
  EXPECT_TRUE(sys::http::ClientTraces(InjectTraceMulti(kCtx, {})).empty());
  EXPECT_TRUE(sys::http::ClientTraces(InjectTraceMulti(kCtx, {nullptr, nullptr})).empty());

  LatencyStats a, b;
  // The duplicate and the null are dropped, leaving one record. One injection attaches one set of
  // hooks however many records it feeds.
  base::Context ctx = InjectTraceMulti(kCtx, {&a, &a, nullptr});
  auto hooks = sys::http::ClientTraces(ctx);
  ASSERT_EQ(hooks.size(), 1u);
  // The hooks take their times as arguments, so made-up moments give exact results without
  // sleeping: connection set-up runs from 0 to 3 ms, and the wait for the first byte from 3 to 5
  // ms, which is 2000000 ns.
  base::MonoTime t0 = base::MonoNow();
  hooks[0]->GetConn(t0);
  hooks[0]->GotConn(false, t0 + std::chrono::milliseconds(3));
  hooks[0]->GotFirstResponseByte(t0 + std::chrono::milliseconds(5));
  EXPECT_EQ(a.ConnectCount.load(), 1);
  EXPECT_EQ(a.ConnectDuration.load(), 3000000);
  EXPECT_EQ(a.TTFBCount.load(), 1);
  EXPECT_EQ(a.TTFBDuration.load(), 2000000);
  // A reused connection adds to TTFB only.
  hooks[0]->GetConn(t0);
  // GotConn restarts the first-byte clock for a reused connection too; without that the next TTFB
  // sample would be measured from the earlier exchange.
  hooks[0]->GotConn(true, t0);
  hooks[0]->GotFirstResponseByte(t0 + std::chrono::milliseconds(1));
  EXPECT_EQ(a.ConnectCount.load(), 1);
  EXPECT_EQ(a.TTFBCount.load(), 2);

  // Hooks attached earlier keep firing.
  base::Context both = InjectTrace(ctx, &b);
  // One set comes from the first injection, which feeds a, and one from the second, which feeds b.
  EXPECT_EQ(sys::http::ClientTraces(both).size(), 2u);
}

TEST(InjectTraceTest, RealExchangesFeedConnectAndTTFB) {
  testing_util::fake_kov::Options opts;
  opts.anonymous = true;
  std::string why;
  auto fake = testing_util::fake_kov::FakeKov::Start(opts, &why);
  ASSERT_NE(fake, nullptr) << why;
  // One client serves both rounds, since the expected single connect sample depends on its
  // connection being kept between them.
  sys::http::Client client;
  LatencyStats s;
  base::Context ctx = InjectTrace(kCtx, &s);
  for (int i = 0; i < 2; i++) {
    sys::http::Request req;
    req.URL = fake->Endpoint() + "/";
    auto res = client.RoundTrip(ctx, req);
    ASSERT_TRUE(res.ok()) << res.err().Message();
    // The body is read out and closed before the next round, so that the connection is free to
    // carry the second request.
    auto body = base::ReadAll(*res->BodyStream);
    res->BodyStream->Close();
  }
  EXPECT_EQ(s.ConnectCount.load(), 1);  // the second exchange reused the connection
  EXPECT_EQ(s.TTFBCount.load(), 2);
  // Real exchanges take varying time, so only the counts are compared exactly.
  EXPECT_GT(s.ConnectDuration.load(), 0);
  EXPECT_GT(s.TTFBDuration.load(), 0);
}

// A reader that takes a monitor and fails every listing.
class AwareReader final : public vfs::FsReader, public vfs::LatencyMonitorAware {
 public:
  base::Result<vfs::ListResult> List(const base::Context&, const std::string&,
                                     const std::string&, const vfs::ListOption*) override {
    // This message differs from that of the other methods, so the test can tell that the error it
    // gets back is the one from List.
    return base::New("list failed");
  }
  base::Result<vfs::ObjectInfoPtr> Lstat(const base::Context&, const std::string&) override {
    return base::New("no");
  }
  base::Result<vfs::OpenResult> Open(const base::Context&, const std::string&,
                                     const vfs::OpenOption*) override {
    return base::New("no");
  }
  base::Result<vfs::ObjectInfoPtr> Stat(const base::Context&, const std::string&) override {
    return base::New("no");
  }
  std::string Type() const override { return "Http"; }
  void SetMonitor(std::shared_ptr<vfs::LatencyMonitor> m) override { monitor = std::move(m); }
  // Public so that the test can check that the very same monitor object arrived.
  std::shared_ptr<vfs::LatencyMonitor> monitor;
};

// A reader of the given type that counts the request hooks in the contexts it is called with.
class HookCountingReader final : public vfs::FsReader {
 public:
  explicit HookCountingReader(std::string type) : type_(std::move(type)) {}
  base::Result<vfs::ListResult> List(const base::Context& ctx, const std::string&, const std::string&,
                                     const vfs::ListOption*) override {
    return seen(ctx);
  }
  base::Result<vfs::ObjectInfoPtr> Lstat(const base::Context& ctx, const std::string&) override { return seen(ctx); }
  base::Result<vfs::OpenResult> Open(const base::Context& ctx, const std::string&, const vfs::OpenOption*) override {
    return seen(ctx);
  }
  base::Result<vfs::ObjectInfoPtr> Stat(const base::Context& ctx, const std::string&) override { return seen(ctx); }
  std::string Type() const override { return type_; }
  std::vector<size_t> hooks;

 private:
  // Adds one element per call, in call order. The returned error converts to each method's result
  // type, so all four methods can share this helper.
  base::Error seen(const base::Context& ctx) {
    hooks.push_back(sys::http::ClientTraces(ctx).size());
    return base::New("no");
  }
  std::string type_;
};

class NullMonitor final : public vfs::LatencyMonitor {
 public:
  void Record(const vfs::IOSample&, base::Time) override {}
};

TEST(MetricsFsReaderTest, WrapsLocalAndPassesMonitors) {
  // mkdtemp writes the generated name over the X characters, so this must be a writable array and
  // not a pointer to a literal.
  char tmpl[] = "/tmp/metrics_test.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  // echo ends its output with a newline, so the file holds 3 bytes, the size expected below.
  ASSERT_EQ(std::system(("echo hi > " + dir + "/f").c_str()), 0);

  LatencyStats s;
  vfs::FsReaderPtr fs = NewMetricsFsReader(local::NewFs(dir), &s);
  EXPECT_EQ(fs->Type(), "LocalFs");
  auto st = fs->Stat(kCtx, "f");
  ASSERT_TRUE(st.ok());
  EXPECT_EQ((*st)->Size(), 3);
  EXPECT_EQ(s.StatCount.load(), 1);
  // These pairs are fed by request hooks alone, and a reader of type LocalFs gets none.
  EXPECT_EQ(s.ConnectCount.load(), 0);
  EXPECT_EQ(s.TTFBCount.load(), 0);
  // Lstat has no pair of its own and adds to the Stat pair, which raises its count to 2.
  ASSERT_TRUE(fs->Lstat(kCtx, "f").ok());
  EXPECT_EQ(s.StatCount.load(), 2);
  auto open = fs->Open(kCtx, "f", nullptr);
  ASSERT_TRUE(open.ok());
  open->Body->Close();
  EXPECT_EQ(s.OpenCount.load(), 1);
  ASSERT_TRUE(fs->List(kCtx, "", "", nullptr).ok());
  EXPECT_EQ(s.ListCount.load(), 1);
  // The local backend takes no monitor: nothing happens.
  dynamic_cast<vfs::LatencyMonitorAware*>(fs.get())->SetMonitor(std::make_shared<NullMonitor>());

  auto aware = std::make_shared<AwareReader>();
  LatencyStats t;
  vfs::FsReaderPtr wrapped = NewMetricsFsReader(aware, &t);
  auto mon = std::make_shared<NullMonitor>();
  dynamic_cast<vfs::LatencyMonitorAware*>(wrapped.get())->SetMonitor(mon);
  EXPECT_EQ(aware->monitor, mon);
  auto failed = wrapped->List(kCtx, "", "", nullptr);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.err().Message(), "list failed");
  // A failed call is timed like a successful one, and its error reaches the caller unchanged.
  EXPECT_EQ(t.ListCount.load(), 1);
  EXPECT_EQ(std::system(("rm -rf " + dir).c_str()), 0);
}

// Every call of a reader that makes HTTP requests carries the hooks; the local file system,
// which makes none, is called with the context as it is.
TEST(MetricsFsReaderTest, HooksOnlyForReadersThatMakeRequests) {
  for (const std::string type : {"Http", "S3", "Kov", "LocalFs"}) {
    // The wrapper decides from the type string, once at construction, whether to attach hooks; the
    // type name is thus the only thing that varies between rounds.
    auto inner = std::make_shared<HookCountingReader>(type);
    LatencyStats s;
    vfs::FsReaderPtr fs = NewMetricsFsReader(inner, &s);
    (void)fs->List(kCtx, "", "", nullptr);
    (void)fs->Lstat(kCtx, "k");
    (void)fs->Open(kCtx, "k", nullptr);
    (void)fs->Stat(kCtx, "k");
    const size_t want = type == "LocalFs" ? 0 : 1;
    // The four calls leave four elements: {1, 1, 1, 1} for the types that make requests and {0, 0,
    // 0, 0} for LocalFs.
    EXPECT_EQ(inner->hooks, std::vector<size_t>(4, want)) << type;
    // Stat and Lstat share a pair, and both are counted although the inner reader fails them.
    EXPECT_EQ(s.StatCount.load(), 2) << type;
  }
}

}  // namespace
}  // namespace backend::metrics
