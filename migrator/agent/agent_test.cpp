// The agent's heartbeat and checkout loops against a scripted in-process client: status
// changes, the loss and recovery of the heartbeat, the reconciliation of the task map, the
// shared limiters, the floor of the service's intervals, and the end of Run.
#include "migrator/agent/agent.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>

#include "common/helpers.h"
#include "lib/base/thread.h"
#include "migrator/agent/agent_test_util.h"
#include "testing/eventually.h"
#include "testing/log_capture.h"

namespace migrator::agent {
namespace {

using testutil::LocalTask;
using testutil::Reply;
using testutil::Running;
using testutil::ScriptedClient;

class AgentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    client = std::make_shared<ScriptedClient>();
    auto [c, cancel] = base::WithCancel(base::Background());
    root = c;
    stop = cancel;
  }
  void TearDown() override {
    stop();
    if (agent) agent->cancel();
    agent.reset();
    EXPECT_TRUE(testutil::EnginesGone(engines));
  }
  std::shared_ptr<Agent> Make(AgentOptions opts = {}) {
    agent = NewAgent(root, 42, client, testutil::kNowhere, opts);
    client->observed = agent;
    return agent;
  }
  std::shared_ptr<Migrator> Track(std::shared_ptr<Migrator> m) {
    if (m) engines.push_back(m);
    return m;
  }

  std::shared_ptr<ScriptedClient> client;
  base::Context root;
  base::CancelFunc stop;
  std::shared_ptr<Agent> agent;
  std::vector<std::weak_ptr<Migrator>> engines;
  testutil::TempDir dir;
};

TEST(LeaseId, IsAVersion4UuidDrawnPerAgent) {
  std::string a = newLeaseId();
  std::string b = newLeaseId();
  ASSERT_EQ(a.size(), 36u);
  EXPECT_NE(a, b);
  for (size_t i : {8u, 13u, 18u, 23u}) EXPECT_EQ(a[i], '-') << a;
  EXPECT_EQ(a[14], '4') << a;
  EXPECT_NE(std::string("89ab").find(a[19]), std::string::npos) << a;
  for (char ch : a) EXPECT_TRUE(ch == '-' || (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f')) << a;
}

TEST_F(AgentTest, HeartbeatCarriesIdsAndTakesIntervalAndRoundsFromTheReply) {
  Make();
  EXPECT_EQ(agent->GetStatus(), StatusInit);
  EXPECT_EQ(agent->PingInterval(), RequestInterval);
  EXPECT_EQ(agent->CheckoutTaskInterval(), RequestInterval);
  client->QueuePing({{}, 30, 4});
  ASSERT_FALSE(agent->reportHeartbeat(root));
  EXPECT_EQ(agent->PingInterval(), 30 * base::Second);
  EXPECT_EQ(agent->PingActiveRounds(), 4);
  ASSERT_EQ(client->pingReqs.size(), 1u);
  EXPECT_EQ(client->pingReqs[0].AgentId, 42);
  EXPECT_EQ(client->pingReqs[0].AgentVersion, 1);
  EXPECT_EQ(client->pingReqs[0].LeaseId, agent->LeaseId());
  EXPECT_FALSE(client->pingReqs[0].Metrics.has_value());
  // Intervals of 0 or less are floored at 1 s; a missing client is an error.
  for (int64_t s : {0, -5}) {
    client->QueuePing({{}, s, 1});
    ASSERT_FALSE(agent->reportHeartbeat(root));
    EXPECT_EQ(agent->PingInterval(), kMinServiceInterval) << s;
  }
  auto lone = NewAgent(root, 1, nullptr, "");
  EXPECT_EQ(lone->reportHeartbeat(root).Message(), "zelm client is nil");
  EXPECT_EQ(lone->fetchAndProcessTask().Message(), "zelm client is nil");
}

// Rounds 3: two failures keep the agent running with its engines, the third cancels every engine
// and empties the map, a fourth cancels again, the next success makes the agent active again.
TEST_F(AgentTest, LosingTheHeartbeatCancelsEveryEngineAndASuccessRestoresIt) {
  Make(testutil::Options(10 * base::Millisecond));
  const base::Error down = base::New("service down");
  client->QueuePing({{}, 0, 3});  // interval 0: floored at 1 s
  for (int i = 0; i < 4; i++) client->QueuePing({down});
  client->QueuePing({{}, 1, 3});
  // One running engine, built by a checkout cycle.
  client->QueueCheckout(Reply({LocalTask(7, dir.path)}, {Running(7)}));
  ASSERT_FALSE(agent->fetchAndProcessTask());
  auto engine = Track(agent->Engine(7));
  ASSERT_NE(engine, nullptr);

  std::thread loop([&] { EXPECT_EQ(agent->Ping(root).Message(), "agent stopped"); });
  // Six heartbeats and the start of a seventh: about 6 s at the floored interval.
  EXPECT_TRUE(testing_util::Eventually([&] { return client->PingCalls() >= 7; }, std::chrono::seconds(20)));
  stop();
  loop.join();
  auto seen = client->Seen();
  ASSERT_GE(seen.size(), 7u);
  // The state at the start of each heartbeat is the outcome of the one before.
  EXPECT_EQ(seen[0].status, StatusInit);
  EXPECT_EQ(seen[1].status, StatusRunning);  // success
  EXPECT_EQ(seen[2].status, StatusRunning);  // first failure
  EXPECT_EQ(seen[2].tasks, 1u);
  EXPECT_EQ(seen[3].status, StatusRunning);  // second failure
  EXPECT_EQ(seen[3].tasks, 1u);
  EXPECT_EQ(seen[4].status, StatusStopped);  // third: lost
  EXPECT_EQ(seen[4].tasks, 0u);
  EXPECT_EQ(seen[5].status, StatusStopped);  // fourth
  EXPECT_EQ(seen[6].status, StatusRunning);  // success again
  EXPECT_TRUE(engine->Context().IsDone());
  // The root context's end stops the agent.
  EXPECT_EQ(agent->GetStatus(), StatusStopped);
}

TEST_F(AgentTest, ACheckoutAnsweredAfterTheHeartbeatWasLostStartsNoEngine) {
  Make(testutil::Options(10 * base::Millisecond));
  client->QueueCheckout(Reply({LocalTask(7, dir.path)}, {Running(7)}));
  std::weak_ptr<Agent> weak = agent;
  client->whileCheckoutInFlight = [weak] { weak.lock()->cancel(); };
  testing_util::ScopedLogCapture logs;
  ASSERT_FALSE(agent->fetchAndProcessTask());
  EXPECT_FALSE(agent->HasTask(7));
  EXPECT_EQ(agent->Engine(7), nullptr);
  EXPECT_NE(logs.out().text().find("the answer is not applied"), std::string::npos);
  // The next checkout, under a held lease, starts the engine.
  client->whileCheckoutInFlight = nullptr;
  client->QueueCheckout(Reply({LocalTask(7, dir.path)}, {Running(7)}));
  ASSERT_FALSE(agent->fetchAndProcessTask());
  EXPECT_NE(Track(agent->Engine(7)), nullptr);
}

TEST_F(AgentTest, FailuresThatNeverComeInARowNeverStopTheEngines) {
  Make(testutil::Options(10 * base::Millisecond));
  const base::Error down = base::New("service down");
  client->QueuePing({{}, 1, 2});
  client->QueuePing({down});
  client->QueuePing({{}, 1, 2});
  client->QueuePing({down});
  client->QueuePing({{}, 1, 2});
  std::thread loop([&] { agent->Ping(root); });
  EXPECT_TRUE(testing_util::Eventually([&] { return client->PingCalls() >= 6; }, std::chrono::seconds(20)));
  stop();
  loop.join();
  for (const auto& s : client->Seen()) EXPECT_NE(s.status, StatusStopped);
}

TEST_F(AgentTest, AFirstFailedHeartbeatStopsAnAgentThatNeverRan) {
  Make(testutil::Options(10 * base::Millisecond));
  client->QueuePing({base::New("no service")});
  client->QueuePing({base::New("no service")});
  std::thread loop([&] { agent->Ping(root); });
  EXPECT_TRUE(testing_util::Eventually([&] { return client->PingCalls() >= 2; }, std::chrono::seconds(5)));
  stop();
  loop.join();
  EXPECT_EQ(client->Seen()[1].status, StatusStopped);
}

TEST_F(AgentTest, CheckoutBuildsReportsUpdatesAndDropsEngines) {
  Make();
  common::SetServerStartTime(-1);
  // Cycle 1: task 7 without status and task 8 without a running config.
  client->QueueCheckout(Reply({LocalTask(7, dir.path, std::nullopt), LocalTask(8, dir.path)}, {Running(7)}, 777));
  testing_util::ScopedLogCapture logs;
  ASSERT_FALSE(agent->fetchAndProcessTask());
  auto e7 = Track(agent->Engine(7));
  ASSERT_NE(e7, nullptr);
  EXPECT_FALSE(e7->Context().IsDone());
  EXPECT_TRUE(agent->HasTask(8));
  EXPECT_EQ(agent->Engine(8), nullptr);
  EXPECT_NE(logs.out().text().find("task checkout task info or running config is nil"), std::string::npos);
  EXPECT_EQ(e7->GetSourceFs()->Type(), "LocalFs");
  EXPECT_EQ(e7->GetTargetFs()->Type(), "Kov");

  // Cycle 2: the new running config reaches the engine; task 7 is reported, 8 is not.
  auto rc7 = Running(7);
  rc7->PackStorageConfig->Prefix = "moved/";
  client->QueueCheckout(Reply({LocalTask(7, dir.path)}, {rc7}, 777));
  ASSERT_FALSE(agent->fetchAndProcessTask());
  EXPECT_EQ(agent->Engine(7), e7);
  EXPECT_EQ(e7->GetRunningConfig()->PackStorageConfig->Prefix, "moved/");
  auto reqs = client->CheckoutRequests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].AgentId, 42);
  EXPECT_EQ(reqs[0].LeaseId, agent->LeaseId());
  ASSERT_TRUE(reqs[0].ExecutingStatuses.has_value());
  EXPECT_TRUE(reqs[0].ExecutingStatuses->empty());
  EXPECT_EQ(reqs[0].ServerStartTime, -1);
  ASSERT_TRUE(reqs[1].ExecutingStatuses.has_value());
  ASSERT_EQ(reqs[1].ExecutingStatuses->size(), 1u);
  EXPECT_EQ((*reqs[1].ExecutingStatuses)[0].TaskId, 7);
  ASSERT_NE((*reqs[1].ExecutingStatuses)[0].RealTimeBandwidth, nullptr);
  EXPECT_GT((*reqs[1].ExecutingStatuses)[0].RealTimeBandwidth->Timestamp, 0);
  EXPECT_FALSE((*reqs[1].ExecutingStatuses)[0].ExecutingFilePacks.has_value());
  EXPECT_EQ(reqs[1].ServerStartTime, 777);  // the service's start time is echoed

  // Cycle 3: a reply that does not mention the tasks leaves them as they are.
  client->QueueCheckout(Reply({}, {}));
  ASSERT_FALSE(agent->fetchAndProcessTask());
  EXPECT_EQ(agent->Engine(7), e7);
  EXPECT_TRUE(agent->HasTask(8));

  // Cycle 4: "Stopping" cancels and drops the engine; a later "Transferring" builds a new one.
  client->QueueCheckout(Reply({LocalTask(7, dir.path, "Stopping")}, {Running(7)}));
  ASSERT_FALSE(agent->fetchAndProcessTask());
  EXPECT_FALSE(agent->HasTask(7));
  EXPECT_TRUE(e7->Context().IsDone());
  client->QueueCheckout(Reply({LocalTask(7, dir.path)}, {Running(7)}));
  ASSERT_FALSE(agent->fetchAndProcessTask());
  auto again = Track(agent->Engine(7));
  ASSERT_NE(again, nullptr);
  EXPECT_NE(again, e7);
  EXPECT_FALSE(again->Context().IsDone());

  // A checkout error changes nothing.
  ASSERT_TRUE(agent->fetchAndProcessTask());
  EXPECT_EQ(agent->Engine(7), again);
}

TEST_F(AgentTest, NotAssignedNotExistsAndForeignStatusesDropATask) {
  Make();
  struct Case {
    const char* name;
    std::function<void(manage_api::CheckoutTaskInfo&)> change;
    bool dropped;
  };
  const std::vector<Case> cases = {
      {"not assigned", [](auto& i) { i.NotAssigned = true; }, true},
      {"not exists", [](auto& i) { i.NotExists = true; }, true},
      {"finished", [](auto& i) { i.TaskStatus = "Finished"; }, true},
      {"lower case", [](auto& i) { i.TaskStatus = "transferring"; }, true},
      {"no status", [](auto& i) { i.TaskStatus.reset(); }, false},
      {"flags false", [](auto& i) { i.NotAssigned = false; i.NotExists = false; }, false},
  };
  for (const auto& c : cases) {
    client->QueueCheckout(Reply({LocalTask(5, dir.path)}, {Running(5)}));
    ASSERT_FALSE(agent->fetchAndProcessTask()) << c.name;
    auto e = Track(agent->Engine(5));
    ASSERT_NE(e, nullptr) << c.name;
    auto info = LocalTask(5, dir.path);
    c.change(*info);
    client->QueueCheckout(Reply({info}, {Running(5)}));
    ASSERT_FALSE(agent->fetchAndProcessTask()) << c.name;
    EXPECT_EQ(!agent->HasTask(5), c.dropped) << c.name;
    EXPECT_EQ(e->Context().IsDone(), c.dropped) << c.name;
    agent->cancel();
  }
}

TEST_F(AgentTest, AFailedBuildLeavesTheTaskWithoutEngineAndIsRetriedFromScratch) {
  Make();
  auto bad = LocalTask(3, dir.path);
  bad->TaskDestination->ProtocolType = "S3";
  testing_util::ScopedLogCapture logs;
  client->QueueCheckout(Reply({bad}, {Running(3)}));
  ASSERT_FALSE(agent->fetchAndProcessTask());
  EXPECT_TRUE(agent->HasTask(3));
  EXPECT_EQ(agent->Engine(3), nullptr);
  EXPECT_NE(logs.out().text().find("build target fs fail: target fs only support kov"), std::string::npos);
  // The source and target are read only when the engine is built: the fixed address builds it.
  client->QueueCheckout(Reply({LocalTask(3, dir.path)}, {Running(3)}));
  ASSERT_FALSE(agent->fetchAndProcessTask());
  EXPECT_NE(Track(agent->Engine(3)), nullptr);
  // No engine reported the first cycle.
  EXPECT_TRUE(client->CheckoutRequests()[1].ExecutingStatuses->empty());
}

// The heartbeat is lost while a checkout cycle builds an engine, after cancel() walked the map:
// the engine whose record left the map must not run on unseen beside the one the next cycle
// builds.
TEST_F(AgentTest, AnEngineBuiltAfterTheMapWasEmptiedStops) {
  AgentOptions opts = testutil::Options(RequestInterval);
  std::weak_ptr<Agent> weak;
  std::shared_ptr<Migrator> built;
  opts.BeforeEnginePublish = [&](const std::shared_ptr<Migrator>& m) {
    built = m;
    weak.lock()->cancel();  // the heartbeat is lost: the map is emptied before the engine is seen
  };
  Make(opts);
  weak = agent;
  client->QueueCheckout(Reply({LocalTask(7, dir.path)}, {Running(7)}));
  testing_util::ScopedLogCapture logs;
  ASSERT_FALSE(agent->fetchAndProcessTask());
  ASSERT_NE(Track(built), nullptr);
  EXPECT_TRUE(built->Context().IsDone());
  EXPECT_FALSE(agent->HasTask(7));
  EXPECT_NE(logs.out().text().find("task 7 was dropped while its engine was built, cancel the engine"),
            std::string::npos);
}

TEST_F(AgentTest, SharedLimitersTakeTheSmallestPositiveQuota) {
  Make();
  EXPECT_EQ(agent->BandwidthQuota(), 0);
  agent->updateSharedLimiters({*Running(1, 0, 10), *Running(2, 104857600, 0), *Running(3, 52428800, 20)});
  EXPECT_EQ(agent->BandwidthQuota(), 52428800);
  EXPECT_EQ(agent->QpsQuota(), 10);
  // Only zero quotas: the byte rate stays, the request rate falls back to unlimited.
  agent->updateSharedLimiters({*Running(1, 0), *Running(2, 0)});
  EXPECT_EQ(agent->BandwidthQuota(), 52428800);
  EXPECT_EQ(agent->QpsQuota(), 0);
  // Quotas of tasks the same reply drops count too, and every engine gets the shared limiters.
  auto gone = LocalTask(4, dir.path, "Stopping");
  client->QueueCheckout(Reply({LocalTask(6, dir.path), gone}, {Running(6), Running(4, 2097152)}));
  ASSERT_FALSE(agent->fetchAndProcessTask());
  EXPECT_EQ(agent->BandwidthQuota(), 2097152);
  auto e = Track(agent->Engine(6));
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(e->SharedBandwidthLimiter());
  // The shared limiter runs at 2 MiB/s with 3 s of burst: two 6 MiB grants book 6 s, so a
  // third request is refused (at 50 MiB/s all three would pass).
  auto& lim = *agent->BandwidthLimiter();
  EXPECT_TRUE(lim.Acquire(6 * 1048576).ok);
  EXPECT_TRUE(lim.Acquire(6 * 1048576).ok);
  EXPECT_FALSE(lim.Acquire(1).ok);
}

TEST_F(AgentTest, CheckoutRunsOnlyWhileTheAgentIsActiveAndIntervalsAreFloored) {
  Make(testutil::Options(20 * base::Millisecond));
  auto r = Reply({}, {});
  r->CheckoutTaskIntervalS = 0;
  client->QueueCheckout(r);
  std::thread loop([&] { EXPECT_EQ(agent->CheckoutTask().Message(), "agent stopped during task checkout"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(client->CheckoutRequests().empty());  // StatusInit: no request at all
  // A successful heartbeat makes the agent active (its next one is an hour away).
  client->QueuePing({.err = nullptr, .intervalS = 3600, .rounds = 3});
  std::thread ping([&] { (void)agent->Ping(root); });
  EXPECT_TRUE(testing_util::Eventually([&] { return agent->GetStatus() == StatusRunning; }));
  EXPECT_TRUE(testing_util::Eventually([&] { return client->CheckoutRequests().size() == 1; }));
  EXPECT_TRUE(testing_util::Eventually([&] { return agent->CheckoutTaskInterval() == kMinServiceInterval; }));
  // The next cycle follows the floored interval, not at once.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(client->CheckoutRequests().size(), 1u);
  stop();
  loop.join();
  ping.join();
}

TEST_F(AgentTest, TheFirstCheckoutFollowsTheFirstHeartbeatThatWasInFlightWhenItFellDue) {
  // Both loops fall due after the same first interval; the heartbeat is then answered 300 ms
  // later. The checkout that found the agent not yet running must not wait a whole interval.
  const auto interval = 1500 * base::Millisecond;
  Make(testutil::Options(interval));
  client->QueuePing({.err = nullptr, .intervalS = 60, .rounds = 3, .delay = std::chrono::milliseconds(300)});
  client->QueueCheckout(Reply({}, {}));
  std::thread ping([&] { (void)agent->Ping(root); });
  std::thread loop([&] { (void)agent->CheckoutTask(); });
  EXPECT_TRUE(testing_util::Eventually([&] { return client->CheckoutRequests().size() == 1; },
                                       std::chrono::seconds(10)));
  stop();
  ping.join();
  loop.join();
  std::lock_guard<std::mutex> g(client->mu);
  ASSERT_TRUE(client->firstPingAnswered && client->firstCheckout);
  EXPECT_LT(*client->firstCheckout - *client->firstPingAnswered, std::chrono::milliseconds(700));
}

TEST(ScannerNumber, FallsBackAndIsRangeChecked) {
  struct Case {
    int64_t configured;
    int want;
  } cases[] = {{0, 1}, {-3, 1}, {8, 8}, {1024, 1024}, {1025, 1024}, {4294967304LL, 1024}, {INT64_MAX, 1024}};
  for (const auto& c : cases) {
    auto conf = std::make_shared<config::Config>();
    conf->Task.ScannerWorkNum = c.configured;
    EXPECT_EQ(scannerNumber(conf), c.want) << c.configured;
  }
  EXPECT_EQ(scannerNumber(nullptr), 1);
}

TEST_F(AgentTest, RunEndsWithTheRootContextAndCancelsTheEngines) {
  Make(testutil::Options(20 * base::Millisecond, 10 * base::Millisecond));
  auto conf = std::make_shared<config::Config>();
  conf->Debug = config::DebugConfig{false, 0};  // no debug server
  config::detail::SetConfigForTest(conf);
  for (int i = 0; i < 100; i++) client->QueuePing({{}, 1, 3});
  client->QueueCheckout(Reply({LocalTask(7, dir.path)}, {Running(7)}));
  testing_util::ScopedLogCapture logs;
  std::thread run([&] { agent->Run(); });
  EXPECT_TRUE(testing_util::Eventually([&] { return agent->Engine(7) != nullptr; }, std::chrono::seconds(10)));
  auto e = Track(agent->Engine(7));
  EXPECT_TRUE(testing_util::Eventually([&] { return !agent->LatestSysMetrics().Timestamp.IsZero(); }));
  stop();
  run.join();
  config::detail::SetConfigForTest(nullptr);
  EXPECT_EQ(agent->GetStatus(), StatusStopped);
  EXPECT_EQ(agent->TaskCount(), 0u);
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(e->Context().IsDone());
  const std::string text = logs.out().text();
  for (const char* line : {"agent start success", "agent_adaptive: adaptiveCoord=<nil> (nil=true)",
                           "agent stop success"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }
  EXPECT_EQ(text.find("Debug server listening"), std::string::npos);
}

// In adaptive mode the agent-wide controller runs from Run to its end: cancelling the engines
// (a lost heartbeat) unregisters them and leaves the controller to the engines built after.
TEST_F(AgentTest, CancelUnregistersTheEnginesAndTheAgentWideControllerRunsUntilRunEnds) {
  auto conf = std::make_shared<config::Config>();
  conf->Debug = config::DebugConfig{false, 0};
  conf->Task.EnableAdaptive = true;
  config::detail::SetConfigForTest(conf);
  Make(testutil::Options(20 * base::Millisecond, 10 * base::Millisecond));
  auto coord = agent->AdaptiveCoordinator();
  ASSERT_NE(coord, nullptr);
  for (int i = 0; i < 200; i++) client->QueuePing({{}, 1, 3});
  client->QueueCheckout(Reply({LocalTask(7, dir.path)}, {Running(7)}));
  testing_util::ScopedLogCapture logs;
  std::thread run([&] { agent->Run(); });
  EXPECT_TRUE(testing_util::Eventually([&] { return agent->Engine(7) != nullptr; }, std::chrono::seconds(10)));
  auto first = Track(agent->Engine(7));
  EXPECT_TRUE(testing_util::Eventually([&] { return coord->AgentController()->TaskCount() == 1; }));

  agent->cancel();
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->Context().IsDone());
  EXPECT_EQ(agent->TaskCount(), 0u);
  EXPECT_EQ(coord->AgentController()->TaskCount(), 0);

  // The next checkout rebuilds the task, registered with the same controller.
  client->QueueCheckout(Reply({LocalTask(7, dir.path)}, {Running(7)}));
  EXPECT_TRUE(testing_util::Eventually([&] { return agent->Engine(7) != nullptr; }, std::chrono::seconds(10)));
  auto second = Track(agent->Engine(7));
  EXPECT_TRUE(testing_util::Eventually([&] { return coord->AgentController()->TaskCount() == 1; }));

  stop();
  run.join();
  config::detail::SetConfigForTest(nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(second->Context().IsDone());
  EXPECT_EQ(coord->AgentController()->TaskCount(), 0);
  const std::string text = logs.out().text();
  for (const char* line : {"agent_adaptive: calling AgentController().Start()",
                           "agent_adaptive: AgentController().Start() returned", "agent stop success"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }
}

TEST_F(AgentTest, RunEndsWhenTheMetricsCollectorCouldNotStart) {
  Make(testutil::Options(20 * base::Millisecond, 10 * base::Millisecond));
  auto conf = std::make_shared<config::Config>();
  conf->Debug = config::DebugConfig{false, 0};
  config::detail::SetConfigForTest(conf);
  for (int i = 0; i < 100; i++) client->QueuePing({{}, 1, 3});
  base::FailThreadStartsForTest("system_metrics_collector", 1);
  std::atomic<bool> ended{false};
  std::thread run([&] {
    agent->Run();
    ended = true;
  });
  EXPECT_TRUE(testing_util::Eventually([&] { return agent->GetStatus() == StatusRunning; }, std::chrono::seconds(10)));
  stop();
  bool stopped = testing_util::Eventually([&] { return ended.load(); }, std::chrono::seconds(10));
  config::detail::SetConfigForTest(nullptr);
  if (!stopped) {
    run.detach();  // Run waits for a loop that never started; the test has failed already
    FAIL() << "Run did not end after the root context was cancelled";
  }
  run.join();
  EXPECT_TRUE(agent->LatestSysMetrics().Timestamp.IsZero());
}

}  // namespace
}  // namespace migrator::agent
