#include "migrator/zelm/client.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "testing/fake_zelm/fake_zelm.h"

namespace migrator::zelm {
namespace {

using testing_util::fake_zelm::FakeZelm;

const Credentials kCred{"AK1", "SK1", "cn-test-1", "zelm", "TOKEN1"};

// The decoder of the service's Thrift error record stands apart from this transport; these
// tests use a stand-in that reads bodies of the form "RECORD:<message>".
base::Result<std::string> StandInErrorRecord(std::string_view body) {
  if (body.rfind("RECORD:", 0) == 0) return std::string(body.substr(7));
  return base::New("not an error record");
}

std::string Hex(std::string_view s) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

std::string HeaderOf(const nlohmann::json& entry, const std::string& name) {
  for (const auto& kv : entry["headers"]) {
    if (strcasecmp(kv[0].get<std::string>().c_str(), name.c_str()) == 0) return kv[1];
  }
  return "<absent>";
}

class ClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/fake_zelm_XXXXXX";
    dir_ = new std::string(mkdtemp(tmpl));
    testing_util::fake_zelm::Options opts;
    std::string why;
    ASSERT_TRUE(testing_util::fake_zelm::MakeTestCA(*dir_, &opts.ca, &why)) << why;
    opts.keys = {"AK1:SK1:TOKEN1", "AK2:SK2"};
    ca_ = new std::string(opts.ca.caFile);
    fake_ = FakeZelm::Start(opts, &why).release();
    ASSERT_NE(fake_, nullptr) << why;
  }
  static void TearDownTestSuite() {
    delete fake_;
    std::filesystem::remove_all(*dir_);
    delete dir_;
    delete ca_;
  }
  void SetUp() override {
    ASSERT_NE(fake_, nullptr);
    fake_->ClearFaults();
    fake_->ClearScript();
    fake_->ClearLog();
  }

  std::unique_ptr<Client> NewClient(Credentials cred = kCred, ClientOptions opts = {}) {
    opts.CAFile = *ca_;
    if (!opts.RetryClock) opts.RetryClock = &clock_;
    return std::make_unique<Client>("http://" + fake_->Host(), std::move(cred), opts);
  }

  // Moves the fake clock on whenever an attempt sleeps, so that retries run without waiting.
  class AutoAdvance {
   public:
    explicit AutoAdvance(base::FakeClock& c) : clock_(c), t_([this] {
      while (!stop_) {
        if (clock_.WaitForSleepers(1, 5 * base::Millisecond)) clock_.Advance(base::Second);
      }
    }) {}
    ~AutoAdvance() {
      stop_ = true;
      t_.join();
    }

   private:
    base::FakeClock& clock_;
    std::atomic<bool> stop_{false};
    std::thread t_;
  };

  static std::string* dir_;
  static std::string* ca_;
  static FakeZelm* fake_;
  base::FakeClock clock_;
};

std::string* ClientTest::dir_ = nullptr;
std::string* ClientTest::ca_ = nullptr;
FakeZelm* ClientTest::fake_ = nullptr;

TEST_F(ClientTest, SignedPostOfTheBareBody) {
  fake_->Script("Ping", {{{"status", 200}, {"body_hex", Hex("pong")}}});
  auto c = NewClient();
  EXPECT_EQ(c->host(), fake_->Host());  // "http://" dropped; https is used all the same
  base::Result<Reply> r = c->Do(base::Context(), "Ping", std::string("\x0b\x00\x01", 3));
  ASSERT_TRUE(r.ok()) << r.err().Message();
  EXPECT_EQ(r->StatusCode, 200);
  EXPECT_EQ(r->Body, "pong");

  nlohmann::json log = fake_->Log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["signature"], "ok");
  EXPECT_EQ(log[0]["method"], "POST");
  EXPECT_EQ(log[0]["path"], "/");
  EXPECT_EQ(log[0]["query"], "Action=Ping&Version=2025-01-01");
  EXPECT_EQ(log[0]["body_hex"], "0b0001");
  EXPECT_EQ(HeaderOf(log[0], "Content-Type"), "application/x-thrift");
  EXPECT_EQ(HeaderOf(log[0], "X-Security-Token"), "TOKEN1");
  EXPECT_NE(HeaderOf(log[0], "Authorization").find("SignedHeaders=content-type;host;x-content-sha256;x-date,"),
            std::string::npos);

  // Long-lived keys send no token.
  fake_->Script("CheckoutTask", {{{"status", 200}}});
  base::Result<Reply> r2 = NewClient({"AK2", "SK2", "cn-test-1", "zelm", ""})->Do(base::Context(), "CheckoutTask", "");
  ASSERT_TRUE(r2.ok()) << r2.err().Message();
  log = fake_->Log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1]["signature"], "ok");
  EXPECT_EQ(HeaderOf(log[1], "X-Security-Token"), "<absent>");
}

TEST_F(ClientTest, BadSignaturesAreRefusedByTheService) {
  fake_->Script("Ping", {}, {{"status", 200}});
  struct Case {
    Credentials cred;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {{"AK1", "wrong", "cn-test-1", "zelm", "TOKEN1"}, "signature mismatch"},
      {{"AK1", "SK1", "cn-test-1", "zelm", "stolen"}, "bad security token"},
      {{"AK1", "SK1", "cn-other", "zelm", "TOKEN1"}, "wrong credential scope cn-other/zelm"},
  };
  for (const Case& c : cases) {
    fake_->ClearLog();
    base::Result<std::string> r = NewClient(c.cred)->Call(base::Context(), "Ping", "x", StandInErrorRecord);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.err().Message(), "code: 100009, message: " + c.reason);
    nlohmann::json log = fake_->Log();
    ASSERT_EQ(log.size(), 1u);  // 403 is not retried
    EXPECT_EQ(log[0]["signature"], c.reason);
  }
}

TEST_F(ClientTest, ThreeOverloadsThenSuccessAfterTheSpecifiedWaits) {
  fake_->AddFault({{"action", "CheckoutTask"}, {"count", 3}, {"status", 503}});
  fake_->Script("CheckoutTask", {{{"status", 200}, {"body_hex", Hex("tasks")}}});
  auto c = NewClient();
  base::Result<Reply> result = base::New("not run");
  std::thread call([&] { result = c->Do(base::Context(), "CheckoutTask", "req"); });
  for (base::Duration wait : RetryInterval()) {
    ASSERT_TRUE(clock_.WaitForSleepers(1));
    clock_.Advance(wait - base::Millisecond);
    EXPECT_EQ(clock_.Sleepers(), 1u) << "woke before " << wait.String();
    clock_.Advance(base::Millisecond);
  }
  call.join();
  ASSERT_TRUE(result.ok()) << result.err().Message();
  EXPECT_EQ(result->Body, "tasks");
  EXPECT_EQ((std::vector<base::Duration>{100 * base::Millisecond, 200 * base::Millisecond, 400 * base::Millisecond}),
            RetryInterval());
  nlohmann::json log = fake_->Log();
  ASSERT_EQ(log.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(log[i]["signature"], "ok");
    EXPECT_EQ(log[i]["status"], i < 3 ? 503 : 200);
    EXPECT_EQ(log[i]["body_hex"], Hex("req"));
  }
}

TEST_F(ClientTest, OverloadAndTransportFailuresAreRetriedFourTimesAtMost) {
  AutoAdvance advance(clock_);
  auto c = NewClient();

  fake_->AddFault({{"action", "Ping"}, {"count", 4}, {"status", 503}});
  base::Result<Reply> r = c->Do(base::Context(), "Ping", "");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.err().Message(), "http status code error, code:503");
  EXPECT_EQ(fake_->Log().size(), 4u);

  fake_->ClearLog();
  fake_->AddFault({{"action", "Ping"}, {"count", 1}, {"status", 429}});
  fake_->AddFault({{"action", "Ping"}, {"count", 1}, {"drop", true}});
  fake_->Script("Ping", {{{"status", 200}, {"body_hex", Hex("ok")}}});
  r = c->Do(base::Context(), "Ping", "");
  ASSERT_TRUE(r.ok()) << r.err().Message();
  EXPECT_EQ(r->Body, "ok");
  EXPECT_EQ(fake_->Log().size(), 3u);
}

TEST_F(ClientTest, ErrorAnswers) {
  auto c = NewClient();
  struct Case {
    nlohmann::json reply;
    std::string want;
  };
  const std::vector<Case> cases = {
      {{{"status", 404}, {"body_hex", Hex("RECORD:task not found")}}, "task not found"},
      {{{"status", 400}, {"json_error", {{"CodeN", 100004}, {"Message", "invalid lease"}}}},
       "code: 100004, message: invalid lease"},
      {{{"status", 400}, {"body_hex", Hex(R"({"responsemetadata":{"error":{"coden":7,"message":"m"}}})")}},
       "code: 7, message: m"},
      {{{"status", 400}, {"body_hex", Hex(R"({"ResponseMetadata":{"Error":{"CodeN":"7"}}})")}},
       "not an error record"},
      {{{"status", 400}, {"body_hex", Hex("<html>bad gateway</html>")}}, "not an error record"},
      {{{"status", 201}, {"json_error", {{"CodeN", 1}, {"Message", "created"}}}}, "code: 1, message: created"},
      {{{"status", 302}, {"body_hex", ""}}, "not an error record"},
  };
  for (const Case& tc : cases) {
    fake_->Script("CheckoutOperation", nlohmann::json::array({tc.reply}));
    base::Result<std::string> r = c->Call(base::Context(), "CheckoutOperation", "", StandInErrorRecord);
    ASSERT_FALSE(r.ok()) << tc.reply.dump();
    EXPECT_EQ(r.err().Message(), tc.want) << tc.reply.dump();
  }
  EXPECT_EQ(fake_->Log().size(), cases.size());  // none retried

  fake_->Script("CheckoutOperation", {{{"status", 200}, {"body_hex", Hex("reply")}}});
  base::Result<std::string> ok = c->Call(base::Context(), "CheckoutOperation", "", StandInErrorRecord);
  ASSERT_TRUE(ok.ok()) << ok.err().Message();
  EXPECT_EQ(*ok, "reply");
}

TEST_F(ClientTest, CancelledCallIsNotRetried) {
  fake_->AddFault({{"action", "Ping"}, {"count", -1}, {"status", 200}, {"delay_ms", 3000}});
  auto c = NewClient();
  auto [ctx, cancel] = base::WithCancel(base::Context());
  std::thread canceller([&cancel = cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    cancel();
  });
  auto start = std::chrono::steady_clock::now();
  base::Result<Reply> r = c->Do(ctx, "Ping", "");
  canceller.join();
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(base::Is(r.err(), base::Canceled)) << r.err().Message();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(clock_.Sleepers(), 0u);
  EXPECT_EQ(fake_->Log().size(), 1u);
}

TEST_F(ClientTest, BodiesAreReadWithACap) {
  ClientOptions small;
  small.MaxResponseBody = 16;
  auto c = NewClient(kCred, small);
  fake_->Script("Ping", {{{"status", 200}, {"body_hex", Hex(std::string(16, 'a'))}},
                         {{"status", 200}, {"body_hex", Hex(std::string(17, 'a'))}},
                         {{"status", 200}, {"body_hex", Hex("short")}, {"truncate", true}}});
  base::Result<Reply> fits = c->Do(base::Context(), "Ping", "");
  ASSERT_TRUE(fits.ok()) << fits.err().Message();
  EXPECT_EQ(fits->Body.size(), 16u);
  base::Result<Reply> over = c->Do(base::Context(), "Ping", "");
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.err().Message(), "response body exceeds 16 bytes");
  base::Result<Reply> cut = c->Do(base::Context(), "Ping", "");
  EXPECT_FALSE(cut.ok());  // a read failure ends the call; it is not retried
  EXPECT_EQ(fake_->Log().size(), 3u);
}

TEST(RetryClassTest, Verdicts) {
  RetryClass rc;
  EXPECT_EQ(rc.Classify(base::Error()), kov_corelib::retrier::Succeed);
  EXPECT_EQ(rc.Classify(base::Wrap(base::Canceled, "post")), kov_corelib::retrier::Fail);
  EXPECT_EQ(rc.Classify(base::DeadlineExceeded), kov_corelib::retrier::Fail);
  EXPECT_EQ(rc.Classify(base::New("http status code error, code:503")), kov_corelib::retrier::Retry);
}

TEST(HandServerErrTest, DocumentsAndOtherBodies) {
  base::Error thrift = base::New("thrift decode failed");
  EXPECT_EQ(handServerErr(R"({"ResponseMetadata":{"Error":{"CodeN":100004,"Message":"x"}}})", thrift).Message(),
            "code: 100004, message: x");
  EXPECT_EQ(handServerErr("{}", thrift).Message(), "code: 0, message: ");
  EXPECT_EQ(handServerErr("null", thrift).Message(), "code: 0, message: ");
  EXPECT_EQ(handServerErr("", thrift), thrift);
  EXPECT_EQ(handServerErr("[1]", thrift), thrift);
  EXPECT_EQ(handServerErr(R"({"ResponseMetadata":{"Error":{"CodeN":1.5}}})", thrift), thrift);
  EXPECT_EQ(handServerErr(R"({"ResponseMetadata":{"RequestId":5}})", thrift), thrift);
}

}  // namespace
}  // namespace migrator::zelm
