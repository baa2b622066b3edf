// The fault rules of the kov sink, through its wire: rules from the admin endpoint make object
// requests fail with a status (and Retry-After), a dropped connection or a corrupted CRC-64,
// only for the keys, methods and number of times they name; bad rules are refused.
#include <curl/curl.h>

#include <cctype>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "lib/sys/crc64/crc64.h"
#include "testing/kov_sink/kov_sink.h"
#include "testing/kov_sink/sink_faults.h"

namespace testing_util::kov_sink {
namespace {

// libcurl callback for both body and header data; user must point to a std::string. Returning
// anything other than size * n would make libcurl abort the transfer.
size_t Collect(char* p, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(p, size * n);
  return size * n;
}

// What one request came back with. When the transfer itself fails, code holds the reason and
// status stays 0.
struct Reply {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
  std::string headers;

  // The value of a response header (its name in any case), or "".
  std::string Header(const std::string& name) const {
    auto lower = [](std::string s) {
      for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      return s;
    };
    // The leading newline ties the match to the start of a line, so a name inside another header's
    // value is not found. The status line comes first, so even the first header follows a newline.
    // Lowering keeps the length, so the offset also fits the original text.
    size_t at = lower(headers).find("\n" + lower(name) + ": ");
    if (at == std::string::npos) return {};
    at += 1;
    // Skips the name, the colon and the space: 11 + 2 characters for "Retry-After".
    at += name.size() + 2;
    return headers.substr(at, headers.find("\r\n", at) - at);
  }
};

// Each test starts its own sink with the single bucket "bkt", so rules, counts and objects do not
// carry over between tests.
class SinkFaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ServerOptions opts;
    opts.buckets = {"bkt"};
    auto s = KovSink::Start(opts);
    ASSERT_TRUE(s.ok()) << s.err().Message();
    sink_ = std::move(*s);
  }

  // Sends one request and waits for its end. A failed transfer is not a test failure here, because
  // the reset test expects one.
  Reply Send(const std::string& method, const std::string& path, const std::string& body = "") {
    Reply r;
    CURL* h = curl_easy_init();
    std::string url = sink_->Endpoint() + path;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    // Without this libcurl would wait for the body that Content-Length announces and a HEAD answer
    // never carries.
    if (method == "HEAD") curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    if (!body.empty() || method == "PUT" || method == "POST") {
      // libcurl keeps only this pointer, so body has to live until curl_easy_perform returns. It
      // is set for an empty PUT or POST too, which then sends a length of zero.
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    }
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &r.body);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, Collect);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &r.headers);
    curl_easy_setopt(h, CURLOPT_TIMEOUT, 10L);
    r.code = curl_easy_perform(h);
    if (r.code == CURLE_OK) curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &r.status);
    curl_easy_cleanup(h);
    return r;
  }

  // Adds a rule through the admin endpoint and returns its id, or 0 when the answer has none.
  int64_t AddRule(const std::string& json) {
    Reply r = Send("POST", "/__admin/faults", json);
    EXPECT_EQ(r.status, 200) << r.body;
    return nlohmann::json::parse(r.body).value("id", int64_t{0});
  }

  std::unique_ptr<KovSink> sink_;
};

TEST_F(SinkFaultsTest, StatusRuleAnswersItsCountOfRequestsForItsPrefixOnly) {
  AddRule(R"({"match": "slow/", "status": 503, "retry_after": 2, "count": 2})");
  for (int i = 0; i < 2; ++i) {
    Reply r = Send("PUT", "/bkt/slow/a", "data");
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(r.Header("Retry-After"), "2");
    EXPECT_EQ(nlohmann::json::parse(r.body).value("Code", ""), "InjectedFault");
  }
  EXPECT_EQ(Send("PUT", "/bkt/other/a", "data").status, 200);
  EXPECT_EQ(Send("PUT", "/bkt/slow/a", "data").status, 200);  // the count is used up
  EXPECT_TRUE(sink_->store().Find("bkt", "slow/a").has_value());

  nlohmann::json rules = nlohmann::json::parse(Send("GET", "/__admin/faults").body)["faults"];
  ASSERT_EQ(rules.size(), 1u);
  // The spent rule is still listed: two failed requests took its count from 2 to 0 and its hits
  // from 0 to 2.
  EXPECT_EQ(rules[0]["hits"], 2);
  EXPECT_EQ(rules[0]["count"], 0);
}

TEST_F(SinkFaultsTest, MethodFilterAndClear) {
  // The object must exist before the rule is added, so that the last HEAD can answer 200 once the
  // rules are cleared.
  ASSERT_EQ(Send("PUT", "/bkt/k", "x").status, 200);
  AddRule(R"({"method": "HEAD", "status": 429, "code": "SlowDown"})");
  EXPECT_EQ(Send("HEAD", "/bkt/k").status, 429);
  EXPECT_EQ(Send("HEAD", "/bkt/k").status, 429);  // no count: every request
  EXPECT_EQ(Send("PUT", "/bkt/k", "y").status, 200);
  EXPECT_EQ(Send("DELETE", "/__admin/faults").status, 200);
  EXPECT_EQ(Send("HEAD", "/bkt/k").status, 200);
}

TEST_F(SinkFaultsTest, ResetDropsTheConnectionAndStoresNothing) {
  AddRule(R"({"match": "r", "reset": true, "count": 1})");
  // The reset branch returns before PutObject, so neither the digest nor the store sees this body.
  Reply r = Send("PUT", "/bkt/r1", std::string(200000, 'z'));
  EXPECT_NE(r.code, CURLE_OK) << "status " << r.status;
  EXPECT_FALSE(sink_->store().Find("bkt", "r1").has_value());
  EXPECT_EQ(Send("PUT", "/bkt/r1", "fine").status, 200);
}

TEST_F(SinkFaultsTest, BadCrcStoresAndReportsAChecksumThatDiffersFromTheBody) {
  AddRule(R"({"match": "c", "bad_crc": true, "count": 1})");
  const std::string body = "the body of c1";
  const uint64_t good = sys::crc64::Checksum(body);
  Reply r = Send("PUT", "/bkt/c1", body);
  ASSERT_EQ(r.status, 200);
  // CorruptCrc64 flips a fixed set of bits, so its result differs from the good value for every
  // body.
  EXPECT_EQ(r.Header("X-Kov-Hash-Crc64ecma"), std::to_string(CorruptCrc64(good)));
  EXPECT_EQ(sink_->store().Find("bkt", "c1")->crc64, CorruptCrc64(good));
  // The count is used up: the next store keeps the body's own CRC-64.
  EXPECT_EQ(Send("PUT", "/bkt/c1", body).Header("X-Kov-Hash-Crc64ecma"), std::to_string(good));
  EXPECT_EQ(sink_->store().Find("bkt", "c1")->crc64, good);
}

TEST_F(SinkFaultsTest, BadCrcOfAPartMakesTheCompletedObjectWrong) {
  // A bad_crc rule passes over requests other than PUT, so the POST that creates the upload does
  // not use up the single count and the part upload gets it.
  AddRule(R"({"match": "mp", "bad_crc": true, "count": 1})");
  Reply created = Send("POST", "/bkt/mp?uploads");
  ASSERT_EQ(created.status, 200) << created.body;
  std::string id = nlohmann::json::parse(created.body)["UploadId"];
  const std::string part = "part one";
  Reply p = Send("PUT", "/bkt/mp?partNumber=1&uploadId=" + id, part);
  ASSERT_EQ(p.status, 200);
  EXPECT_EQ(p.Header("X-Kov-Hash-Crc64ecma"),
            std::to_string(CorruptCrc64(sys::crc64::Checksum(part))));
  // The inner braces build an array with one object: {"Parts": [{"PartNumber": 1, "ETag":
  // "..."}]}.
  nlohmann::json done = {{"Parts", {{{"PartNumber", 1}, {"ETag", p.Header("ETag")}}}}};
  ASSERT_EQ(Send("POST", "/bkt/mp?uploadId=" + id, done.dump()).status, 200);
  EXPECT_NE(sink_->store().Find("bkt", "mp")->crc64, sys::crc64::Checksum(part));
}

// Sends one document for each refusal in FaultRules::Parse that it covers; the final listing shows
// that none of them was added.
TEST_F(SinkFaultsTest, BadRulesAreRefused) {
  for (const char* bad : {
           R"([])",                                        // not an object
           R"({"match": "a"})",                            // no kind
           R"({"status": 503, "reset": true})",            // two kinds
           R"({"status": 200})",                           // not an error status
           R"({"reset": true, "retry_after": 1})",         // Retry-After needs a status
           R"({"bad_crc": true, "method": "GET"})",        // only stored bodies have a CRC
           R"({"status": 503, "count": -2})",              // bad count
           R"({"status": 503, "colour": "red"})",          // unknown field
           R"({"status": "503"})",                         // wrong type
       }) {
    Reply r = Send("POST", "/__admin/faults", bad);
    EXPECT_EQ(r.status, 400) << bad << " -> " << r.body;
  }
  EXPECT_EQ(nlohmann::json::parse(Send("GET", "/__admin/faults").body)["faults"].size(), 0u);
}

}  // namespace
}  // namespace testing_util::kov_sink
