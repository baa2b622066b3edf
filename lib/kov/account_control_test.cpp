// The account control plane against a fake store served over TLS: every request reaches the
// account's own host with "x-kov-account-id", the QoS text travels unchanged, the access-point
// calls send their names and paging parameters, and an empty account id sends nothing.
#include "lib/kov/account_control.h"

#include <stdlib.h>

#include <cstdlib>

#include "lib/kov/bucket_calls_fixture_test.h"

namespace kov {
namespace {

using bucket_test::ServerStatus;
using periph_test::JournalHeader;

// Also part of the certificate's host name below: calls go to the account id, a dot and the
// control endpoint, so another id here needs another name in MakeCerts.
constexpr const char* kAccount = "acct1";

// A throw-away CA and a server certificate for the account's control host.
bool MakeCerts(const std::string& dir) {
  // The steps are chained with &&, so the first failure ends the chain and the result is false.
  // The server's name is put in subjectAltName because TLS clients match the host against that
  // list; -nodes leaves the keys without a passphrase, so nothing prompts.
  std::string cmd =
      "cd " + dir +
      " && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 1 "
      "-subj /CN=zelm-test-ca 2>/dev/null && openssl req -newkey rsa:2048 -nodes -keyout srv.key "
      "-out srv.csr -subj /CN=acct1.localhost 2>/dev/null && printf "
      "'subjectAltName=DNS:acct1.localhost,DNS:localhost\\n' > ext.cnf && openssl x509 -req -in "
      "srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out srv.pem -days 1 -extfile ext.cnf "
      "2>/dev/null";
  return std::system(cmd.c_str()) == 0;
}

// Gives each test its own directory, certificates, fake store and client, so points and policies
// made in one test are not seen by the next.
class KovAccountControl : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zelm-acct-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ASSERT_TRUE(MakeCerts(dir_));
    testing_util::fake_kov::Options opts;
    opts.keys = {"AKTEST:SKTEST"};
    opts.tls_cert = dir_ + "/srv.pem";
    opts.tls_key = dir_ + "/srv.key";
    std::string why;
    fake_ = testing_util::fake_kov::FakeKov::Start(opts, &why);
    ASSERT_NE(fake_, nullptr) << why;
    // OpenSSL takes its default CA file from this variable, so the test's own CA has to be named
    // before the client opens a connection.
    setenv("SSL_CERT_FILE", (dir_ + "/ca.pem").c_str(), 1);
    auto c =
        NewClientV2(fake_->Endpoint(), {WithRegion("cn-test-1"),
                                        WithCredentials(NewStaticCredentials("AKTEST", "SKTEST")),
                                        WithHighLatencyLogThreshold(0)});
    ASSERT_TRUE(c.ok()) << c.err().Message();
    client_ = *c;
    // The port is known once the fake store runs, so the control endpoint is set here. With
    // account acct1 the host becomes acct1.localhost, which the certificate covers.
    client_->controlEndpoint = "localhost:" + std::to_string(fake_->port());
    client_->controlScheme = "https";
    fake_->ClearJournal();
  }
  void TearDown() override {
    // The environment belongs to the whole process, so later tests must not inherit a path that is
    // about to be removed.
    unsetenv("SSL_CERT_FILE");
    fake_.reset();
    std::system(("rm -rf " + dir_).c_str());
  }

  // The only request sent since the journal was last cleared.
  nlohmann::json OnlyRequest() {
    auto j = fake_->Journal();
    EXPECT_EQ(j.size(), 1u);
    // The size check above does not stop the test, so an empty journal is turned into an empty
    // object: later lookups then fail their comparisons instead of reading past the end.
    nlohmann::json e = j.empty() ? nlohmann::json::object() : j[0];
    fake_->ClearJournal();
    return e;
  }

  const base::Context ctx_ = base::Background();
  std::string dir_;
  std::unique_ptr<testing_util::fake_kov::FakeKov> fake_;
  std::shared_ptr<ClientV2> client_;
};

TEST_F(KovAccountControl, QosPolicyTravelsUnchanged) {
  // Leading spaces and a final newline would be lost by trimming or by re-encoding the JSON, so
  // their survival shows the text is sent as it is.
  PutQosPolicyInput put{kAccount, "  {\"rules\":[1]}\n", {}};
  put.GenericInput.RequestQuery = {{"extra", "1"}};
  ASSERT_TRUE(PutQosPolicy(*client_, ctx_, &put).ok());
  auto sent = OnlyRequest();
  EXPECT_EQ(sent["path"], "/qospolicy");
  EXPECT_EQ(sent["query"], "extra=1");
  EXPECT_EQ(sent["body_text"], "  {\"rules\":[1]}\n");
  EXPECT_EQ(JournalHeader(sent, "x-kov-account-id"), kAccount);
  EXPECT_EQ(JournalHeader(sent, "Host"), "acct1.localhost:" + std::to_string(fake_->port()));
  EXPECT_EQ(JournalHeader(sent, "Content-MD5"), "<absent>");
  EXPECT_EQ(JournalHeader(sent, "Content-Type"), "<absent>");

  GetQosPolicyInput get{kAccount, {}};
  auto got = GetQosPolicy(*client_, ctx_, &get);
  ASSERT_TRUE(got.ok()) << got.err().Message();
  EXPECT_EQ(got->Policy, "  {\"rules\":[1]}\n");
  fake_->ClearJournal();

  // The put and the delete accept 204 alone.
  fake_->AddFault(
      {{"method", "DELETE"}, {"count", 1}, {"action", {{"status", 200}, {"body", "none"}}}});
  DeleteQosPolicyInput del{kAccount, {}};
  // The fault has a count of 1: the first delete gets 200 and is reported as an error carrying
  // that status, and the second gets the store's own 204.
  EXPECT_EQ(ServerStatus(DeleteQosPolicy(*client_, ctx_, &del).err()), 200);
  EXPECT_TRUE(DeleteQosPolicy(*client_, ctx_, &del).ok());
  fake_->ClearJournal();

  // An empty account id is refused before anything is sent.
  GetQosPolicyInput none{"", {}};
  auto refused = GetQosPolicy(*client_, ctx_, &none);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(base::As<KovClientError>(refused.err())->KovError.Message,
            "Control endpoint account id is empty.");
  EXPECT_TRUE(fake_->Journal().empty());
}

TEST_F(KovAccountControl, AccessPoints) {
  CreateMultiRegionAccessPointInput create{kAccount, "ap1",
                                           std::vector<BucketAccount>{{"b1", "owner"}}};
  ASSERT_TRUE(CreateMultiRegionAccessPoint(*client_, ctx_, &create).ok());
  auto sent = OnlyRequest();
  EXPECT_EQ(sent["method"], "POST");
  EXPECT_EQ(sent["path"], "/mrap");
  EXPECT_EQ(sent["query"], "name=ap1");
  EXPECT_EQ(sent["body_text"],
            R"({"Name":"ap1","Regions":[{"Bucket":"b1","BucketAccountId":"owner"}]})");
  EXPECT_EQ(JournalHeader(sent, "Content-MD5"),
            bucket_test::Md5Base64(
                R"({"Name":"ap1","Regions":[{"Bucket":"b1","BucketAccountId":"owner"}]})"));

  CreateMultiRegionAccessPointInput noRegions{kAccount, "ap2", std::nullopt};
  ASSERT_TRUE(CreateMultiRegionAccessPoint(*client_, ctx_, &noRegions).ok());
  EXPECT_EQ(OnlyRequest()["body_text"], R"({"Name":"ap2","Regions":null})");

  GetMultiRegionAccessPointInput get{kAccount, "ap1"};
  auto got = GetMultiRegionAccessPoint(*client_, ctx_, &get);
  ASSERT_TRUE(got.ok()) << got.err().Message();
  EXPECT_EQ(got->MultiRegionAccessPoint.Name, "ap1");
  EXPECT_EQ(got->MultiRegionAccessPoint.CreatedAt, 1700000000);
  ASSERT_EQ(got->MultiRegionAccessPoint.Regions.size(), 1u);
  EXPECT_EQ(got->MultiRegionAccessPoint.Regions[0].BucketAccount.BucketAccountID, "owner");
  // The create call sent no region, so this value was filled in by the store.
  EXPECT_EQ(got->MultiRegionAccessPoint.Regions[0].Region, "cn-test-1");
  fake_->ClearJournal();

  GetMultiRegionAccessPointInput unnamed{kAccount, ""};
  // An empty name is not refused by the client, unlike an empty account id; it goes out as name=
  // and the store answers 404.
  EXPECT_EQ(ServerStatus(GetMultiRegionAccessPoint(*client_, ctx_, &unnamed).err()), 404);
  EXPECT_EQ(OnlyRequest()["query"], "name=");

  struct ListCase {
    ListMultiRegionAccessPointsInput in;
    std::string query;
  };
  // The call adds the token before the maximum, yet the query arrives with maxResults first.
  // Defaults add nothing, and -3 passes through unchanged.
  std::vector<ListCase> lists = {{{kAccount, "", 0}, ""},
                                 {{kAccount, "tok", -3}, "maxResults=-3&nextToken=tok"}};
  for (const ListCase& l : lists) {
    auto page = ListMultiRegionAccessPoints(*client_, ctx_, &l.in);
    ASSERT_TRUE(page.ok()) << page.err().Message();
    EXPECT_EQ(page->AccessPoints.size(), 2u);
    EXPECT_EQ(OnlyRequest()["query"], l.query);
  }

  DeleteMultiRegionAccessPointInput del{kAccount, "ap1"};
  ASSERT_TRUE(DeleteMultiRegionAccessPoint(*client_, ctx_, &del).ok());
  auto deleted = OnlyRequest();
  EXPECT_EQ(deleted["method"], "DELETE");
  EXPECT_EQ(deleted["query"], "name=ap1");
  // The same input that found the point before now gets 404, so the delete took effect in the
  // store.
  EXPECT_EQ(ServerStatus(GetMultiRegionAccessPoint(*client_, ctx_, &get).err()), 404);
}

}  // namespace
}  // namespace kov
