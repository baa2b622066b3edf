// Source and target storage by protocol type: what each address builds, the errors of missing
// members and unsupported kinds, and that the target always goes to the agent's kov endpoint.
#include <gtest/gtest.h>

#include "migrator/agent/agent.h"
#include "migrator/agent/agent_test_util.h"
#include "testing/fake_kov/fake_kov_server.h"
#include "testing/log_capture.h"

namespace migrator::agent {
namespace {

// With a null fill the address has an access config with none of its members set. That lets a case
// get past the check for a missing AddressAccessConfig and reach the one for the kind's own
// member.
std::shared_ptr<manage_api::TaskAddress> Address(const std::string& kind,
                                                 std::function<void(open_api::AddressAccessConfig&)> fill) {
  auto a = std::make_shared<manage_api::TaskAddress>();
  a->ProtocolType = kind;
  a->AddressAccessConfig = std::make_shared<open_api::AddressAccessConfig>();
  // An empty std::function tests false, so a case may pass nullptr; calling an empty one would
  // throw std::bad_function_call.
  if (fill) fill(*a->AddressAccessConfig);
  return a;
}

// An HDFS source whose name node refuses connections (nothing listens on port 1).
std::shared_ptr<open_api::HdfsConfig> RefusingHdfs() {
  auto h = std::make_shared<open_api::HdfsConfig>();
  h->NameNodeURI = "hdfs://127.0.0.1:1";
  h->AuthType = common_types::HDFSAuthType_Simple;
  return h;
}

// Vendor is the one field that varies between callers. When the same ProtocolType builds "Kov" for
// one address and "S3" for another, the vendor alone has decided it.
std::shared_ptr<open_api::S3Config> S3(const std::string& vendor) {
  auto s = std::make_shared<open_api::S3Config>();
  s->Ak = "ak";
  s->Sk = "sk";
  s->Region = "cn-test-1";
  s->Endpoint = testutil::kNowhere;
  s->Bucket = "src";
  s->Vendor = vendor;
  return s;
}

TEST(Storage, SourcesByProtocolType) {
  // The first row's lambda holds dir by reference and runs inside the loop, so the directory has
  // to live as long as the table is in use.
  testutil::TempDir dir;
  auto agent = NewAgent(base::Background(), 1, nullptr, testutil::kNowhere);
  struct Case {
    std::string kind;
    std::function<void(open_api::AddressAccessConfig&)> fill;
    // A row sets either type or error and leaves the other empty; an empty error sends the row
    // down the success branch.
    std::string type;   // the reader's type when built
    std::string error;  // else the error
  };
  // The rows also pin how a kind is matched. S3Directory with only the S3 member filled still
  // fails, so a kind does not borrow another kind's config. "localfs" ends in the unsupported
  // error, so letter case counts. Kov is refused as a source even with its config set, yet an S3
  // or S3Directory address with vendor KOV builds a Kov reader.
  const std::vector<Case> cases = {
      {"LocalFS", [&](auto& a) { a.LocalFs = std::make_shared<open_api::LocalFsConfig>(); a.LocalFs->BasePath = dir.path; },
       "LocalFs", ""},
      {"LocalFS", nullptr, "", "source address access LocalFs config is nil"},
      {"S3Directory", [](auto& a) { a.S3Directory = S3("KOV"); }, "Kov", ""},
      {"S3Directory", [](auto& a) { a.S3Directory = S3("AWS"); }, "S3Directory", ""},
      {"S3Directory", [](auto& a) { a.S3 = S3("AWS"); }, "", "source address access S3 directory config is nil"},
      {"S3", [](auto& a) { a.S3 = S3("OSS"); }, "S3", ""},
      {"S3", [](auto& a) { a.S3 = S3("KOV"); }, "Kov", ""},
      {"S3", nullptr, "", "source address access S3 config is nil"},
      {"Http", [](auto& a) { a.Http = std::make_shared<open_api::HttpConfig>(); }, "Http", ""},
      {"Http", nullptr, "", "source address access Http config is nil"},
      {"TessalHdfs", [](auto& a) { a.TessalHdfs = std::make_shared<open_api::TessalHdfsConfig>(); }, "",
       "hdfs not support"},
      {"TessalHdfs", nullptr, "", "source address access TessalHdfs config is nil"},
      {"Hdfs", [](auto& a) { a.Hdfs = RefusingHdfs(); }, "", "dial tcp 127.0.0.1:1: connect: connection refused"},
      {"Hdfs", nullptr, "", "source address access Hdfs config is nil"},
      {"Kov", [](auto& a) { a.Kov = std::make_shared<open_api::KovConfig>(); }, "",
       "source fs  support local fs and tessal hdfs, cur protocol type: Kov"},
      {"localfs", nullptr, "", "source fs  support local fs and tessal hdfs, cur protocol type: localfs"},
      {"Nfs", nullptr, "", "source fs  support local fs and tessal hdfs, cur protocol type: Nfs"},
  };
  for (const auto& c : cases) {
    // The shared_ptr from Address is a temporary that goes at the end of this statement, so the
    // raw pointer is good for the call only.
    auto r = agent->buildSourceFs(Address(c.kind, c.fill).get());
    if (c.error.empty()) {
      // ASSERT is needed here because the next line dereferences the result. It leaves the test at
      // once, so the rows after a failed one are not run.
      ASSERT_TRUE(r.ok()) << c.kind << ": " << r.err().Message();
      EXPECT_EQ((*r)->Type(), c.type) << c.kind;
    } else {
      ASSERT_FALSE(r.ok()) << c.kind;
      EXPECT_EQ(r.err().Message(), c.error) << c.kind;
    }
  }
  EXPECT_EQ(agent->buildSourceFs(nullptr).err().Message(), "input task address is nil");
  // Unlike the addresses from Address, this one has no access config at all. Its kind is a
  // supported one, so the error can come only from the missing config.
  manage_api::TaskAddress bare;
  bare.ProtocolType = "LocalFS";
  EXPECT_EQ(agent->buildSourceFs(&bare).err().Message(), "source fs address access config is nil");
}

// The caller gets the bare error, while the log carries the same text behind a prefix that names
// the storage, as in "create hdfs fs failed, err: ...".
TEST(Storage, ConstructionErrorsAreLogged) {
  auto agent = NewAgent(base::Background(), 1, nullptr, testutil::kNowhere);
  // The capture has to be in place before the two calls, and its text is read once both are done.
  testing_util::ScopedLogCapture logs;
  EXPECT_FALSE(agent
                   ->buildSourceFs(Address("TessalHdfs",
                                           [](auto& a) { a.TessalHdfs = std::make_shared<open_api::TessalHdfsConfig>(); })
                                       .get())
                   .ok());
  EXPECT_FALSE(
      agent->buildSourceFs(Address("Hdfs", [](auto& a) { a.Hdfs = RefusingHdfs(); }).get())
          .ok());
  const std::string text = logs.out().text();
  // Searching for substrings leaves the order of the two messages, and any other output between
  // them, out of the test.
  EXPECT_NE(text.find("create tessal hdfs failed, err: hdfs not support"), std::string::npos) << text;
  EXPECT_NE(text.find("create hdfs fs failed, err: dial tcp 127.0.0.1:1: connect: connection refused"), std::string::npos) << text;
}

TEST(Storage, TargetIsAlwaysKovAtTheAgentsEndpoint) {
  auto agent = NewAgent(base::Background(), 1, nullptr, testutil::kNowhere);
  // The four refusals go one step deeper each time: no address, a wrong kind, no access config,
  // and a config without its Kov member. The S3 address is fully filled in, so its kind is what
  // gets it refused.
  EXPECT_EQ(agent->buildTargetFs(nullptr).err().Message(), "input task address is nil");
  EXPECT_EQ(agent->buildTargetFs(Address("S3", [](auto& a) { a.S3 = S3("AWS"); }).get()).err().Message(),
            "target fs only support kov");
  manage_api::TaskAddress bare;
  bare.ProtocolType = "Kov";
  EXPECT_EQ(agent->buildTargetFs(&bare).err().Message(), "target fs address access config is nil");
  EXPECT_EQ(agent->buildTargetFs(Address("Kov", nullptr).get()).err().Message(),
            "target kov fs address access config is nil");

  // The address names an endpoint of its own; the requests still go to the agent's.
  testing_util::fake_kov::Options opts;
  // The key pair and the bucket have to agree with the Ak, Sk and Bucket set on the target address
  // below.
  opts.keys = {"TAK:TSK"};
  opts.buckets = {"dst"};
  std::string why;
  auto kov = testing_util::fake_kov::FakeKov::Start(opts, &why);
  ASSERT_NE(kov, nullptr) << why;
  // The Stat at the end expects a size of 7, which is the length of the name "present".
  kov->Seed("dst", {"present"});
  // The first agent was given kNowhere as its endpoint; this one gets the running fake server, so
  // its requests can be answered.
  auto withEndpoint = NewAgent(base::Background(), 1, nullptr, kov->Endpoint());
  auto target = withEndpoint->buildTargetFs(Address("Kov", [](auto& a) {
                                 a.Kov = std::make_shared<open_api::KovConfig>();
                                 a.Kov->Ak = "TAK";
                                 a.Kov->Sk = "TSK";
                                 a.Kov->Region = "cn-test-1";
                                 a.Kov->Bucket = "dst";
                                 // This endpoint differs from the fake server's. If the target
                                 // used it, the Stat below would not find the seeded object.
                                 a.Kov->Endpoint = "http://127.0.0.1:9";
                               }).get());
  ASSERT_TRUE(target.ok()) << target.err().Message();
  EXPECT_EQ((*target)->Type(), "Kov");
  // Type() shows just what was built. It takes a real request, answered with the seeded object, to
  // show which endpoint is used.
  auto st = (*target)->Stat(base::Background(), "present");
  ASSERT_TRUE(st.ok()) << st.err().Message();
  EXPECT_EQ((*st)->Size(), 7);
}

}  // namespace
}  // namespace migrator::agent
