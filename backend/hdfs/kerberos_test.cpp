// The HDFS backend with Kerberos: keytab login against a throw-away KDC, SASL GSSAPI with the
// fake NameNode in each security layer, and the errors of the Kerberos steps in their order.
#include <gtest/gtest.h>

#include <fstream>

#include "backend/hdfs/fs.h"
#include "testing/fake_hdfs/fake_hdfs.h"
#include "testing/krb5_kdc/kdc.h"

namespace backend::hdfs {
namespace {

using testing_util::FakeHdfs;
using testing_util::TestBytes;

constexpr const char* kRealm = "ZELM.TEST";

// Every test gets its own KDC, keytabs and fake NameNode. SetUp fills the fake with files but
// leaves it stopped, because the security layer is an option given at start and each test picks
// its own.
class HdfsKerberos : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    kdc_ = testing_util::Kdc::Start(kRealm, &why);
    ASSERT_NE(kdc_, nullptr) << why;
    // Both principals have to exist in the KDC before their keytabs can be exported. The user key
    // serves the client login, the nn/localhost key lets the fake NameNode accept the client's
    // ticket.
    ASSERT_TRUE(kdc_->AddPrincipal("alice"));
    ASSERT_TRUE(kdc_->AddPrincipal("nn/localhost"));
    userKeytab_ = kdc_->Dir() + "/alice.keytab";
    serviceKeytab_ = kdc_->Dir() + "/nn.keytab";
    ASSERT_TRUE(kdc_->ExportKeytab("alice", userKeytab_));
    ASSERT_TRUE(kdc_->ExportKeytab("nn/localhost", serviceKeytab_));
    // 600000 bytes with the block size of 262144 used below make three blocks: two full ones and a
    // last one of 75712 bytes. A whole read therefore crosses block borders.
    big_ = TestBytes(600000, 7);
    fake_.Put("data/big.bin", big_);
    fake_.Put("data/small.txt", "small");
  }

  // Starts the shared fake with the service keytab and the one security layer it is to offer. The
  // extra options go last, after the fixed ones.
  bool startFake(const std::string& qop, std::vector<std::string> extra = {}) {
    std::vector<std::string> options = {"--block-size", "262144", "--keytab", serviceKeytab_,
                                        "--krb5-conf", kdc_->Krb5Conf(), "--qop", qop};
    options.insert(options.end(), extra.begin(), extra.end());
    return fake_.Start(options);
  }

  // Builds a complete, working configuration that a test then spoils or adapts. Passing
  // std::nullopt as spn leaves ServicePrincipal absent, which is a different case from a blank
  // string.
  open_api::HdfsConfig config(const std::string& principal, std::optional<std::string> spn = "nn/localhost") {
    open_api::HdfsConfig cfg;
    // Before the fake is started it lists no NameNode, so a placeholder address is used. That is
    // enough for tests that fail at login.
    cfg.NameNodeURI = "hdfs://" + (fake_.Namenodes().empty() ? std::string("127.0.0.1:1") : fake_.Namenode());
    cfg.AuthType = common_types::HDFSAuthType_Kerberos;
    cfg.BasePath = "/data";
    // Each call makes a new KerberosConfig. HdfsConfig holds it by pointer, so a shared one would
    // carry the change of one case into the others.
    auto kc = std::make_shared<open_api::KerberosConfig>();
    kc->ConfigFile = kdc_->Krb5Conf();
    kc->KeytabFile = userKeytab_;
    kc->UserPrincipal = principal;
    kc->ServicePrincipal = std::move(spn);
    cfg.KerberosConfig = kc;
    return cfg;
  }

  // Returns the whole content, or the error text in its place, so that a failed open shows up in
  // the caller's comparison.
  std::string readObject(const std::shared_ptr<vfs::FsReader>& fs, const std::string& key) {
    auto r = fs->Open(base::Background(), key, nullptr);
    if (!r.ok()) return "open failed: " + r.err().Message();
    std::string out;
    uint8_t buf[65536];
    for (;;) {
      base::IoResult got = r->Body->Read(buf, sizeof(buf));
      // The bytes are taken before the error is looked at, since one read may bring both. The end
      // of the data also arrives as an error and ends the loop; a read that breaks off shows as
      // short content.
      out.append(reinterpret_cast<char*>(buf), got.n);
      if (got.err) break;
    }
    r->Body->Close();
    return out;
  }

  std::unique_ptr<testing_util::Kdc> kdc_;
  std::string userKeytab_, serviceKeytab_;
  FakeHdfs fake_;
  std::string big_;
};

TEST_F(HdfsKerberos, ReadsInEachSecurityLayer) {
  // The fake offers one layer per run; the client takes what is offered.
  for (const std::string qop : {"privacy", "integrity", "authentication"}) {
    SCOPED_TRACE(qop);
    // A fake of its own per round, since the layer is fixed at start and fake_ can't serve three
    // of them.
    FakeHdfs fake;
    fake.Put("data/big.bin", big_);
    fake.Put("data/small.txt", "small");
    ASSERT_TRUE(fake.Start({"--block-size", "262144", "--keytab", serviceKeytab_, "--krb5-conf",
                            kdc_->Krb5Conf(), "--qop", qop}));
    // Both names carry the realm here, while the other tests rely on the default realm. The
    // address from config() is then replaced, because it belongs to fake_, which isn't running in
    // this test.
    auto cfg = config("alice@" + std::string(kRealm), "nn/localhost@" + std::string(kRealm));
    cfg.NameNodeURI = "hdfs://" + fake.Namenode();
    auto fs = NewFsFromConfig(cfg);
    ASSERT_TRUE(fs.ok()) << fs.err().Message();
    auto page = (*fs)->List(base::Background(), "", "", nullptr);
    ASSERT_TRUE(page.ok()) << page.err().Message();
    ASSERT_EQ(page->ObjectInfo.size(), 2u);
    EXPECT_FALSE(page->ObjectInfo[0]->Error()) << page->ObjectInfo[0]->Error().Message();
    EXPECT_EQ(page->ObjectInfo[0]->Key(), "big.bin");
    EXPECT_EQ(readObject(*fs, "big.bin"), big_);
    EXPECT_EQ(readObject(*fs, "small.txt"), "small");
  }
}

TEST_F(HdfsKerberos, PrincipalWithoutRealmTakesTheDefaultRealm) {
  ASSERT_TRUE(startFake("privacy"));
  auto fs = NewFsFromConfig(config(" alice "));
  ASSERT_TRUE(fs.ok()) << fs.err().Message();
  EXPECT_EQ(readObject(*fs, "small.txt"), "small");
}

TEST_F(HdfsKerberos, ThePlainUserIsRefusedBySecuredNamenode) {
  ASSERT_TRUE(startFake("privacy"));
  auto fs = NewFs(fake_.Namenode(), "alice", "/data");
  // Creating the plain backend succeeds even against a secured NameNode. The refusal only appears
  // with the first call that needs an answer, here Stat.
  ASSERT_TRUE(fs.ok()) << fs.err().Message();
  auto st = (*fs)->Stat(base::Background(), "small.txt");
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.err().Message().find("SIMPLE authentication is not enabled"), std::string::npos)
      << st.err().Message();
}

TEST_F(HdfsKerberos, StepsFailInOrderWithTheirTexts) {
  ASSERT_TRUE(startFake("privacy"));
  const std::string noRealmConf = kdc_->Dir() + "/no-realm.conf";
  // Without default_realm a bare "alice" can't be completed. The stream is a temporary, so the
  // file is flushed and closed at the end of this statement, before a case reads it.
  std::ofstream(noRealmConf) << "[libdefaults]\n dns_lookup_kdc = false\n";
  const std::string away = kdc_->Dir() + "/away.conf";
  ASSERT_TRUE(testing_util::WriteKrb5Conf(away, kRealm, 1));

  struct Case {
    std::string name;
    open_api::HdfsConfig cfg;
    std::string want;  // the whole message, or a part of it after "~"
  };
  std::vector<Case> cases;
  {
    auto c = config("alice");
    c.KerberosConfig = nullptr;
    cases.push_back({"nil", c, "kerberos enabled, but KerberosConfig is nil"});
  }
  {
    auto c = config("alice");
    c.KerberosConfig->ConfigFile = kdc_->Dir() + "/missing.conf";
    cases.push_back({"missing krb5.conf", c, "~missing.conf"});
  }
  {
    auto c = config("alice");
    c.KerberosConfig->KeytabFile = kdc_->Dir() + "/missing.keytab";
    cases.push_back({"missing keytab", c, "~missing.keytab"});
  }
  {
    // The wanted text quotes "alice" without blanks, so this case also shows that trimming comes
    // before the check.
    auto c = config(" alice ");
    c.KerberosConfig->ConfigFile = noRealmConf;
    cases.push_back({"no realm", c,
                     "kerberos enabled, but invalid UserPrincipal=\"alice\" (need user@REALM or default_realm in "
                     "krb5.conf)"});
  }
  // A realm with an empty user part gets the same message as a name without a realm.
  cases.push_back({"no user", config("@ZELM.TEST"),
                   "kerberos enabled, but invalid UserPrincipal=\"@ZELM.TEST\" (need user@REALM or default_realm "
                   "in krb5.conf)"});
  cases.push_back({"unknown principal", config("nobody"), "~nobody@ZELM.TEST"});
  {
    auto c = config("alice");
    c.KerberosConfig->ConfigFile = away;
    cases.push_back({"unreachable kdc", c, "~Cannot contact any KDC"});
  }
  cases.push_back({"spn absent", config("alice", std::nullopt),
                   "kerberos enabled, but kerberos namenode SPN (KerberosConfig.ServicePrincipal) is not provided"});
  cases.push_back({"spn blank", config("alice", "  "),
                   "kerberos enabled, but kerberos namenode SPN (KerberosConfig.ServicePrincipal) is not provided"});
  cases.push_back({"spn realm only", config("alice", " @ZELM.TEST "),
                   "kerberos enabled, but invalid KerberosConfig.ServicePrincipal=\"@ZELM.TEST\""});
  // This name is well formed and passes the text checks. It fails only when a ticket for it is
  // requested, so the message comes from the Kerberos side.
  cases.push_back({"spn unknown to the kdc", config("alice", "nn/elsewhere"), "~not found in Kerberos database"});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto fs = NewFsFromConfig(c.cfg);
    // All of these failures come out of NewFsFromConfig itself; no file has to be opened to see
    // them.
    ASSERT_FALSE(fs.ok());
    if (c.want[0] == '~') {
      EXPECT_NE(fs.err().Message().find(c.want.substr(1)), std::string::npos) << fs.err().Message();
    } else {
      EXPECT_EQ(fs.err().Message(), c.want);
    }
  }
}

TEST_F(HdfsKerberos, AWrongKeytabIsRefusedAtLogin) {
  // The new key makes the keytab exported in SetUp stale. The fake is never started here, so the
  // error can only come from the login, before any NameNode is contacted.
  ASSERT_TRUE(kdc_->RandomizeKey("alice"));
  auto fs = NewFsFromConfig(config("alice"));
  ASSERT_FALSE(fs.ok());
  EXPECT_NE(fs.err().Message().find("kerberos login of alice@ZELM.TEST"), std::string::npos) << fs.err().Message();
}

}  // namespace
}  // namespace backend::hdfs
