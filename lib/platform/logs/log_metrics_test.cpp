// The logger's throughput counter, its context tags and the liveness store.
#include "lib/platform/logs/log_metrics.h"

#include <gtest/gtest.h>

#include "lib/platform/logs/ctx_kvs.h"
#include "lib/platform/logs/test_support.h"

namespace platform::logs {
namespace {

// Adds one link in front of the chain that the parent context holds, so nested calls build a chain
// whose newest link is found first. The value is stored as a pointer to const, the type given
// explicitly because the context stores it by that type.
base::Context metricTags(utils::Values kvs, base::Context parent = base::Background()) {
  auto link = std::make_shared<ctxKVs>();
  link->kvs = std::move(kvs);
  link->pre = getKVsByKeyName(parent, kMetricsTagKey);
  return base::WithValue(parent, kMetricsTagKey, std::shared_ptr<const ctxKVs>(link));
}

// The counter must end at 2, one for the warning and one for the fatal record. Level 2 is below
// the limit, level 9 has no tag list, and the empty service name stops the error record; all three
// return no error, so the counter is what tells them apart.
TEST(LogMetrics, ThroughputOnlyFromWarnUp) {
  logtest::TestSetup t;
  LoggerSetup s = t.Make();
  const std::string name = "larvo.service.log.-.throughput";
  EXPECT_FALSE(s.metrics->doMetrics(base::Background(), LevelInfo, "-"));
  EXPECT_EQ(t.service->Value(name), 0);
  EXPECT_FALSE(s.metrics->doMetrics(base::Background(), LevelWarn, "-"));
  EXPECT_EQ(t.service->Value(name), 1);
  EXPECT_EQ(t.service->LastTags(name),
            (std::vector<T>{{"level", "WARNING"}, {"cluster", "default"}, {"env", "prod"},
                            {"version", "v1.0.0"}}));
  EXPECT_FALSE(s.metrics->doMetrics(base::Background(), LevelFatal, "-"));
  EXPECT_EQ(t.service->LastTags(name)[0], (T{"level", "CRITICAL"}));
  EXPECT_FALSE(s.metrics->doMetrics(base::Background(), 9, "-"));
  EXPECT_FALSE(s.metrics->doMetrics(base::Background(), LevelError, ""));
  EXPECT_EQ(t.service->Value(name), 2);
}

// The table checks the tag list alone; the part after it checks how the list is joined to the
// fixed tags.
TEST(LogMetrics, ContextTags) {
  struct Case {
    const char* name;
    base::Context ctx;
    std::vector<T> want;
  } cases[] = {
      {"none", base::Background(), {}},
      {"a text and a number", metricTags({"a", 1}), {}},
      {"stops at the first non-text pair", metricTags({"a", "x", "b", 2, "c", "y"}), {{"a", "x"}}},
      {"lone last element", metricTags({"a", "x", "b"}), {{"a", "x"}}},
      {"oldest link first", metricTags({"n", "new"}, metricTags({"o", "old"})),
       {{"o", "old"}, {"n", "new"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(getMetricTags(c.ctx), c.want) << c.name;

  logtest::TestSetup t;
  LoggerSetup s = t.Make();
  (void)s.metrics->doMetrics(metricTags({"a", "x"}), LevelError, "svc");
  std::vector<T> tags = t.service->LastTags("larvo.service.log.svc.throughput");
  // Four fixed tags and one from the context. This is an ASSERT because the indexes below would
  // read past the end of a shorter list.
  ASSERT_EQ(tags.size(), 5u);
  EXPECT_EQ(tags[0], (T{"level", "ERROR"}));
  EXPECT_EQ(tags[4], (T{"a", "x"}));
}

// A client whose emits fail, as the metrics client does for a bad name.
class FailingClient : public MetricsClient {
 public:
  base::Error EmitCounter(const std::string&, int64_t, const std::vector<T>&) override {
    return base::New("metrics name err");
  }
  // Liveness succeeds here, so the counter is the one emit of this client that can put text on
  // standard error.
  base::Error EmitStore(const std::string&, int64_t, const std::vector<T>&) override {
    return nullptr;
  }
};

// A failed metric must cost neither the record nor more than one message. The whole captured text
// is compared, so any other output on standard error during the run, for instance from starting
// the logger, would fail the test too.
TEST(LogMetrics, FailedEmitIsReportedAndTheRecordKept) {
  logtest::StderrFile err;
  logtest::TestSetup t;
  LoggerSetup s = t.Make();
  // The failing client takes the throughput place; the queue-full client stays the one of the test
  // setup.
  s.metrics = std::make_shared<LogMetrics>("c", "e", std::make_shared<FailingClient>(), t.wexsdk);
  auto logger = Logger::NewLogger(4, s);
  auto p = std::make_shared<logtest::RecordingProvider>();
  (void)logger->AddProvider(p);
  logger->StartLogger();
  logger->Error("kept");
  // The worker hands over records on its own thread, so the provider's lines are read only after a
  // flush has been answered.
  ASSERT_TRUE(logger->Flush());
  EXPECT_EQ(p->Lines().size(), 1u);
  EXPECT_EQ(err.Text(), "Failed to do metrics: metrics name err\n");
  EXPECT_TRUE(logger->Stop());
}

// The liveness tags carry the environment and version but no level or cluster, as the store
// describes the logger itself and not a record.
TEST(LogMetrics, LivenessStore) {
  logtest::TestSetup t;
  LoggerSetup s = t.Make();
  s.metrics->liveness();
  EXPECT_EQ(t.service->Value("larvo.service.log.client.liveness"), 1);
  EXPECT_EQ(t.service->LastTags("larvo.service.log.client.liveness"),
            (std::vector<T>{{"env", "prod"}, {"version", "v1.0.0"}}));
}

}  // namespace
}  // namespace platform::logs
