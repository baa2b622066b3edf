// The Kerberos layer against a throw-away MIT KDC: configuration and keytab loading that fail
// early, a keytab login into an in-memory cache, and the KDC's refusals (unknown principal, a
// stale key) and an unreachable KDC as errors, not hangs.
#include "lib/sys/krb5/krb5.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <krb5/krb5.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <future>
#include <thread>

#include "testing/krb5_kdc/kdc.h"

namespace sys::krb5 {
namespace {

constexpr const char* kRealm = "ZELM.TEST";

class Krb5Test : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    kdc_ = testing_util::Kdc::Start(kRealm, &why);
    ASSERT_NE(kdc_, nullptr) << why;
    ASSERT_TRUE(kdc_->AddPrincipal("alice"));
    keytab_ = kdc_->Dir() + "/alice.keytab";
    ASSERT_TRUE(kdc_->ExportKeytab("alice", keytab_));
  }

  // A client for user with the keytab at path, on the KDC's configuration.
  base::Result<std::shared_ptr<Client>> ClientFor(const std::string& user, const std::string& path,
                                                  const std::string& conf = "") {
    auto config = Config::Load(conf.empty() ? kdc_->Krb5Conf() : conf);
    if (!config.ok()) return config.err();
    auto keytab = Keytab::Load(path);
    if (!keytab.ok()) return keytab.err();
    return Client::WithKeytab(user, kRealm, *keytab, *config);
  }

  std::unique_ptr<testing_util::Kdc> kdc_;
  std::string keytab_;
};

TEST_F(Krb5Test, ConfigurationAndKeytabFailEarly) {
  auto config = Config::Load(kdc_->Krb5Conf());
  ASSERT_TRUE(config.ok()) << config.err().Message();
  EXPECT_EQ((*config)->DefaultRealm(), kRealm);

  auto keytab = Keytab::Load(keytab_);
  ASSERT_TRUE(keytab.ok()) << keytab.err().Message();
  ASSERT_FALSE((*keytab)->Entries().empty());
  EXPECT_EQ((*keytab)->Entries()[0].Principal, "alice@ZELM.TEST");

  std::string garbage = kdc_->Dir() + "/garbage";
  std::ofstream(garbage) << "not a keytab at all";
  std::string empty = kdc_->Dir() + "/empty";
  std::ofstream(empty).flush();
  std::string headerOnly = kdc_->Dir() + "/header-only";
  std::ofstream(headerOnly, std::ios::binary) << std::string("\x05\x02", 2);
  std::string badConf = kdc_->Dir() + "/bad.conf";
  std::ofstream(badConf) << "[libdefaults\n default_realm = X\n";
  struct Case {
    const char* name;
    base::Error err;
    const char* contains;
  };
  // A FIFO at either path is refused before the library would wait in its open; a reader
  // wedged there is let go, so that a failure ends the test.
  const std::string fifo = kdc_->Dir() + "/fifo";
  EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  auto bounded = [&](auto load) {
    auto done = std::async(std::launch::async, load);
    if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      std::this_thread::sleep_for(std::chrono::seconds(1));
      if (w >= 0) ::close(w);
      return base::New("the load waited on the FIFO");
    }
    return done.get();
  };
  std::vector<Case> cases = {
      {"configuration that is a FIFO", bounded([&] { return Config::Load(fifo).err(); }),
       "fifo: not a regular file"},
      {"keytab that is a FIFO", bounded([&] { return Keytab::Load(fifo).err(); }), "fifo: not a regular file"},
      {"missing configuration", Config::Load(kdc_->Dir() + "/none.conf").err(),
       "No such file or directory"},
      {"malformed configuration", Config::Load(badConf).err(), "bad.conf: Syntax error"},
      {"missing keytab", Keytab::Load(kdc_->Dir() + "/none.keytab").err(),
       "No such file or directory"},
      {"not a keytab", Keytab::Load(garbage).err(), "garbage: Unsupported key table format"},
      {"empty keytab", Keytab::Load(empty).err(), "empty: Unsupported key table format"},
      {"keytab without keys", Keytab::Load(headerOnly).err(), "header-only: holds no keys"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.err);
    EXPECT_NE(c.err.Message().find(c.contains), std::string::npos) << c.err.Message();
  }

  std::string noRealm = kdc_->Dir() + "/norealm.conf";
  std::ofstream(noRealm) << "[libdefaults]\n dns_lookup_kdc = false\n";
  auto bare = Config::Load(noRealm);
  ASSERT_TRUE(bare.ok()) << bare.err().Message();
  EXPECT_EQ((*bare)->DefaultRealm(), "");
}

TEST_F(Krb5Test, KeytabLoginIntoAPrivateCache) {
  auto client = ClientFor("alice", keytab_);
  ASSERT_TRUE(client.ok()) << client.err().Message();
  EXPECT_EQ((*client)->CacheName(), "");
  ASSERT_FALSE((*client)->Login()) << (*client)->Login().Message();
  EXPECT_EQ((*client)->Principal(), "alice@ZELM.TEST");
  std::string cache = (*client)->CacheName();
  EXPECT_EQ(cache.rfind("MEMORY:", 0), 0u) << cache;
  EXPECT_GT((*client)->TicketEnd(), 0);
  // A second login replaces the ticket.
  ASSERT_FALSE((*client)->Login());
  EXPECT_NE((*client)->CacheName(), cache);
}

// A client outlives its tickets: in the last quarter of a ticket's life the next handshake's
// cache comes from a new login, and the cache handed out before stays usable.
TEST_F(Krb5Test, TicketsAreRenewedBeforeTheyEnd) {
  ASSERT_TRUE(kdc_->SetMaxLife("alice", "8 seconds"));
  auto client = ClientFor("alice", keytab_);
  ASSERT_TRUE(client.ok()) << client.err().Message();
  auto before = (*client)->FreshCacheName();
  ASSERT_TRUE(before.ok());
  EXPECT_EQ(*before, "") << "no cache before the first login";
  ASSERT_FALSE((*client)->Login());
  const long long firstEnd = (*client)->TicketEnd();
  const long long now = static_cast<long long>(std::time(nullptr));
  ASSERT_LE(firstEnd - now, 9) << "the KDC did not limit the ticket's life";
  auto early = (*client)->FreshCacheName();
  ASSERT_TRUE(early.ok()) << early.err().Message();
  EXPECT_EQ(*early, (*client)->CacheName());
  EXPECT_EQ((*client)->TicketEnd(), firstEnd);

  // Into the last quarter (the ticket's last 2 s).
  while (static_cast<long long>(std::time(nullptr)) < firstEnd - 1) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  auto late = (*client)->FreshCacheName();
  ASSERT_TRUE(late.ok()) << late.err().Message();
  EXPECT_NE(*late, *early);
  EXPECT_GT((*client)->TicketEnd(), firstEnd);
  // The cache handed out before is still there (a handshake may be using it).
  krb5_context c = nullptr;
  ASSERT_EQ(krb5_init_context(&c), 0);
  krb5_ccache old = nullptr;
  ASSERT_EQ(krb5_cc_resolve(c, early->c_str(), &old), 0);
  krb5_principal who = nullptr;
  EXPECT_EQ(krb5_cc_get_principal(c, old, &who), 0);
  if (who != nullptr) krb5_free_principal(c, who);
  krb5_cc_close(c, old);
  krb5_free_context(c);
}

TEST_F(Krb5Test, RefusedAndUnreachableLogins) {
  // A principal the KDC does not know (its keytab made for alice).
  auto unknown = ClientFor("nobody", keytab_);
  ASSERT_TRUE(unknown.ok());
  base::Error e = (*unknown)->Login();
  ASSERT_TRUE(e);
  EXPECT_NE(e.Message().find("nobody@ZELM.TEST"), std::string::npos) << e.Message();

  // A keytab whose key the KDC has since replaced.
  ASSERT_TRUE(kdc_->AddPrincipal("bob"));
  std::string bobKeytab = kdc_->Dir() + "/bob.keytab";
  ASSERT_TRUE(kdc_->ExportKeytab("bob", bobKeytab));
  ASSERT_TRUE(kdc_->RandomizeKey("bob"));
  auto stale = ClientFor("bob", bobKeytab);
  ASSERT_TRUE(stale.ok());
  e = (*stale)->Login();
  ASSERT_TRUE(e);
  EXPECT_NE(e.Message().find("kerberos login of bob@ZELM.TEST"), std::string::npos) << e.Message();
  EXPECT_EQ((*stale)->CacheName(), "");

  // A KDC that is not there: the configuration names a port nobody listens on.
  std::string away = kdc_->Dir() + "/away.conf";
  ASSERT_TRUE(testing_util::WriteKrb5Conf(away, kRealm, 1));
  auto unreachable = ClientFor("alice", keytab_, away);
  ASSERT_TRUE(unreachable.ok());
  e = (*unreachable)->Login();
  ASSERT_TRUE(e);
  EXPECT_NE(e.Message().find("Cannot contact any KDC"), std::string::npos) << e.Message();
}

}  // namespace
}  // namespace sys::krb5
