// The S3 source backend against s3rver (listings, stat, reads, not-found) and the scripted
// server (URL decoding, NextMarker handling, storage classes, CRC-64 headers, conditions).
#include "backend/s3/s3.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include "backend/s3/entry.h"
#include "backend/vfs/list_trail.h"
#include "config/config.h"
#include "lib/sys/s3/errors.h"
#include "testing/log_capture.h"
#include "testing/s3rver/peers.h"

namespace backend::s3 {
namespace {

using testing_util::s3peers::Peer;

// The set covers what the tests below lean on: "b.txt" holds 16 distinct bytes so that a range
// shows its position, "c d+e%.txt" has a blank, a plus and a percent sign that URL encoding must
// carry through, and "a/sub/3.txt" adds a second directory level.
const std::vector<std::pair<std::string, std::string>> kObjects = {
    {"a/1.txt", "one"},      {"a/2.txt", "two"},      {"a/sub/3.txt", "three"},
    {"b.txt", "0123456789abcdef"}, {"c d+e%.txt", "odd"}, {"z/last", "last"},
};

// Keys whose byte order differs from orders a store may sort by otherwise (a blank or a dot
// before "/", UTF-8 after ASCII, a key before the same key with more after it).
const std::vector<std::string> kOrderKeys = {
    "a b+c", "a/x",  "a-1",  "a.txt",   "a0",  "aa",    "b",   "b/c", "c d", "c/d",
    "\xc3\xa9", "\xc3\xa9/z", "\xc3\xa9" "a", "z",  "z/1", "~",   "A",   "Z/x", "_u"};

// Keeps the samples a backend records, in the order they arrive. The mutex is needed because the
// concurrency test records from eight threads through one monitor.
class Samples : public vfs::LatencyMonitor {
 public:
  void Record(const vfs::IOSample& s, base::Time) override {
    std::lock_guard<std::mutex> g(mu_);
    samples_.push_back(s);
  }
  // Returns a copy made under the lock, so a test can go through it while other calls still
  // record.
  std::vector<vfs::IOSample> all() {
    std::lock_guard<std::mutex> g(mu_);
    return samples_;
  }

 private:
  std::mutex mu_;
  std::vector<vfs::IOSample> samples_;
};

// Settings for a peer on the loopback address. The retry fields keep their defaults, so backends
// built from this may make up to three attempts unless a test changes them.
AwsConfig Aws(int port) {
  AwsConfig c;
  c.AK = "S3RVER";
  c.SK = "S3RVER";
  c.Region = "us-east-1";
  c.Endpoint = "http://127.0.0.1:" + std::to_string(port);
  return c;
}

// Keeps the order of the page, which lets the directory tests check that prefixes come before
// keys.
std::vector<std::string> Keys(const vfs::ListResult& r) {
  std::vector<std::string> out;
  for (const auto& e : r.ObjectInfo) out.push_back(e->Key());
  return out;
}

// Reads the body to its end and closes it. A base::Error that converts to false means success,
// hence EXPECT_FALSE.
std::string ReadAll(base::ReadCloser* body) {
  std::string out;
  EXPECT_FALSE(base::ReadAllTo(*body, &out));
  body->Close();
  return out;
}

// Lists every page from the first, following NextMarker, through the engine's listing trail
// (a real listing passes its rules); fails after 20 pages. With `failed`, the trail's error
// ends the listing there instead of failing the test.
std::vector<std::string> ListAll(S3& fs, const std::string& dir, int32_t pageSize,
                                 base::Error* failed = nullptr) {
  vfs::ListOption opt;
  opt.MaxKeys = pageSize;
  std::vector<std::string> keys;
  std::string marker;
  // One trail serves the whole listing, because it compares each page with what came before; a new
  // trail for each page could not notice keys out of order between pages.
  vfs::ListTrail trail(dir, marker);
  // The bound turns a listing that goes round in circles into a failure instead of a hang. The
  // longest one here, the 19 order keys at 2 a page, needs 10 pages.
  for (int page = 0; page < 20; ++page) {
    auto r = fs.List(base::Background(), dir, marker, &opt);
    EXPECT_TRUE(r.ok()) << r.err().Message();
    if (!r.ok()) break;
    // The trail sees the page before its keys are collected, so a page it refuses adds nothing to
    // the result.
    base::Error err = trail.Next(&*r);
    if (err && failed != nullptr) {
      *failed = err;
      return keys;
    }
    EXPECT_FALSE(err) << err.Message();
    if (err) break;
    for (const std::string& k : Keys(*r)) keys.push_back(k);
    // The last page returns before the marker check: what kind of marker a page hands on matters
    // only when another page follows.
    if (!r->IsTruncated) return keys;
    // Version 1 pages hand on keys, version 2 pages opaque tokens (the listing trail counts
    // progress by them).
    EXPECT_EQ(r->MarkerIsKey, fs.UseListObjectsV1);
    marker = r->NextMarker;
  }
  ADD_FAILURE() << "the listing did not end";
  return keys;
}

// One s3rver process serves the whole suite, filled once with both buckets. Tests build their own
// backend on it, so a monitor set in one test does not collect the samples of another.
class S3BackendTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string why;
    // The suite holds a plain static pointer, so ownership leaves the unique_ptr here and
    // TearDownTestSuite deletes the peer. If the start fails, the pointer stays null, which is why
    // the tests of this suite check it first.
    server_ = testing_util::s3peers::StartS3rver({"src", "order"}, &why).release();
    ASSERT_NE(server_, nullptr) << why;
    for (const std::string& k : kOrderKeys) {
      ASSERT_TRUE(testing_util::s3peers::PutObject(server_->port(), "order", k, "o", {}, &why))
          << why;
    }
    for (const auto& [k, v] : kObjects) {
      std::vector<std::pair<std::string, std::string>> h;
      // Only this object gets a content type and user metadata; the stat and read tests look for
      // exactly these values.
      if (k == "b.txt") h = {{"Content-Type", "text/plain"}, {"X-Amz-Meta-Color", "blue"}};
      ASSERT_TRUE(testing_util::s3peers::PutObject(server_->port(), "src", k, v, h, &why)) << why;
    }
    // The peer may answer a put before a listing shows the object: the tests start once one
    // listing shows them all.
    auto fs = NewS3("src", std::nullopt, Aws(server_->port()));
    ASSERT_NE(fs, nullptr);
    // Up to 200 tries with 50 ms between them, so about ten seconds before the suite gives up. One
    // unpaged listing is enough to see the six objects.
    for (int i = 0; i < 200; ++i) {
      auto r = fs->List(base::Background(), "", "", nullptr);
      if (r.ok() && r->ObjectInfo.size() == kObjects.size()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    FAIL() << "the peer's listing never showed every object";
  }
  static void TearDownTestSuite() {
    delete server_;
    // Nulled after the delete so that nothing can reach the dead peer through the static pointer.
    server_ = nullptr;
  }
  std::shared_ptr<S3> Fs(std::optional<std::string> delimiter, bool v1) {
    AwsConfig c = Aws(server_->port());
    c.UseListObjectsV1 = v1;
    auto fs = NewS3("src", delimiter, c);
    // EXPECT rather than ASSERT, since ASSERT returns without a value and cannot stand in a
    // function that returns one.
    EXPECT_NE(fs, nullptr);
    return fs;
  }
  static Peer* server_;
};

Peer* S3BackendTest::server_ = nullptr;

TEST_F(S3BackendTest, TypeFollowsTheDelimiter) {
  ASSERT_NE(server_, nullptr);
  EXPECT_EQ(Fs(std::nullopt, false)->Type(), "S3");
  EXPECT_EQ(Fs("/", false)->Type(), "S3Directory");
  // Another delimiter is not enough for the directory type: only "/" itself gives "S3Directory".
  EXPECT_EQ(Fs("|", false)->Type(), "S3");
}

TEST_F(S3BackendTest, FlatListingsOfBothVersionsPageToTheEnd) {
  ASSERT_NE(server_, nullptr);
  std::vector<std::string> want;
  for (const auto& [k, v] : kObjects) want.push_back(k);
  std::sort(want.begin(), want.end());
  // Version 1 flat pages carry no NextMarker: each page continues after its last key.
  for (bool v1 : {false, true}) {
    auto fs = Fs(std::nullopt, v1);
    // Six keys at two a page take three pages, so markers or tokens are followed twice. ListAll's
    // result is compared unsorted, which also checks the order across pages.
    EXPECT_EQ(ListAll(*fs, "", 2), want) << "v1=" << v1;
    // Without a delimiter the prefix "a/" reaches down to "a/sub/3.txt"; the directory test below
    // gets "a/sub/" in its place.
    EXPECT_EQ(ListAll(*fs, "a/", 1),
              (std::vector<std::string>{"a/1.txt", "a/2.txt", "a/sub/3.txt"})) << "v1=" << v1;
  }
}

TEST_F(S3BackendTest, DirectoryListingPutsPrefixesFirst) {
  ASSERT_NE(server_, nullptr);
  for (bool v1 : {false, true}) {
    auto fs = Fs("/", v1);
    auto r = fs->List(base::Background(), "", "", nullptr);
    ASSERT_TRUE(r.ok()) << r.err().Message();
    // Within one page the prefixes come first, so "z/" stands before "b.txt" although it sorts
    // after it.
    EXPECT_EQ(Keys(*r), (std::vector<std::string>{"a/", "z/", "b.txt", "c d+e%.txt"}));
    // Paged a key at a time, the same entries (a page may hold a prefix and a key).
    std::vector<std::string> top = ListAll(*fs, "", 1);
    // With small pages the place of a prefix depends on the page it falls in, so the paged result
    // is sorted before it is compared.
    std::sort(top.begin(), top.end());
    EXPECT_EQ(top, (std::vector<std::string>{"a/", "b.txt", "c d+e%.txt", "z/"}));
    ASSERT_EQ(r->ObjectInfo.size(), 4u);
    // Entry 0 is the prefix "a/" and has neither size nor time of its own; entry 2 is the object
    // "b.txt" with its 16 bytes.
    EXPECT_TRUE(r->ObjectInfo[0]->IsDir());
    EXPECT_EQ(r->ObjectInfo[0]->Size(), 0);
    EXPECT_TRUE(r->ObjectInfo[0]->ModTime().IsZero());
    EXPECT_FALSE(r->ObjectInfo[2]->IsDir());
    EXPECT_EQ(r->ObjectInfo[2]->Size(), 16);
    EXPECT_FALSE(r->ObjectInfo[2]->ModTime().IsZero());
    EXPECT_EQ(r->ObjectInfo[2]->StorageClass(), "STANDARD");
    // A listed entry offers no ETag, while Stat on the same object does (see StatAndMissingKeys).
    EXPECT_FALSE(r->ObjectInfo[2]->FileOption().ETag.has_value());
    EXPECT_FALSE(r->IsTruncated);
    std::vector<std::string> paged = ListAll(*fs, "a/", 1);
    std::sort(paged.begin(), paged.end());
    EXPECT_EQ(paged, (std::vector<std::string>{"a/1.txt", "a/2.txt", "a/sub/"})) << "v1=" << v1;
  }
}

TEST_F(S3BackendTest, StatAndMissingKeys) {
  ASSERT_NE(server_, nullptr);
  auto fs = Fs(std::nullopt, false);
  auto samples = std::make_shared<Samples>();
  fs->SetMonitor(samples);
  auto st = fs->Stat(base::Background(), "b.txt");
  ASSERT_TRUE(st.ok()) << st.err().Message();
  const vfs::ObjectInfo& e = **st;
  EXPECT_EQ(e.Key(), "b.txt");
  EXPECT_EQ(e.Size(), 16);
  EXPECT_FALSE(e.ModTime().IsZero());
  vfs::FileOption o = e.FileOption();
  EXPECT_EQ(o.ContentType.value_or(""), "text/plain");
  ASSERT_TRUE(o.UserMeta.has_value());
  // The object was stored with "X-Amz-Meta-Color"; the metadata key comes back without the header
  // prefix and in lower case.
  EXPECT_EQ(o.UserMeta->at("color"), "blue");
  EXPECT_TRUE(o.ETag.has_value());
  // This peer sends no CRC-64 header, and its absence must show as no value rather than an empty
  // string. The scripted glacier object below covers a present one.
  EXPECT_FALSE(o.Crc64.has_value());
  EXPECT_EQ(e.StorageClass(), "STANDARD");

  // Lstat forwards to Stat, so a missing key gives the same error and the call is recorded as
  // OpStat.
  auto missing = fs->Lstat(base::Background(), "nope");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.err(), vfs::ErrorNotFound);
  EXPECT_TRUE(vfs::IsNotFound(missing.err()));
  auto open_missing = fs->Open(base::Background(), "nope", nullptr);
  ASSERT_FALSE(open_missing.ok());
  EXPECT_EQ(open_missing.err(), vfs::ErrorNotFound);

  std::vector<vfs::IOSample> got = samples->all();
  // One sample for each call, failed ones included: the Stat, the Lstat and the Open, in that
  // order.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].Op, vfs::OpStat);
  EXPECT_FALSE(got[0].Err);
  EXPECT_EQ(got[1].Op, vfs::OpStat);
  EXPECT_NE(base::As<sys::s3::NotFound>(got[1].Err), nullptr);  // the client's own error
  EXPECT_EQ(got[2].Op, vfs::OpRead);
  EXPECT_EQ(got[2].Bytes, 0);
}

TEST_F(S3BackendTest, WholeAndRangedReads) {
  ASSERT_NE(server_, nullptr);
  auto fs = Fs(std::nullopt, false);
  auto samples = std::make_shared<Samples>();
  fs->SetMonitor(samples);
  // The first case asks for "bytes=2-5", four bytes from position 2, and the second for
  // "bytes=10-", the six bytes up to the end.
  struct Case {
    std::optional<int64_t> offset, length;
    std::string body;
  } cases[] = {
      {2, 4, "2345"},
      {10, std::nullopt, "abcdef"},
      {std::nullopt, 3, "0123456789abcdef"},  // a length alone reads the whole object
      {std::nullopt, std::nullopt, "0123456789abcdef"},
  };
  for (const Case& c : cases) {
    vfs::OpenOption opt;
    opt.Offset = c.offset;
    opt.Length = c.length;
    auto r = fs->Open(base::Background(), "b.txt", &opt);
    ASSERT_TRUE(r.ok()) << r.err().Message();
    // The size of an opened entry is that of the returned part, not of the stored object: 4 for
    // the first case although "b.txt" has 16 bytes.
    EXPECT_EQ(r->ObjectInfo->Size(), static_cast<int64_t>(c.body.size()));
    EXPECT_EQ(r->ObjectInfo->FileOption().ContentType.value_or(""), "text/plain");
    EXPECT_EQ(ReadAll(r->Body.get()), c.body);
  }
  std::vector<vfs::IOSample> got = samples->all();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].Op, vfs::OpRead);
  // A ranged read counts the bytes of its range, the last case the whole object.
  EXPECT_EQ(got[0].Bytes, 4);
  EXPECT_EQ(got[3].Bytes, 16);
}

// Eight threads share one backend, its client and its monitor. Each does ten rounds of a Stat and
// an Open, so 80 good rounds and 160 samples are expected at the end.
TEST_F(S3BackendTest, ConcurrentStatsAndReads) {
  ASSERT_NE(server_, nullptr);
  auto fs = Fs(std::nullopt, false);
  auto samples = std::make_shared<Samples>();
  fs->SetMonitor(samples);
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        // Starting each thread at its own offset mixes the keys, so an answer handed to the wrong
        // thread would show as a wrong size or body.
        const auto& [key, body] = kObjects[(t + i) % kObjects.size()];
        auto st = fs->Stat(base::Background(), key);
        auto op = fs->Open(base::Background(), key, nullptr);
        // A failed round is just not counted; the total after the join then falls short of 80 and
        // fails the test.
        if (!st.ok() || !op.ok() || (*st)->Size() != static_cast<int64_t>(body.size())) continue;
        std::string got;
        if (!base::ReadAllTo(*op->Body, &got) && got == body) good.fetch_add(1);
        op->Body->Close();
      }
    });
  }
  // The join has to come before the checks: only then have the last rounds been counted and
  // recorded.
  for (auto& th : threads) th.join();
  EXPECT_EQ(good.load(), 80);
  EXPECT_EQ(samples->all().size(), 160u);
}

// s3rver sorts keys otherwise than by their bytes inside a page ("a/x" before "a b+c", "\xc3\xa9/z"
// before "\xc3\xa9") and goes on after a marker in byte order, so that some keys are never named:
// a marker listing through the engine's trail fails instead of finishing without them. (Its
// continuation tokens promise no order; byte-ordered marker listings are tested against the
// scripted bucket below.)
TEST_F(S3BackendTest, MarkerListingOutOfByteOrderFails) {
  ASSERT_NE(server_, nullptr);
  AwsConfig c = Aws(server_->port());
  // Version 1, because its markers are keys whose order the trail can check.
  c.UseListObjectsV1 = true;
  auto fs = NewS3("order", std::nullopt, c);
  ASSERT_NE(fs, nullptr);
  base::Error err;
  // Passing err makes ListAll hand back the trail's error instead of failing the test on it.
  std::vector<std::string> got = ListAll(*fs, "", 2, &err);
  // If the listing did finish, the message tells how many of the keys it delivered.
  ASSERT_TRUE(err) << got.size() << " of " << kOrderKeys.size() << " keys, the listing finished";
  EXPECT_NE(err.Message().find("out of key order"), std::string::npos) << err.Message();
}

// The scripted server for what s3rver does not do.
std::unique_ptr<Peer> Scripted(const nlohmann::json& routes) {
  std::string why;
  // Each route names a path and the answers for it; a request for the path "/url" is how a listing
  // of the bucket "url" arrives here.
  auto p = testing_util::s3peers::StartScripted(nlohmann::json{{"routes", routes}}.dump(), &why);
  EXPECT_NE(p, nullptr) << why;
  return p;
}

// The requests the scripted server received, in order of arrival. Tests use it to check the query
// strings and headers actually sent, which the backend's results do not show.
nlohmann::json Journal(const Peer& p) {
  return nlohmann::json::parse(testing_util::s3peers::ScriptedJournal(p.port()));
}

// A 200 answer with the given listing as its XML body, in the form a route's responses take.
nlohmann::json Page(const std::string& xml) {
  return {{"status", 200}, {"headers", {{"Content-Type", "application/xml"}}}, {"body", xml}};
}

TEST(S3BackendScriptedTest, DecodesWhatTheAnswerDeclares) {
  // In a page declared as url-encoded a plus means a blank and "%2B" a plus. The keys "x+y" and
  // "x%2By" must therefore come out as "x y" and "x+y"; leaving either undecoded would mix up two
  // different objects.
  std::string url_page =
      "<ListBucketResult><IsTruncated>true</IsTruncated><EncodingType>url</EncodingType>"
      "<NextMarker>d%2Fx%2By</NextMarker>"
      "<CommonPrefixes><Prefix>d%2Fsub+dir%2F</Prefix></CommonPrefixes>"
      "<Contents><Key>x+y</Key><Size>1</Size></Contents>"
      "<Contents><Key>x%2By</Key><Size>2</Size><StorageClass>GLACIER</StorageClass></Contents>"
      "</ListBucketResult>";
  // No EncodingType here, so "x+y" has to stay as it is even though the request asked for url
  // encoding: the answer decides, not the request.
  std::string plain_page =
      "<ListBucketResult><IsTruncated>false</IsTruncated>"
      "<Contents><Key>x+y</Key></Contents></ListBucketResult>";
  // "%zz" is not a hex escape. The whole listing must fail, because passing on the raw text would
  // name an object that does not exist under that key.
  std::string bad_page =
      "<ListBucketResult><EncodingType>url</EncodingType>"
      "<Contents><Key>x%zzy</Key></Contents></ListBucketResult>";
  auto peer = Scripted({{{"path", "/url"}, {"responses", {Page(url_page)}}},
                        {{"path", "/plain"}, {"responses", {Page(plain_page)}}},
                        {{"path", "/bad"}, {"responses", {Page(bad_page)}}}});
  ASSERT_NE(peer, nullptr);
  AwsConfig c = Aws(peer->port());
  c.UseListObjectsV1 = true;

  auto fs = NewS3("url", "/", c);
  ASSERT_NE(fs, nullptr);
  auto r = fs->List(base::Background(), "", "", nullptr);
  ASSERT_TRUE(r.ok()) << r.err().Message();
  EXPECT_EQ(Keys(*r), (std::vector<std::string>{"d/sub dir/", "x y", "x+y"}));
  EXPECT_TRUE(r->IsTruncated);
  EXPECT_EQ(r->NextMarker, "d/x+y");  // decoded like the keys
  EXPECT_EQ(r->ObjectInfo[2]->StorageClass(), "STANDARD");  // listings carry no class

  // The scripted page ignores prefix and marker; "p" and "m" are there to be found again in the
  // journal below.
  auto plain = NewS3("plain", std::nullopt, c)->List(base::Background(), "p", "m", nullptr);
  ASSERT_TRUE(plain.ok()) << plain.err().Message();
  EXPECT_EQ(Keys(*plain), (std::vector<std::string>{"x+y"}));

  testing_util::ScopedLogCapture logs;
  auto bad = NewS3("bad", std::nullopt, c)->List(base::Background(), "", "", nullptr);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.err().Message(), "s3 listV1 decode key failed: invalid URL escape \"%zz\"");
  EXPECT_NE(logs.out().text().find("s3 listV1 decode key failed, value: x%zzy, err: invalid URL "
                                   "escape \"%zz\""), std::string::npos) << logs.out().text();

  // The last two listings change to version 2 and turn the encoding request off, so their queries
  // must carry no encoding-type.
  c.UseListObjectsV1 = false;
  c.DisableEncodingTypeUrl = true;
  auto v2 = NewS3("plain", std::nullopt, c);
  vfs::ListOption opt;
  opt.MaxKeys = 7;
  ASSERT_TRUE(v2->List(base::Background(), "", "", &opt).ok());
  ASSERT_TRUE(v2->List(base::Background(), "d/", "tok/1", nullptr).ok());

  auto j = Journal(*peer);
  // Five requests: the url, plain and bad pages, then two of version 2. The third one's query is
  // not checked.
  ASSERT_EQ(j.size(), 5u);
  // Version 1 sends its marker even when empty, and a null option asks for 1000 keys.
  EXPECT_EQ(j[0]["query"], "delimiter=%2F&encoding-type=url&marker=&max-keys=1000&prefix=");
  EXPECT_EQ(j[1]["query"], "encoding-type=url&marker=m&max-keys=1000&prefix=p");
  // On the first page version 2 leaves the continuation token out instead of sending an empty one,
  // and MaxKeys 7 from the option replaces the 1000.
  EXPECT_EQ(j[3]["query"], "list-type=2&max-keys=7&prefix=");
  // The marker "tok/1" travels as the continuation token, escaped for the query but otherwise
  // unchanged.
  EXPECT_EQ(j[4]["query"], "list-type=2&continuation-token=tok%2F1&max-keys=1000&prefix=d%2F");
}

// A bucket that lists by markers in byte order, as the S3 API documents: every key is delivered
// once through the engine's trail, flat or by directory, url-encoded or not, in pages of 2, also
// with common prefixes between the keys and keys with bytes from 0x80.
TEST(S3BackendScriptedTest, ByteOrderedMarkerListingDeliversEveryKey) {
  // This route answers from a list of keys instead of fixed pages, so the server does the paging
  // by marker itself.
  auto peer = Scripted({{{"path", "/order"}, {"bucket_keys", kOrderKeys}}});
  ASSERT_NE(peer, nullptr);
  std::vector<std::string> flat = kOrderKeys;
  // std::string compares its characters as unsigned bytes, so the keys starting with 0xC3 sort
  // after "~", which is the order the listing must follow.
  std::sort(flat.begin(), flat.end());
  std::vector<std::string> top;
  for (const std::string& k : kOrderKeys) {
    const size_t cut = k.find('/');
    // Cuts a key after its first "/": "a/x" becomes the prefix "a/", while "b" has no slash and
    // stays a key next to the prefix "b/".
    top.push_back(cut == std::string::npos ? k : k.substr(0, cut + 1));
  }
  std::sort(top.begin(), top.end());
  // std::unique drops only neighbouring duplicates, so it relies on the sort before it.
  top.erase(std::unique(top.begin(), top.end()), top.end());
  for (bool url : {true, false}) {
    SCOPED_TRACE(url ? "url-encoded" : "plain");
    AwsConfig c = Aws(peer->port());
    c.UseListObjectsV1 = true;
    c.DisableEncodingTypeUrl = !url;
    auto fs = NewS3("order", std::nullopt, c);
    ASSERT_NE(fs, nullptr);
    EXPECT_EQ(ListAll(*fs, "", 2), flat);
    auto dirs = NewS3("order", "/", c);
    std::vector<std::string> got = ListAll(*dirs, "", 2);
    // Prefixes come first in each page of 2, so the pages joined together are not in byte order;
    // the flat listing above is compared without sorting.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, top);
  }
}

TEST(S3BackendScriptedTest, TruncatedV1PageWithoutNextMarkerContinuesAfterItsLastEntry) {
  // The page is truncated but names no NextMarker, and its last key is encoded. The marker to go
  // on with is the decoded "k2 x"; sending "k2%20x" as a marker would not match the second route.
  std::string page1 =
      "<ListBucketResult><IsTruncated>true</IsTruncated><EncodingType>url</EncodingType>"
      "<Contents><Key>k1</Key></Contents><Contents><Key>k2%20x</Key></Contents>"
      "</ListBucketResult>";
  std::string page2 =
      "<ListBucketResult><IsTruncated>false</IsTruncated>"
      "<Contents><Key>k3</Key></Contents></ListBucketResult>";
  auto peer = Scripted({{{"path", "/b"}, {"query", {{"marker", ""}}}, {"responses", {Page(page1)}}},
                        {{"path", "/b"}, {"query", {{"marker", "k2 x"}}}, {"responses", {Page(page2)}}}});
  ASSERT_NE(peer, nullptr);
  AwsConfig c = Aws(peer->port());
  c.UseListObjectsV1 = true;
  auto fs = NewS3("b", std::nullopt, c);
  ASSERT_NE(fs, nullptr);
  auto first = fs->List(base::Background(), "", "", nullptr);
  ASSERT_TRUE(first.ok()) << first.err().Message();
  EXPECT_TRUE(first->IsTruncated);
  EXPECT_EQ(first->NextMarker, "k2 x");
  // ListAll starts again from the empty marker, so the first page is served a second time before
  // the second one follows.
  EXPECT_EQ(ListAll(*fs, "", 2), (std::vector<std::string>{"k1", "k2 x", "k3"}));
}

// A truncated page with nothing to go on from (no entries and no marker, or the marker it was
// asked with) fails the listing in both versions instead of starting it over.
TEST(S3BackendScriptedTest, TruncatedPageWithoutWayOnFails) {
  std::string v1Empty = "<ListBucketResult><IsTruncated>true</IsTruncated></ListBucketResult>";
  // This page is asked for with the marker "m" and names "m" again: following it would fetch the
  // same page for ever.
  std::string v1Same =
      "<ListBucketResult><IsTruncated>true</IsTruncated><NextMarker>m</NextMarker>"
      "</ListBucketResult>";
  std::string v2Empty =
      "<ListBucketResult><IsTruncated>true</IsTruncated><KeyCount>0</KeyCount>"
      "</ListBucketResult>";
  auto peer = Scripted({{{"path", "/e1"}, {"responses", {Page(v1Empty)}}},
                        {{"path", "/s1"}, {"responses", {Page(v1Same)}}},
                        {{"path", "/e2"}, {"responses", {Page(v2Empty)}}}});
  ASSERT_NE(peer, nullptr);
  // One case for each way of getting stuck; the marker is the one the request is made with.
  struct Case {
    const char* bucket;
    bool v1;
    const char* marker;
  };
  for (const Case& k : {Case{"e1", true, ""}, Case{"s1", true, "m"}, Case{"e2", false, ""}}) {
    SCOPED_TRACE(k.bucket);
    AwsConfig c = Aws(peer->port());
    c.UseListObjectsV1 = k.v1;
    auto fs = NewS3(k.bucket, std::nullopt, c);
    ASSERT_NE(fs, nullptr);
    auto r = fs->List(base::Background(), "", k.marker, nullptr);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.err().Message().find("truncated page without a next marker"), std::string::npos)
        << r.err().Message();
  }
}

TEST(S3BackendScriptedTest, HeadersConditionsAndRanges) {
  nlohmann::json glacier = {{"status", 200},
                            {"headers", {{"X-Amz-Storage-Class", "GLACIER"},
                                         {"X-Amz-Hash-Crc64ecma", "6029127215926437427"},
                                         {"Last-Modified", "Sun, 27 Dec 2026 00:10:00 GMT"},
                                         {"Etag", "\"abc\""}}}};
  nlohmann::json precondition = {
      {"status", 412},
      {"body", "<Error><Code>PreconditionFailed</Code><Message>At least one of the pre-conditions"
               " you specified did not hold</Message></Error>"}};
  auto peer = Scripted({{{"path", "/b/glacier"}, {"responses", {glacier}}},
                        {{"path", "/b/changed"}, {"responses", {precondition}}},
                        {{"path", "/b/whole"}, {"responses", {{{"status", 200}, {"body", "abc"}}}}}});
  ASSERT_NE(peer, nullptr);
  auto fs = NewS3("b", std::nullopt, Aws(peer->port()));
  ASSERT_NE(fs, nullptr);

  auto st = fs->Stat(base::Background(), "glacier");
  ASSERT_TRUE(st.ok()) << st.err().Message();
  // The store's class is mapped to the vfs name: GLACIER becomes ARCHIVE. The checksum stays the
  // decimal text of the header, and the ETag keeps its quotes.
  EXPECT_EQ((*st)->StorageClass(), "ARCHIVE");
  EXPECT_EQ((*st)->FileOption().Crc64.value_or(""), "6029127215926437427");
  EXPECT_EQ((*st)->FileOption().ETag.value_or(""), "\"abc\"");
  // Compared as Unix seconds, the precision of the Last-Modified header.
  EXPECT_EQ((*st)->ModTime().Unix(), base::Date(2026, 12, 27, 0, 10, 0, 0).Unix());

  vfs::OpenOption opt;
  opt.Etag = "\"old\"";
  auto changed = fs->Open(base::Background(), "changed", &opt);
  ASSERT_FALSE(changed.ok());
  // The wrapped error must still be recognised by its kind, and must not pass for a missing
  // object, which callers treat differently.
  EXPECT_TRUE(base::Is(changed.err(), vfs::ErrorPreconditionFailed));
  EXPECT_FALSE(vfs::IsNotFound(changed.err()));
  // rfind with position 0 matches only at the start, so this checks that the message begins with
  // the kind of error followed by the client's own text.
  EXPECT_EQ(changed.err().Message().rfind("precondition failed: operation error S3: GetObject, "
                                          "https response error StatusCode: 412", 0), 0u)
      << changed.err().Message();

  testing_util::ScopedLogCapture logs;
  vfs::OpenOption ranged;
  ranged.Offset = 100;
  ranged.Length = 50;
  auto whole = fs->Open(base::Background(), "whole", &ranged);
  // Offset 100 with length 50 lies beyond the three bytes served; the read is refused for its
  // status 200 before the body is looked at.
  ASSERT_FALSE(whole.ok());
  EXPECT_EQ(whole.err().Message(), "s3 open object failed, expect 206 but got: 200");
  EXPECT_NE(logs.out().text().find("s3 open object failed (expect 206), key: whole, status: 200"),
            std::string::npos);

  auto j = Journal(*peer);
  // Three calls, three requests: neither the 412 nor the 200 to a ranged read is tried again,
  // although the settings allow three attempts.
  ASSERT_EQ(j.size(), 3u);
  EXPECT_EQ(j[1]["headers"]["If-Match"], "\"old\"");
  // An ETag alone adds no Range header, so an Open without an offset may be answered with 200.
  EXPECT_FALSE(j[1]["headers"].contains("Range"));
  EXPECT_EQ(j[2]["headers"]["Range"], "bytes=100-149");
}

TEST(S3BackendConfigTest, RetrySettingsAndLoadFailure) {
  // Zero and negative attempts both fall back to 3, and the mode is compared by exact spelling, so
  // "Adaptive" counts as standard. In the last case DisableRetry wins over the 5 and leaves one
  // attempt.
  struct Case {
    int attempts;
    std::string mode;
    bool disable;
    int wantAttempts;
    sys::s3::RetryMode wantMode;
  } cases[] = {
      {0, "", false, 3, sys::s3::RetryMode::kStandard},
      {-2, "Adaptive", false, 3, sys::s3::RetryMode::kStandard},
      {5, "adaptive", false, 5, sys::s3::RetryMode::kAdaptive},
      {5, "standard", true, 1, sys::s3::RetryMode::kStandard},
  };
  for (const Case& c : cases) {
    // The cases only read the retry settings of the built client and call nothing on the backend,
    // so no peer has to listen on this port.
    AwsConfig a = Aws(1);
    a.RetryMaxAttempts = c.attempts;
    a.RetryMode = c.mode;
    a.DisableRetry = c.disable;
    auto fs = NewS3("b", std::nullopt, a);
    ASSERT_NE(fs, nullptr);
    EXPECT_EQ(fs->Client->retryer().MaxAttempts(), c.wantAttempts);
    EXPECT_EQ(fs->Client->retryer().Mode(), c.wantMode);
  }
  testing_util::ScopedLogCapture logs;
  AwsConfig bad = Aws(1);
  // An endpoint with a scheme the client does not accept makes its construction fail; NewS3 must
  // answer with null and leave the reason in the log.
  bad.Endpoint = "ftp://store";
  EXPECT_EQ(NewS3("b", std::nullopt, bad), nullptr);
  EXPECT_NE(logs.out().text().find("s3 load config failed, err: s3: endpoint"), std::string::npos)
      << logs.out().text();
}

TEST(S3BackendConfigTest, ConnectionLimitsComeFromTheTaskSection) {
  std::string dir = testing_util::s3peers::MakeTempDir("s3conf-");
  // One limit above 0, one at 0 and one for idle connections per host, which the HTTP options have
  // no separate bound for.
  testing_util::s3peers::WriteFile(dir + "/agent.yaml",
                                   "task:\n  kov_transfer_config:\n    max_conns_per_host: 7\n"
                                   "    max_idle_conns: 0\n    max_idle_conns_per_host: 5\n");
  // The configuration has to be read first, since newHTTPClientOptions takes its limits from
  // config::GetConfig when it is called.
  ASSERT_FALSE(config::ReadConfig(dir + "/agent.yaml"));
  sys::http::ClientOptions o = newHTTPClientOptions();
  EXPECT_EQ(o.MaxConnsPerHost, 7);
  EXPECT_EQ(o.MaxIdleConns, sys::s3::DefaultHTTPOptions().MaxIdleConns);  // 0 keeps the default
  std::error_code ec;
  // The error_code overload does not throw, so a failed cleanup does not fail the test.
  std::filesystem::remove_all(dir, ec);
}

TEST(S3BackendConfigTest, ClientLogLevels) {
  testing_util::ScopedLogCapture logs;
  trace::log::Level before = trace::log::GetOutputLevel();
  // Lowered to debug so that the "DEBUG" line is not filtered out before it reaches the capture.
  trace::log::SetOutputLevel(trace::log::Ldebug);
  Logger bridge;
  bridge.Logf("WARN", "w-line");
  bridge.Logf("DEBUG", "d-line");
  bridge.Logf("INFO", "i-line");
  // Restored before the checks, because a failing ASSERT leaves the test at once and would keep
  // the debug level for the tests after it.
  trace::log::SetOutputLevel(before);
  std::vector<std::string> lines = logs.out().lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find("w-line"), std::string::npos);
  EXPECT_NE(lines[0].find("WARN"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("DEBUG"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find("INFO"), std::string::npos) << lines[2];
}

TEST(S3EntryTest, StorageClassMap) {
  // Names are matched exactly: "glacier" in lower case, an empty name and an unknown one like
  // "SNOW" all map to STANDARD.
  std::pair<const char*, const char*> cases[] = {
      {"STANDARD", "STANDARD"}, {"REDUCED_REDUNDANCY", "STANDARD"}, {"OUTPOSTS", "STANDARD"},
      {"STANDARD_IA", "IA"}, {"ONEZONE_IA", "IA"}, {"INTELLIGENT_TIERING", "INTELLIGENT_TIERING"},
      {"GLACIER", "ARCHIVE"}, {"GLACIER_IR", "ARCHIVE_FR"}, {"DEEP_ARCHIVE", "COLD_ARCHIVE"},
      {"glacier", "STANDARD"}, {"", "STANDARD"}, {"SNOW", "STANDARD"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(MapStorageClass(in), out) << in;
  // Without a head answer the entry is empty, and even the key passed in is not kept.
  EXPECT_EQ(NewHeadEntry("k", nullptr, std::nullopt)->Key(), "");
}

}  // namespace
}  // namespace backend::s3
