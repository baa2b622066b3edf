// The list and transfer drivers against the fake management service's operation machine. The
// drivers poll every 3 s, so each case takes a few seconds.
#include <gtest/gtest.h>

#include "migrator/fake_services.h"
#include "migrator/migrator.h"
#include "migrator/test_util.h"
#include "lib/base/thread.h"
#include "testing/eventually.h"

namespace migrator {
namespace {

using testutil::MemoryPackStore;

class Drivers : public testutil::FakeZelmSuite {
 protected:
  std::shared_ptr<Migrator> Start(std::shared_ptr<const open_api::TaskConfig> tc = nullptr,
                                  std::shared_ptr<MemoryPackStore> store = std::make_shared<MemoryPackStore>()) {
    MigratorParam p;
    p.AgentId = 11;
    p.LeaseId = "lease-d";
    p.TaskId = 7;
    p.PackStore = std::move(store);
    p.CheckpointStore = Client();
    p.TaskConfig = std::move(tc);
    auto m = NewMigrator(p);
    m->Run();
    started_.push_back(m);
    return m;
  }
  // Every engine is cancelled and its drivers have ended (they hold the engine) before the
  // fake service goes away.
  void TearDown() override {
    for (const auto& weak : started_) {
      if (auto m = weak.lock()) m->Cancel();
    }
    EXPECT_TRUE(testing_util::Eventually(
        [&] {
          for (const auto& weak : started_) {
            if (!weak.expired()) return false;
          }
          return true;
        },
        std::chrono::seconds(10)));
    // The engine's last reference goes with its last task, which still runs a moment after:
    // see every task out, so none is still ending when the process exits.
    EXPECT_TRUE(base::WaitThreadsEnded(threadMark_, std::chrono::seconds(10)))
        << testing::PrintToString(base::RunningThreads(threadMark_));
  }
  std::vector<std::weak_ptr<Migrator>> started_;
  // The threads the case starts are those after this mark.
  const uint64_t threadMark_ = base::ThreadsStarted();
  // The failure the engine reported, once the engine has cancelled itself.
  nlohmann::json Failure(const std::shared_ptr<Migrator>& m) {
    EXPECT_TRUE(testing_util::Eventually([&] { return m->Context().IsDone(); }, std::chrono::seconds(15)));
    return zelm_->Tasks()["7"]["failed"];
  }
};

TEST_F(Drivers, ListActionWithoutSourceFails) {
  zelm_->SetTask({{"task_id", 7}});
  auto m = Start();
  auto failed = Failure(m);
  EXPECT_EQ(failed["action"], 0);
  EXPECT_EQ(failed["message"], "dispatch list fail, err: source fs is nil");
  // The poll carried the engine's ids and no executing action.
  auto log = zelm_->Log();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log[0]["request"]["AgentId"], 11);
  EXPECT_EQ(log[0]["request"]["LeaseId"], "lease-d");
  EXPECT_FALSE(log[0]["request"].contains("ExecutingActions"));
}

TEST_F(Drivers, UnparsableTimeBoundFailsTheListAction) {
  zelm_->SetTask({{"task_id", 7}});
  auto tc = std::make_shared<open_api::TaskConfig>();
  tc->ListConfig = std::make_shared<open_api::ListConfig>();
  tc->ListConfig->ListIncludeBeginTime = "2024-05-01";
  auto m = Start(tc);
  auto failed = Failure(m);
  EXPECT_EQ(failed["action"], 0);
  EXPECT_EQ(failed["message"],
            "parse start time failed, err: strconv.ParseInt: parsing \"2024-05-01\": invalid syntax");
}

TEST_F(Drivers, PrepareBuildFailureFailsTheListAction) {
  zelm_->SetTask({{"task_id", 7}});
  auto tc = std::make_shared<open_api::TaskConfig>();
  tc->ListConfig = std::make_shared<open_api::ListConfig>();
  tc->ListConfig->ListIncludeFileKeys = std::vector<std::string>{"keys.txt"};
  auto m = Start(tc);  // no filter prefix in the running configuration
  auto failed = Failure(m);
  EXPECT_EQ(failed["action"], 0);
  EXPECT_EQ(failed["message"], "build prepare fail, err: prepare prefix is empty");
}

TEST_F(Drivers, AssignedPackIsLoadedAndStartedAgainOnceItEnds) {
  // A pack that cannot be loaded ends its transfer task without a report; the next
  // assignment starts it again.
  zelm_->SetTask({{"task_id", 7}, {"list", false}, {"assign_file_packs", {{"0", {1}}}}});
  auto store = std::make_shared<MemoryPackStore>();
  auto m = Start(nullptr, store);
  auto loads = [&] {
    std::lock_guard<std::mutex> g(store->mu);
    return store->loads;
  };
  ASSERT_TRUE(testing_util::Eventually([&] { return loads() >= 2; }, std::chrono::seconds(15)));
  EXPECT_FALSE(m->Context().IsDone());
  EXPECT_TRUE(zelm_->Tasks()["7"]["failed"].is_null());
  m->Cancel();
  EXPECT_TRUE(testing_util::Eventually([&] { return m->RunningPackCount() == 0; }));
  EXPECT_TRUE(testing_util::Eventually([&] { return m->PeekMetrics().Transfer == 0; }));
}

TEST_F(Drivers, OtherTasksActionsAreIgnored) {
  zelm_->SetTask({{"task_id", 8}, {"prepare", true}, {"assign_file_packs", {{"0", {1}}}}});
  auto m = Start();
  // Both drivers poll at least twice without acting.
  ASSERT_TRUE(testing_util::Eventually(
      [&] {
        int polls = 0;
        for (const auto& e : zelm_->Log()) polls += e["action"] == "CheckoutOperation" ? 1 : 0;
        return polls >= 4;
      },
      std::chrono::seconds(15)));
  EXPECT_FALSE(m->Context().IsDone());
  EXPECT_TRUE(zelm_->Tasks()["8"]["failed"].is_null());
  m->Cancel();
}

}  // namespace
}  // namespace migrator
