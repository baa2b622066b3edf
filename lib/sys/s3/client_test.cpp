// The S3 client against s3rver (listings of both versions with pagination, head, ranged get,
// typed not-found errors) and against the scripted server (retries, conditions, raw headers).
#include "lib/sys/s3/client.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <mutex>

#include "lib/sys/s3/errors.h"
#include "testing/s3rver/peers.h"

namespace sys::s3 {
namespace {

using testing_util::s3peers::Peer;

// The keys cover the cases below: a nested path for delimiters, a space, plus and percent sign for
// URL encoding, and a 16-byte value whose digits make ranges easy to check.
const std::vector<std::pair<std::string, std::string>> kObjects = {
    {"a/1.txt", "one"},         {"a/2.txt", "two"},     {"a/sub/3.txt", "three"},
    {"b.txt", "0123456789abcdef"}, {"c d+e%.txt", "odd"}, {"z/last", "last"},
};

// Sorted by bytes, the order in which S3 lists keys, so a paged listing can be compared directly.
std::vector<std::string> AllKeys() {
  std::vector<std::string> keys;
  for (const auto& [k, v] : kObjects) keys.push_back(k);
  std::sort(keys.begin(), keys.end());
  return keys;
}

// The fixed jitter makes the back-off predictable: with 0 the retries follow without a wait. The
// endpoint is an IP address, so these clients use path style.
std::unique_ptr<Client> NewClient(int port, int attempts = 3, double jitter = 0) {
  Config cfg;
  cfg.Region = "us-east-1";
  cfg.Creds = {"S3RVER", "S3RVER", ""};
  cfg.BaseEndpoint = "http://127.0.0.1:" + std::to_string(port);
  cfg.RetryMaxAttempts = attempts;
  cfg.Random = [jitter] { return jitter; };
  auto c = Client::New(cfg);
  EXPECT_TRUE(c.ok()) << c.err().Message();
  return std::move(*c);
}

std::string ReadAll(base::ReadCloser* body) {
  std::string out;
  // An error converts to true, so this expects that the read ended cleanly.
  EXPECT_FALSE(base::ReadAllTo(*body, &out));
  body->Close();
  return out;
}

// The same request type is passed to both HeadObject and GetObject.
ObjectRequest Obj(const std::string& bucket, const std::string& key) {
  ObjectRequest r;
  r.Bucket = bucket;
  r.Key = key;
  return r;
}

// `range` is the header value as sent, such as "bytes=2-5", with both ends included.
ObjectRequest Ranged(const std::string& bucket, const std::string& key, const std::string& range) {
  ObjectRequest r = Obj(bucket, key);
  r.Range = range;
  return r;
}

// One server with the objects above serves the whole suite, while each test gets a client of its
// own and so an unused retry quota. The tests only read, so their order does not matter.
class S3rverTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string why;
    // The static pointer owns the server from here on, and TearDownTestSuite deletes it.
    server_ = testing_util::s3peers::StartS3rver({"src"}, &why).release();
    ASSERT_NE(server_, nullptr) << why;
    for (const auto& [k, v] : kObjects) {
      std::vector<std::pair<std::string, std::string>> h;
      // Only this object gets a content type and metadata; the head test looks for both.
      if (k == "b.txt") h = {{"Content-Type", "text/plain"}, {"X-Amz-Meta-Color", "blue"}};
      ASSERT_TRUE(testing_util::s3peers::PutObject(server_->port(), "src", k, v, h, &why)) << why;
    }
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    // If the server did not start, this fatal failure keeps the test body from running with a null
    // client.
    ASSERT_NE(server_, nullptr);
    client_ = NewClient(server_->port());
  }

  static Peer* server_;
  std::unique_ptr<Client> client_;
};

Peer* S3rverTest::server_ = nullptr;

// Six keys at two a page must take exactly three requests, with no key lost or repeated at the
// page borders.
TEST_F(S3rverTest, ListV2PagesWithContinuationTokens) {
  ListObjectsV2Input in;
  in.Bucket = "src";
  in.Prefix = "";
  in.MaxKeys = 2;
  std::vector<std::string> keys;
  int pages = 0;
  while (true) {
    auto r = client_->ListObjectsV2(base::Background(), in);
    ASSERT_TRUE(r.ok()) << r.err().Message();
    ++pages;
    ASSERT_LE(r->Contents.size(), 2u);
    // A missing key is recorded as "?", so it shows up in the final comparison.
    for (const Object& o : r->Contents) keys.push_back(o.Key.value_or("?"));
    EXPECT_EQ(r->Raw.StatusCode, 200);
    if (!r->IsTruncated.value_or(false)) break;
    ASSERT_TRUE(r->NextContinuationToken.has_value());
    // The token goes back unchanged; the client encodes it for the query.
    in.ContinuationToken = r->NextContinuationToken;
    // Bounds the loop in case the server keeps answering that more pages follow.
    ASSERT_LT(pages, 10);
  }
  EXPECT_EQ(pages, 3);
  EXPECT_EQ(keys, AllKeys());
}

TEST_F(S3rverTest, ListV2WithDelimiterGivesPrefixesAndObjects) {
  ListObjectsV2Input in;
  in.Bucket = "src";
  in.Prefix = "";
  in.Delimiter = "/";
  auto r = client_->ListObjectsV2(base::Background(), in);
  ASSERT_TRUE(r.ok()) << r.err().Message();
  std::vector<std::string> prefixes, keys;
  for (const auto& p : r->CommonPrefixes) prefixes.push_back(p.Prefix.value_or("?"));
  for (const auto& o : r->Contents) keys.push_back(o.Key.value_or("?"));
  // The three keys under "a/", the nested one included, fold into a single prefix, and "z/last"
  // folds into "z/".
  EXPECT_EQ(prefixes, (std::vector<std::string>{"a/", "z/"}));
  EXPECT_EQ(keys, (std::vector<std::string>{"b.txt", "c d+e%.txt"}));
  ASSERT_EQ(r->Contents.size(), 2u);
  // "b.txt" holds the 16 characters 0 to f.
  EXPECT_EQ(r->Contents[0].Size.value_or(-1), 16);
  EXPECT_TRUE(r->Contents[0].LastModified.has_value());
}

// Runs the version 1 listing twice. Flat, six keys at two a page; with a delimiter, the four
// entries "a/", "b.txt", "c d+e%.txt" and "z/" one at a time.
TEST_F(S3rverTest, ListV1PagesFlatAndByDirectory) {
  // Flat pages carry no NextMarker: the next page starts after the page's last key.
  for (bool delimited : {false, true}) {
    ListObjectsInput in;
    in.Bucket = "src";
    in.Prefix = "";
    in.Marker = "";
    in.MaxKeys = delimited ? 1 : 2;
    if (delimited) in.Delimiter = "/";
    std::vector<std::string> seen;
    for (int pages = 0;; ++pages) {
      ASSERT_LT(pages, 12);
      auto r = client_->ListObjects(base::Background(), in);
      ASSERT_TRUE(r.ok()) << r.err().Message();
      std::string last;
      // The assignment inside the call also remembers the entry, so `last` ends up as the final
      // key of a flat page.
      for (const auto& p : r->CommonPrefixes) seen.push_back(last = p.Prefix.value_or("?"));
      for (const auto& o : r->Contents) seen.push_back(last = o.Key.value_or("?"));
      if (!r->IsTruncated.value_or(false)) break;
      if (delimited) {
        ASSERT_TRUE(r->NextMarker.has_value());
      }
      // With a delimiter the server names the next marker, which may be a prefix such as "a/"; the
      // fallback to `last` serves the flat pages.
      in.Marker = r->NextMarker.value_or(last);
    }
    // Prefixes and objects are collected in separate loops, so the order between them is restored
    // before comparing.
    std::sort(seen.begin(), seen.end());
    if (delimited) {
      EXPECT_EQ(seen, (std::vector<std::string>{"a/", "b.txt", "c d+e%.txt", "z/"}));
    } else {
      EXPECT_EQ(seen, AllKeys());
    }
  }
}

TEST_F(S3rverTest, HeadReportsTheObjectHeaders) {
  auto r = client_->HeadObject(base::Background(), Obj("src", "b.txt"));
  ASSERT_TRUE(r.ok()) << r.err().Message();
  EXPECT_EQ(r->ContentLength.value_or(-1), 16);
  EXPECT_EQ(r->ContentType.value_or(""), "text/plain");
  // The header was stored as X-Amz-Meta-Color; the client lowers the name and cuts the prefix.
  EXPECT_EQ(r->Metadata["color"], "blue");
  ASSERT_TRUE(r->ETag.has_value());
  // The quotes belong to the ETag and are kept, so the value can be sent back in If-Match as it
  // is.
  EXPECT_EQ(r->ETag->front(), '"');
  ASSERT_TRUE(r->LastModified.has_value());
  EXPECT_GT(r->LastModified->Unix(), 1600000000);
  EXPECT_EQ(r->Raw.StatusCode, 200);
  // The raw headers stay available next to the parsed fields.
  EXPECT_FALSE(sys::http::HeaderGet(r->Raw.Header, "Etag").empty());

  // The space, plus and percent sign must be encoded the same way in the URL and in the signature,
  // or the server would not find the object or would refuse the request.
  auto odd = client_->HeadObject(base::Background(), Obj("src", "c d+e%.txt"));
  ASSERT_TRUE(odd.ok()) << odd.err().Message();
  EXPECT_EQ(odd->ContentLength.value_or(-1), 3);
}

TEST_F(S3rverTest, RangedAndWholeGet) {
  auto r = client_->GetObject(base::Background(),
                              Ranged("src", "b.txt", "bytes=2-5"));
  ASSERT_TRUE(r.ok()) << r.err().Message();
  EXPECT_EQ(r->Raw.StatusCode, 206);
  // Both ends of the range count, so 2 to 5 is four bytes. The length is that of the part; the
  // full size of 16 appears only in the content range.
  EXPECT_EQ(r->ContentLength.value_or(-1), 4);
  EXPECT_EQ(r->ContentRange.value_or(""), "bytes 2-5/16");
  EXPECT_EQ(ReadAll(r->Body.get()), "2345");

  auto whole = client_->GetObject(base::Background(), Obj("src", "a/sub/3.txt"));
  ASSERT_TRUE(whole.ok()) << whole.err().Message();
  // Without a Range header the status is 200 instead of 206.
  EXPECT_EQ(whole->Raw.StatusCode, 200);
  EXPECT_EQ(ReadAll(whole->Body.get()), "three");
}

// The same missing key gives two error types, because a HEAD answer has no error document.
TEST_F(S3rverTest, MissingKeysGiveTypedErrors) {
  auto head = client_->HeadObject(base::Background(), Obj("src", "nope"));
  ASSERT_FALSE(head.ok());
  // With no body to parse, the code is made from the status text: "Not Found" becomes "NotFound".
  EXPECT_NE(base::As<NotFound>(head.err()), nullptr) << head.err().Message();
  EXPECT_EQ(HTTPStatusCode(head.err()), 404);
  // Searching backwards from position 0 tests for a prefix, so the rest of the message, with its
  // changing request id, is left open.
  EXPECT_EQ(head.err().Message().rfind("operation error S3: HeadObject, https response error "
                                       "StatusCode: 404", 0), 0u) << head.err().Message();

  auto get = client_->GetObject(base::Background(), Obj("src", "nope"));
  ASSERT_FALSE(get.ok());
  // Here the code comes from the XML error document in the body.
  EXPECT_NE(base::As<NoSuchKey>(get.err()), nullptr) << get.err().Message();
  EXPECT_EQ(ErrorCode(get.err()), "NoSuchKey");

  ListObjectsV2Input missing;
  missing.Bucket = "no-such-bucket";
  auto list = client_->ListObjectsV2(base::Background(), missing);
  ASSERT_FALSE(list.ok());
  EXPECT_EQ(ErrorCode(list.err()), "NoSuchBucket");
  // A missing bucket must not be mistaken for a missing key by code that checks the error type.
  EXPECT_EQ(base::As<NoSuchKey>(list.err()), nullptr);
  EXPECT_EQ(base::As<NotFound>(list.err()), nullptr);
}

TEST_F(S3rverTest, VirtualHostAddressing) {
  Config cfg;
  cfg.Region = "us-east-1";
  cfg.Creds = {"S3RVER", "S3RVER", ""};
  // A host name instead of an IP address, so the bucket moves into the host. The test needs
  // src.s3.localhost to resolve to this machine.
  cfg.BaseEndpoint = "http://s3.localhost:" + std::to_string(server_->port());
  auto c = Client::New(cfg);
  ASSERT_TRUE(c.ok());
  EXPECT_EQ((*c)->RequestURL("src", "b.txt", {}),
            "http://src.s3.localhost:" + std::to_string(server_->port()) + "/b.txt");
  ListObjectsV2Input in;
  in.Bucket = "src";
  in.Prefix = "a/";
  auto list = (*c)->ListObjectsV2(base::Background(), in);
  ASSERT_TRUE(list.ok()) << list.err().Message();
  // Without a delimiter the nested "a/sub/3.txt" is listed as well, which makes three.
  EXPECT_EQ(list->Contents.size(), 3u);
  auto head = (*c)->HeadObject(base::Background(), Obj("src", "c d+e%.txt"));
  ASSERT_TRUE(head.ok()) << head.err().Message();
  EXPECT_EQ(head->ContentLength.value_or(-1), 3);
}

// The scripted server: a route per case, the journal tells what was sent.
std::unique_ptr<Peer> Scripted(const nlohmann::json& routes) {
  std::string why;
  auto p = testing_util::s3peers::StartScripted(nlohmann::json{{"routes", routes}}.dump(), &why);
  // Does not stop the test by itself; each caller checks the pointer again with a fatal assertion
  // before using it.
  EXPECT_NE(p, nullptr) << why;
  return p;
}

// One entry per request received, in order, so the size also counts the attempts. The tests read
// the path, query and headers of an entry.
nlohmann::json Journal(const Peer& p) {
  return nlohmann::json::parse(testing_util::s3peers::ScriptedJournal(p.port()));
}

nlohmann::json Reply(int status, const std::string& code = "") {
  nlohmann::json r = {{"status", status}};
  if (!code.empty()) {
    // The fields match what the client's error parser reads, so the message "m" and the request id
    // "rid" turn up again in the error text.
    r["body"] = "<Error><Code>" + code + "</Code><Message>m</Message><RequestId>rid</RequestId>"
                "</Error>";
  }
  return r;
}

// Collects log lines as "classification message". The lock lets the client log from another
// thread, and lines() returns a copy made under it.
class Lines : public Logger {
 public:
  void Logf(std::string_view classification, const std::string& message) override {
    std::lock_guard<std::mutex> g(mu_);
    lines_.push_back(std::string(classification) + " " + message);
  }
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> g(mu_);
    return lines_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

TEST(S3ClientRetryTest, RetriesServerErrorsAndThrottling) {
  nlohmann::json ok = {{"status", 200},
                       {"headers", {{"X-Amz-Hash-Crc64ecma", "12345"}}},
                       {"body", "payload"}};
  // The responses are given out in order: two failures that may be retried, then the success,
  // which is the third and last attempt allowed.
  auto peer = Scripted({{{"method", "GET"}, {"path", "/b/k"},
                         {"responses", {Reply(503, "SlowDown"), Reply(500, "InternalError"), ok}}}});
  ASSERT_NE(peer, nullptr);
  // Takes the configuration of a ready client to keep its zero jitter, then adds the logger. A
  // second client is needed because the logger is part of the configuration given to New.
  Config cfg = (NewClient(peer->port()))->config();
  auto log = std::make_shared<Lines>();
  cfg.Log = log;
  auto made = Client::New(cfg);
  ASSERT_TRUE(made.ok());
  auto& c = *made;
  int quota = c->retryer().Quota();
  auto r = c->GetObject(base::Background(), Obj("b", "k"));
  ASSERT_TRUE(r.ok()) << r.err().Message();
  EXPECT_EQ(ReadAll(r->Body.get()), "payload");
  // A header the client has no field for still reaches the caller through the raw headers.
  EXPECT_EQ(sys::http::HeaderGet(r->Raw.Header, "X-Amz-Hash-Crc64ecma"), "12345");
  EXPECT_EQ(Journal(*peer).size(), 3u);
  EXPECT_EQ(c->retryer().Quota(), quota);  // the two retries' cost came back with the success
  std::vector<std::string> lines = log->lines();
  // One line per retry, none for the first attempt or the success.
  ASSERT_EQ(lines.size(), 2u);
  // The number in the line is that of the attempt about to start, and the wait of 0s follows from
  // the zero jitter.
  EXPECT_EQ(lines[0].rfind("DEBUG retrying GetObject after 0s (attempt 2 of 3): https response "
                           "error StatusCode: 503", 0), 0u) << lines[0];
}

TEST(S3ClientRetryTest, StopsAtMaxAttemptsAndOnFinalErrors) {
  // Each route lists one response, which the server repeats for every further request, as the
  // three requests to "/b/busy" show.
  auto peer = Scripted({{{"path", "/b/busy"}, {"responses", {Reply(503, "SlowDown")}}},
                        {{"path", "/b/bad"}, {"responses", {Reply(400, "InvalidArgument")}}},
                        {{"path", "/b/once"}, {"responses", {Reply(503, "SlowDown")}}}});
  ASSERT_NE(peer, nullptr);
  auto c = NewClient(peer->port());
  auto busy = c->HeadObject(base::Background(), Obj("b", "busy"));
  ASSERT_FALSE(busy.ok());
  EXPECT_NE(base::As<MaxAttemptsError>(busy.err()), nullptr);
  // The status of the last answer can still be read through the wrapping errors.
  EXPECT_EQ(HTTPStatusCode(busy.err()), 503);
  EXPECT_NE(busy.err().Message().find("exceeded maximum number of attempts, 3"),
            std::string::npos) << busy.err().Message();

  auto bad = c->GetObject(base::Background(), Obj("b", "bad"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(ErrorCode(bad.err()), "InvalidArgument");
  // The whole text is compared, so this fixes the order of the wrapping. HostID is empty because
  // neither the body nor a header supplies one.
  EXPECT_EQ(bad.err().Message(),
            "operation error S3: GetObject, https response error StatusCode: 400, RequestID: rid, "
            "HostID: , api error InvalidArgument: m");

  auto single = NewClient(peer->port(), 1);
  auto once = single->GetObject(base::Background(), Obj("b", "once"));
  ASSERT_FALSE(once.ok());
  // With one attempt allowed nothing was retried, so the error does not speak of a maximum.
  EXPECT_EQ(base::As<MaxAttemptsError>(once.err()), nullptr);

  std::map<std::string, int> counts;
  for (const auto& e : Journal(*peer)) counts[e["path"].get<std::string>()]++;
  // Three requests for the throttled path, but one each for the final error and for the client
  // without retries.
  EXPECT_EQ(counts["/b/busy"], 3);
  EXPECT_EQ(counts["/b/bad"], 1);
  EXPECT_EQ(counts["/b/once"], 1);
}

TEST(S3ClientRetryTest, CancelEndsTheBackOff) {
  auto peer = Scripted({{{"path", "/b/k"}, {"responses", {Reply(503, "SlowDown")}}}});
  ASSERT_NE(peer, nullptr);
  auto c = NewClient(peer->port(), 3, 0.999);  // waits of about 1 s and 2 s
  // The deadline of 100 ms falls into the first wait of about a second.
  auto [ctx, cancel] = base::WithTimeout(base::Background(), 100 * base::Millisecond);
  auto start = std::chrono::steady_clock::now();
  auto r = c->GetObject(ctx, Obj("b", "k"));
  auto took = std::chrono::steady_clock::now() - start;
  cancel();
  ASSERT_FALSE(r.ok());
  // The context's error replaces the 503 that caused the wait, and it is found through the
  // OperationError around it.
  EXPECT_TRUE(base::Is(r.err(), base::DeadlineExceeded)) << r.err().Message();
  // Ending before the first wait could run out shows that the back-off was cut short.
  EXPECT_LT(took, std::chrono::milliseconds(900));
}

TEST(S3ClientTest, ConditionsAndRangeAreSent) {
  base::Time since = base::Date(2026, 1, 2, 3, 4, 5, 0);
  // A failed condition is final, so the journal must hold exactly one request.
  auto peer = Scripted({{{"path", "/b/k"}, {"responses", {Reply(412, "PreconditionFailed")}}}});
  ASSERT_NE(peer, nullptr);
  auto c = NewClient(peer->port());
  // The quotes and the range go out as given; only the date is formatted by the client.
  ObjectRequest in = Ranged("b", "k", "bytes=100-149");
  in.IfMatch = "\"e1\"";
  in.IfModifiedSince = since;
  auto r = c->GetObject(base::Background(), in);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(HTTPStatusCode(r.err()), 412);
  EXPECT_EQ(ErrorCode(r.err()), "PreconditionFailed");
  auto j = Journal(*peer);
  ASSERT_EQ(j.size(), 1u);
  EXPECT_EQ(j[0]["headers"]["Range"], "bytes=100-149");
  EXPECT_EQ(j[0]["headers"]["If-Match"], "\"e1\"");
  // The time is sent in the HTTP date form, in GMT and with the weekday worked out from the date.
  EXPECT_EQ(j[0]["headers"]["If-Modified-Since"], "Fri, 02 Jan 2026 03:04:05 GMT");
  std::string auth = j[0]["headers"]["Authorization"];
  // Signed header names are lower-case and sorted. Range and conditions are among them, and
  // "range" is followed directly by "x-amz-content-sha256", so the User-Agent is not signed.
  EXPECT_NE(auth.find("SignedHeaders=host;if-match;if-modified-since;range;"
                      "x-amz-content-sha256;x-amz-date"), std::string::npos) << auth;
}

TEST(S3ClientTest, ListQueriesAsSent) {
  std::string v1 = "<ListBucketResult><Name>b</Name><IsTruncated>false</IsTruncated>"
                   "<EncodingType>url</EncodingType><Contents><Key>x%2By</Key><Size>3</Size>"
                   "</Contents></ListBucketResult>";
  // The one scripted body answers both calls, since the version 2 parser reads this document too.
  auto peer = Scripted({{{"path", "/b"}, {"responses", {{{"status", 200}, {"body", v1}}}}}});
  ASSERT_NE(peer, nullptr);
  auto c = NewClient(peer->port());
  ListObjectsInput in1;
  in1.Bucket = "b";
  in1.Prefix = "";
  in1.Marker = "";
  in1.Delimiter = "/";
  in1.MaxKeys = 1000;
  in1.EncodingType = "url";
  auto r1 = c->ListObjects(base::Background(), in1);
  ASSERT_TRUE(r1.ok()) << r1.err().Message();
  EXPECT_EQ(r1->EncodingType.value_or(""), "url");
  ASSERT_EQ(r1->Contents.size(), 1u);
  EXPECT_EQ(r1->Contents[0].Key.value_or(""), "x%2By");  // decoding is the caller's
  ListObjectsV2Input in2;
  in2.Bucket = "b";
  in2.Prefix = "p q/";
  in2.MaxKeys = 5;
  in2.ContinuationToken = "t/+=";
  auto r2 = c->ListObjectsV2(base::Background(), in2);
  ASSERT_TRUE(r2.ok()) << r2.err().Message();
  auto j = Journal(*peer);
  ASSERT_EQ(j.size(), 2u);
  // Parameters go out in the order the client adds them. The empty marker and prefix are sent with
  // empty values, because they were set.
  EXPECT_EQ(j[0]["query"], "delimiter=%2F&encoding-type=url&marker=&max-keys=1000&prefix=");
  // A space becomes %20 and not a plus sign, and the slash, plus and equals sign of the token are
  // encoded too, so the server gets it back unchanged.
  EXPECT_EQ(j[1]["query"], "list-type=2&continuation-token=t%2F%2B%3D&max-keys=5&prefix=p%20q%2F");
}

TEST(S3ClientTest, ConfigurationIsChecked) {
  Config cfg;
  cfg.BaseEndpoint = "http://127.0.0.1:1";
  // Mode names are compared exactly, so the capital letter is enough to be refused.
  cfg.RetryMode = "Adaptive";
  EXPECT_FALSE(Client::New(cfg).ok());
  cfg.RetryMode = "adaptive";
  auto ok = Client::New(cfg);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ((*ok)->retryer().Mode(), RetryMode::kAdaptive);
  cfg.BaseEndpoint = "ftp://host";
  EXPECT_FALSE(Client::New(cfg).ok());
  // User information in the endpoint is refused; credentials belong in the Creds field.
  cfg.BaseEndpoint = "http://user:pw@host";
  EXPECT_FALSE(Client::New(cfg).ok());
  cfg.BaseEndpoint = "http://minio.local:9000";
  auto vhost = Client::New(cfg);
  ASSERT_TRUE(vhost.ok());
  // The slash in the key stays a separator while the space is encoded.
  EXPECT_EQ((*vhost)->RequestURL("bkt", "a b/c", {}), "http://bkt.minio.local:9000/a%20b/c");
  // Capitals and the underscore cannot be part of a bucket's host name, so the same client
  // switches to path style for this bucket alone.
  EXPECT_EQ((*vhost)->RequestURL("Upper_Case", "k", {}), "http://minio.local:9000/Upper_Case/k");
}

}  // namespace
}  // namespace sys::s3
