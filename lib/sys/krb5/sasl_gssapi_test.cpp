// The SASL GSSAPI client against an acceptor built in the test on the same GSSAPI library with
// the service's keytab from a throw-away KDC: the context exchange, the layer negotiation
// (each layer, and no common layer), wrapped messages both ways, and an unknown service.
#include "lib/sys/krb5/sasl_gssapi.h"

#include <gssapi/gssapi.h>
#include <gssapi/gssapi_ext.h>
#include <gtest/gtest.h>

#include "testing/krb5_kdc/kdc.h"

namespace sys::krb5 {
namespace {

// Plays both ends of an exchange in one process: GssapiSasl is the client and Acceptor the
// service, and the tests carry each token from one to the other by hand. The fixture starts a KDC,
// exports a keytab for the user and one for the service, and logs the client in. Each exchange
// first completes the context on both sides, then passes a wrapped four-byte offer to Step, and
// only then are messages protected by the chosen layer.
constexpr const char* kSaslRealm = "ZELM.TEST";

// The helper of the same name in sasl_gssapi.cpp sits in an unnamed namespace and cannot be
// reached from here.
std::string take(gss_buffer_desc* b) {
  std::string out(static_cast<const char*>(b->value), b->length);
  OM_uint32 minor = 0;
  gss_release_buffer(&minor, b);
  return out;
}

// The service's side of the exchange, as a SASL GSSAPI server runs it.
class Acceptor {
 public:
  // Takes accept credentials from the given keytab file instead of the default one. A constructor
  // cannot use ASSERT, so the outcome is kept in ok_ for the test to check.
  explicit Acceptor(const std::string& keytab) {
    gss_key_value_element_desc element{"keytab", keytab.c_str()};
    gss_key_value_set_desc store{1, &element};
    OM_uint32 minor = 0;
    ok_ =
        !GSS_ERROR(gss_acquire_cred_from(&minor, GSS_C_NO_NAME, GSS_C_INDEFINITE, GSS_C_NO_OID_SET,
                                         GSS_C_ACCEPT, &store, &cred_, nullptr, nullptr));
  }
  ~Acceptor() {
    OM_uint32 minor = 0;
    if (ctx_ != GSS_C_NO_CONTEXT) gss_delete_sec_context(&minor, &ctx_, GSS_C_NO_BUFFER);
    if (cred_ != GSS_C_NO_CREDENTIAL) gss_release_cred(&minor, &cred_);
  }
  bool ok() const { return ok_; }
  bool done() const { return done_; }

  // One context token in, the answer out.
  std::string Accept(const std::string& token) {
    OM_uint32 minor = 0;
    gss_buffer_desc in{token.size(), const_cast<char*>(token.data())};
    gss_buffer_desc out = GSS_C_EMPTY_BUFFER;
    // ctx_ carries the context from one call to the next, so an Acceptor serves a single exchange.
    OM_uint32 major = gss_accept_sec_context(&minor, &ctx_, cred_, &in, GSS_C_NO_CHANNEL_BINDINGS,
                                             nullptr, nullptr, &out, nullptr, nullptr, nullptr);
    // EXPECT and not ASSERT, because a fatal assertion returns void and cannot stand in a function
    // that returns a string.
    EXPECT_FALSE(GSS_ERROR(major));
    // Stays false while the library still asks for another token.
    done_ = major == GSS_S_COMPLETE;
    return take(&out);
  }
  // A seal of 1 asks for encryption as well as the signature, 0 for the signature alone.
  std::string Wrap(const std::string& m, int seal) {
    OM_uint32 minor = 0;
    gss_buffer_desc in{m.size(), const_cast<char*>(m.data())};
    gss_buffer_desc out = GSS_C_EMPTY_BUFFER;
    EXPECT_FALSE(GSS_ERROR(gss_wrap(&minor, ctx_, seal, GSS_C_QOP_DEFAULT, &in, nullptr, &out)));
    return take(&out);
  }
  // sealed receives whether the message was encrypted, which lets a test tell privacy from
  // integrity.
  std::string Unwrap(const std::string& m, int* sealed) {
    OM_uint32 minor = 0;
    gss_buffer_desc in{m.size(), const_cast<char*>(m.data())};
    gss_buffer_desc out = GSS_C_EMPTY_BUFFER;
    EXPECT_FALSE(GSS_ERROR(gss_unwrap(&minor, ctx_, &in, &out, sealed, nullptr)));
    return take(&out);
  }

 private:
  bool ok_ = false;
  bool done_ = false;
  gss_cred_id_t cred_ = GSS_C_NO_CREDENTIAL;
  gss_ctx_id_t ctx_ = GSS_C_NO_CONTEXT;
};

class SaslGssapiTest : public ::testing::Test {
 protected:
  // The service principal is "hdfs/localhost", matching the name the tests pass to
  // GssapiSasl::New. The login at the end is required, since New refuses a client without a
  // credential cache.
  void SetUp() override {
    std::string why;
    kdc_ = testing_util::Kdc::Start(kSaslRealm, &why);
    ASSERT_NE(kdc_, nullptr) << why;
    ASSERT_TRUE(kdc_->AddPrincipal("alice"));
    ASSERT_TRUE(kdc_->AddPrincipal("hdfs/localhost"));
    std::string userKeytab = kdc_->Dir() + "/alice.keytab";
    serviceKeytab_ = kdc_->Dir() + "/hdfs.keytab";
    ASSERT_TRUE(kdc_->ExportKeytab("alice", userKeytab));
    ASSERT_TRUE(kdc_->ExportKeytab("hdfs/localhost", serviceKeytab_));
    auto config = Config::Load(kdc_->Krb5Conf());
    ASSERT_TRUE(config.ok()) << config.err().Message();
    auto keytab = Keytab::Load(userKeytab);
    ASSERT_TRUE(keytab.ok()) << keytab.err().Message();
    auto client = Client::WithKeytab("alice", kSaslRealm, *keytab, *config);
    ASSERT_TRUE(client.ok()) << client.err().Message();
    client_ = *client;
    ASSERT_FALSE(client_->Login());
  }

  std::unique_ptr<testing_util::Kdc> kdc_;
  std::string serviceKeytab_;
  // Logged in once per test and shared by its exchanges; each of those needs its own GssapiSasl
  // and Acceptor.
  std::shared_ptr<Client> client_;
};

TEST_F(SaslGssapiTest, EachLayerIsNegotiatedAndProtectsMessages) {
  struct Case {
    uint8_t offered, wanted;
    Qop chosen;
  };
  // The strongest bit common to both masks wins: 7 & 7 gives 4 (privacy), 3 & 7 leaves 3 and so 2
  // (integrity), and 7 & 1 and 1 & 1 give 1 (authentication).
  std::vector<Case> cases = {{7, 7, Qop::kPrivacy},
                             {3, 7, Qop::kIntegrity},
                             {7, 1, Qop::kAuthentication},
                             {1, 1, Qop::kAuthentication}};
  for (const Case& c : cases) {
    SCOPED_TRACE(QopName(c.chosen));
    Acceptor service(serviceKeytab_);
    ASSERT_TRUE(service.ok());
    // The realm is given here and left out in RefusedExchanges, so both spellings of the service
    // name are covered.
    auto sasl = GssapiSasl::New(client_, "hdfs/localhost@" + std::string(kSaslRealm), c.wanted);
    ASSERT_TRUE(sasl.ok()) << sasl.err().Message();
    auto token = (*sasl)->Start();
    ASSERT_TRUE(token.ok()) << token.err().Message();
    std::string reply;
    // Bounded at four rounds so that a context that never completes fails the assertion below
    // instead of looping. The break keeps the service's last reply, which the client still has to
    // process.
    for (int round = 0; round < 4 && !service.done(); ++round) {
      reply = service.Accept(*token);
      if (service.done()) break;
      token = (*sasl)->Step(reply);
      ASSERT_TRUE(token.ok()) << token.err().Message();
    }
    ASSERT_TRUE(service.done());
    // The mutual-authentication token completes the client's context.
    auto empty = (*sasl)->Step(reply);
    ASSERT_TRUE(empty.ok()) << empty.err().Message();
    // Mask first, then the limit 0x001000 (4096), highest byte first. The list of characters keeps
    // the zero bytes, at which a plain C string would end.
    std::string offer = {static_cast<char>(c.offered), 0, 0x10, 0};
    // The client's context is complete by now, so this Step takes the negotiation path. The offer
    // is signed, not sealed.
    auto answer = (*sasl)->Step(service.Wrap(offer, 0));
    ASSERT_TRUE(answer.ok()) << answer.err().Message();
    ASSERT_TRUE((*sasl)->Complete());
    EXPECT_EQ((*sasl)->Chosen(), c.chosen);
    // Starts at -1, a value neither expectation accepts, so an Unwrap that left it unset would
    // show.
    int sealed = -1;
    std::string chosen = service.Unwrap(*answer, &sealed);
    ASSERT_EQ(chosen.size(), 4u);
    EXPECT_EQ(static_cast<uint8_t>(chosen[0]), static_cast<uint8_t>(c.chosen));
    EXPECT_EQ(sealed, 0);

    auto wrapped = (*sasl)->Wrap("block request");
    ASSERT_TRUE(wrapped.ok());
    // With authentication alone the text passes unchanged. There is no GSSAPI token to unwrap, so
    // the remaining checks are skipped.
    if (c.chosen == Qop::kAuthentication) {
      EXPECT_EQ(*wrapped, "block request");
      continue;
    }
    EXPECT_EQ(service.Unwrap(*wrapped, &sealed), "block request");
    EXPECT_EQ(sealed, c.chosen == Qop::kPrivacy ? 1 : 0);
    // The service seals only under privacy, where the client's Unwrap would refuse a message that
    // is just signed.
    auto back = (*sasl)->Unwrap(service.Wrap("answer", c.chosen == Qop::kPrivacy));
    ASSERT_TRUE(back.ok()) << back.err().Message();
    EXPECT_EQ(*back, "answer");
  }
}

TEST_F(SaslGssapiTest, RefusedExchanges) {
  // No common layer.
  {
    Acceptor service(serviceKeytab_);
    // The client accepts only privacy (4) and the service offers only authentication (1): 4 & 1 is
    // 0, so the last Step must fail although the context itself was made.
    auto sasl = GssapiSasl::New(client_, "hdfs/localhost", 4);
    ASSERT_TRUE(sasl.ok());
    std::string reply = service.Accept(*(*sasl)->Start());
    ASSERT_TRUE(service.done());
    ASSERT_TRUE((*sasl)->Step(reply).ok());
    auto answer = (*sasl)->Step(service.Wrap(std::string{1, 0, 0x10, 0}, 0));
    ASSERT_FALSE(answer.ok());
    EXPECT_NE(answer.err().Message().find("no common protection"), std::string::npos);
  }
  // A service the KDC does not know.
  auto unknown = GssapiSasl::New(client_, "hdfs/elsewhere", 7);
  // New only imports the name and acquires the user's credentials. The service ticket is first
  // needed in Start, so that is where the unknown host shows up.
  ASSERT_TRUE(unknown.ok());
  auto first = (*unknown)->Start();
  ASSERT_FALSE(first.ok());
  // The text is the krb5 library's own, which reaches the message through the minor status.
  EXPECT_NE(first.err().Message().find("not found in Kerberos database"), std::string::npos)
      << first.err().Message();
  // A principal without a host, and no acceptable layer.
  EXPECT_FALSE(GssapiSasl::New(client_, "hdfs", 7).ok());
  EXPECT_FALSE(GssapiSasl::New(client_, "hdfs/localhost", 0).ok());
  EXPECT_TRUE(ParseQop("integrity").ok());
  EXPECT_FALSE(ParseQop("strong").ok());
}

}  // namespace
}  // namespace sys::krb5
