/*
 * Tests the cache that gathers entities into batches for a sender, the cache that turns tag lists
 * into shared text, and the global tags appended to that text. The batch tests plug in a recording
 * sender and check the size and kind of each hand-over. Some state outlives a single test: gTags()
 * is shared by the process, so expected texts are built from its current value, and the worker
 * pause and log hook are undone at the end of the tests that set them.
 */
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/metrics/errors.h"
#include "lib/metrics/global_tags.h"
#include "lib/metrics/metric_cache.h"
#include "lib/metrics/metrics_test_util.h"
#include "lib/metrics/tag_cache.h"

namespace metrics {
namespace {

// Records what a metric cache hands to its sender.
class recordingSender final : public senderInterface {
 public:
  struct call {
    bool counter;
    size_t n;
  };
  void Send(metricEntities& ms) override { record(false, ms); }
  void SendCounter(metricEntities& ms) override { record(true, ms); }
  // Returns a copy made under the lock, because send workers may still be appending while a test
  // reads.
  std::vector<call> calls() {
    std::lock_guard lk(mu_);
    return calls_;
  }

 private:
  void record(bool counter, metricEntities& ms) {
    std::lock_guard lk(mu_);
    calls_.push_back({counter, ms.Len()});
  }
  std::mutex mu_;
  std::vector<call> calls_;
};

entityParts parts(metricsType mt, double v) { return entityParts{mt, "p", "n", v, 0, nullptr}; }

TEST(LegacyMetricCache, ThousandthEntityHandsTheBatchOver) {
  recordingSender s;
  metricCache c(&s);
  c.SetBlock(true);  // hand-overs run in this thread
  for (int i = 0; i < 999; i++) ASSERT_FALSE(c.Send(parts(metricsTypeStore, i)));
  EXPECT_TRUE(s.calls().empty());
  ASSERT_FALSE(c.Send(parts(metricsTypeStore, 999)));
  ASSERT_EQ(s.calls().size(), 1u);
  EXPECT_EQ(s.calls()[0].n, 1000u);
  EXPECT_FALSE(s.calls()[0].counter);
  for (int i = 0; i < 999; i++) ASSERT_FALSE(c.Send(parts(metricsTypeStore, i)));
  c.Flush();
  ASSERT_EQ(s.calls().size(), 2u);
  EXPECT_EQ(s.calls()[1].n, 999u);
  c.Flush();  // both batches empty: no send
  EXPECT_EQ(s.calls().size(), 2u);
}

TEST(LegacyMetricCache, CountersAndStoresGoInSeparateBatches) {
  recordingSender s;
  metricCache c(&s);
  for (int i = 0; i < 10; i++) {
    ASSERT_FALSE(c.Send(parts(i % 2 ? metricsTypeCounter : metricsTypeStore, i)));
  }
  ASSERT_FALSE(c.Send(parts(metricsTypeMeter, 1)));
  // Both batches have been sent by the time Flush returns, counters first; the checks on calls[0]
  // and calls[1] rely on that.
  c.Flush();
  auto calls = s.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_TRUE(calls[0].counter);
  EXPECT_EQ(calls[0].n, 6u);  // five counters and the meter
  EXPECT_FALSE(calls[1].counter);
  EXPECT_EQ(calls[1].n, 5u);
}

TEST(LegacyMetricCache, FullQueueLosesTheBatch) {
  recordingSender s;
  metricCache c(&s);
  PauseSendWorkersForTest(true);
  base::Error err;
  int batches = 0;
  // Four workers may each hold one task; the queue holds 1000 more.
  while (!err && batches < 1100) {
    for (int i = 0; i < 1000 && !err; i++) err = c.Send(parts(metricsTypeStore, i));
    batches++;
  }
  EXPECT_TRUE(base::Is(err, errEmitBufferFull()));
  EXPECT_EQ(err.Message(), "emit buffer full");
  // The count includes the refused batch: 1000 queued, plus 0 to 4 held by workers, plus that one
  // gives 1001 to 1005.
  EXPECT_GE(batches, 1001);
  EXPECT_LE(batches, 1005);
  ASSERT_FALSE(c.Send(parts(metricsTypeStore, 1)));  // later emits go on into a fresh batch
  PauseSendWorkersForTest(false);
  // Counts accepted batches: the refused one is gone, and the lone entity emitted after it still
  // sits in a partial batch. The wait also keeps s in scope until the workers have delivered to
  // it.
  ASSERT_TRUE(testutil::eventually([&] { return s.calls().size() == static_cast<size_t>(batches - 1); }));
  for (const auto& call : s.calls()) EXPECT_EQ(call.n, 1000u);
}

TEST(LegacyTagCache, ListsShareTextByIdentityAndOrder) {
  tagCache t;
  std::string global = *gTags().Bytes();
  cachedTagsRef ab = t.GetOrCreate({{"a", "1"}, {"b", "2"}});
  cachedTagsRef ba = t.GetOrCreate({{"b", "2"}, {"a", "1"}});
  EXPECT_NE(ab, ba);
  EXPECT_EQ(t.GetOrCreate({{"a", "1"}, {"b", "2"}}), ab);
  // Lists that differ only in invalid tags share one entry.
  EXPECT_EQ(t.GetOrCreate({{"a", "1"}, {"bad", ""}, {"b", "2"}}), ab);
  EXPECT_EQ(ab->tb, global.empty() ? "a=1|b=2" : "a=1|b=2|" + global);
}

TEST(LegacyTagCache, GlobalTagsFollowCallerTags) {
  // This tag stays for the rest of the process, so tests that run later see it too.
  gTags().AddTag("g", "h");
  tagCache t;
  std::string global = *gTags().Bytes();
  ASSERT_FALSE(global.empty());
  EXPECT_EQ(t.GetOrCreate({})->tb, global);
  EXPECT_EQ(t.GetOrCreate({{"x", ""}})->tb, global);
  EXPECT_EQ(t.GetOrCreate({{"a", "b"}})->tb, "a=b|" + global);
}

TEST(LegacyTagCache, TrimsEvery16383Insertions) {
  std::vector<std::string> logged;
  SetLogFuncForTest([&](std::string_view l) { logged.emplace_back(l); });
  tagCache t;
  // Each value makes a new tag list, so insertions and entries stay equal until the first trim.
  for (int i = 0; i < 16382; i++) t.GetOrCreate({{"k", std::to_string(i)}});
  EXPECT_EQ(t.Len(), 16382);
  EXPECT_TRUE(logged.empty());
  t.GetOrCreate({{"k", "16382"}});
  EXPECT_EQ(t.Len(), 16382);  // exactly one entry went
  ASSERT_EQ(logged.size(), 1u);
  const std::string warn = "[WARN] dornel/metrics: too many tags. samples: ";
  ASSERT_EQ(logged[0].rfind(warn + "[k=", 0), 0u);
  auto samples = [&](const std::string& line) {
    std::string list = line.substr(warn.size());
    return std::count(list.begin(), list.end(), ' ') + 1;
  };
  EXPECT_EQ(samples(logged[0]), 1);
  for (int i = 16383; i < 32765; i++) t.GetOrCreate({{"k", std::to_string(i)}});
  EXPECT_EQ(t.Len(), 32764);
  // The second trim drops far more than the first: 32765 entries after the insertion, 16383 left,
  // so 16382 went.
  t.GetOrCreate({{"k", "32765"}});  // the 32766th insertion
  EXPECT_EQ(t.Len(), 16383);
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(samples(logged[1]), 3);
  // The hook captures the local vector, so it has to be removed before that vector goes out of
  // scope.
  SetLogFuncForTest(nullptr);
}

TEST(LegacyGlobalTags, AddReplacesAndSkipsEmptyValues) {
  globalTags g;
  g.AddTag("pod_name", "p");
  g.AddTag("dc", "one");
  g.AddTag("empty", "");
  g.AddTag("host", "h");
  // Replacing moves the tag to the end: dc was added second and now follows host.
  g.AddTag("dc", "two");
  EXPECT_EQ(*g.Bytes(), "pod_name=p|host=h|dc=two");
  std::vector<T> tags = g.Tags();
  ASSERT_EQ(tags.size(), 4u);
  EXPECT_EQ(tags[1].Name, "empty");
  EXPECT_EQ(tags[3].Value, "two");
  g.AddTag("bar", "a|b");  // would forge a tag: kept in the list, not in the text
  EXPECT_EQ(*g.Bytes(), "pod_name=p|host=h|dc=two");
}

}  // namespace
}  // namespace metrics
