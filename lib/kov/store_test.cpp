// The client core against the fake kov store: signing, addressing, the error model, retries,
// transport time-outs, presigned URLs and the timing logs on the wire.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "lib/kov/client.h"
#include "lib/kov/error.h"
#include "lib/sys/http/transport_error.h"
#include "testing/fake_kov/fake_kov_server.h"

namespace kov {
namespace {

using testing_util::fake_kov::FakeKov;
using SteadyClock = std::chrono::steady_clock;

constexpr const char* kStoreBucket = "bkt";

class StoreLinesLogger final : public Logger {
 public:
  void Debug(const std::string& m) override { Add("D " + m); }
  void Error(const std::string& m) override { Add("E " + m); }
  void Fatal(const std::string& m) override { Add("F " + m); }
  void Info(const std::string& m) override { Add("I " + m); }
  void Warn(const std::string& m) override { Add("W " + m); }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> g(mu);
    return lines;
  }

 private:
  void Add(std::string l) {
    std::lock_guard<std::mutex> g(mu);
    lines.push_back(std::move(l));
  }
  std::mutex mu;
  std::vector<std::string> lines;
};

// A body that cannot seek.
class OnceStreamBody final : public base::Reader {
 public:
  explicit OnceStreamBody(std::string s) : r_(std::move(s)) {}
  base::IoResult Read(uint8_t* p, size_t n) override { return r_.Read(p, n); }

 private:
  base::StringReader r_;
};

class KovStore : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_util::fake_kov::Options opts;
    opts.keys = {"AKTEST:SKTEST", "AKTOK:SKTOK:tok-123-secret"};
    opts.buckets = {kStoreBucket};
    std::string why;
    fake_ = FakeKov::Start(opts, &why);
    ASSERT_NE(fake_, nullptr) << why;
  }

  std::shared_ptr<ClientV2> Client(const std::string& endpoint, std::vector<ClientOption> extra = {},
                                   std::string ak = "AKTEST", std::string sk = "SKTEST",
                                   std::string token = "") {
    auto creds = NewStaticCredentials(ak, sk);
    if (!token.empty()) creds->WithSecurityToken(token);
    std::vector<ClientOption> opts = {WithRegion("cn-test-1"), WithCredentials(creds),
                                      WithHighLatencyLogThreshold(0)};
    opts.insert(opts.end(), extra.begin(), extra.end());
    auto c = NewClientV2(endpoint, opts);
    EXPECT_TRUE(c.ok()) << c.err().Message();
    return *c;
  }
  std::shared_ptr<ClientV2> PathClient(std::vector<ClientOption> extra = {}) {
    return Client(fake_->Endpoint(), std::move(extra));
  }

  base::Result<ResponsePtr> Put(ClientV2& c, const std::string& key, base::Reader* body,
                                int64_t length, const base::Context& ctx = base::Background()) {
    requestBuilder b = c.newBuilder(kStoreBucket, key);
    BodyRetry br = retryForBody(body);
    b.WithRetry(br.hook, br.cls);
    c.setExpectHeader(b, length);
    return b.Request(ctx, "PUT", body, c.roundTripperWithSlowLog(200));
  }
  base::Result<ResponsePtr> Send(ClientV2& c, const std::string& method, const std::string& key,
                                 int ok, const base::Context& ctx = base::Background()) {
    requestBuilder b = c.newBuilder(kStoreBucket, key);
    return b.Request(ctx, method, nullptr, c.roundTripper(ok));
  }

  static std::string Header(const nlohmann::json& entry, const std::string& name) {
    for (const auto& kv : entry["headers"]) {
      std::string k = kv[0];
      if (k.size() == name.size() &&
          std::equal(k.begin(), k.end(), name.begin(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) ==
                   std::tolower(static_cast<unsigned char>(b));
          })) {
        return kv[1];
      }
    }
    return "<absent>";
  }

  std::unique_ptr<FakeKov> fake_;
};

const KovServerError* ServerErr(const base::Error& e) {
  return dynamic_cast<const KovServerError*>(e.get());
}

TEST_F(KovStore, SignedObjectCallsInBothAddressingStyles) {
  for (std::string endpoint : {fake_->Endpoint(),
                               "http://localhost:" + std::to_string(fake_->port())}) {
    SCOPED_TRACE(endpoint);
    fake_->ClearJournal();
    auto c = Client(endpoint, {WithUserAgentSuffix("zelm-agent v1.0.13")});
    base::StringReader small("hello kov");
    auto put = Put(*c, "dir/hello world.txt", &small, 9);
    ASSERT_TRUE(put.ok()) << put.err().Message();
    (*put)->Close();
    EXPECT_EQ(*fake_->Object(kStoreBucket, "dir/hello world.txt"), "hello kov");

    std::string big(70000, 'z');
    base::StringReader large(big);
    auto put2 = Put(*c, "big.bin", &large, static_cast<int64_t>(big.size()));
    ASSERT_TRUE(put2.ok()) << put2.err().Message();
    (*put2)->Close();

    auto get = Send(*c, "GET", "dir/hello world.txt", 200);
    ASSERT_TRUE(get.ok()) << get.err().Message();
    EXPECT_EQ(*base::ReadAll(*(*get)->Body), "hello kov");
    RequestInfo info = (*get)->RequestInfo();
    EXPECT_FALSE(info.RequestID.empty());
    EXPECT_FALSE(info.ID2.empty());
    (*get)->Close();

    auto head = Send(*c, "HEAD", "big.bin", 200);
    ASSERT_TRUE(head.ok());
    EXPECT_EQ((*head)->ContentLength, 70000);
    (*head)->Close();
    auto del = Send(*c, "DELETE", "big.bin", 204);
    ASSERT_TRUE(del.ok()) << del.err().Message();
    (*del)->Close();

    auto gone = Send(*c, "HEAD", "big.bin", 200);
    ASSERT_FALSE(gone.ok());
    ASSERT_NE(ServerErr(gone.err()), nullptr);
    EXPECT_EQ(StatusCode(gone.err()), 404);
    EXPECT_EQ(ServerErr(gone.err())->KovError.Message.rfind(
                  "kov: unexpected status code error: StatusCode=404, ExpectedCodes=[200]", 0),
              0u);
    auto missing = Send(*c, "GET", "big.bin", 200);
    ASSERT_FALSE(missing.ok());
    const KovServerError* se = ServerErr(missing.err());
    ASSERT_NE(se, nullptr);
    EXPECT_EQ(se->Code, "NoSuchKey");
    EXPECT_EQ(se->EC, "0017-00000003");
    EXPECT_EQ(se->KovError.EcCode, "0017-00000003");
    EXPECT_EQ(se->Resource, "/bkt/big.bin");
    EXPECT_FALSE(se->KovError.ReqID.empty());

    auto journal = fake_->Journal();
    ASSERT_EQ(journal.size(), 7u);
    bool path_style = endpoint == fake_->Endpoint();
    EXPECT_EQ(journal[0]["style"], path_style ? "path" : "virtual");
    EXPECT_EQ(journal[0]["key"], "dir/hello world.txt");
    EXPECT_EQ(Header(journal[0], "Content-Type"), "text/plain");
    EXPECT_EQ(Header(journal[0], "Content-Length"), "9");
    EXPECT_EQ(Header(journal[0], "Expect"), "<absent>");
    EXPECT_EQ(Header(journal[1], "Expect"), "100-continue");
    EXPECT_EQ(Header(journal[1], "Content-Type"), "application/octet-stream");
    std::string ua = Header(journal[0], "User-Agent");
    EXPECT_EQ(ua.substr(ua.size() - 19), " zelm-agent v1.0.13");
    EXPECT_EQ(Header(journal[0], "Authorization").rfind("KOV4-HMAC-SHA256 Credential=AKTEST/", 0),
              0u);
  }
}

TEST_F(KovStore, TamperedOrBadlySignedRequestsAreRefused) {
  auto c = PathClient();
  auto check = [&](const base::Error& err, const std::string& code) {
    const KovServerError* se = ServerErr(err);
    ASSERT_NE(se, nullptr) << err.Message();
    EXPECT_EQ(se->RequestInfo.StatusCode, 403);
    EXPECT_EQ(se->Code, code);
    EXPECT_FALSE(se->EC.empty());
    EXPECT_EQ(se->EC, se->KovError.EcCode);
  };
  // A header added after signing, and a path changed after signing.
  requestBuilder b = c->newBuilder(kStoreBucket, "k.txt");
  auto req = b.Build("GET", nullptr);
  HeaderSet(req->Header, "X-Kov-Meta-Evil", "1");
  auto r1 = c->roundTrip(base::Background(), req.get(), 200, {});
  ASSERT_FALSE(r1.ok());
  check(r1.err(), "AccessDenied");
  auto req2 = c->newBuilder(kStoreBucket, "k.txt").Build("GET", nullptr);
  req2->Path = "/bkt/other.txt";
  auto r2 = c->roundTrip(base::Background(), req2.get(), 200, {});
  ASSERT_FALSE(r2.ok());
  check(r2.err(), "SignatureDoesNotMatch");
  // A wrong secret, and a clock far off.
  auto wrong = Client(fake_->Endpoint(), {}, "AKTEST", "not-the-secret");
  auto r3 = Send(*wrong, "GET", "k.txt", 200);
  ASSERT_FALSE(r3.ok());
  check(r3.err(), "SignatureDoesNotMatch");
  auto skewed = PathClient();
  auto signer = std::make_shared<SignV4>(*dynamic_cast<const SignV4*>(skewed->signer.get()));
  signer->now = [] { return UTCNow().Add(-3600 * base::Second); };
  skewed->signer = signer;
  auto r4 = Send(*skewed, "GET", "k.txt", 200);
  ASSERT_FALSE(r4.ok());
  check(r4.err(), "RequestTimeTooSkewed");
  auto r5 = Send(*c, "GET", "k.txt", 200);  // the same request, properly signed, passes the check
  ASSERT_FALSE(r5.ok());
  EXPECT_EQ(StatusCode(r5.err()), 404);
}

TEST_F(KovStore, SecurityTokenIsSignedAndNeverInErrorTexts) {
  auto c = Client(fake_->Endpoint(), {}, "AKTOK", "SKTOK", "tok-123-secret");
  base::StringReader body("x");
  auto put = Put(*c, "t.txt", &body, 1);
  ASSERT_TRUE(put.ok()) << put.err().Message();
  (*put)->Close();
  EXPECT_EQ(Header(fake_->Journal().back(), "X-Kov-Security-Token"), "tok-123-secret");

  auto wrongToken = Client(fake_->Endpoint(), {}, "AKTOK", "SKTOK", "other-token");
  auto r = Send(*wrongToken, "GET", "t.txt", 200);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(ServerErr(r.err())->Code, "InvalidToken");
  EXPECT_EQ(r.err().Message().find("other-token"), std::string::npos);

  // A presigned request carries the token in its URL; a failure shows the URL masked.
  auto dead = Client("http://127.0.0.1:1", {}, "AKTOK", "SKTOK", "tok-123-secret");
  requestBuilder b = dead->newBuilder(kStoreBucket, "t.txt");
  auto req = b.Build("GET", nullptr);
  for (auto& [k, v] : dead->signer->SignQuery(*req, base::Hour)) req->Query[k] = v;
  auto failed = dead->roundTrip(base::Background(), req.get(), 200, {});
  ASSERT_FALSE(failed.ok());
  const auto* ce = dynamic_cast<const KovClientError*>(failed.err().get());
  ASSERT_NE(ce, nullptr);
  EXPECT_EQ(ce->KovError.Message.find("tok-123-secret"), std::string::npos) << ce->KovError.Message;
  EXPECT_EQ(ce->KovError.RequestUrl.find("tok-123-secret"), std::string::npos);
  EXPECT_NE(ce->KovError.RequestUrl.find("X-Kov-Security-Token=***"), std::string::npos);
  EXPECT_EQ(ce->Cause.Message().find("tok-123-secret"), std::string::npos);
}

TEST_F(KovStore, RetriesFollowTheBackoffAndMarkEachAttempt) {
  fake_->AddFault({{"method", "PUT"}, {"count", 4},
                   {"action", {{"status", 503}, {"code", "ServiceUnavailable"}}}});
  auto c = PathClient();
  base::StringReader body("retry me");
  auto start = SteadyClock::now();
  auto r = Put(*c, "r.txt", &body, 8);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(StatusCode(r.err()), 503);
  EXPECT_EQ(ServerErr(r.err())->Code, "ServiceUnavailable");
  EXPECT_LT(SteadyClock::now() - start, std::chrono::milliseconds(3000));
  auto journal = fake_->Journal();
  ASSERT_EQ(journal.size(), 4u);
  double t0 = journal[0]["time"].get<double>();
  const int want_ms[] = {0, 100, 300, 700};
  for (int i = 0; i < 4; ++i) {
    double offset = (journal[i]["time"].get<double>() - t0) * 1000;
    EXPECT_GE(offset, want_ms[i] - 5) << i;
    EXPECT_LT(offset, want_ms[i] + 400) << i;
    EXPECT_EQ(journal[i]["body_len"].get<int>(), 8);
    EXPECT_EQ(Header(journal[i], "X-Sdk-Retry-Count"),
              i == 0 ? "<absent>" : "attempt=" + std::to_string(i) + "; max=3");
  }

  // Retry-After of a failed attempt never reaches the loop; the 4th attempt succeeds here.
  fake_->ClearJournal();
  fake_->AddFault({{"method", "PUT"}, {"count", 3}, {"action", {{"status", 429}, {"retry_after", 30}}}});
  base::StringReader again("second");
  auto ok = Put(*c, "r.txt", &again, 6);
  ASSERT_TRUE(ok.ok()) << ok.err().Message();
  (*ok)->Close();
  EXPECT_EQ(fake_->Journal().size(), 4u);
  EXPECT_EQ(*fake_->Object(kStoreBucket, "r.txt"), "second");
}

TEST_F(KovStore, UnseekableBodyIsNotRetried) {
  fake_->AddFault({{"method", "PUT"}, {"count", 1}, {"action", {{"status", 500}}}});
  auto c = PathClient();
  OnceStreamBody body("once only");
  auto r = Put(*c, "s.txt", &body, -1);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(StatusCode(r.err()), 500);
  auto journal = fake_->Journal();
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_TRUE(journal[0]["chunked"].get<bool>());
}

TEST_F(KovStore, CancelledContextEndsAtOnce) {
  fake_->AddFault({{"method", "GET"}, {"action", {{"delay_ms", 3000}, {"status", 500}}}});
  auto c = PathClient();
  auto [ctx, cancel] = base::WithCancel(base::Background());
  std::thread t([c2 = cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    c2();
  });
  auto start = SteadyClock::now();
  auto r = Send(*c, "GET", "slow.txt", 200, ctx);
  t.join();
  ASSERT_FALSE(r.ok());
  EXPECT_LT(SteadyClock::now() - start, std::chrono::milliseconds(1000));
  const auto* ce = dynamic_cast<const KovClientError*>(r.err().get());
  ASSERT_NE(ce, nullptr);
  EXPECT_NE(ce->KovError.Message.find("context canceled"), std::string::npos);
  EXPECT_EQ(fake_->Journal().size(), 1u);
}

TEST_F(KovStore, TransportTimeoutsAreRetryableTransportErrors) {
  // The time-outs leave a loaded fake ample time for the answers that must come (a retry's
  // headers, a stalled body's head) and are far shorter than the faults' delays, so only a
  // time-out can end a delayed or stalled exchange within the test's time.
  TransportConfig tc = DefaultTransportConfig();
  tc.ResponseHeaderTimeout = 2 * base::Second;
  tc.ReadTimeout = 1 * base::Second;  // 5 s before the first byte: the header time-out is first
  constexpr int kDelayMs = 60000;
  const auto kWithinTheDelay = std::chrono::milliseconds(kDelayMs / 2);
  auto c = PathClient({WithTransportConfig(&tc), WithHighLatencyLogThreshold(0)});

  // Delayed headers: the first attempt times out, the retry succeeds.
  base::StringReader body("payload");
  auto put = Put(*c, "obj.bin", &body, 7);
  ASSERT_TRUE(put.ok());
  (*put)->Close();
  fake_->ClearJournal();
  fake_->AddFault({{"method", "GET"}, {"count", 1},
                   {"action", {{"delay_ms", kDelayMs}, {"status", 500}}}});
  auto start = SteadyClock::now();
  auto get = Send(*c, "GET", "obj.bin", 200);
  ASSERT_TRUE(get.ok()) << get.err().Message();
  EXPECT_EQ(*base::ReadAll(*(*get)->Body), "payload");
  EXPECT_LT(SteadyClock::now() - start, kWithinTheDelay);
  auto journal = fake_->Journal();
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_EQ(Header(journal[1], "X-Sdk-Retry-Count"), "attempt=1; max=3");

  // A header time-out on its own, without a retry.
  fake_->AddFault({{"method", "GET"}, {"count", 1},
                   {"action", {{"delay_ms", kDelayMs}, {"status", 500}}}});
  requestBuilder once = c->newBuilder(kStoreBucket, "obj.bin");
  once.WithRetry(nullptr, nullptr);
  start = SteadyClock::now();
  auto timedOut = once.Request(base::Background(), "GET", nullptr, c->roundTripper(200));
  EXPECT_LT(SteadyClock::now() - start, kWithinTheDelay);
  ASSERT_FALSE(timedOut.ok());
  const auto* ce = dynamic_cast<const KovClientError*>(timedOut.err().get());
  ASSERT_NE(ce, nullptr);
  const auto* te = base::As<sys::http::TransportError>(ce->Cause);
  ASSERT_NE(te, nullptr);
  EXPECT_TRUE(te->Timeout());
  EXPECT_EQ(ce->KovError.Message, ce->Cause.Message());
  EXPECT_NE(ce->KovError.RequestUrl.find("/bkt/obj.bin"), std::string::npos);
  EXPECT_EQ(StatusCodeClassifier().Classify(timedOut.err()), Retry);
  EXPECT_EQ(ServerErrorClassifier().Classify(timedOut.err()), NoRetry);

  // A body that stalls after its first bytes ends in a read time-out.
  std::string big(200000, 'q');
  base::StringReader bigBody(big);
  auto put2 = Put(*c, "big.bin", &bigBody, static_cast<int64_t>(big.size()));
  ASSERT_TRUE(put2.ok());
  (*put2)->Close();
  fake_->AddFault({{"method", "GET"}, {"key", "big"},
                   {"action", {{"stall_after_bytes", 1000}, {"stall_ms", kDelayMs}}}});
  start = SteadyClock::now();
  auto stalled = Send(*c, "GET", "big.bin", 200);
  ASSERT_TRUE(stalled.ok()) << stalled.err().Message();
  base::Result<std::string> all = base::ReadAll(*(*stalled)->Body);
  ASSERT_FALSE(all.ok());
  EXPECT_LT(SteadyClock::now() - start, kWithinTheDelay);
  const auto* rte = base::As<sys::http::TransportError>(all.err());
  ASSERT_NE(rte, nullptr) << all.err().Message();
  EXPECT_TRUE(rte->Timeout());
  EXPECT_EQ(StatusCodeClassifier().Classify(newKovClientError(all.err().Message(), all.err())),
            Retry);
}

TEST_F(KovStore, RedirectsAreReturnedNotFollowed) {
  fake_->AddFault({{"method", "GET"},
                   {"action", {{"status", 302}, {"body", "empty"},
                               {"headers", {{"Location", fake_->Endpoint() + "/bkt/elsewhere"}}}}}});
  auto c = PathClient();
  auto r = Send(*c, "GET", "moved.txt", 200);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(StatusCode(r.err()), 302);
  EXPECT_EQ(ServerErr(r.err())->RequestInfo.Header.at("Location").at(0),
            fake_->Endpoint() + "/bkt/elsewhere");
  auto ok302 = Send(*c, "GET", "moved.txt", 302);
  ASSERT_TRUE(ok302.ok());
  (*ok302)->Close();
  EXPECT_EQ(fake_->Journal().size(), 2u);
}

TEST_F(KovStore, PresignedGetIsAcceptedUntilItExpires) {
  auto c = PathClient();
  base::StringReader body("shared secret doc");
  auto put = Put(*c, "doc.txt", &body, 17);
  ASSERT_TRUE(put.ok());
  (*put)->Close();

  PreSignedURLInput in;
  in.HTTPMethod = "GET";
  in.Bucket = kStoreBucket;
  in.Key = "doc.txt";
  auto zero = c->PreSignedURL(&in);
  ASSERT_TRUE(zero.ok());
  EXPECT_EQ(in.Expires, 3600);
  EXPECT_NE(zero->SignedUrl.find("X-Kov-Expires=3600"), std::string::npos);
  in.Expires = 60;
  auto url = c->PreSignedURL(&in);
  ASSERT_TRUE(url.ok());
  EXPECT_EQ(url->SignedHeader.at("Content-Type"), "text/plain");

  sys::http::Client plain;
  sys::http::Request get;
  get.URL = url->SignedUrl;
  auto r = plain.RoundTrip(base::Background(), get);
  ASSERT_TRUE(r.ok()) << r.err().Message();
  EXPECT_EQ(r->StatusCode, 200);
  EXPECT_EQ(*base::ReadAll(*r->BodyStream), "shared secret doc");

  fake_->SetClockOffset(120);
  auto late = plain.RoundTrip(base::Background(), get);
  ASSERT_TRUE(late.ok());
  EXPECT_EQ(late->StatusCode, 403);
  EXPECT_NE(base::ReadAll(*late->BodyStream)->find("Request has expired"), std::string::npos);
}

TEST_F(KovStore, HeaderInjectionIsRefusedBeforeSending) {
  auto c = PathClient();
  requestBuilder b = c->newBuilder(kStoreBucket, "k.txt");
  b.WithHeader("Cache-Control", "no-cache\r\nX-Evil: 1");
  auto r = b.Request(base::Background(), "GET", nullptr, c->roundTripper(200));
  ASSERT_FALSE(r.ok());
  ASSERT_NE(dynamic_cast<const KovClientError*>(r.err().get()), nullptr);
  EXPECT_EQ(StatusCodeClassifier().Classify(r.err()), NoRetry);
  EXPECT_EQ(fake_->Journal().size(), 0u);
}

TEST_F(KovStore, ProxyCredentialsNeverInErrorTexts) {
  TransportConfig tc = DefaultTransportConfig();
  tc.Proxy = std::make_shared<Proxy>("127.0.0.1", 1);
  tc.Proxy->WithAuth("proxy-user", "proxy-pass-secret");
  auto c = PathClient({WithTransportConfig(&tc)});
  requestBuilder b = c->newBuilder(kStoreBucket, "k.txt");
  b.WithRetry(nullptr, nullptr);
  auto r = b.Request(base::Background(), "GET", nullptr, c->roundTripper(200));
  ASSERT_FALSE(r.ok());
  const auto* ce = dynamic_cast<const KovClientError*>(r.err().get());
  ASSERT_NE(ce, nullptr);
  EXPECT_EQ(ce->KovError.Message.find("proxy-pass-secret"), std::string::npos);
  EXPECT_EQ(ce->KovError.RequestUrl.find("proxy-pass-secret"), std::string::npos);
  EXPECT_EQ(fake_->Journal().size(), 0u);
}

TEST_F(KovStore, DnsCacheDropsRefusedAddressesAndFallsBack) {
  int lookups = 0;
  auto res = std::make_shared<resolver>(
      60 * base::Second,
      [&lookups](const base::Context&, const std::string& host)
          -> base::Result<std::vector<std::string>> {
        ++lookups;
        EXPECT_EQ(host, "bkt.localhost");
        return std::vector<std::string>{"127.0.0.2", "127.0.0.3"};
      });
  auto client = std::make_shared<ClientRoundTripper>(sys::http::ClientOptions{});
  auto transport = std::make_shared<DefaultTransport>(client, res, 0, nullptr, nullptr);
  auto c = Client("http://localhost:" + std::to_string(fake_->port()));
  c->transport = transport;
  auto r = Send(*c, "HEAD", "none", 404);
  ASSERT_TRUE(r.ok()) << r.err().Message();
  (*r)->Close();
  EXPECT_EQ(lookups, 1);
  EXPECT_TRUE(res->getHost().empty());  // both refused addresses were removed
  EXPECT_EQ(fake_->Journal().size(), 1u);
  res->Close();
}

TEST_F(KovStore, AccessAndSlowLogs) {
  auto c = PathClient();
  auto logger = std::make_shared<StoreLinesLogger>();
  auto* dt = dynamic_cast<DefaultTransport*>(c->transport.get());
  ASSERT_NE(dt, nullptr);
  dt->WithDefaultTransportLogger(logger);
  for (int i = 0; i < 2; ++i) {
    auto r = Send(*c, "HEAD", "none", 404);
    ASSERT_TRUE(r.ok());
    (*r)->Close();
  }
  auto lines = logger->Lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].rfind("D [kov] requestId: ", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find(" method: HEAD, host: 127.0.0.1:"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("request uri: /bkt/none, dns cost: "), std::string::npos);
  EXPECT_NE(lines[1].find(" Response StatusCode:404, Cost:"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find("dns cost: -1 ms, dial cost: -1 ms, tls handshake cost: -1 ms"),
            std::string::npos)
      << lines[2];

  // A slow PUT writes the two warning lines.
  auto slowClient = PathClient({WithHighLatencyLogThreshold(1 << 20)});
  auto slowLogger = std::make_shared<StoreLinesLogger>();
  dynamic_cast<DefaultTransport*>(slowClient->transport.get())->WithDefaultTransportLogger(slowLogger);
  fake_->AddFault({{"method", "PUT"}, {"count", 1}, {"action", {{"delay_ms", 600}}}});
  base::StringReader body("slow");
  auto put = Put(*slowClient, "slow.txt", &body, 4);
  ASSERT_TRUE(put.ok()) << put.err().Message();
  (*put)->Close();
  auto slow = slowLogger->Lines();
  ASSERT_EQ(slow.size(), 2u);
  EXPECT_EQ(slow[0].rfind("W [kov slow log] requestId: ", 0), 0u) << slow[0];
  EXPECT_NE(slow[0].find(", method: PUT"), std::string::npos);
  EXPECT_NE(slow[1].find("Response StatusCode:200"), std::string::npos);
}

}  // namespace
}  // namespace kov
