// The service logger's start, worker, queues and record pipeline, through recording providers.
#include "lib/platform/logs/logger.h"

#include <gtest/gtest.h>

#include <thread>

#include "lib/base/thread.h"
#include "lib/platform/ctxvalues/ctxvalues.h"
#include "lib/platform/logs/agent_provider.h"
#include "lib/platform/logs/ctx_kvs.h"
#include "lib/platform/logs/test_support.h"
#include "lib/platform/logs/utils/span_id.h"

namespace platform::logs {
namespace {

using logtest::RecordingProvider;
using logtest::StderrFile;
using logtest::TestSetup;

// One logger under test with its recording provider. The destructor stops the logger before the
// members go, and expects true even when a test has stopped it already, so Stop has to stand a
// second call.
struct Started {
  TestSetup setup;
  std::shared_ptr<RecordingProvider> provider = std::make_shared<RecordingProvider>();
  std::shared_ptr<Logger> logger;

  explicit Started(int bufLen = 16, const std::function<void(TestSetup&)>& tweak = {}) {
    // The tweak has to come before Make(), because the logger is built from what Make() returns; a
    // value changed later would not be part of that result.
    if (tweak) tweak(setup);
    logger = Logger::NewLogger(bufLen, setup.Make());
    (void)logger->AddProvider(provider);
  }
  ~Started() { EXPECT_TRUE(logger->Stop()); }
  void Start() { logger->StartLogger(); }
  // Flush comes first, so that records still in the queue have reached the provider before its
  // lines are read.
  std::vector<std::string> Flushed() {
    EXPECT_TRUE(logger->Flush());
    return provider->Lines();
  }
};

// Puts a new link in front of the chain stored under the key. The link's pre is the chain found in
// ctx, so the newest link is reached first and the older ones through it; ctx itself keeps its old
// chain.
base::Context withKVs(const base::Context& ctx, const base::ContextKey& key, utils::Values kvs) {
  auto link = std::make_shared<ctxKVs>();
  link->kvs = std::move(kvs);
  link->pre = getKVsByKeyName(ctx, key);
  return base::WithValue(ctx, key, std::shared_ptr<const ctxKVs>(link));
}

// The part of a text line after the ten prefix fields.
std::string body(const std::string& line) {
  // Needs a line with at least eleven blanks: find gives npos when there is none left, and npos +
  // 1 wraps to 0, which would begin the search again at the front.
  size_t at = 0;
  for (int i = 0; i < 11; ++i) at = line.find(' ', at) + 1;  // the date holds one blank
  return line.substr(at);
}

// The format is expanded only when arguments follow it: "100%% done %d" with 3 gives "100% done
// 3", while the bare "100% done" passes through untouched, although "% d" would otherwise read as
// a verb.
TEST(Logger, ErrorFormatsOnlyWithArguments) {
  Started s;
  s.Start();
  s.logger->Error("100%% done %d", 3);
  s.logger->Error("100% done");
  auto lines = s.Flushed();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(body(lines[0]), "100% done 3\n");
  EXPECT_EQ(body(lines[1]), "100% done\n");
  EXPECT_EQ(lines[0].rfind("Error ", 0), 0u);
}

TEST(Logger, ErrorNamesTheCallerAndIsDroppedAboveErrorLevel) {
  Started s;
  s.Start();
  // Must stay directly above the Error call, since the expected line number is counted from here.
  int line = __LINE__ + 1;
  s.logger->Error("here");
  // From here an Error record is below the logger's level, so fmtLog returns at its first test and
  // one line remains.
  s.logger->SetLevel(LevelFatal);
  s.logger->Error("dropped");
  auto lines = s.Flushed();
  ASSERT_EQ(lines.size(), 1u);
  // The blanks around the location pin it as a whole field, so a longer path or a longer line
  // number would not match.
  EXPECT_NE(lines[0].find(" logger_test.cpp:" + std::to_string(line) + " "), std::string::npos)
      << lines[0];
}

TEST(Logger, SecondStartDoesNothing) {
  Started s;
  s.Start();
  s.Start();
  // The provider's Init count shows that the second StartLogger returned without going through the
  // providers again.
  EXPECT_EQ(s.provider->inits.load(), 1);
  s.logger->Error("one");
  EXPECT_EQ(s.Flushed().size(), 1u);
}

// fmtLog tests isRunning() before it counts, so a record logged too early leaves neither a line
// nor a throughput count. Nothing is kept for later either: the flush after the start finds no
// lines.
TEST(Logger, NotRunningDropsWithoutTrace) {
  Started s;
  s.logger->Error("before start");
  s.logger->fmtLog(base::Background(), LevelWarn, "", "w", {}, std::source_location::current());
  EXPECT_EQ(s.setup.service->Value("larvo.service.log.-.throughput"), 0);
  s.Start();
  EXPECT_TRUE(s.Flushed().empty());
}

TEST(Logger, WithoutProvidersSaysSoOnce) {
  StderrFile err;
  TestSetup t;
  auto logger = Logger::NewLogger(4, t.Make());
  logger->StartLogger();
  logger->StartLogger();
  logger->Error("nowhere");
  // Read after two starts and one record, so the equality also shows that neither the second start
  // nor the logging call adds to the message.
  EXPECT_EQ(err.Text(), "logger's providers is nil.\n");
  EXPECT_EQ(t.service->Value("larvo.service.log.-.throughput"), 1);  // still counted
}

TEST(Logger, InitErrorIsReportedAndTheProviderKept) {
  // Declared before the logger so that it is destroyed after it, and stderr is still captured
  // while the destructor stops the worker.
  StderrFile err;
  Started s;
  // Init runs inside StartLogger, so setting the error after AddProvider is early enough, but it
  // must come before Start.
  s.provider->initError = base::New("no console");
  s.Start();
  s.logger->Error("still written");
  EXPECT_EQ(s.Flushed().size(), 1u);
  EXPECT_EQ(err.Text(), "provider Init() error:no console\n");
}

// A provider's exception ends neither the process nor the logging. The record being written is
// lost, the text of the exception goes to stderr, and the records behind it in the queue are still
// delivered.
TEST(Logger, ThrowingProviderCostsOneRecordAndTheWorkerIsReplaced) {
  StderrFile err;
  Started s;
  s.provider->throwOn = "poison";
  s.Start();
  s.logger->Error("poison");
  s.logger->Error("after");
  // Flush has to succeed across the change of worker, or "after" could be missing from the lines
  // read here.
  auto lines = s.Flushed();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(body(lines[0]), "after\n");
  EXPECT_EQ(err.Text(), "log SDK worker panic: boom\n");
  EXPECT_TRUE(s.logger->isRunning());
}

// With room for two records and the worker held inside the first, five more calls give two queued
// and three dropped. The throughput counts all six calls, and three lines come out in the end: the
// held one and the two queued.
TEST(Logger, FullQueueDropsAndCountsWithoutWaiting) {
  Started s(2);
  s.Start();
  s.provider->Hold(true);
  s.logger->Error("in the worker's hand");
  // Makes sure the first record has left the queue. Without this wait it might still fill one of
  // the two places, and the drop count would vary from run to run.
  ASSERT_TRUE(s.provider->WaitEntered(1));
  for (int i = 0; i < 5; ++i) s.logger->Error("queued or dropped %d", i);
  EXPECT_EQ(s.logger->DroppedRecords(), 3u);
  EXPECT_EQ(s.setup.wexsdk->Value("larvo.infra.quillsink.wexsdk.-.send"), 3);
  EXPECT_EQ(s.setup.wexsdk->LastTags("larvo.infra.quillsink.wexsdk.-.send"),
            (std::vector<T>{{"status", "error"}, {"reason", "asyncBuffer"}}));
  EXPECT_EQ(s.setup.service->Value("larvo.service.log.-.throughput"), 6);  // not affected
  // The worker must be let go before the flush, which cannot finish while the provider is held.
  s.provider->Hold(false);
  EXPECT_EQ(s.Flushed().size(), 3u);
}

// Stop delivers what is still queued before it destroys the provider. The lines are read without a
// Flush, so all four must have come through Stop itself, and the fixture's destructor then calls
// Stop a second time.
TEST(Logger, StopDrainsAndDestroys) {
  Started s;
  s.Start();
  s.provider->Hold(true);
  for (int i = 0; i < 4; ++i) s.logger->Error("r%d", i);
  s.provider->Hold(false);
  EXPECT_TRUE(s.logger->Stop());
  EXPECT_EQ(s.provider->Lines().size(), 4u);
  EXPECT_EQ(s.provider->destroyed.load(), 1);
  EXPECT_FALSE(s.logger->isRunning());
}

// The two context links are added as a then b and come out in that order, ahead of the call's own
// pairs. The float 2.5 is written with three decimals, and "lone", a key without a value, does not
// appear in the line.
TEST(Pipeline, ContextKeyValuesOldestFirstThenTheCall) {
  Started s;
  s.Start();
  base::Context ctx = withKVs(base::Background(), kKVsKey, {"a", 1});
  ctx = withKVs(ctx, kKVsKey, {"b", 2.5});
  s.logger->fmtLog(ctx, LevelInfo, "loc:1", "msg", {"c", true, "lone"}, std::source_location());
  auto lines = s.Flushed();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(body(lines[0]), "a=1 b=2.500 c=true msg\n");
}

// Two thresholds are tried: the logger's own level stops Trace, and the level carried by the
// context stops Warn. Error equals the context's level and passes, because fmtLog drops only what
// is strictly below.
TEST(Pipeline, LevelBelowTheLoggerOrTheContextDrops) {
  Started s;
  s.logger->EnableDynamicLogLevel();
  s.Start();
  s.logger->fmtLog(base::Background(), LevelTrace, "", "trace", {}, std::source_location());
  base::Context quiet = base::WithValue(base::Background(), DynamicLogLevelKey,
                                        std::make_shared<const int>(LevelError));
  s.logger->fmtLog(quiet, LevelWarn, "", "warn", {}, std::source_location());
  s.logger->fmtLog(quiet, LevelError, "", "error", {}, std::source_location());
  auto lines = s.Flushed();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(body(lines[0]), "error\n");
}

// The call has an empty location and a real source position, yet the line shows the context's
// value: computedLocation looks there before anything else.
TEST(Pipeline, LocationFromTheContextOverridesTheCaller) {
  Started s;
  s.Start();
  base::Context ctx = base::WithValue(base::Background(), LocationCtxKey,
                                      std::make_shared<const std::string>("given.go:7"));
  s.logger->fmtLog(ctx, LevelInfo, "", "x", {}, std::source_location::current());
  auto lines = s.Flushed();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(" v1(7) given.go:7 "), std::string::npos) << lines[0];
}

// In the marked form the pairs move into the message and current_version is the one key-value left
// in front of it. An empty message still leaves the blank that follows that pair, hence "1.2.3 \n"
// in the second case.
TEST(Pipeline, MarkedForm) {
  struct Case {
    const char* name;
    std::string msg;
    utils::Values kvs;
    std::string want;
  } cases[] = {
      {"pairs into the message", "hello", {"a", 1, "b", 2}, "current_version=1.2.3 hello {{a=1}} {{b=2}}\n"},
      {"empty message, no pairs", "", {}, "current_version=1.2.3 \n"},
      {"lone last element dropped", "m", {"a", 1, "b"}, "current_version=1.2.3 m {{a=1}}\n"},
  };
  for (const Case& c : cases) {
    // A fresh logger for each case, so each provider holds exactly one line, and the marked form
    // is switched on before the logger is built.
    Started s(16, [](TestSetup& t) {
      t.values.enableSecMark = true;
      t.values.currVersion = "1.2.3";
    });
    s.Start();
    s.logger->fmtLog(base::Background(), LevelInfo, "l:1", c.msg, c.kvs, std::source_location());
    auto lines = s.Flushed();
    ASSERT_EQ(lines.size(), 1u) << c.name;
    EXPECT_EQ(body(lines[0]), c.want) << c.name;
  }
}

// The stack travels as an ordinary key-value named "stack", so it stands before the message, and
// its frames spread the record over several lines. The upper bound allows for 20 frames, and
// fmtLog itself has to be among them.
TEST(Pipeline, CurrentTaskStack) {
  Started s;
  s.Start();
  base::Context ctx = base::WithValue(base::Background(), kStackInfoKey,
                                      std::make_shared<const StackInfo>(StackInfo::CurrTask));
  s.logger->fmtLog(ctx, LevelInfo, "l:1", "m", {}, std::source_location());
  auto lines = s.Flushed();
  ASSERT_EQ(lines.size(), 1u);
  std::string stack = body(lines[0]);
  ASSERT_EQ(stack.rfind("stack=#\t0x", 0), 0u) << stack;
  int frames = 0;
  for (char ch : stack) frames += ch == '\n';
  EXPECT_GE(frames, 3);
  EXPECT_LE(frames, 20 + 1);  // the record's own line break ends the last one
  EXPECT_NE(stack.find("fmtLog"), std::string::npos) << stack;
}

TEST(Pipeline, AllTasksStackNamesTheThreads) {
  Started s;
  s.Start();
  ASSERT_TRUE(s.logger->Flush());  // the worker runs, under its name
  base::Context ctx = base::WithValue(base::Background(), kStackInfoKey,
                                      std::make_shared<const StackInfo>(StackInfo::AllTasks));
  s.logger->fmtLog(ctx, LevelInfo, "l:1", "m", {}, std::source_location());
  auto lines = s.Flushed();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(body(lines[0]).rfind("stack=thread ", 0), 0u) << lines[0];
  // The line break after the name shows that it ends a line of the dump, so a longer name that
  // merely begins with logs-worker does not match.
  EXPECT_NE(lines[0].find(" logs-worker\n"), std::string::npos) << lines[0];
}

// The call has no pairs of its own, so the two environment pairs come first. The comparison stops
// at "_env_type=" because that value is read from the environment of the process running the test.
TEST(Pipeline, AddEnvAppendsTheEnvironment) {
  Started s;
  s.logger->SetDisplayEnvInfo(true);
  s.Start();
  s.logger->fmtLog(base::Background(), LevelInfo, "l:1", "m", {}, std::source_location());
  auto lines = s.Flushed();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(body(lines[0]).rfind("_env=prod _env_type=", 0), 0u) << lines[0];
}

// A key-value provider that keeps the records.
class KVRecorder : public KVLogProvider {
 public:
  base::Error Destroy() override { return nullptr; }
  base::Error Flush() override { return nullptr; }
  base::Error Init() override { return nullptr; }
  void SetLevel(Level) override {}
  base::Error WriteMsg(const std::string&, Level) override { return nullptr; }
  base::Error WriteMsgKVs(Level level, const std::string& msg,
                          const std::map<std::string, std::string>& headers,
                          const std::map<std::string, std::string>& kvs) override {
    // No lock is needed: the worker makes these calls one at a time, and the test reads the vector
    // only after a flush.
    records.push_back({msg, level, headers, kvs});
    return nullptr;
  }
  std::vector<KVLogMsg> records;  // read after Flush
};

// The same record is checked in both forms. The map keeps the last of two equal keys, so k is "2",
// while the text line shows k=1 and k=2. An empty host stays an empty header but becomes "-" in
// the line, and span ID 255 is written in hex as "ff".
TEST(Pipeline, KeyValueRecordHeadersAndMap) {
  Started s(16, [](TestSetup& t) { t.values.hostIP = ""; });
  auto kv = std::make_shared<KVRecorder>();
  (void)s.logger->AddProvider(kv);
  // A key-value provider is also a LogProvider by inheritance, but it is filed in one list only:
  // the text count stays at the fixture's single provider.
  EXPECT_EQ(s.logger->kvProviderCount(), 1u);
  EXPECT_EQ(s.logger->providerCount(), 1u);
  s.Start();
  base::Context ctx = base::WithValue(ctxvalues::SetLogID(base::Background(), "id-1"),
                                      utils::kSpanIDKey, std::make_shared<const uint64_t>(255));
  int64_t before = base::Now().UnixMilli();
  int line = __LINE__ + 1;
  s.logger->fmtLog(ctx, LevelWarn, "", "m", {"k", 1, "k", 2, "lone"}, std::source_location::current());
  auto lines = s.Flushed();
  ASSERT_EQ(kv->records.size(), 1u);
  const KVLogMsg& r = kv->records[0];
  EXPECT_EQ(r.msg, "m");
  EXPECT_EQ(r.kvs, (std::map<std::string, std::string>{{"k", "2"}}));
  std::map<std::string, std::string> h = r.headers;
  // The time cannot be known exactly, so it is only bounded from below and then removed, which
  // lets the remaining headers be compared as a whole map.
  EXPECT_GE(std::stoll(h["timestamp"]), before);
  h.erase("timestamp");
  EXPECT_EQ(h, (std::map<std::string, std::string>{
                   {"level", "Warn"}, {"location", "logger_test.cpp:" + std::to_string(line)},
                   {"host", ""}, {"brast", "-"}, {"cluster", "default"}, {"logid", "id-1"},
                   {"stage", "-"}, {"pod_name", "pod-1"}, {"span_id", "ff"}}));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(" - - id-1 default - ff k=1 k=2 m\n"), std::string::npos) << lines[0];
}

// With a call depth of 0 the source position is not used. As neither the call nor the context
// gives a location, the header is left out altogether instead of being sent empty.
TEST(Pipeline, NoCallDepthNoLocationHeader) {
  Started s;
  auto kv = std::make_shared<KVRecorder>();
  (void)s.logger->AddProvider(kv);
  s.logger->SetCallDepth(0);
  s.Start();
  s.logger->fmtLog(base::Background(), LevelInfo, "", "m", {}, std::source_location::current());
  s.Flushed();
  ASSERT_EQ(kv->records.size(), 1u);
  EXPECT_EQ(kv->records[0].headers.count("location"), 0u);
}

// StartLogger adds the agent provider itself when inDRAVIK is set. The last block adds one by hand
// beforehand, and the start must notice it, or the count would be 2.
TEST(Logger, AgentProviderOnlyInsideTheContainerPlatformAndOnlyOnce) {
  {
    Started s;
    s.Start();
    EXPECT_EQ(s.logger->kvProviderCount(), 0u);
  }
  {
    Started s(16, [](TestSetup& t) { t.values.inDRAVIK = true; });
    s.Start();
    EXPECT_EQ(s.logger->kvProviderCount(), 1u);
    EXPECT_EQ(s.setup.shipper->inits.load(), 1);
  }
  {
    Started s(16, [](TestSetup& t) { t.values.inDRAVIK = true; });
    (void)s.logger->AddProvider(NewAgentProvider(s.setup.shipper));
    s.Start();
    EXPECT_EQ(s.logger->kvProviderCount(), 1u);
  }
}

}  // namespace
}  // namespace platform::logs

namespace platform::logs {
namespace {

// Eight threads with 300 records each overrun a queue of 64, so how many are dropped depends on
// timing. The test therefore checks the sum: each of the 2400 records is either written or counted
// as dropped, and the metric agrees with the logger's own count.
TEST(Logger, ManyThreadsLogWhileTheWorkerWrites) {
  logtest::TestSetup t;
  auto logger = Logger::NewLogger(64, t.Make());
  auto p = std::make_shared<logtest::RecordingProvider>();
  (void)logger->AddProvider(p);
  logger->StartLogger();
  constexpr int kThreads = 8, kEach = 300;
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // i is captured by value because the loop changes it while the threads run; logger may be a
    // reference, as the threads are joined before it goes.
    threads.emplace_back([&logger, i] {
      for (int j = 0; j < kEach; ++j) logger->Error("t%d r%d", i, j);
    });
  }
  // All calls must be over before Stop, or records logged during the shutdown would upset the sum.
  for (auto& th : threads) th.join();
  ASSERT_TRUE(logger->Stop());
  EXPECT_EQ(p->Lines().size() + logger->DroppedRecords(), size_t{kThreads * kEach});
  EXPECT_EQ(t.wexsdk->Value("larvo.infra.quillsink.wexsdk.-.send"),
            static_cast<int64_t>(logger->DroppedRecords()));
}

// One record is in the worker's hand and four fill the queue, so 9996 of the 10000 further calls
// are dropped. Flush and Stop give up at their time limit and return false; once the provider is
// released, a second Stop succeeds and all five records are there.
TEST(Logger, StalledProviderNeverHoldsTheCaller) {
  logtest::TestSetup t;
  auto logger = Logger::NewLogger(4, t.Make());
  auto p = std::make_shared<logtest::RecordingProvider>();
  (void)logger->AddProvider(p);
  logger->StartLogger();
  p->Hold(true);
  logger->Error("taken by the worker");
  ASSERT_TRUE(p->WaitEntered(1));
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 10000; ++i) logger->Error("r%d", i);
  auto spent = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(logger->DroppedRecords(), 10000u - 4u);
  EXPECT_LT(spent, std::chrono::seconds(5));  // bound only: the calls never waited on the sink
  EXPECT_FALSE(logger->Flush(std::chrono::milliseconds(50)));
  EXPECT_FALSE(logger->Stop(std::chrono::milliseconds(50)));
  p->Hold(false);
  EXPECT_TRUE(logger->Stop());
  EXPECT_EQ(p->Lines().size(), 5u);
}

}  // namespace
}  // namespace platform::logs

namespace platform::logs {
namespace {

// The first two of five records fill the queue and the other three are dropped. They are counted,
// so the logger passes for running although it has no worker, and Stop must still return true.
TEST(Logger, NoWorkerThreadMeansDroppedRecordsNotAWaitingCaller) {
  logtest::StderrFile err;
  logtest::TestSetup t;
  auto logger = Logger::NewLogger(2, t.Make());
  (void)logger->AddProvider(std::make_shared<logtest::RecordingProvider>());
  // Arms one failure for the thread name the worker uses, so it has to come before StartLogger.
  base::FailThreadStartsForTest("logs-worker", 1);
  logger->StartLogger();
  for (int i = 0; i < 5; ++i) logger->Error("r%d", i);
  EXPECT_EQ(logger->DroppedRecords(), 3u);
  EXPECT_EQ(err.Text().rfind("log SDK worker start error: ", 0), 0u) << err.Text();
  EXPECT_TRUE(logger->Stop());
}

TEST(Logger, WorkerCarriesOnWhenNoNewThreadCanBeHad) {
  logtest::StderrFile err;
  logtest::TestSetup t;
  auto logger = Logger::NewLogger(8, t.Make());
  auto p = std::make_shared<logtest::RecordingProvider>();
  p->throwOn = "poison";
  (void)logger->AddProvider(p);
  logger->StartLogger();
  // Armed only after the start, so the first worker has its thread and the failure meets the
  // attempt to replace it once "poison" has thrown.
  base::FailThreadStartsForTest("logs-worker", 1);
  logger->Error("poison");
  logger->Error("after");
  ASSERT_TRUE(logger->Flush());
  ASSERT_EQ(p->Lines().size(), 1u);
  EXPECT_NE(p->Lines()[0].find(" after\n"), std::string::npos);
  EXPECT_NE(err.Text().find("log SDK worker panic: boom\n"), std::string::npos) << err.Text();
  EXPECT_TRUE(logger->Stop());
}

// A plus provider that keeps the whole records.
class PlusRecorder : public LogProviderPlus {
 public:
  base::Error Destroy() override { return nullptr; }
  base::Error Flush() override { return nullptr; }
  base::Error Init() override { return nullptr; }
  // Inside this class the name Level means this method, so the type has to be written logs::Level
  // here and in the methods below.
  logs::Level Level() override { return LevelTrace; }
  void SetLevel(logs::Level) override {}
  base::Error Write(const LogMsg& msg) override {
    records.push_back(msg);
    return nullptr;
  }
  base::Error WriteMsg(const std::string&, logs::Level) override { return nullptr; }
  std::vector<LogMsg> records;  // read after Flush
};

// A plus provider is in neither of the two counted lists, yet it is served. Its values arrive
// already turned into text, so the number 2 is "2", and the location given by the call is passed
// on unchanged.
TEST(Logger, PlusProviderGetsTheWholeRecordWithAReducedContext) {
  logtest::TestSetup t;
  auto logger = Logger::NewLogger(8, t.Make());
  auto plus = std::make_shared<PlusRecorder>();
  (void)logger->AddProvider(plus);
  EXPECT_EQ(logger->providerCount(), 0u);
  EXPECT_EQ(logger->kvProviderCount(), 0u);
  logger->StartLogger();
  base::Context ctx = ctxvalues::SetLogID(base::Background(), "id-9");
  // NoPrint adds no "stack" pair, which keeps Kvs at two elements; the key itself serves to show
  // that other context values are not carried along.
  ctx = base::WithValue(ctx, kStackInfoKey, std::make_shared<const StackInfo>(StackInfo::NoPrint));
  logger->fmtLog(ctx, LevelNotice, "f:3", "m", {"k", 2}, std::source_location());
  ASSERT_TRUE(logger->Flush());
  ASSERT_EQ(plus->records.size(), 1u);
  const LogMsg& r = plus->records[0];
  EXPECT_EQ(r.Msg, "m");
  EXPECT_EQ(r.Level, LevelNotice);
  EXPECT_EQ(r.Location, "f:3");
  ASSERT_EQ(r.Kvs.size(), 2u);
  EXPECT_TRUE(r.Kvs[1].IsText());
  EXPECT_EQ(r.Kvs[1].text(), "2");
  EXPECT_EQ(ctxvalues::LogIDDefault(r.Ctx), "id-9");
  EXPECT_EQ(r.Ctx.Value<StackInfo>(kStackInfoKey), nullptr);  // only log ID and span ID kept
  EXPECT_TRUE(logger->Stop());
}

}  // namespace
}  // namespace platform::logs
