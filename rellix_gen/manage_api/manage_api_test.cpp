// The exchange records: heartbeat and checkout layouts, required fields, unknown fields,
// enums, copies and text forms.
#include "rellix_gen/manage_api/manage_api.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/brisa/brisa.h"
#include "rellix_gen/support/testing.h"

namespace manage_api {
namespace {

using ::rellix_gen::support::Encode;
using ::rellix_gen::support::Hex;
using ::rellix_gen::support::Unhex;

const std::string kLease = "0123456789abcdef0123456789abcdef0123";

TEST(ManageApiLayout, Heartbeat) {
  PingReq req;
  req.SetAgentId(42);
  req.SetAgentVersion(1);
  req.SetLeaseId(kLease);
  std::vector<uint8_t> b = Encode(req);
  EXPECT_EQ(b.size(), 66u);
  EXPECT_EQ(Hex({b.begin(), b.begin() + 22}), "0a0001000000000000002a" "0a00020000000000000001");

  auto resp = NewPingResp();
  ASSERT_EQ(resp->FastRead(Unhex("0a00010000000000000001" "0a00020000000000000005" "0a00030000000000000003"
                                 "0b000700000001" "78" "00"))
                .err,
            nullptr);
  EXPECT_EQ(resp->GetPingIntervalS(), 5);
  EXPECT_EQ(resp->GetPingActiveRounds(), 3);
  EXPECT_EQ(Hex(resp->_unknownFields), "0b00070000000178");

  PingResp missing;
  base::Error err = missing.FastRead(Unhex("0a00010000000000000001" "0a00020000000000000005" "00")).err;
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err.Message(), "required field \"PingActiveRounds\" is not set");

  Error e;
  ASSERT_EQ(e.FastRead(Unhex("0b000300000003616263" "00")).err, nullptr);
  EXPECT_EQ(e.GetMessage(), "abc");
  Error empty;
  ASSERT_EQ(empty.FastRead(Unhex("0b000100000001" "31" "00")).err, nullptr);
  EXPECT_EQ(empty.GetMessage(), "");
  EXPECT_EQ(empty.GetEc(), "1");
}

TEST(ManageApiLayout, CheckoutRecords) {
  CheckoutTaskReq req;
  req.SetAgentId(7);
  req.SetExecutingStatuses(std::vector<ExecutingStatus>{});
  req.SetServerStartTime(-1);
  EXPECT_EQ(Hex(Encode(req)), "0a00010000000000000007" "0b000200000000" "0f00030c00000000" "0a0004ffffffffffffffff" "00");

  CheckoutOperationReq poll;
  poll.SetAgentId(7);
  poll.SetServerStartTime(-1);
  EXPECT_EQ(Hex(Encode(poll)).find("0f0003"), std::string::npos);

  ExecutingAction act;
  act.SetAction(ActionType_Transfer);
  act.SetFinishedFolderPacks(std::map<int64_t, std::vector<int64_t>>{{0, {}}});
  std::vector<uint8_t> b = Encode(act);
  EXPECT_NE(Hex(b).find("08000200000001"), std::string::npos);
  EXPECT_NE(Hex(b).find("0d00070a0f00000001" "0000000000000000" "0a00000000"), std::string::npos) << Hex(b);
  ExecutingAction back;
  ASSERT_EQ(back.FastRead(b).err, nullptr);
  ASSERT_TRUE(back.IsSetFinishedFolderPacks());
  EXPECT_TRUE(back.GetFinishedFolderPacks()->at(0).empty());

  // An empty inner map and an empty FilePack: empty on the wire, empty record back.
  ExecutingStatus st;
  st.SetExecutingFilePacks(std::map<int64_t, std::map<int64_t, FilePack>>{{1, {{2, FilePack{}}}}, {3, {}}});
  ExecutingStatus sback;
  ASSERT_EQ(sback.FastRead(Encode(st)).err, nullptr);
  const auto& packs = *sback.GetExecutingFilePacks();
  ASSERT_EQ(packs.at(1).count(2), 1u);
  EXPECT_FALSE(packs.at(1).at(2).IsSetSucceedCount());
  EXPECT_TRUE(packs.at(3).empty());
  base::Error err;

  // A required nested record that is null is written as an empty struct and refused on reading.
  RunningConfig rc;
  RunningConfig rback;
  err = rback.FastRead(Encode(rc)).err;
  ASSERT_NE(err, nullptr);
  EXPECT_NE(err.Message().find("is not set"), std::string::npos);
}

TEST(ManageApiLayout, CheckoutReplyKeepsEverything) {
  CheckoutTaskResp resp;
  resp.SetCheckoutTaskIntervalS(5);
  auto info = std::make_shared<CheckoutTaskInfo>();
  info->SetTaskId(9);
  info->SetTaskStatus(std::string("Transferring"));
  info->SetTaskSource(NewTaskAddress());
  info->GetTaskSource()->SetProtocolType("LocalFS");
  info->GetTaskSource()->SetAddressAccessConfig(open_api::NewAddressAccessConfig());
  info->GetTaskSource()->GetAddressAccessConfig()->SetLocalFs(open_api::NewLocalFsConfig());
  info->GetTaskSource()->GetAddressAccessConfig()->GetLocalFs()->SetBasePath("/data");
  info->SetTaskConfig(open_api::NewTaskConfig());
  info->GetTaskConfig()->SetOverwritePolicy("Never");
  resp.SetTaskInfos(std::vector<CheckoutTaskInfo>{*info});
  auto running = std::make_shared<RunningConfig>();
  running->SetTaskId(9);
  running->SetPackStorageConfig(NewPackStorageConfig());
  running->GetPackStorageConfig()->SetCredential(NewCredential());
  running->GetPackStorageConfig()->GetCredential()->SetToken("tok-secret");
  resp.SetRunningConfigs(std::vector<RunningConfig>{*running});

  std::vector<uint8_t> b = Encode(resp);
  CheckoutTaskResp back;
  ASSERT_EQ(back.FastRead(b).err, nullptr);
  EXPECT_EQ(Hex(Encode(back)), Hex(b));
  const auto& t = back.GetTaskInfos()->at(0);
  EXPECT_EQ(t.GetTaskSource()->GetAddressAccessConfig()->GetLocalFs()->GetBasePath(), "/data");
  EXPECT_EQ(back.GetRunningConfigs()->at(0).GetPackStorageConfig()->GetCredential()->GetToken(), "tok-secret");
  EXPECT_EQ(back.String().find("tok-secret"), std::string::npos);
  EXPECT_NE(back.String().find("Token:***"), std::string::npos);
}

TEST(ManageApiEnums, Names) {
  EXPECT_EQ(String(ActionType_Prepare), "Prepare");
  EXPECT_EQ(String(static_cast<ActionType>(3)), "<UNSET>");
  EXPECT_EQ(String(static_cast<ActionType>(-1)), "<UNSET>");
  EXPECT_EQ(String(MetricType_Store), "Store");
  for (int64_t n : {0, 8, 103, 510, 606, 636}) {
    EXPECT_EQ(metric::String(static_cast<metric::MetricKey>(n)), "<UNSET>") << n;
  }
  EXPECT_EQ(metric::String(static_cast<metric::MetricKey>(635)), "AgentLocalLatencyOpenAvgMs");
  EXPECT_EQ(metric::String(static_cast<metric::MetricTagKey>(2)), "ActionType");
  EXPECT_EQ(metric::String(static_cast<metric::MetricTagKey>(6)), "<UNSET>");
  EXPECT_EQ(common_types::String(common_types::TaskStatus_Transferring), "Transferring");
  EXPECT_EQ(common_types::String(static_cast<common_types::ProtocolType>(11)), "<UNSET>");
  EXPECT_EQ(common_types::String(common_types::ProtocolType_LocalFS), "LocalFS");
  EXPECT_NE(common_types::String(common_types::Vendor_KOV), "kov");

  ExecutingAction act;
  ASSERT_EQ(act.FastRead(Unhex("0a00010000000000000001" "080002ffffffff" "00")).err, nullptr);
  EXPECT_EQ(static_cast<int64_t>(act.GetAction()), -1);
}

TEST(ManageApiEnums, ScanAndValue) {
  using rellix_gen::support::DbValue;
  common_types::HDFSAuthType t = common_types::HDFSAuthType_Simple;
  EXPECT_EQ(common_types::Scan(&t, DbValue{}), nullptr);
  EXPECT_EQ(static_cast<int64_t>(t), 0);
  EXPECT_EQ(common_types::Scan(&t, DbValue{std::string("2")}), nullptr);
  EXPECT_EQ(t, common_types::HDFSAuthType_Kerberos);
  EXPECT_NE(common_types::Scan(&t, DbValue{std::string("x")}), nullptr);
  EXPECT_EQ(static_cast<int64_t>(t), 0);
  base::Result<DbValue> none = common_types::Value(static_cast<const common_types::HDFSAuthType*>(nullptr));
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(std::holds_alternative<std::monostate>(*none));
  common_types::HDFSAuthType simple = common_types::HDFSAuthType_Simple;
  EXPECT_EQ(std::get<int64_t>(*common_types::Value(&simple)), 1);
}

TEST(ManageApiMethods, TextCopyAndFastMethods) {
  HierarchyNumber h;
  h.SetHierarchy(1);
  h.SetNumber(2);
  EXPECT_EQ(h.String(), "HierarchyNumber({Hierarchy:1 Number:2 _unknownFields:[]})");
  EXPECT_EQ(String(static_cast<const HierarchyNumber*>(nullptr)), "<nil>");

  AssignedAction a;
  a.SetAction(ActionType_List);
  a.SetAssignedFilePacks(std::map<int64_t, std::vector<int64_t>>{{2, {5, 6}}, {1, {3}}});
  EXPECT_NE(a.String().find("Action:List NotAssigned:<nil> AssignedFilePacks:map[1:[3] 2:[5 6]]"),
            std::string::npos)
      << a.String();

  PingReq src;
  Metric m;
  MetricTag tag;
  tag.SetValue("v");
  m.SetTags(std::vector<MetricTag>{tag, MetricTag{}});
  src.SetMetrics(std::vector<Metric>{m, Metric{}});
  PingReq copy;
  ASSERT_EQ(copy.DeepCopy(&src), nullptr);
  ASSERT_EQ(copy.GetMetrics()->size(), 2u);
  EXPECT_FALSE(copy.GetMetrics()->at(1).IsSetTags());
  copy.Metrics->at(0).Tags->at(0).SetValue("changed");
  EXPECT_EQ(src.GetMetrics()->at(0).GetTags()->at(0).GetValue(), "v");
  EXPECT_EQ(copy.GetMetrics()->at(0).GetTags()->at(1).GetValue(), "");

  HierarchyNumber hn;
  std::vector<uint8_t> buf(static_cast<size_t>(h.BLength()) - 1);
  EXPECT_EQ(h.FastWrite(buf), -1);
  EXPECT_EQ(hn.DeepCopy(&a).Message(), "*manage_api.AssignedAction's type not matched *manage_api.HierarchyNumber");
}

// Secrets are masked in the JSON form as in the text form, inside other records too.
TEST(ManageApiMethods, JsonFormMasksSecrets) {
  auto cred = std::make_shared<Credential>();
  cred->SetAk("AK1");
  cred->SetSk("very-secret-sk");
  cred->SetToken("very-secret-token");
  auto own = cred->MarshalJSON();
  ASSERT_TRUE(own.ok());
  EXPECT_EQ(*own, R"({"Ak":"AK1","Sk":"***","Token":"***"})");

  PackStorageConfig cfg;
  cfg.SetCredential(cred);
  auto alone = brisa::Marshal(*cred);
  ASSERT_TRUE(alone.ok()) << alone.err().Message();
  EXPECT_EQ(*alone, *own);
  for (const auto& text : {brisa::Marshal(cfg), brisa::ConfigStd().Marshal(cfg)}) {
    ASSERT_TRUE(text.ok()) << text.err().Message();
    EXPECT_EQ(text->find("very-secret"), std::string::npos) << *text;
    EXPECT_NE(text->find(R"("Credential":{"Ak":"AK1","Sk":"***","Token":"***"})"), std::string::npos)
        << *text;
  }
}

// Records held in place inside lists and maps go through the JSON form whole; a null element,
// which a record held in place cannot be, reads as an empty record.
TEST(ManageApiMethods, JsonFormOfRecordsInContainers) {
  CheckoutOperationReq req;
  ExecutingAction& act = req.ExecutingActions.emplace().emplace_back();
  act.TaskId = 4;
  act.FinishedFilePacks.emplace()[1][2].SucceedCount = 7;
  auto text = brisa::Marshal(req);
  ASSERT_TRUE(text.ok()) << text.err().Message();
  EXPECT_NE(text->find(R"("FinishedFilePacks":{"1":{"2":{"SucceedCount":7}}})"), std::string::npos) << *text;
  CheckoutOperationReq back;
  ASSERT_EQ(brisa::Unmarshal(*text, &back), nullptr);
  ASSERT_EQ(back.ExecutingActions->size(), 1u);
  EXPECT_EQ(back.ExecutingActions->at(0).TaskId, 4);
  EXPECT_EQ(back.ExecutingActions->at(0).FinishedFilePacks->at(1).at(2).GetSucceedCount(), 7);

  CheckoutTaskResp resp;
  ASSERT_EQ(brisa::Unmarshal(R"({"CheckoutTaskIntervalS":5,"TaskInfos":[null,{"TaskId":3}]})", &resp), nullptr);
  ASSERT_EQ(resp.TaskInfos->size(), 2u);
  EXPECT_EQ(resp.TaskInfos->at(0).TaskId, 0);
  EXPECT_FALSE(resp.TaskInfos->at(0).IsSetTaskStatus());
  EXPECT_EQ(resp.TaskInfos->at(1).TaskId, 3);
}

TEST(ManageApiTables, FieldNames) {
  EXPECT_EQ(fieldIDToName_Error.at(1), "ec");
  EXPECT_EQ(fieldIDToName_PingReq.at(4), "metrics");
  EXPECT_EQ(fieldIDToName_Metric.at(2), "type");
  EXPECT_EQ(fieldIDToName_AssignedAction.at(11), "PrepareCheckpoint");
  EXPECT_EQ(fieldIDToName_ExecutingAction.size(), 12u);
}

}  // namespace
}  // namespace manage_api
