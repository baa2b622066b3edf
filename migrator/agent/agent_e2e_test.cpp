// The agent against the fake management service over signed HTTPS: it goes active with the
// first heartbeat, checks out a scripted task and starts its engine; a heartbeat blackout of
// the allowed rounds cancels the engine and empties the task map, the recovery rebuilds it; a
// status other than "Transferring" cancels and drops the task.
#include <gtest/gtest.h>

#include <thread>

#include "migrator/agent/agent.h"
#include "migrator/agent/agent_test_util.h"
#include "migrator/fake_services.h"
#include "testing/eventually.h"

namespace migrator::agent {
namespace {

using nlohmann::json;

json TaskInfo(int64_t id, const std::string& dir, const std::string& status) {
  return {{"TaskId", id},
          {"TaskStatus", status},
          {"TaskConfig", {{"SkipArchiveObject", false}, {"OverwritePolicy", "Force"}}},
          {"TaskSource", {{"ProtocolType", "LocalFS"}, {"AddressAccessConfig", {{"LocalFs", {{"BasePath", dir}}}}}}},
          {"TaskDestination",
           {{"ProtocolType", "Kov"},
            {"AddressAccessConfig",
             {{"Kov",
               {{"Ak", "TAK"}, {"Sk", "TSK"}, {"Region", "cn-test-1"}, {"Bucket", "dst"},
                {"Endpoint", testutil::kNowhere}}}}}}}};
}

json RunningConfig(int64_t id, int64_t bandwidth) {
  return {{"TaskId", id},
          {"Concurrency", 1},
          {"BandwidthQuota", bandwidth},
          {"PackStorageConfig",
           {{"Region", "cn-test-1"},
            {"Endpoint", testutil::kNowhere},
            {"Bucket", "checkpoints"},
            {"Prefix", "task/"},
            {"PrefixFailed", "failed/"},
            {"Credential", {{"Ak", "PAK"}, {"Sk", "PSK"}, {"Token", "PTOKEN"}}}}}};
}

json CheckoutReply(const std::string& dir, const std::string& status) {
  return {{"status", 200},
          {"record",
           {{"CheckoutTaskIntervalS", 1},
            {"TaskInfos", {TaskInfo(7, dir, status)}},
            {"RunningConfigs", {RunningConfig(7, 0), RunningConfig(8, 104857600), RunningConfig(9, 52428800)}},
            {"ServerStartTime", 1700000000}}}};
}

class AgentE2E : public migrator::testutil::FakeZelmSuite {};

TEST_F(AgentE2E, HeartbeatCheckoutBlackoutRecoveryAndDrop) {
  testutil::TempDir dir;
  auto conf = std::make_shared<config::Config>();
  conf->Debug = config::DebugConfig{false, 0};
  config::detail::SetConfigForTest(conf);
  zelm_->Script("Ping", json::array(),
                {{"status", 200}, {"record", {{"CurrentAgentVersion", 1}, {"PingIntervalS", 1}, {"PingActiveRounds", 2}}}});
  zelm_->Script("CheckoutTask", json::array(), CheckoutReply(dir.path, "Transferring"));
  // The engine polls for actions and is given none.
  zelm_->Script("CheckoutOperation", json::array(), {{"status", 200}, {"record", json::object()}});

  auto [root, stop] = base::WithCancel(base::Background());
  auto agent = NewAgent(root, 42, Client(), testutil::kNowhere, testutil::Options(200 * base::Millisecond));
  std::thread run([&] { agent->Run(); });
  std::vector<std::weak_ptr<Migrator>> engines;

  // Active after the first heartbeat; the task's engine is built and started.
  EXPECT_TRUE(testing_util::Eventually([&] { return agent->GetStatus() == StatusRunning; }, std::chrono::seconds(10)));
  EXPECT_TRUE(testing_util::Eventually([&] { return agent->Engine(7) != nullptr; }, std::chrono::seconds(10)));
  auto first = agent->Engine(7);
  ASSERT_NE(first, nullptr);
  engines.push_back(first);
  EXPECT_FALSE(first->Context().IsDone());
  EXPECT_EQ(agent->BandwidthQuota(), 52428800);  // quotas 0, 100 MiB and 50 MiB
  // The engine is reported in a later checkout; the service's start time is echoed.
  EXPECT_TRUE(testing_util::Eventually(
      [&] {
        for (const auto& e : zelm_->Log()) {
          if (e["action"] != "CheckoutTask" || !e.contains("request")) continue;
          const auto& req = e["request"];
          if (req.contains("ExecutingStatuses") && !req["ExecutingStatuses"].empty() &&
              req["ExecutingStatuses"][0]["TaskId"] == 7 && req["ServerStartTime"] == 1700000000) {
            return true;
          }
        }
        return false;
      },
      std::chrono::seconds(10)));
  bool sawPing = false;
  for (const auto& e : zelm_->Log()) {
    if (e["action"] != "Ping" || !e.contains("request")) continue;
    sawPing = true;
    EXPECT_EQ(e["request"]["AgentId"], 42);
    EXPECT_EQ(e["request"]["AgentVersion"], 1);
    EXPECT_EQ(e["request"]["LeaseId"], agent->LeaseId());
    EXPECT_EQ(e["signature"], "ok");
  }
  EXPECT_TRUE(sawPing);

  // A blackout of the allowed two rounds: the engine is cancelled and the map emptied.
  zelm_->AddFault({{"action", "Ping"}, {"count", 2}, {"status", 400}, {"thrift_error", {{"Message", "blackout"}}}});
  // The status turns to stopped just before the engines are cancelled, so wait for both.
  EXPECT_TRUE(testing_util::Eventually([&] { return agent->GetStatus() == StatusStopped; }, std::chrono::seconds(10)));
  EXPECT_TRUE(testing_util::Eventually([&] { return first->Context().IsDone(); }, std::chrono::seconds(10)));
  // The recovery makes the agent active again and the next checkout rebuilds the task.
  EXPECT_TRUE(testing_util::Eventually(
      [&] {
        auto e = agent->Engine(7);
        return agent->GetStatus() == StatusRunning && e != nullptr && e != first;
      },
      std::chrono::seconds(10)));
  auto second = agent->Engine(7);
  engines.push_back(second);
  ASSERT_NE(second, nullptr);
  EXPECT_FALSE(second->Context().IsDone());

  // The task leaves "Transferring": its engine is cancelled and the task dropped.
  zelm_->ClearScript();
  zelm_->Script("Ping", json::array(),
                {{"status", 200}, {"record", {{"CurrentAgentVersion", 1}, {"PingIntervalS", 1}, {"PingActiveRounds", 2}}}});
  zelm_->Script("CheckoutTask", json::array(), CheckoutReply(dir.path, "Stopping"));
  zelm_->Script("CheckoutOperation", json::array(), {{"status", 200}, {"record", json::object()}});
  EXPECT_TRUE(testing_util::Eventually([&] { return !agent->HasTask(7); }, std::chrono::seconds(10)));
  EXPECT_TRUE(testing_util::Eventually([&] { return second->Context().IsDone(); }, std::chrono::seconds(10)));

  stop();
  run.join();
  config::detail::SetConfigForTest(nullptr);
  first.reset();
  second.reset();
  agent.reset();
  EXPECT_TRUE(testutil::EnginesGone(engines));
}

}  // namespace
}  // namespace migrator::agent
