// The kov backend against the fake kov store: the status-to-decision table, listings in both
// styles, stat, ranged and conditional reads, writes with the origin time and the CRC-64 check,
// multipart uploads with parts finishing out of order, latency records and request samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "backend/kov/chunk_writer.h"
#include "backend/kov/client.h"
#include "backend/kov/entry.h"
#include "backend/metrics/latency_stats.h"
#include "backend/vfs/errors.h"
#include "backend/vfs/filter_entry.h"
#include "backend/vfs/list_trail.h"
#include "config/config.h"
#include "lib/base/time.h"
#include "lib/kov/error.h"
#include "lib/sys/crc64/crc64.h"
#include "testing/fake_kov/fake_kov_server.h"
#include "testing/fake_kov/listing_rule_table.h"
#include "testing/log_capture.h"

namespace backend::kov {
namespace {

using kov_corelib::retrier::Fail;
using kov_corelib::retrier::Retry;
using testing_util::fake_kov::FakeKov;

constexpr const char* kBucket = "bkt";
const base::Context kCtx = base::Background();

// A source entry with a fixed time, size and options.
class SrcEntry final : public vfs::ObjectInfo {
 public:
  base::Error Error() const override { return {}; }
  vfs::FileOption FileOption() const override { return opt; }
  bool IgnoreList() const override { return false; }
  bool IsDir() const override { return false; }
  bool IsSymlink() const override { return false; }
  std::pair<bool, std::string> IsUnSupportTransfer() const override { return {false, ""}; }
  std::string Key() const override { return "src"; }
  base::Time ModTime() const override { return mtime; }
  int64_t Size() const override { return size; }
  std::string StorageClass() const override { return "STANDARD"; }
  bool SyncDir() const override { return false; }

  // Stays the zero time unless a test sets it, and a zero time adds no origin-time metadata to the
  // written object.
  base::Time mtime;
  // Set by hand and not derived from the body: Put, for example, leaves it at 0 whatever it
  // writes.
  int64_t size = 0;
  // NewChunkWriter has no option argument, so multipart tests pass the content headers and the
  // expected CRC-64 through this field, while Write is given its option directly.
  vfs::FileOption opt;
};

// Keeps every sample it receives.
class RecordingMonitor final : public vfs::LatencyMonitor {
 public:
  void Record(const vfs::IOSample& s, base::Time) override {
    // Parts may be written by several threads sharing one monitor, so samples can arrive at the
    // same time.
    std::lock_guard<std::mutex> g(mu);
    samples.push_back(s);
  }
  // Returns a copy taken under the lock, so a test can look through it while further samples
  // arrive.
  std::vector<vfs::IOSample> Samples() {
    std::lock_guard<std::mutex> g(mu);
    return samples;
  }

 private:
  std::mutex mu;
  std::vector<vfs::IOSample> samples;
};

// A body that does not tell its length.
class OpaqueReader final : public base::Reader {
 public:
  // Holds the StringReader as a member instead of deriving from it. The casts in knownLength then
  // find none of the types they know, and the length comes out as 0, unknown.
  explicit OpaqueReader(std::string s) : r_(std::move(s)) {}
  base::IoResult Read(uint8_t* p, size_t n) override { return r_.Read(p, n); }

 private:
  base::StringReader r_;
};

// Passes every call to the real client but drops the CRC-64 header of put and complete
// replies, as a store that reports none would (the fake store always sends it).
class NoCrcHeader final : public kovClientInterface {
 public:
  explicit NoCrcHeader(std::shared_ptr<kovClientInterface> inner) : in_(std::move(inner)) {}
  base::Result<::kov::AbortMultipartUploadOutput> AbortMultipartUpload(
      const base::Context& c, const ::kov::AbortMultipartUploadInput& i) override {
    return in_->AbortMultipartUpload(c, i);
  }
  base::Result<::kov::CompleteMultipartUploadV2Output> CompleteMultipartUploadV2(
      const base::Context& c, const ::kov::CompleteMultipartUploadV2Input& i) override {
    auto r = in_->CompleteMultipartUploadV2(c, i);
    // Only a successful reply is touched; the error of a failed one passes through as it came.
    if (r.ok()) Strip(r->RequestInfo.Header);
    return r;
  }
  base::Result<::kov::CreateMultipartUploadV2Output> CreateMultipartUploadV2(
      const base::Context& c, const ::kov::CreateMultipartUploadV2Input& i) override {
    return in_->CreateMultipartUploadV2(c, i);
  }
  base::Result<::kov::GetObjectV2Output> GetObjectV2(const base::Context& c,
                                                      const ::kov::GetObjectV2Input& i) override {
    return in_->GetObjectV2(c, i);
  }
  base::Result<::kov::HeadObjectV2Output> HeadObjectV2(
      const base::Context& c, const ::kov::HeadObjectV2Input& i) override {
    return in_->HeadObjectV2(c, i);
  }
  base::Result<::kov::ListObjectsType2Output> ListObjectsType2(
      const base::Context& c, const ::kov::ListObjectsType2Input& i) override {
    return in_->ListObjectsType2(c, i);
  }
  base::Result<::kov::ListObjectsV2Output> ListObjectsV2(
      const base::Context& c, const ::kov::ListObjectsV2Input& i) override {
    return in_->ListObjectsV2(c, i);
  }
  base::Result<::kov::PutObjectV2Output> PutObjectV2(const base::Context& c,
                                                      const ::kov::PutObjectV2Input& i) override {
    auto r = in_->PutObjectV2(c, i);
    if (r.ok()) Strip(r->RequestInfo.Header);
    return r;
  }
  base::Result<::kov::UploadPartV2Output> UploadPartV2(
      const base::Context& c, const ::kov::UploadPartV2Input& i) override {
    return in_->UploadPartV2(c, i);
  }

 private:
  // Compares a lowercased copy of each name, because the case of a header name carries no meaning.
  // erase returns the iterator after the removed entry, so the loop must not advance again in that
  // case.
  static void Strip(::kov::Header& h) {
    for (auto it = h.begin(); it != h.end();) {
      std::string lower = it->first;
      std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
      it = lower == "x-kov-hash-crc64ecma" ? h.erase(it) : std::next(it);
    }
  }
  std::shared_ptr<kovClientInterface> in_;
};

// Gives each test a fake store of its own with one empty bucket and one key pair, so objects,
// faults and journal entries never pass from one test to another. The latency records and the
// configuration are global to the process and are not reset here.
class KovBackend : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_util::fake_kov::Options opts;
    opts.keys = {"AKTEST:SKTEST"};
    opts.buckets = {kBucket};
    std::string why;
    fake_ = FakeKov::Start(opts, &why);
    // A fatal failure in SetUp keeps the test body from running, so the tests can use fake_
    // without checking it.
    ASSERT_NE(fake_, nullptr) << why;
  }

  // The base configuration: no delimiter, so flat listing, continuation tokens and the default
  // latency record. Tests change single fields of the returned copy.
  Config Cfg() const {
    Config c;
    c.Endpoint = fake_->Endpoint();
    c.Bucket = kBucket;
    c.Region = "cn-test-1";
    c.AK = "AKTEST";
    c.SK = "SKTEST";
    return c;
  }
  // Uses EXPECT because ASSERT can only be used in functions that return void; a failed
  // construction is reported and gives a null pointer.
  std::shared_ptr<Client> Make(Config c) {
    auto r = NewClient(c);
    EXPECT_TRUE(r.ok()) << r.err().Message();
    return r.ok() ? *r : nullptr;
  }
  std::shared_ptr<Client> Make() { return Make(Cfg()); }

  // The journal entries of one method, in order.
  std::vector<nlohmann::json> Requests(const std::string& method) {
    std::vector<nlohmann::json> out;
    for (const auto& e : fake_->Journal()) {
      if (e["method"] == method) out.push_back(e);
    }
    return out;
  }
  // Returns the value of the first header with this name, ignoring case. A missing header gives a
  // marker text instead of an empty string, so that a test can tell a header that was not sent
  // from one sent empty.
  static std::string Header(const nlohmann::json& entry, const std::string& name) {
    for (const auto& kv : entry["headers"]) {
      std::string k = kv[0];
      if (k.size() == name.size() &&
          std::equal(k.begin(), k.end(), name.begin(), [](char a, char b) {
            // tolower is undefined for negative values, which a plain char may hold, hence the
            // casts.
            return std::tolower(static_cast<unsigned char>(a)) ==
                   std::tolower(static_cast<unsigned char>(b));
          })) {
        return kv[1];
      }
    }
    return "<absent>";
  }

  // Writes through a client of its own, with no options and no origin time. The request lands in
  // the journal, so tests that count requests clear the journal afterwards or count another
  // method. A failed ASSERT here ends the helper only, not the calling test.
  void Put(const std::string& key, const std::string& body) {
    auto c = Make();
    SrcEntry src;
    base::StringReader r(body);
    auto w = c->Write(kCtx, key, src, r, nullptr, nullptr);
    ASSERT_TRUE(w.ok()) << w.err().Message();
  }

  std::unique_ptr<FakeKov> fake_;
};

const vfs::WrapError* Wrap(const base::Error& e) { return vfs::AsWrapError(e); }

// Runs wrapErr directly on one error per kind of decision, without a store. No error must give no
// error, and every other input must come back as a WrapError, since the caller reads the decision
// from it.
TEST(KovWrapErr, Table) {
  EXPECT_FALSE(wrapErr({}));
  // Builds the kind of error the library gives for an answer with this status. Only the status
  // matters to wrapErr; the message serves to name the case when a check fails.
  auto server = [](int status) {
    auto e = std::make_shared<::kov::KovServerError>();
    e->RequestInfo.StatusCode = status;
    e->KovError.Message = "status " + std::to_string(status);
    return base::Error(std::shared_ptr<const base::ErrorObject>(e));
  };
  struct Case {
    base::Error err;
    kov_corelib::retrier::Action want;
    bool notFound;
  };
  const Case cases[] = {
      {server(500), Retry, false}, {server(503), Retry, false}, {server(429), Retry, false},
      {server(408), Retry, false}, {server(412), Retry, false}, {server(404), Fail, true},
      {server(403), Fail, false},  {server(400), Fail, false},
      {server(200), Retry, false},
      {::kov::newKovClientError("transport"), Retry, false},
      {base::Canceled, Fail, false},
  };
  for (const Case& c : cases) {
    base::Error m = wrapErr(c.err);
    ASSERT_NE(Wrap(m), nullptr);
    EXPECT_EQ(Wrap(m)->Action, c.want) << c.err.Message();
    EXPECT_EQ(vfs::IsNotFound(m), c.notFound) << c.err.Message();
    // A 404 is the one case where the original error is exchanged for ErrorNotFound; in all others
    // it must be kept, so that the cause can still be reported.
    if (c.notFound) {
      EXPECT_EQ(Wrap(m)->RawError, vfs::ErrorNotFound);
    } else {
      EXPECT_EQ(Wrap(m)->RawError, c.err);
    }
  }
}

// Checks first the settings without any configuration, then those with a partly filled one, to
// show how missing limits and missing time-outs differ.
TEST(KovTransport, SettingsFromTheConfiguration) {
  config::detail::SetConfigForTest(nullptr);
  ::kov::TransportConfig def = transportConfig();
  EXPECT_EQ(def.MaxConnsPerHost, 1024);
  EXPECT_EQ(def.MaxIdleConns, 1024);
  EXPECT_EQ(def.ReadTimeout.Nanoseconds(), (90 * base::Second).Nanoseconds());
  EXPECT_EQ(def.WriteTimeout.Nanoseconds(), (90 * base::Second).Nanoseconds());

  auto cfg = std::make_shared<config::Config>();
  // MaxIdleConns and ReadTimeout are left unset on purpose: the first must come out as 0, the
  // second as the 90-second default.
  config::KovTransferConfig k;
  k.MaxConnsPerHost = 10;
  k.MaxIdleConnsPerHost = 7;
  k.WriteTimeout = 5;
  cfg->Task.KovTransferConfig = k;
  config::detail::SetConfigForTest(cfg);
  ::kov::TransportConfig tc = transportConfig();
  // The configuration is global, so it is removed as soon as the settings are read and later tests
  // in the process start without one.
  config::detail::SetConfigForTest(nullptr);
  EXPECT_EQ(tc.MaxConnsPerHost, 10);
  EXPECT_EQ(tc.MaxIdleConnsPerHost, 7);
  EXPECT_EQ(tc.MaxIdleConns, 0);  // missing from the file: taken as 0
  EXPECT_EQ(tc.WriteTimeout.Nanoseconds(), (5 * base::Second).Nanoseconds());
  EXPECT_EQ(tc.ReadTimeout.Nanoseconds(), (90 * base::Second).Nanoseconds());
  // No configuration field reaches the dial time-out, so the library's own value must survive.
  EXPECT_EQ(tc.DialTimeout.Nanoseconds(), (10 * base::Second).Nanoseconds());
}

// Follows the decision from a real HTTP answer to the caller, where the table test above starts
// from ready-made errors. Stat and Lstat are both asked, as they must give the same decision.
TEST_F(KovBackend, StatusToDecisionOnTheWire) {
  // The object exists, so a failure of a later HEAD request can come only from the injected fault.
  Put("present", "x");
  auto c = Make();
  EXPECT_EQ(c->Type(), "Kov");
  // A key the store does not have.
  auto missing = c->Stat(kCtx, "absent");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(vfs::IsNotFound(missing.err()));
  EXPECT_EQ(Wrap(missing.err())->Action, Fail);

  struct Case {
    int status;
    kov_corelib::retrier::Action want;
  };
  for (const Case& c2 : {Case{503, Retry}, Case{403, Fail}, Case{404, Fail}, Case{429, Retry}}) {
    // Removes the fault of the previous round; otherwise two rules would match the same request.
    fake_->ClearFaults();
    // The key is given as an anchored pattern, so only requests for exactly this object fail.
    fake_->AddFault({{"method", "HEAD"}, {"key", "^present$"}, {"action", {{"status", c2.status}}}});
    auto st = c->Stat(kCtx, "present");
    ASSERT_FALSE(st.ok()) << c2.status;
    ASSERT_NE(Wrap(st.err()), nullptr);
    EXPECT_EQ(Wrap(st.err())->Action, c2.want) << c2.status;
    EXPECT_EQ(vfs::IsNotFound(st.err()), c2.status == 404) << c2.status;
    auto lst = c->Lstat(kCtx, "present");
    ASSERT_FALSE(lst.ok());
    EXPECT_EQ(Wrap(lst.err())->Action, c2.want) << c2.status;
  }
  fake_->ClearFaults();
  // A store that cannot be reached: a client-side failure, retryable.
  Config dead = Cfg();
  // Nothing is expected to listen on this local port, so the connection fails before any HTTP
  // status exists and the library reports a client error instead of a server one.
  dead.Endpoint = "http://127.0.0.1:1";
  auto d = Make(dead);
  auto st = d->Stat(kCtx, "present");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(Wrap(st.err())->Action, Retry) << st.err().Message();
}

TEST_F(KovBackend, WritesIntoAMissingBucketFailAndAreNoNotFound) {
  // A 404 on a write names the bucket (or the upload), never a missing source object: it keeps
  // the store's answer, is not retried and does not read as "not found".
  Config gone = Cfg();
  gone.Bucket = "no-such-bucket";
  auto c = Make(gone);
  SrcEntry src;
  src.size = 5;
  base::StringReader body("hello");
  auto put = c->Write(kCtx, "k", src, body, nullptr, nullptr);
  ASSERT_FALSE(put.ok());
  auto cw = c->NewChunkWriter(kCtx, "k", src, nullptr);
  ASSERT_FALSE(cw.ok());
  // Write and NewChunkWriter reach the store by different requests, a put and a multipart create,
  // yet both must map the missing bucket in the same way.
  for (const base::Error& err : {put.err(), cw.err()}) {
    ASSERT_NE(Wrap(err), nullptr) << err.Message();
    EXPECT_EQ(Wrap(err)->Action, Fail);
    EXPECT_FALSE(vfs::IsNotFound(err)) << err.Message();
    // The store's own text must still be there. Plain wrapErr would have replaced it by the
    // general not-found error and hidden which thing was missing.
    EXPECT_NE(err.Message().find("bucket does not exist"), std::string::npos) << err.Message();
  }
  // A part and a completion of an upload the store does not know.
  auto made = Make()->NewChunkWriter(kCtx, "k", src, nullptr);
  ASSERT_TRUE(made.ok());
  // Aborting removes the upload from the store while the writer still holds its id, which makes
  // that id unknown for the part sent next.
  ASSERT_FALSE((*made)->Abort(kCtx));
  base::StringReader part("part");
  base::Error partErr = (*made)->WriteChunk(kCtx, 1, part);
  ASSERT_TRUE(partErr);
  EXPECT_FALSE(vfs::IsNotFound(partErr)) << partErr.Message();
  auto done = (*made)->Close(kCtx);
  ASSERT_FALSE(done.ok());
  EXPECT_FALSE(vfs::IsNotFound(done.err())) << done.err().Message();
}

// Writes an object with options and an origin time, then checks that Stat brings both back through
// the FileOption of the entry.
TEST_F(KovBackend, StatReadsTheObjectMetadata) {
  auto c = Make();
  SrcEntry src;
  src.mtime = base::Time::Unix(1600000000, 0);
  vfs::FileOption opt;
  opt.ContentType = "text/plain";
  opt.CacheControl = "no-cache";
  opt.UserMeta = vfs::UserMeta{{"color", "blue"}};
  base::StringReader r("hello");
  ASSERT_TRUE(c->Write(kCtx, "k", src, r, &opt, nullptr).ok());

  auto st = c->Stat(kCtx, "k");
  ASSERT_TRUE(st.ok()) << st.err().Message();
  const vfs::ObjectInfo& e = **st;
  EXPECT_EQ(e.Key(), "k");
  EXPECT_EQ(e.Size(), 5);
  EXPECT_FALSE(e.IsDir());
  // This is the time at which the store kept the object, not the origin time, which travels
  // separately in the user metadata.
  EXPECT_FALSE(e.ModTime().IsZero());
  vfs::FileOption got = e.FileOption();
  EXPECT_EQ(got.ContentType.value_or("<absent>"), "text/plain");
  EXPECT_EQ(got.CacheControl.value_or("<absent>"), "no-cache");
  // Headers the store did not give are present and empty.
  EXPECT_EQ(got.ContentEncoding.value_or("<absent>"), "");
  EXPECT_EQ(got.ContentLanguage.value_or("<absent>"), "");
  EXPECT_TRUE(got.Expires.has_value());
  // Stat does not fill in the CRC-64, so a later write that takes its options from this entry has
  // nothing to compare.
  EXPECT_FALSE(got.Crc64.has_value());
  EXPECT_TRUE(got.ETag.has_value());
  ASSERT_TRUE(got.UserMeta.has_value());
  EXPECT_EQ(got.UserMeta->at("color"), "blue");
  // The origin time travels as RFC 3339 text, which GetMtime reads back.
  EXPECT_EQ(got.UserMeta->at(vfs::kOriginLastModifiedKey), src.mtime.Format(base::RFC3339));
  // GetMtime is given both times and must prefer the one in the metadata: it returns the
  // 1600000000 set above and not the time of the write.
  auto [sec, ok] = vfs::GetMtime(e.ModTime(), got.UserMeta);
  EXPECT_TRUE(ok);
  EXPECT_EQ(sec, 1600000000);

  // An entry without an ETag leaves it absent.
  Entry bare;
  EXPECT_FALSE(bare.FileOption().ETag.has_value());
  EXPECT_EQ(bare.FileOption().ContentType.value_or("<absent>"), "");
}

// Real listings in both styles, with and without a delimiter and at small page sizes, pass the
// listing trail's rules (keys in key order, progress on every page) to their end.
TEST_F(KovBackend, PagedListingsPassTheTrail) {
  // The names are chosen around the delimiter in byte order: "-" is 0x2d, "/" is 0x2f and "0" is
  // 0x30, so a-b, a/ and a0 are neighbours. The last names begin with 0xc3, which sorts after "~"
  // (0x7e) only when bytes are compared as unsigned. The key a/ is both an object and a common
  // prefix.
  const std::vector<std::string> keys = {"a-b", "a/", "a/x", "a/y/z", "a//w", "a0", "b", "b/c/d",
                                         "\xc3\xa9", "\xc3\xa9/1", "~"};
  for (const std::string& k : keys) Put(k, "v");
  for (bool v1 : {true, false}) {
    for (const char* delim : {"", "/"}) {
      // Small pages put the page break at many places, also right after a common prefix, where a
      // marker that is handled wrongly would repeat or skip entries.
      for (int64_t maxKeys : {1, 2, 3}) {
        SCOPED_TRACE(base::Sprintf("v1 %v, delimiter %q, %d keys a page", v1, delim, maxKeys));
        Config cfg = Cfg();
        cfg.UseListObjectsV1 = v1;
        if (*delim) cfg.Delimiter = delim;
        auto c = Make(cfg);
        vfs::ListOption opt;
        opt.MaxKeys = maxKeys;
        // The trail keeps state from page to page, so each listing needs a new one.
        vfs::ListTrail trail("", "");
        std::string marker;
        size_t entries = 0;
        // Eleven keys at one a page need far fewer than 40 pages; the bound only stops a listing
        // that does not end.
        for (int pages = 0; pages < 40; pages++) {
          auto p = c->List(kCtx, "", marker, &opt);
          ASSERT_TRUE(p.ok()) << p.err().Message();
          base::Error err = trail.Next(&*p);
          ASSERT_FALSE(err) << err.Message();
          entries += p->ObjectInfo.size();
          if (!p->IsTruncated) break;
          marker = p->NextMarker;
        }
        // With "/" the eleven keys fold into eight entries: a-b, a/, a0, b, b/, é, é/ and ~.
        // Without a delimiter each key is an entry of its own.
        EXPECT_EQ(entries, *delim ? 8u : keys.size());  // a/, b/ and é/ as prefixes
      }
    }
  }
}

// The listing rule's table through the engine's listing loop (the scanner's: a page of the
// backend, the listing trail, delivery), over the kov backend in both list styles: each entry is
// delivered once and every hostile store ends the listing within the rule's bounds.
TEST_F(KovBackend, ListingLoopFollowsTheListingRule) {
  // Numbers the buckets, so that each row starts with an empty one, and counts the rows run in
  // both styles for the check at the end.
  int rows = 0;
  for (bool v1 : {true, false}) {
    const testing_util::fake_kov::ListLoop loop{
        v1 ? testing_util::fake_kov::ListStyle::Marker : testing_util::fake_kov::ListStyle::Token,
        true, false};
    for (const auto& row : testing_util::fake_kov::ListingRuleRows()) {
      // Some rows do not apply to every kind of loop; those are left out before a bucket is made
      // or a row counted.
      if (!row.SeenBy(loop)) continue;
      SCOPED_TRACE(base::Sprintf("%s, v1 %v", row.name, v1));
      const std::string bucket = base::Sprintf("rule-%d", rows++);
      fake_->AddBucket(bucket);
      fake_->Seed(bucket, row.seed);
      fake_->ClearFaults();
      for (const auto& rule : row.rules(loop.style, bucket)) fake_->AddFault(rule);
      // Clearing the journal after seeding makes the GET count below cover this row's listing
      // only.
      fake_->ClearJournal();
      Config cfg = Cfg();
      cfg.Bucket = bucket;
      cfg.UseListObjectsV1 = v1;
      cfg.Delimiter = "/";
      auto c = Make(cfg);
      vfs::ListOption opt;
      opt.MaxKeys = 1000;
      vfs::ListTrail trail("r/", "");
      std::string marker;
      std::vector<std::string> got;
      base::Error err;
      for (int pages = 0; pages < 2000 && !err; pages++) {
        auto p = c->List(kCtx, "r/", marker, &opt);
        // Either side may end the listing: the backend by refusing a page or the trail by finding
        // a broken rule. Both errors are judged alike below.
        err = p.ok() ? trail.Next(&*p) : p.err();
        // Leaves before the entries are copied, so nothing of a refused page is delivered.
        if (err) break;
        for (const auto& e : p->ObjectInfo) got.push_back(e->Key());
        if (!p->IsTruncated) break;
        marker = p->NextMarker;
      }
      const ::kov::PageFault want = row.Fault(loop.style);
      // A row has one of three outcomes: a failure with a given text, a failure that names a page
      // fault, or a complete listing. The text is looked at first.
      if (!row.Fails(loop.style).empty()) {
        EXPECT_TRUE(err) << got.size() << " entries";
        // Skips the remaining checks, and with them the clearing of faults at the end of the loop
        // body; the next row clears them again before adding its own.
        if (!err) continue;
        EXPECT_NE(err.Message().find(row.Fails(loop.style)), std::string::npos) << err.Message();
      } else if (want != ::kov::PageFault::None) {
        EXPECT_TRUE(err) << got.size() << " entries";
        if (!err) continue;
        EXPECT_TRUE(testing_util::fake_kov::NamesFault(err.Message(), want)) << err.Message();
        // It is not enough that the listing fails: it must do so within the number of requests
        // allowed for this fault.
        EXPECT_LE(static_cast<int>(Requests("GET").size()),
                  testing_util::fake_kov::FaultRequests(want));
      } else {
        EXPECT_FALSE(err) << err.Message();
        if (err) continue;
        // Entries arrive with prefixes before objects on each page, so both lists are sorted
        // before they are compared. Sorting keeps duplicates, so an entry delivered twice still
        // shows.
        std::sort(got.begin(), got.end());
        std::vector<std::string> delivered = row.delivered;
        std::sort(delivered.begin(), delivered.end());
        EXPECT_EQ(got.size(), delivered.size());
        EXPECT_TRUE(got == delivered);
      }
      fake_->ClearFaults();
    }
  }
  // Guards the test itself: if the filter above began to leave out rows, the loop would still
  // pass, but this count would not.
  EXPECT_EQ(rows, 16);
}

// A directory-style listing of a store whose listings keep an order that is not byte order
// (common prefixes and objects by a hash of their names, pages of 7): continuation tokens
// deliver every entry of the level once, each backend page checked by the engine's listing
// trail; key markers, which the store promises in byte order only, fail with the reason.
TEST_F(KovBackend, DirectoryListingInAnOrderThatIsNotByteOrder) {
  std::vector<std::string> keys, level;
  // Makes 120 keys but only 80 entries at the level u/: 40 files and 40 prefixes, as the two keys
  // below each directory fold into one. At 7 a page that takes twelve pages.
  for (int i = 0; i < 40; i++) {
    keys.push_back(base::Sprintf("u/f%03d", i));
    keys.push_back(base::Sprintf("u/d%03d/x", i));
    keys.push_back(base::Sprintf("u/d%03d/y/z", i));
    level.push_back(base::Sprintf("u/f%03d", i));
    level.push_back(base::Sprintf("u/d%03d/", i));
  }
  std::sort(level.begin(), level.end());
  fake_->AddBucket("unordered");
  fake_->Seed("unordered", keys);
  for (bool v1 : {true, false}) {
    SCOPED_TRACE(v1 ? "marker listing" : "continuation listing");
    fake_->ClearFaults();
    // A listing request names no object, so the empty key pattern matches listings and leaves
    // object reads alone.
    fake_->AddFault({{"method", "GET"},
                     {"bucket", "unordered"},
                     {"key", "^$"},
                     {"action", {{"list_order", "hash"}}}});
    Config cfg = Cfg();
    cfg.Bucket = "unordered";
    cfg.UseListObjectsV1 = v1;
    cfg.Delimiter = "/";
    auto c = Make(cfg);
    vfs::ListOption opt;
    opt.MaxKeys = 7;
    vfs::ListTrail trail("u/", "");
    std::vector<std::string> got;
    std::string marker;
    base::Error err;
    for (int pages = 0; pages < 100 && !err; pages++) {
      auto p = c->List(kCtx, "u/", marker, &opt);
      // Every single page is acceptable to the backend, whose own check covers only the marker;
      // the wrong order is found by the trail in the next step.
      ASSERT_TRUE(p.ok()) << p.err().Message();
      err = trail.Next(&*p);
      if (err) break;
      for (const auto& e : p->ObjectInfo) got.push_back(e->Key());
      if (!p->IsTruncated) break;
      marker = p->NextMarker;
    }
    // Marker pages carry KeyBytesLess as their order, so the trail has a rule to hold them to.
    // Token pages carry none and are accepted in the store's order.
    if (v1) {
      ASSERT_TRUE(err) << got.size() << " entries";
      EXPECT_NE(err.Message().find("out of key order"), std::string::npos) << err.Message();
      // The page on which the order breaks is not delivered, so the listing must have stopped
      // short of the 80 entries.
      EXPECT_LT(got.size(), level.size());
    } else {
      EXPECT_FALSE(err) << err.Message();
      EXPECT_NE(got, level);  // not listed in byte order
      std::sort(got.begin(), got.end());
      // Comparing the sorted list with the whole level shows that no entry is missing and none
      // came twice.
      EXPECT_EQ(got, level);
    }
  }
  fake_->ClearFaults();
}

// Lists one directory level and then the whole bucket in pages, in both styles, and ends with a
// listing the store refuses.
TEST_F(KovBackend, ListingInBothStyles) {
  // Each body is its own key, so the size of an object is the length of its name: a/1 has 3 bytes,
  // which is checked below.
  for (const char* k : {"a/1", "a/2", "a/sub/x", "a/sub2/y", "b"}) Put(k, k);
  for (bool v1 : {true, false}) {
    SCOPED_TRACE(v1 ? "marker listing" : "continuation listing");
    Config cfg = Cfg();
    cfg.UseListObjectsV1 = v1;
    cfg.Delimiter = "/";
    auto c = Make(cfg);
    fake_->ClearJournal();
    auto page = c->List(kCtx, "a/", "", nullptr);
    ASSERT_TRUE(page.ok()) << page.err().Message();
    std::vector<std::string> keys;
    for (const auto& e : page->ObjectInfo) keys.push_back(e->Key());
    // Common prefixes stand before objects, although a/1 comes before a/sub/ in byte order. The
    // key b lies outside the directory and must not appear.
    EXPECT_EQ(keys, (std::vector<std::string>{"a/sub/", "a/sub2/", "a/1", "a/2"}));
    EXPECT_TRUE(page->ObjectInfo[0]->IsDir());
    EXPECT_EQ(page->ObjectInfo[0]->Size(), 0);
    EXPECT_FALSE(page->ObjectInfo[2]->IsDir());
    EXPECT_EQ(page->ObjectInfo[2]->Size(), 3);
    EXPECT_EQ(page->ObjectInfo[2]->StorageClass(), "STANDARD");
    EXPECT_FALSE(page->IsTruncated);
    auto gets = Requests("GET");
    ASSERT_EQ(gets.size(), 1u);
    // No ListOption was passed, so the default page size must be in the request.
    EXPECT_NE(gets[0]["query"].get<std::string>().find("max-keys=1000"), std::string::npos)
        << gets[0]["query"];

    // Paging: two keys a page, flat, until the store says the listing is complete.
    Config flat = Cfg();
    flat.UseListObjectsV1 = v1;
    auto f = Make(flat);
    vfs::ListOption opt;
    opt.MaxKeys = 2;
    std::vector<std::string> all;
    std::string marker;
    int pages = 0;
    for (;;) {
      auto p = f->List(kCtx, "", marker, &opt);
      ASSERT_TRUE(p.ok()) << p.err().Message();
      for (const auto& e : p->ObjectInfo) all.push_back(e->Key());
      pages++;
      if (!p->IsTruncated) break;
      ASSERT_FALSE(p->NextMarker.empty());
      // Marker-style pages hand on keys, continuation pages opaque tokens (the listing trail
      // counts progress by them).
      EXPECT_EQ(p->MarkerIsKey, v1);
      marker = p->NextMarker;
      // Stops the test if the store keeps saying that more follows.
      ASSERT_LT(pages, 10);
    }
    EXPECT_EQ(all, (std::vector<std::string>{"a/1", "a/2", "a/sub/x", "a/sub2/y", "b"}));
    // Five keys at two a page come as 2, 2 and 1.
    EXPECT_EQ(pages, 3);
  }
  // A failed listing gives only the mapped error.
  fake_->AddFault({{"method", "GET"}, {"action", {{"status", 403}}}});
  auto c = Make();
  auto page = c->List(kCtx, "", "", nullptr);
  ASSERT_FALSE(page.ok());
  EXPECT_EQ(Wrap(page.err())->Action, Fail);
}

// A page that says more follows but gives no marker to go on from fails the listing in both
// styles instead of being asked for again (the fault answers a few times only, so old code that
// asks again ends with a real page rather than hanging).
TEST_F(KovBackend, TruncatedPageWithoutMarkerFails) {
  Put("a", "a");
  for (bool v1 : {true, false}) {
    // The first body gives no marker at all; the second returns the marker m that the request
    // below started from. Either way the next request would be the same as this one.
    for (const char* body : {"{\"IsTruncated\":true}",
                             "{\"IsTruncated\":true,\"NextMarker\":\"m\","
                             "\"NextContinuationToken\":\"m\"}"}) {
      SCOPED_TRACE(std::string(v1 ? "marker listing " : "continuation listing ") + body);
      fake_->ClearFaults();
      fake_->ClearJournal();
      fake_->AddFault({{"method", "GET"},
                       {"count", 5},
                       {"action", {{"status", 200}, {"body", "raw"}, {"raw", body}}}});
      Config cfg = Cfg();
      cfg.UseListObjectsV1 = v1;
      auto c = Make(cfg);
      auto page = c->List(kCtx, "", "m", nullptr);
      ASSERT_FALSE(page.ok());
      EXPECT_EQ(Wrap(page.err())->Action, Fail);
      // A single request shows that the page was refused at once and not asked for again.
      EXPECT_EQ(Requests("GET").size(), 1u);
    }
  }
}

// Covers the Range header for each combination of offset and length, then a conditional read with
// a matching and with an outdated ETag, and last a missing object.
TEST_F(KovBackend, OpenRangesAndIfMatch) {
  std::string body(300, '\0');
  // The letters repeat every 26 bytes, so a range that starts a few bytes off would return
  // different text, not only a different length.
  for (size_t i = 0; i < body.size(); i++) body[i] = static_cast<char>('a' + i % 26);
  Put("obj", body);
  auto c = Make();
  struct Case {
    std::optional<int64_t> offset, length;
    std::string range;
    std::string want;
  };
  const Case cases[] = {
      {100, 50, "bytes=100-149", body.substr(100, 50)},
      {0, std::nullopt, "bytes=0-", body},
      {std::nullopt, 20, "<absent>", body},
      {std::nullopt, std::nullopt, "<absent>", body},
  };
  for (const Case& cs : cases) {
    fake_->ClearJournal();
    vfs::OpenOption opt;
    opt.Offset = cs.offset;
    opt.Length = cs.length;
    auto r = c->Open(kCtx, "obj", &opt);
    ASSERT_TRUE(r.ok()) << r.err().Message();
    auto all = base::ReadAll(*r->Body);
    ASSERT_TRUE(all.ok()) << all.err().Message();
    r->Body->Close();
    EXPECT_EQ(*all, cs.want) << cs.range;
    ASSERT_NE(r->ObjectInfo, nullptr);
    // For a ranged read the entry reports the size of the part returned, 50 in the first case, and
    // not the 300 bytes of the object.
    EXPECT_EQ(r->ObjectInfo->Size(), static_cast<int64_t>(cs.want.size()));
    auto gets = Requests("GET");
    // One request per Open: the metadata comes from the answer that also brings the body, without
    // a separate HEAD.
    ASSERT_EQ(gets.size(), 1u);
    EXPECT_EQ(Header(gets[0], "Range"), cs.range);
  }
  auto st = c->Stat(kCtx, "obj");
  ASSERT_TRUE(st.ok());
  vfs::OpenOption match;
  match.Etag = *(*st)->FileOption().ETag;
  auto ok = c->Open(kCtx, "obj", &match);
  ASSERT_TRUE(ok.ok()) << ok.err().Message();
  ok->Body->Close();

  vfs::OpenOption stale;
  // An ETag includes its double quotes, and this one cannot match the stored object.
  stale.Etag = "\"0000\"";
  auto changed = c->Open(kCtx, "obj", &stale);
  ASSERT_FALSE(changed.ok());
  const auto* w = Wrap(changed.err());
  ASSERT_NE(w, nullptr);
  // A 412 is retryable, unlike other 4xx statuses such as 403, and the original server error must
  // remain reachable below the wrapper.
  EXPECT_EQ(w->Action, Retry);
  const auto* server = dynamic_cast<const ::kov::KovServerError*>(w->RawError.get());
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(server->RequestInfo.StatusCode, 412);
  EXPECT_EQ(changed.err().Message(), w->RawError.Message());

  auto missing = c->Open(kCtx, "nope", nullptr);
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(vfs::IsNotFound(missing.err()));
}

// Looks at the headers as the store received them, because wrong metadata would not make the write
// itself fail.
TEST_F(KovBackend, WriteHeadersOriginTimeAndUserMeta) {
  auto c = Make();
  SrcEntry src;
  // The same instant seen from a zone eight hours ahead: 12:26:40 UTC becomes 20:26:40+08:00. The
  // header must keep that zone and not be turned into UTC.
  src.mtime = base::Time::Unix(1600000000, 0).In(base::Location::Fixed("", 8 * 3600));
  src.size = 4;
  vfs::FileOption opt;
  opt.ContentType = "image/png";
  opt.ContentDisposition = "attachment";
  opt.ContentLanguage = "en";
  opt.UserMeta = vfs::UserMeta{{"a", "1"}};
  vfs::TaskOption task;
  task.StorageClassDirective = "IA";
  base::StringReader r("data");
  auto w = c->Write(kCtx, "with-options", src, r, &opt, &task);
  ASSERT_TRUE(w.ok()) << w.err().Message();
  // The CRC-64 is handled as decimal text everywhere in the backend, hence to_string.
  EXPECT_EQ(w->Crc64, std::to_string(sys::crc64::Checksum("data")));
  auto puts = Requests("PUT");
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(Header(puts[0], "Content-Type"), "image/png");
  EXPECT_EQ(Header(puts[0], "Content-Disposition"), "attachment");
  EXPECT_EQ(Header(puts[0], "Content-Language"), "en");
  // An option that was not set must send no header at all, not an empty one.
  EXPECT_EQ(Header(puts[0], "Cache-Control"), "<absent>");
  EXPECT_EQ(Header(puts[0], "X-Kov-Storage-Class"), "IA");
  EXPECT_EQ(Header(puts[0], "X-Kov-Meta-A"), "1");
  // The client escapes metadata values for header use.
  const std::string origin = "2020-09-13T20%3A26%3A40%2B08%3A00";
  EXPECT_EQ(Header(puts[0], "X-Kov-Meta-Response-Origin-Last-Modified"), origin);
  EXPECT_NE(Header(puts[0], "User-Agent").find("zelm-agent v1.0.13"), std::string::npos);

  // No option: no content headers, only the origin time; a zero time adds none.
  fake_->ClearJournal();
  base::StringReader r2("x");
  // src still has its time, so the origin header is expected here, while the object written from
  // zero must go without it.
  ASSERT_TRUE(c->Write(kCtx, "bare", src, r2, nullptr, nullptr).ok());
  SrcEntry zero;
  base::StringReader r3("y");
  ASSERT_TRUE(c->Write(kCtx, "zero", zero, r3, nullptr, nullptr).ok());
  puts = Requests("PUT");
  ASSERT_EQ(puts.size(), 2u);
  EXPECT_EQ(Header(puts[0], "Content-Disposition"), "<absent>");
  EXPECT_EQ(Header(puts[0], "X-Kov-Meta-Response-Origin-Last-Modified"), origin);
  EXPECT_EQ(Header(puts[1], "X-Kov-Meta-Response-Origin-Last-Modified"), "<absent>");

  // A user-metadata pair of the same name replaces the computed origin time.
  vfs::FileOption own;
  own.UserMeta = vfs::UserMeta{{vfs::kOriginLastModifiedKey, "1234"}};
  // Calls writeMeta directly, as the rule that a pair of the user replaces the computed one can be
  // checked without a request.
  EXPECT_EQ(writeMeta(src, own.UserMeta).at(vfs::kOriginLastModifiedKey), "1234");
}

TEST_F(KovBackend, Crc64MatchMismatchAndAbsent) {
  auto c = Make();
  SrcEntry src;
  const std::string body = "crc checked body";
  const std::string crc = std::to_string(sys::crc64::Checksum(body));
  struct Case {
    std::optional<std::string> expected;
    bool ok;
  };
  // The comparison is one of text, not of numbers: a leading zero leaves the value unchanged and
  // still counts as a mismatch. With no expected value the write succeeds and reports the store's
  // CRC-64.
  const Case cases[] = {{crc, true}, {"1" + crc, false}, {"0" + crc, false}, {std::nullopt, true}};
  for (const Case& cs : cases) {
    // Created for each case, so the message looked for below cannot come from an earlier one.
    testing_util::ScopedLogCapture logs;
    vfs::FileOption opt;
    opt.Crc64 = cs.expected;
    base::StringReader r(body);
    auto w = c->Write(kCtx, "crc", src, r, &opt, nullptr);
    if (cs.ok) {
      ASSERT_TRUE(w.ok()) << w.err().Message();
      EXPECT_EQ(w->Crc64, crc);
    } else {
      ASSERT_FALSE(w.ok());
      ASSERT_NE(Wrap(w.err()), nullptr);
      EXPECT_EQ(Wrap(w.err())->Action, Retry);
      EXPECT_EQ(w.err().Message(),
                "crc64 mismatch, server response: " + crc + ", raw crc64:" + *cs.expected);
      EXPECT_NE(logs.out().text().find("check key(crc) crc64 error, raw crc64: " + *cs.expected +
                                       ", server response: " + crc),
                std::string::npos);
    }
  }
  // A store that reports no CRC-64: nothing to compare, an empty result.
  Client quiet(std::make_shared<NoCrcHeader>(
                   NewClientV2Interface(*::kov::NewClientV2(
                       fake_->Endpoint(),
                       {::kov::WithRegion("cn-test-1"),
                        ::kov::WithCredentials(::kov::NewStaticCredentials("AKTEST", "SKTEST"))}))),
               Cfg());
  // 42 is not the CRC-64 of the body, so this write would fail if the store's value were seen.
  vfs::FileOption wrong;
  wrong.Crc64 = "42";
  base::StringReader r(body);
  auto w = quiet.Write(kCtx, "crc", src, r, &wrong, nullptr);
  ASSERT_TRUE(w.ok()) << w.err().Message();
  EXPECT_EQ(w->Crc64, "");
  // The comparison itself.
  EXPECT_FALSE(checkCrc64("k", "", &wrong));
  EXPECT_FALSE(checkCrc64("k", "42", nullptr));
  // Equal texts pass; the calls before it show that an empty store value or a missing option ends
  // the comparison early.
  EXPECT_FALSE(checkCrc64("k", "42", &wrong));
  vfs::FileOption none;
  EXPECT_FALSE(checkCrc64("k", "42", &none));
}

// Sends the last part first and follows the order of the parts from the writer's list to the
// completion request and on to the stored object.
TEST_F(KovBackend, PartsFinishingOutOfOrderCompleteSorted) {
  auto c = Make();
  SrcEntry src;
  src.mtime = base::Time::Unix(1700000000, 0);
  src.opt.ContentType = "application/x-test";
  // The first two parts have 5 << 20 = 5242880 bytes each and differ in their fill character, so
  // swapping them would change both the content and the CRC-64.
  const std::string p1(5 << 20, '1'), p2(5 << 20, '2'), p3 = "tail";
  // The expected value covers the whole object in its final order, not the single parts.
  src.opt.Crc64 = std::to_string(sys::crc64::Checksum(p1 + p2 + p3));
  auto made = c->NewChunkWriter(kCtx, "multi", src, nullptr);
  ASSERT_TRUE(made.ok()) << made.err().Message();
  // Parts() is not reached through the base class pointer, hence the cast to the concrete writer.
  auto* cw = dynamic_cast<ChunkWriter*>(made->get());
  ASSERT_NE(cw, nullptr);

  for (auto [n, data] : {std::pair<int, const std::string*>{3, &p3}, {1, &p1}, {2, &p2}}) {
    base::StringReader r(*data);
    ASSERT_FALSE((*made)->WriteChunk(kCtx, n, r)) << n;
  }
  std::vector<int> order;
  for (const auto& p : cw->Parts()) order.push_back(p.PartNumber);
  // The writer keeps the order of finishing; sorting here would hide what the completion request
  // is tested for below.
  EXPECT_EQ(order, (std::vector<int>{3, 1, 2}));

  // Drops the earlier requests, so the POST of the completion is the only one left to find.
  fake_->ClearJournal();
  auto done = (*made)->Close(kCtx);
  ASSERT_TRUE(done.ok()) << done.err().Message();
  EXPECT_EQ(done->Crc64, *src.opt.Crc64);
  auto posts = Requests("POST");
  ASSERT_EQ(posts.size(), 1u);
  auto doc = nlohmann::json::parse(posts[0]["body_text"].get<std::string>());
  std::vector<int> sent;
  for (const auto& p : doc["Parts"]) sent.push_back(p["PartNumber"]);
  // The same parts now go out in ascending order, sorted by the client library, since neither the
  // writer nor the adapter reorders them.
  EXPECT_EQ(sent, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(*fake_->Object(kBucket, "multi"), p1 + p2 + p3);

  auto st = c->Stat(kCtx, "multi");
  ASSERT_TRUE(st.ok());
  EXPECT_EQ((*st)->FileOption().ContentType.value_or(""), "application/x-test");
  EXPECT_EQ((*st)->FileOption().UserMeta->at(vfs::kOriginLastModifiedKey),
            src.mtime.Format(base::RFC3339));
}

// Uploads eight parts at once to exercise the lock around the list, then completes with a wrong
// expected CRC-64.
TEST_F(KovBackend, ConcurrentPartsAndCompletionCrcMismatch) {
  auto c = Make();
  SrcEntry src;
  src.opt.Crc64 = "1";  // not the CRC-64 of what is written
  auto made = c->NewChunkWriter(kCtx, "par", src, nullptr);
  ASSERT_TRUE(made.ok()) << made.err().Message();
  constexpr int kParts = 8;
  std::vector<std::string> bodies;
  // The shift binds tighter than the conditional, so the last part has 10 bytes and the other
  // seven have 5 MiB each, every one filled with its own letter.
  for (int i = 0; i < kParts; i++) bodies.push_back(std::string(i == kParts - 1 ? 10 : 5 << 20,
                                                                static_cast<char>('a' + i)));
  std::vector<std::thread> threads;
  // Sized before the threads start, so each thread writes to its own element and needs no lock.
  std::vector<base::Error> errs(kParts);
  for (int i = 0; i < kParts; i++) {
    // i is captured by value because the loop goes on changing it while the threads run; the rest
    // is captured by reference and outlives them, as they are joined below.
    threads.emplace_back([&, i] {
      OpaqueReader r(bodies[i]);
      errs[i] = (*made)->WriteChunk(kCtx, i + 1, r);
    });
  }
  // Close must not run before every WriteChunk has returned; a part still under way would be
  // missing from the completed list.
  for (auto& t : threads) t.join();
  for (int i = 0; i < kParts; i++) EXPECT_FALSE(errs[i]) << i << ": " << errs[i].Message();
  // A lost append would show as fewer than eight parts.
  EXPECT_EQ(dynamic_cast<ChunkWriter*>(made->get())->Parts().size(), size_t(kParts));
  auto done = (*made)->Close(kCtx);
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(Wrap(done.err())->Action, Retry);
  // rfind with position 0 matches only at the start, so this tests for a prefix; the store's value
  // follows it.
  EXPECT_EQ(done.err().Message().rfind("crc64 mismatch, server response: ", 0), 0u);
  std::string all;
  for (const auto& b : bodies) all += b;
  // The comparison comes after the completion, so the object is in the store, whole and in order,
  // although Close returned an error.
  EXPECT_EQ(*fake_->Object(kBucket, "par"), all);
}

TEST_F(KovBackend, FailedPartsEmptyCompletionAndStaleAbort) {
  auto c = Make();
  SrcEntry src;
  auto made = c->NewChunkWriter(kCtx, "parts", src, nullptr);
  ASSERT_TRUE(made.ok()) << made.err().Message();
  auto* cw = dynamic_cast<ChunkWriter*>(made->get());

  // Close with no recorded part: the client refuses it, retryable.
  auto empty = (*made)->Close(kCtx);
  ASSERT_FALSE(empty.ok());
  // The refusal comes from the library before any request, hence as a client error, and wrapErr
  // marks those Retry.
  EXPECT_EQ(Wrap(empty.err())->Action, Retry);
  EXPECT_NE(empty.err().Message().find("You must specify at least one part"), std::string::npos)
      << empty.err().Message();

  // A count of 1 uses the fault up on the first part, so the parts sent later with the same number
  // succeed.
  fake_->AddFault({{"method", "PUT"}, {"key", "^parts$"}, {"count", 1},
                   {"action", {{"status", 403}}}});
  base::StringReader bad("x");
  base::Error e = (*made)->WriteChunk(kCtx, 1, bad);
  ASSERT_TRUE(e);
  EXPECT_EQ(Wrap(e)->Action, Fail);
  // A refused part must stay out of the list; otherwise Close would name a part that the store
  // does not have.
  EXPECT_TRUE(cw->Parts().empty());
  // Part number 0 is refused by the client before sending.
  base::StringReader zero("x");
  base::Error z = (*made)->WriteChunk(kCtx, 0, zero);
  ASSERT_TRUE(z);
  // Retry follows from the type of the error alone: whatever the library refuses by itself counts
  // as a client error, even if sending it again cannot help.
  EXPECT_EQ(Wrap(z)->Action, Retry);
  // The same part twice is recorded twice.
  for (int i = 0; i < 2; i++) {
    base::StringReader r("again");
    ASSERT_FALSE((*made)->WriteChunk(kCtx, 1, r));
  }
  EXPECT_EQ(cw->Parts().size(), 2u);

  ASSERT_FALSE((*made)->Abort(kCtx));
  base::Error again = (*made)->Abort(kCtx);
  ASSERT_TRUE(again);
  // Abort maps its errors with wrapErr and not wrapWriteErr, so an upload that is already gone
  // reads as not found, and a caller can treat this as done.
  EXPECT_TRUE(vfs::IsNotFound(again));
}

// Checks which of the two global records an operation reaches, and which counters it moves, for a
// client with the default record and for one with a record of its own.
TEST_F(KovBackend, LatencyRecords) {
  Put("m", "metrics");
  // The records belong to the whole process and already hold the Put above and perhaps other
  // tests, so both are emptied before counting.
  metrics::KovMetrics.CollectAndReset();
  metrics::KovSrcMetrics.CollectAndReset();
  {
    auto c = Make();
    ASSERT_TRUE(c->Stat(kCtx, "m").ok());
    auto global = metrics::KovMetrics.CollectAndReset();
    EXPECT_TRUE(global.HasStat);
    // Collecting also resets, so the counter must be back at 0 after the line above has read it.
    EXPECT_EQ(metrics::KovMetrics.StatCount.load(), 0);
    EXPECT_FALSE(metrics::KovSrcMetrics.CollectAndReset().HasStat);
  }
  Config src = Cfg();
  src.Metrics = &metrics::KovSrcMetrics;
  auto c = Make(src);
  ASSERT_TRUE(c->Stat(kCtx, "m").ok());
  // A client with its own record feeds that record and the global one, so a single Stat counts
  // once in each.
  EXPECT_EQ(metrics::KovMetrics.StatCount.load(), 1);
  EXPECT_EQ(metrics::KovSrcMetrics.StatCount.load(), 1);
  // The first request of a new client opens a connection: Connect and TTFB to both records.
  EXPECT_EQ(metrics::KovSrcMetrics.ConnectCount.load(), 1);
  EXPECT_EQ(metrics::KovSrcMetrics.TTFBCount.load(), 1);
  EXPECT_EQ(metrics::KovMetrics.ConnectCount.load(), 1);
  // The next one reuses it: TTFB only.
  ASSERT_TRUE(c->List(kCtx, "", "", nullptr).ok());
  EXPECT_EQ(metrics::KovSrcMetrics.ConnectCount.load(), 1);
  EXPECT_EQ(metrics::KovSrcMetrics.TTFBCount.load(), 2);
  EXPECT_EQ(metrics::KovSrcMetrics.ListCount.load(), 1);
  auto open = c->Open(kCtx, "m", nullptr);
  ASSERT_TRUE(open.ok());
  // Closing the body ends the read, so the client is done with this request before the write
  // below.
  open->Body->Close();
  EXPECT_EQ(metrics::KovSrcMetrics.OpenCount.load(), 1);
  SrcEntry e;
  base::StringReader r("w");
  ASSERT_TRUE(c->Write(kCtx, "w", e, r, nullptr, nullptr).ok());
  EXPECT_EQ(metrics::KovSrcMetrics.RequestCount.load(), 1);
  EXPECT_EQ(metrics::KovMetrics.RequestCount.load(), 1);
  // Leaves both records empty for the tests that follow.
  metrics::KovMetrics.CollectAndReset();
  metrics::KovSrcMetrics.CollectAndReset();
}

// Runs successful, failing and unmeasured operations in a fixed order, then checks which of them
// gave the monitor a sample and with what size.
TEST_F(KovBackend, MonitorSamples) {
  auto c = Make();
  auto mon = std::make_shared<RecordingMonitor>();
  // Set before the chunk writer is made and before any request, as the client does not guard this
  // field with a lock.
  c->SetMonitor(mon);
  SrcEntry src;
  src.size = 5;
  base::StringReader ok("hello");
  ASSERT_TRUE(c->Write(kCtx, "s", src, ok, nullptr, nullptr).ok());
  fake_->AddFault({{"method", "PUT"}, {"key", "^broken$"}, {"action", {{"status", 403}}}});
  base::StringReader bad("hello");
  auto failed = c->Write(kCtx, "broken", src, bad, nullptr, nullptr);
  ASSERT_FALSE(failed.ok());
  ASSERT_TRUE(c->Stat(kCtx, "s").ok());
  // A listing gives no sample; it is here to show that none appears.
  ASSERT_TRUE(c->List(kCtx, "", "", nullptr).ok());

  auto cw = c->NewChunkWriter(kCtx, "chunked", src, nullptr);
  ASSERT_TRUE(cw.ok());
  // Eight bytes are sent, but the reader does not tell its length, so this part must give no
  // sample.
  OpaqueReader unknown("part one");
  ASSERT_FALSE((*cw)->WriteChunk(kCtx, 1, unknown));
  base::StringReader known("part two");
  ASSERT_FALSE((*cw)->WriteChunk(kCtx, 2, known));
  // A part of stated length (the engine's parts) is counted like one of known length.
  OpaqueReader opaque("part three");
  // The limit equals the ten bytes of "part three". The length is read from the count still left
  // in the LimitedReader, even though the reader inside it is opaque.
  base::LimitedReader stated(opaque, 10);
  ASSERT_FALSE((*cw)->WriteChunk(kCtx, 3, stated));
  ASSERT_TRUE((*cw)->Close(kCtx).ok());

  auto samples = mon->Samples();
  // Two writes, one stat and two parts make five. The listing, the part of unknown length, the
  // start of the upload and its completion add none.
  ASSERT_EQ(samples.size(), 5u);
  EXPECT_EQ(samples[4].Op, vfs::OpChunk);
  EXPECT_EQ(samples[4].Bytes, 10);
  EXPECT_EQ(samples[0].Op, vfs::OpWrite);
  EXPECT_EQ(samples[0].Bytes, 5);
  EXPECT_FALSE(samples[0].Err);
  EXPECT_EQ(samples[1].Op, vfs::OpWrite);
  // A failed write is reported as well, with the mapped error, so a monitor can tell failures by
  // their decision.
  ASSERT_NE(Wrap(samples[1].Err), nullptr);
  EXPECT_EQ(Wrap(samples[1].Err)->Action, Fail);
  EXPECT_EQ(samples[2].Op, vfs::OpStat);
  EXPECT_EQ(samples[2].Bytes, 0);
  EXPECT_EQ(samples[3].Op, vfs::OpChunk);
  // This is "part two", 8 bytes; the part of unknown length before it left no gap in the list.
  EXPECT_EQ(samples[3].Bytes, 8);
  // The failed write must show a time too, as it is measured whatever the outcome.
  for (const auto& s : samples) EXPECT_GT(s.Elapsed.Nanoseconds(), 0);
}

}  // namespace
}  // namespace backend::kov
