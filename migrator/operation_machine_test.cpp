// The fake management service's per-task operation machine, driven through the signed client:
// the reply rules the engine's list, prepare and transfer parts rely on.
#include <gtest/gtest.h>

#include "migrator/fake_services.h"

namespace migrator {
namespace {

using manage_api::ActionType;

// Each test gives zelm_ its tasks with SetTask and then plays the engine's side by hand: Send
// makes one CheckoutOperation round trip with the actions built by Report and returns what was
// assigned. The fake keeps the task state between calls, so the sends of a test form one sequence
// and an expectation depends on the reports sent before it. Where the recorded state matters, the
// test reads it back through Tasks().
class OperationMachine : public testutil::FakeZelmSuite {
 protected:
  void SetUp() override {
    FakeZelmSuite::SetUp();
    client_ = Client();
  }
  // Without arguments ExecutingActions stays unset, which makes the call a plain poll. A failed
  // call and a reply without actions both return an empty vector, but the failed call also fails
  // the test, so an expected empty result cannot hide an error.
  std::vector<manage_api::AssignedAction> Send(std::vector<std::shared_ptr<manage_api::ExecutingAction>> acts = {}) {
    manage_api::CheckoutOperationReq req;
    req.AgentId = 1;
    req.LeaseId = "l";
    if (!acts.empty()) {
      req.ExecutingActions.emplace();
      for (const auto& a : acts) req.ExecutingActions->push_back(*a);
    }
    auto resp = client_->CheckoutOperation(base::Background(), req);
    EXPECT_TRUE(resp.ok()) << resp.err().Message();
    if (!resp.ok() || !(*resp)->AssignedActions) return {};
    return *(*resp)->AssignedActions;
  }
  static std::shared_ptr<manage_api::ExecutingAction> Report(int64_t task, ActionType a) {
    auto e = std::make_shared<manage_api::ExecutingAction>();
    e->TaskId = task;
    e->Action = a;
    return e;
  }
  // Bytes are ten times the count, so a mix-up of the two fields shows: Counters(2) is 2 objects
  // and 20 bytes.
  static manage_api::FilePack Counters(int64_t n) {
    manage_api::FilePack fp;
    fp.SucceedCount = n;
    fp.SucceedBytes = 10 * n;
    return fp;
  }
  std::shared_ptr<zelm::Client> client_;
};

TEST_F(OperationMachine, ListThenTransferThenDone) {
  zelm_->SetTask({{"task_id", 7}, {"resume", {{"Prefix", "a/"}, {"PrefixOwnedBy", {{"Hierarchy", 1}, {"Number", 3}}}}}});
  auto first = Send();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].Action, ActionType::List);
  EXPECT_EQ(first[0].TaskId, 7);
  EXPECT_EQ(first[0].Prefix, std::optional<std::string>("a/"));
  ASSERT_NE(first[0].PrefixOwnedBy, nullptr);
  EXPECT_EQ(first[0].PrefixOwnedBy->Number, 3);

  // A list report: List stays first, the reported file packs are assigned for transfer.
  auto rep = Report(7, ActionType::List);
  // The outer key is the level, the inner one the pack's number. In a List report these packs
  // become ready for transfer; the map orders them, so 2 and 1 come back as {1, 2}.
  rep->FinishedFilePacks = std::map<int64_t, std::map<int64_t, manage_api::FilePack>>{
      {0, {{2, Counters(2)}, {1, Counters(1)}}}};
  rep->FinishedFolderPacks = std::map<int64_t, std::vector<int64_t>>{{0, {1}}};
  auto second = Send({rep});
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(second[0].Action, ActionType::List);
  EXPECT_EQ(second[1].Action, ActionType::Transfer);
  EXPECT_EQ(second[1].AssignedFilePacks, (std::map<int64_t, std::vector<int64_t>>{{0, {1, 2}}}));

  // After the end-of-listing report List is no longer assigned, but the reply still holds an
  // action for the task.
  auto end = Report(7, ActionType::List);
  end->IsListFinished = true;
  auto third = Send({end});
  ASSERT_EQ(third.size(), 1u);
  EXPECT_EQ(third[0].Action, ActionType::Transfer);
  // A later List report without IsListFinished must not bring the listing back.
  auto again = Send({Report(7, ActionType::List)});
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].Action, ActionType::Transfer);

  // Finished file packs leave the assignment; the task is then finished.
  auto done = Report(7, ActionType::Transfer);
  // The same field under Transfer means the packs are done, and takes them out of the assignment.
  done->FinishedFilePacks = std::map<int64_t, std::map<int64_t, manage_api::FilePack>>{
      {0, {{1, Counters(1)}, {2, Counters(2)}}}};
  auto fourth = Send({done});
  ASSERT_EQ(fourth.size(), 1u);
  // The closing reply still carries the action, with a present but empty assignment; only the next
  // poll returns nothing.
  EXPECT_TRUE(fourth[0].AssignedFilePacks->empty());
  EXPECT_TRUE(Send().empty());
  auto st = zelm_->Tasks()["7"];
  EXPECT_EQ(st["status"], "Finished");
  EXPECT_EQ(st["file_packs"], nlohmann::json::parse("[[0,1],[0,2]]"));
  EXPECT_EQ(st["folder_packs"], nlohmann::json::parse("[[0,1]]"));
  EXPECT_EQ(st["finished"]["0-2"]["SucceedBytes"], 20);
}

TEST_F(OperationMachine, PrepareComesFirstAndFailureEndsAssignments) {
  zelm_->SetTask({{"task_id", 7},
                  {"prepare", true},
                  {"prepare_checkpoint", {{"KeysIndex", 1}, {"KeyOffset", 20}, {"StartAfter", "k9"}}}});
  // Task 8 skips the listing and starts with pack 4 of level 3; it shows that the failure of task
  // 7 leaves other tasks assigned.
  zelm_->SetTask({{"task_id", 8}, {"list", false}, {"assign_file_packs", {{"3", {4}}}}});
  auto first = Send();
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].TaskId, 7);
  EXPECT_EQ(first[0].Action, ActionType::Prepare);
  ASSERT_NE(first[0].PrepareCheckpoint, nullptr);
  EXPECT_EQ(first[0].PrepareCheckpoint->StartAfter, "k9");
  EXPECT_EQ(first[1].TaskId, 8);
  EXPECT_EQ(first[1].AssignedFilePacks, (std::map<int64_t, std::vector<int64_t>>{{3, {4}}}));

  auto cp = Report(7, ActionType::Prepare);
  cp->PrepareCheckpoint = std::make_shared<manage_api::PrepareCheckpoint>();
  // Prepared packs are reported without a level and are assigned under level -1.
  cp->PrepareCheckpoint->PrepareFilePacks = std::map<int64_t, manage_api::FilePack>{{1, Counters(5)}};
  cp->IsPrepareFinished = true;
  auto second = Send({cp});
  ASSERT_GE(second.size(), 2u);
  EXPECT_EQ(second[0].Action, ActionType::List);  // prepared: now the listing
  EXPECT_EQ(second[1].Action, ActionType::Transfer);
  EXPECT_EQ(second[1].AssignedFilePacks, (std::map<int64_t, std::vector<int64_t>>{{-1, {1}}}));

  auto failed = Report(7, ActionType::List);
  // The failed action is List, yet the task's Transfer goes too, although its pack 1 is
  // unfinished.
  failed->IsFailed = true;
  failed->ErrorMessage = "broken";
  auto third = Send({failed});
  ASSERT_EQ(third.size(), 1u);
  EXPECT_EQ(third[0].TaskId, 8);
  auto st = zelm_->Tasks()["7"];
  EXPECT_EQ(st["status"], "Failed");
  EXPECT_EQ(st["failed"]["message"], "broken");
}

TEST_F(OperationMachine, ScriptedRepliesStillComeFirst) {
  zelm_->SetTask({{"task_id", 7}});
  // The scripted reply serves one call with an empty record; the next call reaches the task's own
  // state.
  zelm_->Script("CheckoutOperation", nlohmann::json::array({{{"status", 200}, {"record", nlohmann::json::object()}}}));
  EXPECT_TRUE(Send().empty());
  EXPECT_EQ(Send().size(), 1u);
}

}  // namespace
}  // namespace migrator
