// Our records against python3-thrift over the peer IDL: bytes written by either side decode on
// the other and come back byte for byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "rellix_gen/manage_api/manage_api.h"
#include "rellix_gen/open_api/open_api.h"
#include "rellix_gen/support/testing.h"

#ifdef MANAGE_PEER_SCRIPT

namespace {

using ::rellix_gen::support::Encode;
using ::rellix_gen::support::Hex;
using ::rellix_gen::support::Unhex;

// Checks that records encoded here and by a Python script agree byte for byte, in both directions.
// RunPeer starts the script in a given mode, feeds it text on standard input and splits its output
// into lines of record name, hex and an optional readable dump. For samples from Python, the name
// selects a codec from Codecs, which decodes and encodes again; for records made here, the script
// does the round trip and its hex is compared with ours. Both tests rely on the order of the
// lines, as they pick results by index.
struct PeerLine {
  std::string record;
  std::string hex;
  std::string dump;
};

std::vector<PeerLine> RunPeer(const std::string& mode, const std::string& input) {
  char path[] = "/tmp/manage_peer_in_XXXXXX";
  // mkstemp creates the file and overwrites the X characters in place, so path must be a writable
  // array, and it holds the real name from here on.
  int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  (void)!write(fd, input.data(), input.size());
  close(fd);
  std::string cmd = std::string(RELLIX_GEN_PYTHON " " MANAGE_PEER_SCRIPT " " MANAGE_PEER_PY_DIR " ") + mode + " < " +
                    path;
  std::vector<PeerLine> out;
  FILE* p = popen(cmd.c_str(), "r");
  EXPECT_NE(p, nullptr);
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  // The output was read to its end before this wait; waiting first could hang, with the child
  // blocked on a full pipe. A nonzero exit status fails the test and prints what was read.
  EXPECT_EQ(pclose(p), 0) << text;
  // The shell opens the file by name when the command runs, so it can be removed only after the
  // child has finished.
  unlink(path);
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    PeerLine l;
    size_t a = line.find(' ');
    // Only the first two spaces split the line, so a dump may contain spaces. With "PingReq 00"
    // there is no second space: b is npos, the count passed to substr becomes huge and is cut at
    // the end of the line, giving hex "00" and an empty dump.
    size_t b = line.find(' ', a + 1);
    l.record = line.substr(0, a);
    l.hex = line.substr(a + 1, b - a - 1);
    l.dump = b == std::string::npos ? "" : line.substr(b + 1);
    out.push_back(l);
  }
  return out;
}

// Decodes hex into a fresh record of the named type and encodes it again.
template <class R>
std::string Reencode(const std::string& hex, std::string* err) {
  R r;
  base::Error e = r.FastRead(Unhex(hex)).err;
  // Written on failure only, so the caller has to pass in an empty string to tell success from
  // failure. The record is encoded either way.
  if (e) *err = e.Message();
  return Hex(Encode(r));
}

const std::map<std::string, std::function<std::string(const std::string&, std::string*)>>& Codecs() {
  // Built on the first call and deliberately never freed, so no destructor runs at exit. The keys
  // must equal the record names the script prints.
  static const auto* m = new std::map<std::string, std::function<std::string(const std::string&, std::string*)>>{
      {"PingReq", Reencode<manage_api::PingReq>},
      {"PingResp", Reencode<manage_api::PingResp>},
      {"CheckoutTaskReq", Reencode<manage_api::CheckoutTaskReq>},
      {"CheckoutTaskResp", Reencode<manage_api::CheckoutTaskResp>},
      {"CheckoutOperationReq", Reencode<manage_api::CheckoutOperationReq>},
      {"CheckoutOperationResp", Reencode<manage_api::CheckoutOperationResp>},
      {"HdfsConfig", Reencode<open_api::HdfsConfig>},
      {"NfsConfig", Reencode<open_api::NfsConfig>},
      {"S3Config", Reencode<open_api::S3Config>},
      {"HttpConfig", Reencode<open_api::HttpConfig>},
      {"KovConfig", Reencode<open_api::KovConfig>},
      {"AddressAccessConfig", Reencode<open_api::AddressAccessConfig>},
      {"TaskConfig", Reencode<open_api::TaskConfig>},
      {"ListConfig", Reencode<open_api::ListConfig>},
      {"BucketKeys", Reencode<open_api::BucketKeys>},
  };
  return *m;
}

TEST(ManagePeer, PythonBytesDecodeInOurs) {
  std::vector<PeerLine> lines = RunPeer("samples", "");
  // A fatal check, because the code below indexes the samples directly: 1 is read as
  // CheckoutTaskResp, 2 as CheckoutOperationResp and 3 as HdfsConfig.
  ASSERT_EQ(lines.size(), 4u);
  for (const PeerLine& l : lines) {
    std::string err;
    // Without this check an unlisted name would make at() throw instead of reporting the record.
    ASSERT_TRUE(Codecs().count(l.record)) << l.record;
    EXPECT_EQ(Codecs().at(l.record)(l.hex, &err), l.hex) << l.record;
    EXPECT_EQ(err, "") << l.record;
  }
  // Equal bytes do not prove that values reached the right members, so the getters are checked on
  // decoded records, including negative numbers, nested maps and presence.
  manage_api::CheckoutTaskResp resp;
  ASSERT_EQ(resp.FastRead(Unhex(lines[1].hex)).err, nullptr);
  // Points into the list held by resp, so it stays valid only while resp lives and that list is
  // unchanged.
  const manage_api::CheckoutTaskInfo* info = &resp.GetTaskInfos()->at(0);
  EXPECT_EQ(info->GetTaskStatus(), "Transferring");
  EXPECT_EQ(info->GetTaskConfig()->GetBigFileThreshold(), -7);
  EXPECT_EQ(info->GetTaskConfig()->GetListConfig()->GetListIncludeBucketKeys()->GetKeys()->at(1), "k2");
  EXPECT_TRUE(info->GetTaskConfig()->GetListConfig()->IsSetListIncludePrefixes());
  EXPECT_EQ(info->GetTaskSource()->GetAddressAccessConfig()->GetS3()->GetVendor(), "KOV");
  EXPECT_EQ(resp.GetRunningConfigs()->at(0).GetPackStorageConfig()->GetCredential()->GetToken(), "tk");
  EXPECT_EQ(resp.GetServerStartTime(), 77);
  manage_api::CheckoutOperationResp op;
  ASSERT_EQ(op.FastRead(Unhex(lines[2].hex)).err, nullptr);
  const manage_api::AssignedAction* act = &op.GetAssignedActions()->at(0);
  EXPECT_EQ(act->GetAction(), manage_api::ActionType_Transfer);
  EXPECT_EQ(act->GetAssignedFilePacks()->at(3), (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(act->GetStartFilePack()->GetHierarchy(), -1);
  EXPECT_EQ(act->GetPrepareCheckpoint()->GetPrepareFilePacks()->at(5).GetSucceedCount(), 6);
  open_api::HdfsConfig h;
  ASSERT_EQ(h.FastRead(Unhex(lines[3].hex)).err, nullptr);
  EXPECT_EQ(common_types::String(h.GetAuthType()), "Kerberos");
}

TEST(ManagePeer, OurBytesDecodeInPython) {
  // A vector of pairs keeps the insertion order, which the comparison and the fixed indexes 0, 9
  // and 11 below depend on; add new records at the end.
  std::vector<std::pair<std::string, std::vector<uint8_t>>> ours;
  manage_api::PingReq ping;
  ping.SetAgentId(42);
  ping.SetAgentVersion(1);
  ping.SetLeaseId("0123456789abcdef0123456789abcdef0123");
  ours.emplace_back("PingReq", Encode(ping));
  manage_api::PingResp pr;
  pr.SetPingIntervalS(5);
  ours.emplace_back("PingResp", Encode(pr));
  open_api::NfsConfig nfs;
  nfs.SetBasePath("/d");
  ours.emplace_back("NfsConfig", Encode(nfs));
  ours.emplace_back("S3Config", Encode(*open_api::NewS3Config()));
  ours.emplace_back("KovConfig", Encode(*open_api::NewKovConfig()));
  ours.emplace_back("HttpConfig", Encode(*open_api::NewHttpConfig()));
  open_api::AddressAccessConfig only_kov;
  only_kov.SetKov(open_api::NewKovConfig());
  ours.emplace_back("AddressAccessConfig", Encode(only_kov));
  open_api::TaskConfig tc;
  tc.SetSkipArchiveObject(true);
  tc.SetOverwritePolicy("Never");
  tc.SetListConfig(open_api::NewListConfig());
  tc.SetTargetPrefix(std::string("t/"));
  ours.emplace_back("TaskConfig", Encode(tc));
  open_api::ListConfig lc;
  lc.SetGenerateReport(true);
  lc.SetListIncludePrefixes(std::vector<std::string>{"a/"});
  ours.emplace_back("ListConfig", Encode(lc));
  ours.emplace_back("BucketKeys", Encode(*open_api::NewBucketKeys()));
  manage_api::CheckoutTaskReq req;
  req.SetAgentId(7);
  // Present but empty, so the list itself must survive the trip through Python.
  req.SetExecutingStatuses(std::vector<manage_api::ExecutingStatus>{});
  req.SetServerStartTime(-1);
  ours.emplace_back("CheckoutTaskReq", Encode(req));
  manage_api::CheckoutOperationReq op;
  auto act = std::make_shared<manage_api::ExecutingAction>();
  act->SetTaskId(3);
  act->SetAction(manage_api::ActionType_List);
  act->SetIsListFinished(false);
  act->SetPrefixOwnedBy(manage_api::NewHierarchyNumber());
  manage_api::FilePack pack;
  pack.SetFailedBytes(12);
  act->SetFinishedFilePacks(std::map<int64_t, std::map<int64_t, manage_api::FilePack>>{{0, {{1, pack}}}});
  // The list holds records by value and *act is copied here, so the action must be complete before
  // this line.
  op.SetExecutingActions(std::vector<manage_api::ExecutingAction>{*act});
  ours.emplace_back("CheckoutOperationReq", Encode(op));

  std::string input;
  // One line per record, name and hex separated by a space, the same shape RunPeer parses on the
  // way back.
  for (const auto& [name, bytes] : ours) input += name + " " + Hex(bytes) + "\n";
  std::vector<PeerLine> lines = RunPeer("decode", input);
  // Must stop the test on a mismatch, since the loop and the checks after it index both vectors.
  ASSERT_EQ(lines.size(), ours.size());
  for (size_t i = 0; i < lines.size(); i++) {
    EXPECT_EQ(lines[i].hex, Hex(ours[i].second)) << ours[i].first << " " << lines[i].dump;
  }
  EXPECT_EQ(lines[0].dump, "PingReq{AgentId=42 AgentVersion=1 LeaseId=0123456789abcdef0123456789abcdef0123}");
  // A fresh record's empty strings and empty list arrive as present values in Python, not as
  // missing ones.
  EXPECT_EQ(lines[9].dump, "BucketKeys{Bucket= Ak= Sk= Keys=[]}");
  // The outer key 0 and inner key 1 are kept, and the pack shows just the one field that was set.
  EXPECT_NE(lines[11].dump.find("FinishedFilePacks=map[0:map[1:FilePack{FailedBytes=12}]]"), std::string::npos)
      << lines[11].dump;
}

}  // namespace

#endif  // MANAGE_PEER_SCRIPT
