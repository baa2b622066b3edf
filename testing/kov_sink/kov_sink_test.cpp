// The kov sink driven by the kov client on both engine transports: objects with metadata in
// both addressing styles, multipart uploads finished out of order, listings, the error model,
// the admin endpoint, and the CRC-64 concatenation the sink relies on.
#include "testing/kov_sink/kov_sink.h"

#include <curl/curl.h>

#include <random>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "lib/kov/client.h"
#include "lib/kov/error.h"
#include "lib/kov/list.h"
#include "lib/kov/multipart.h"
#include "lib/kov/object.h"
#include "lib/sys/crc64/crc64.h"
#include "testing/kov_sink/crc64_combine.h"

namespace testing_util::kov_sink {
namespace {

constexpr const char* kBucket = "bkt";

// The same seed and length always give the same bytes, so a failure can be repeated. One generator
// step is spent per byte and its low 8 bits are kept.
std::string RandomBytes(size_t n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::string s(n, '\0');
  for (auto& ch : s) ch = static_cast<char>(rng());
  return s;
}

// A body that cannot tell its length or seek: the client sends it chunked.
struct StreamBody final : base::Reader {
  explicit StreamBody(std::string s) : r(std::move(s)) {}
  base::IoResult Read(uint8_t* p, size_t n) override { return r.Read(p, n); }
  base::StringReader r;
};

// Appends to the caller's string without clearing it. Returning less than size * n would make
// libcurl abort the transfer.
size_t Collect(char* p, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(p, size * n);
  return size * n;
}

// Gives nullptr when the error did not come from a server answer, so tests assert on the pointer
// before they read Code. The pointer is borrowed and is good only while the error object lives.
const kov::KovServerError* ServerErr(const base::Error& e) {
  return dynamic_cast<const kov::KovServerError*>(e.get());
}

// Every case runs on both transports of the HTTP engine.
class KovSinkTest : public ::testing::TestWithParam<std::string> {
 protected:
  // Each case gets its own sink on a free port, so objects of one case are not seen by another. A
  // failed ASSERT here makes gtest skip the test body, which may therefore use sink_ and client_
  // unchecked.
  void SetUp() override {
    ServerOptions opts;
    opts.buckets = {kBucket};
    opts.transport = GetParam();
    auto s = KovSink::Start(opts);
    ASSERT_TRUE(s.ok()) << s.err().Message();
    sink_ = std::move(*s);
    client_ = Client(sink_->Endpoint());
  }

  std::shared_ptr<kov::ClientV2> Client(const std::string& endpoint) {
    auto c = kov::NewClientV2(endpoint,
                              {kov::WithRegion("cn-test-1"),
                               kov::WithCredentials(kov::NewStaticCredentials("AK", "SK")),
                               kov::WithHighLatencyLogThreshold(0)});
    // EXPECT rather than ASSERT, because the ASSERT macros return without a value and cannot be
    // used in a function that returns one.
    EXPECT_TRUE(c.ok()) << c.err().Message();
    return c.ok() ? *c : nullptr;
  }

  base::Result<kov::PutObjectV2Output> Put(kov::ClientV2& c, const std::string& key,
                                           const std::string& data,
                                           std::map<std::string, std::string> meta = {}) {
    // Content only points to this reader, so it must stay alive until PutObjectV2 has returned.
    base::StringReader body(data);
    kov::PutObjectV2Input in;
    in.Basic.Bucket = kBucket;
    in.Basic.Key = key;
    in.Basic.ContentLength = static_cast<int64_t>(data.size());
    in.Basic.Meta = std::move(meta);
    in.Content = &body;
    return kov::PutObjectV2(c, base::Background(), in);
  }

  base::Result<kov::HeadObjectV2Output> Head(kov::ClientV2& c, const std::string& key) {
    kov::HeadObjectV2Input in;
    in.Bucket = kBucket;
    in.Key = key;
    return kov::HeadObjectV2(c, base::Background(), in);
  }

  // One admin exchange over plain HTTP; returns the status.
  long Admin(const std::string& method, const std::string& path, std::string* out) {
    CURL* h = curl_easy_init();
    std::string url = sink_->Endpoint() + path;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, out);
    curl_easy_setopt(h, CURLOPT_TIMEOUT, 10L);
    // Stays 0 when the exchange itself fails, so a comparison with an expected HTTP status fails
    // as well. The body is appended to out, which is why callers clear the string between two
    // calls.
    long status = 0;
    if (curl_easy_perform(h) == CURLE_OK) curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(h);
    return status;
  }

  // Declared before client_ and so destroyed after it: the fixture lets go of its client before
  // the server stops.
  std::unique_ptr<KovSink> sink_;
  std::shared_ptr<kov::ClientV2> client_;
};

TEST(Crc64ConcatTest, MatchesTheChecksumOfTheJoinedBytes) {
  std::string data = RandomBytes(300000, 7);
  // The cuts at 0 and at data.size() make one side empty, where the result must be the other
  // side's checksum. The cut at 299999 leaves a B of one byte, which needs just the first zero
  // operator; the other cuts give lengths with many bits set and so combine several operators.
  for (size_t cut : {size_t{0}, size_t{1}, size_t{4095}, size_t{65536}, size_t{299999},
                     data.size()}) {
    std::string_view a(data.data(), cut), b(data.data() + cut, data.size() - cut);
    EXPECT_EQ(Crc64Concat(sys::crc64::Checksum(a), sys::crc64::Checksum(b), b.size()),
              sys::crc64::Checksum(data))
        << "cut at " << cut;
  }
}

// The totals are kept as objects come and go: overwrites, deletes, completed uploads and a
// reset each leave the sums of what the buckets hold.
TEST(SinkStoreTest, TotalsFollowEveryChange) {
  // Each step below changes one thing and compares the running totals with sums worked out by
  // hand.
  SinkStore store({"a", "b"});
  auto put = [&](const std::string& bucket, const std::string& key, int64_t size) {
    ObjectRecord rec;
    rec.size = size;
    return store.Put(bucket, key, rec, false, "", nullptr);
  };
  ASSERT_EQ(put("a", "k1", 100), PutOutcome::kStored);
  ASSERT_EQ(put("a", "k2", 50), PutOutcome::kStored);
  ASSERT_EQ(put("b", "k1", 7), PutOutcome::kStored);
  ASSERT_EQ(put("a", "k1", 30), PutOutcome::kStored);  // overwritten: 30, not 130
  // Bucket a now holds k1 with 30 bytes and k2 with 50, so two objects and 80 bytes. The
  // store-wide figure adds the 7 bytes of bucket b, giving 87.
  EXPECT_EQ(store.Totals("a").count, 2);
  EXPECT_EQ(store.Totals("a").bytes, 80);
  EXPECT_EQ(store.Totals("").bytes, 87);
  store.Delete("a", "k2");
  // Deleting a key that was not stored must not lower the totals: only k2's 50 bytes go, leaving
  // one object of 30.
  store.Delete("a", "never");
  EXPECT_EQ(store.Totals("a").count, 1);
  EXPECT_EQ(store.Totals("a").bytes, 30);
  // The upload targets k1, which already exists, so completing it is an overwrite: 500 bytes
  // replace 30 and the count stays 1. Complete gets an empty part list here and still takes the
  // stored part.
  const std::string id = store.CreateUpload("a", "k1", ObjectRecord{});
  ASSERT_TRUE(store.PutPart(id, "a", "k1", 1, PartRecord{500, 1, "\"e\"", 0}));
  ASSERT_EQ(store.Complete(id, "a", "k1", {}, true).outcome, CompleteOutcome::kStored);
  EXPECT_EQ(store.Totals("a").count, 1);
  EXPECT_EQ(store.Totals("a").bytes, 500);
  // Reset drops the objects but keeps the buckets, as the put into b right after it shows. The
  // totals start again from zero and reach 3, not 3 on top of an old sum.
  store.Reset();
  EXPECT_EQ(store.Totals("").count, 0);
  EXPECT_EQ(store.Totals("").bytes, 0);
  ASSERT_EQ(put("b", "k9", 3), PutOutcome::kStored);
  EXPECT_EQ(store.Totals("b").bytes, 3);
}

TEST_P(KovSinkTest, PutAndHeadKeepSizeCrcAndMetadataInBothAddressingStyles) {
  // The client uses path-style addressing for the IP endpoint and puts the bucket in the host name
  // for localhost. Both rounds use the same keys and must behave alike.
  for (std::string endpoint :
       {sink_->Endpoint(), "http://localhost:" + std::to_string(sink_->port())}) {
    SCOPED_TRACE(endpoint);
    auto c = Client(endpoint);
    // Under and over the client's 100-continue threshold, and an empty object.
    for (size_t size : {size_t{0}, size_t{9}, size_t{70000}, size_t{3 << 20}}) {
      // The space, plus and percent sign are characters that URL encoding has to treat specially;
      // a key such as "dir/obj 9+%.bin" must come back unchanged.
      std::string key = "dir/obj " + std::to_string(size) + "+%.bin";
      // Seeding with the size makes the second endpoint send the same bytes as the first.
      std::string data = RandomBytes(size, size);
      auto put = Put(*c, key, data, {{"origin-mtime", "1700000000"}, {"Owner", "zelm agent"}});
      ASSERT_TRUE(put.ok()) << put.err().Message();
      EXPECT_EQ(put->HashCrc64ecma, sys::crc64::Checksum(data));
      EXPECT_FALSE(put->ETag.empty());

      auto head = Head(*c, key);
      ASSERT_TRUE(head.ok()) << head.err().Message();
      const kov::ObjectMetaV2& m = head->ObjectMetaV2;
      EXPECT_EQ(m.ContentLength, static_cast<int64_t>(size));
      EXPECT_EQ(m.HashCrc64ecma, sys::crc64::Checksum(data));
      EXPECT_EQ(m.ETag, put->ETag);
      EXPECT_FALSE(m.LastModified.IsZero());
      // An ASSERT, because the next lines dereference the pointer.
      ASSERT_NE(m.Meta, nullptr);
      EXPECT_EQ(m.Meta->Get("origin-mtime"), std::make_pair(std::string("1700000000"), true));
      // Stored as "Owner" and looked up as "owner": the case of a metadata name must not matter,
      // and the space in its value must survive.
      EXPECT_EQ(m.Meta->Get("owner"), std::make_pair(std::string("zelm agent"), true));
    }
    kov::ListObjectsType2Input list;
    list.Bucket = kBucket;
    list.Prefix = "dir/";
    auto listed = kov::ListObjectsType2(*c, base::Background(), list);
    ASSERT_TRUE(listed.ok()) << listed.err().Message();
    // Four in both rounds, since the second endpoint overwrites the four keys of the first instead
    // of adding new ones.
    EXPECT_EQ(listed->Contents.size(), 4u);
  }
  // Both styles wrote the same bucket.
  EXPECT_EQ(sink_->store().Snapshot().size(), 4u);
}

TEST_P(KovSinkTest, MultipartFinishedOutOfOrderHasTheCrcOfTheWholeObject) {
  const std::string key = "big/multi.bin";
  // Different seeds make the parts differ, so joining them in the wrong order would change the
  // checksum. The whole object has 5242880 + 5242880 + 123457 = 10609217 bytes.
  std::vector<std::string> parts = {RandomBytes(5 << 20, 1), RandomBytes(5 << 20, 2),
                                    RandomBytes(123457, 3)};
  kov::CreateMultipartUploadV2Input create;
  create.Bucket = kBucket;
  create.Key = key;
  create.ContentType = "application/x-test";
  create.Meta = {{"origin-mtime", "42"}};
  auto up = kov::CreateMultipartUploadV2(*client_, base::Background(), create);
  ASSERT_TRUE(up.ok()) << up.err().Message();

  // Part 3 first, then 1 and 2 at once; part 2 streams with no declared length.
  std::vector<kov::UploadedPartV2> done(3);
  // Uploads part n (counted from 1) and records its number and ETag for the completion. It returns
  // the error instead of asserting, because it also runs on threads where a fatal assertion would
  // not end the test.
  auto upload = [&](int n, bool stream) -> base::Error {
    base::StringReader sized(parts[n - 1]);
    StreamBody unsized(parts[n - 1]);
    kov::UploadPartV2Input in;
    in.Basic.Bucket = kBucket;
    in.Basic.Key = key;
    in.Basic.UploadID = up->UploadID;
    in.Basic.PartNumber = n;
    // The cast gives both branches the common type base::Reader*; the two pointer types have no
    // conversion to each other. Both readers are made on each call, but only the chosen one is
    // read.
    in.Content = stream ? static_cast<base::Reader*>(&unsized) : &sized;
    in.ContentLength = stream ? 0 : static_cast<int64_t>(parts[n - 1].size());
    auto r = kov::UploadPartV2(*client_, base::Background(), &in);
    if (!r.ok()) return r.err();
    EXPECT_EQ(r->HashCrc64ecma, sys::crc64::Checksum(parts[n - 1]));
    done[n - 1].PartNumber = n;
    done[n - 1].ETag = r->ETag;
    return {};
  };
  // An error object converts to false when there is no error, so ASSERT_FALSE means that the
  // upload worked.
  ASSERT_FALSE(upload(3, false));
  base::Error e1, e2;
  std::thread t1([&] { e1 = upload(1, false); });
  std::thread t2([&] { e2 = upload(2, true); });
  // Both joins come before the assertions. A failing ASSERT returns from the test, and leaving
  // with a joinable thread would terminate the process; the joins also make e1 and e2 readable
  // here.
  t1.join();
  t2.join();
  ASSERT_FALSE(e1) << e1.Message();
  ASSERT_FALSE(e2) << e2.Message();

  kov::ListPartsInput lp;
  lp.Bucket = kBucket;
  lp.Key = key;
  lp.UploadID = up->UploadID;
  auto listed = kov::ListParts(*client_, base::Background(), lp);
  ASSERT_TRUE(listed.ok()) << listed.err().Message();
  ASSERT_EQ(listed->Parts.size(), 3u);
  // Part 2 was sent without a length, so its size of 5 MiB can only come from counting the bytes
  // that arrived.
  EXPECT_EQ(listed->Parts[1].Size, static_cast<int64_t>(parts[1].size()));

  kov::CompleteMultipartUploadV2Input complete;
  complete.Bucket = kBucket;
  complete.Key = key;
  complete.UploadID = up->UploadID;
  complete.Parts = {done[2], done[0], done[1]};  // the client sorts them
  auto fin = kov::CompleteMultipartUploadV2(*client_, base::Background(), complete);
  ASSERT_TRUE(fin.ok()) << fin.err().Message();
  std::string whole = parts[0] + parts[1] + parts[2];
  // The sink no longer has the bytes at this point, so the value must come from combining the part
  // checksums in part-number order, not in order of arrival or of the list above.
  EXPECT_EQ(fin->HashCrc64ecma, sys::crc64::Checksum(whole));
  // The ETag of a multipart object carries the number of its parts, here 3.
  EXPECT_NE(fin->ETag.find("-3"), std::string::npos);

  auto head = Head(*client_, key);
  ASSERT_TRUE(head.ok()) << head.err().Message();
  EXPECT_EQ(head->ObjectMetaV2.ContentLength, static_cast<int64_t>(whole.size()));
  EXPECT_EQ(head->ObjectMetaV2.HashCrc64ecma, sys::crc64::Checksum(whole));
  // Content type and metadata were given when the upload was created and must pass to the finished
  // object.
  EXPECT_EQ(head->ObjectMetaV2.ContentType, "application/x-test");
  ASSERT_NE(head->ObjectMetaV2.Meta, nullptr);
  EXPECT_EQ(head->ObjectMetaV2.Meta->Get("origin-mtime").first, "42");
  EXPECT_EQ(sink_->store().Find(kBucket, key)->stores, 1);  // a completion is one store

  // The upload is gone once completed.
  auto again = kov::CompleteMultipartUploadV2(*client_, base::Background(), complete);
  ASSERT_FALSE(again.ok());
  ASSERT_NE(ServerErr(again.err()), nullptr);
  EXPECT_EQ(ServerErr(again.err())->Code, "NoSuchUpload");
}

TEST_P(KovSinkTest, CompletionRefusesWrongPartsAndAbortEndsTheUpload) {
  kov::CreateMultipartUploadV2Input create;
  create.Bucket = kBucket;
  create.Key = "m.bin";
  auto up = kov::CreateMultipartUploadV2(*client_, base::Background(), create);
  ASSERT_TRUE(up.ok()) << up.err().Message();
  base::StringReader body("part one");
  kov::UploadPartV2Input in;
  in.Basic.Bucket = kBucket;
  in.Basic.Key = "m.bin";
  in.Basic.UploadID = up->UploadID;
  in.Basic.PartNumber = 1;
  in.Content = &body;
  // The length of "part one".
  in.ContentLength = 8;
  auto part = kov::UploadPartV2(*client_, base::Background(), &in);
  ASSERT_TRUE(part.ok()) << part.err().Message();

  kov::CompleteMultipartUploadV2Input complete;
  complete.Bucket = kBucket;
  complete.Key = "m.bin";
  complete.UploadID = up->UploadID;
  // Two ways to name a wrong part: number 1 with an ETag that does not match, and number 2, never
  // uploaded, with an ETag that is real. The second round also shows that a refused completion
  // keeps the upload, as the answer is again InvalidPart and not NoSuchUpload.
  for (auto [n, etag] : {std::pair<int, std::string>{1, "\"wrong\""}, {2, part->ETag}}) {
    complete.Parts = {{n, etag, {}, 0}};
    auto r = kov::CompleteMultipartUploadV2(*client_, base::Background(), complete);
    ASSERT_FALSE(r.ok());
    ASSERT_NE(ServerErr(r.err()), nullptr);
    EXPECT_EQ(ServerErr(r.err())->Code, "InvalidPart");
    EXPECT_EQ(kov::StatusCode(r.err()), 400);
  }

  kov::AbortMultipartUploadInput abort;
  abort.Bucket = kBucket;
  abort.Key = "m.bin";
  abort.UploadID = up->UploadID;
  ASSERT_TRUE(kov::AbortMultipartUpload(*client_, base::Background(), abort).ok());
  // This list would have been accepted before the abort, so the 404 comes from the upload being
  // gone.
  complete.Parts = {{1, part->ETag, {}, 0}};
  auto r = kov::CompleteMultipartUploadV2(*client_, base::Background(), complete);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(kov::StatusCode(r.err()), 404);
  // Neither the refused completions nor the aborted upload may leave an object behind.
  EXPECT_FALSE(Head(*client_, "m.bin").ok());
}

TEST_P(KovSinkTest, ListingWalksKeysInOrderWithSizesAndCrcs) {
  std::map<std::string, std::string> objects;
  for (int i = 0; i < 23; ++i) {
    // Numbers from 100 to 122 all have three digits, so the text order of the keys is also their
    // numeric order. Every third key, 8 in all, goes under a/ and the other 15 under b/; the first
    // object is empty and the last has 22 * 37 = 814 bytes.
    std::string key = (i % 3 == 0 ? "a/" : "b/") + std::to_string(100 + i) + ".txt";
    objects[key] = RandomBytes(static_cast<size_t>(i * 37), static_cast<uint64_t>(i));
    ASSERT_TRUE(Put(*client_, key, objects[key]).ok());
  }
  ASSERT_TRUE(Put(*client_, "top.txt", "top", {{"origin-mtime", "1234"}}).ok());
  objects["top.txt"] = "top";

  // A verification walk page by page.
  std::vector<kov::ListedObjectV2> walked;
  kov::ListObjectsType2Input in;
  in.Bucket = kBucket;
  in.MaxKeys = 5;
  // Each call returns a single page, so the loop has to follow the continuation tokens itself.
  in.ListOnlyOnce = true;
  int pages = 0;
  for (;;) {
    auto page = kov::ListObjectsType2(*client_, base::Background(), in);
    ASSERT_TRUE(page.ok()) << page.err().Message();
    ++pages;
    walked.insert(walked.end(), page->Contents.begin(), page->Contents.end());
    if (!page->IsTruncated) break;
    // Without a token the next request would equal the first, and the loop would not end.
    ASSERT_FALSE(page->NextContinuationToken.empty());
    in.ContinuationToken = page->NextContinuationToken;
  }
  // 23 numbered objects and top.txt make 24: four pages of 5 and a last one of 4.
  EXPECT_EQ(pages, 5);
  // Must hold before the loop below, which moves it through the map in step with the listing and
  // would otherwise run past the end. std::map sorts its keys, so it gives the order expected of
  // the listing.
  ASSERT_EQ(walked.size(), objects.size());
  auto it = objects.begin();
  for (const auto& o : walked) {
    EXPECT_EQ(o.Key, it->first);
    EXPECT_EQ(o.Size, static_cast<int64_t>(it->second.size()));
    EXPECT_EQ(o.HashCrc64ecma, sys::crc64::Checksum(it->second)) << o.Key;
    ++it;
  }

  // Common prefixes with a delimiter, and a prefix with StartAfter.
  kov::ListObjectsType2Input dirs;
  dirs.Bucket = kBucket;
  dirs.Delimiter = "/";
  auto top = kov::ListObjectsType2(*client_, base::Background(), dirs);
  ASSERT_TRUE(top.ok()) << top.err().Message();
  // The 23 keys with a slash fold into their two prefixes; only top.txt, which has none, is listed
  // as an object.
  ASSERT_EQ(top->CommonPrefixes.size(), 2u);
  EXPECT_EQ(top->CommonPrefixes[0].Prefix, "a/");
  EXPECT_EQ(top->CommonPrefixes[1].Prefix, "b/");
  ASSERT_EQ(top->Contents.size(), 1u);
  EXPECT_EQ(top->Contents[0].Key, "top.txt");
  EXPECT_EQ(top->Contents[0].Meta, nullptr) << "metadata only when asked for";
  // The same request is reused, so the flag is the only difference from the listing without
  // metadata.
  dirs.FetchMeta = true;
  auto with_meta = kov::ListObjectsType2(*client_, base::Background(), dirs);
  ASSERT_TRUE(with_meta.ok()) << with_meta.err().Message();
  ASSERT_EQ(with_meta->Contents.size(), 1u);
  ASSERT_NE(with_meta->Contents[0].Meta, nullptr);
  EXPECT_EQ(with_meta->Contents[0].Meta->Get("origin-mtime").first, "1234");

  kov::ListObjectsType2Input after;
  after.Bucket = kBucket;
  after.Prefix = "a/";
  after.StartAfter = "a/109.txt";
  auto rest = kov::ListObjectsType2(*client_, base::Background(), after);
  ASSERT_TRUE(rest.ok()) << rest.err().Message();
  // StartAfter excludes the key it names: of the eight keys under a/, 100, 103, 106 and 109 are
  // passed over.
  ASSERT_EQ(rest->Contents.size(), 4u);  // a/112 a/115 a/118 a/121
  EXPECT_EQ(rest->Contents.front().Key, "a/112.txt");
}

TEST_P(KovSinkTest, ErrorsFollowTheStoreModel) {
  auto missing = Head(*client_, "nothing.bin");
  ASSERT_FALSE(missing.ok());
  // Only the status is checked, because an answer to HEAD has no body that could carry an error
  // code. The GET below covers the code and the other fields.
  EXPECT_EQ(kov::StatusCode(missing.err()), 404);

  kov::GetObjectV2Input get;
  get.Bucket = kBucket;
  get.Key = "nothing.bin";
  auto got = kov::GetObjectV2(*client_, base::Background(), get);
  ASSERT_FALSE(got.ok());
  const kov::KovServerError* se = ServerErr(got.err());
  ASSERT_NE(se, nullptr) << got.err().Message();
  EXPECT_EQ(se->Code, "NoSuchKey");
  EXPECT_EQ(se->EC, "0017-00000003");
  EXPECT_EQ(se->Resource, "/bkt/nothing.bin");
  EXPECT_FALSE(se->KovError.ReqID.empty());

  base::StringReader body("x");
  kov::PutObjectV2Input put;
  // Not in the bucket list given to the sink in SetUp; a put does not create its bucket.
  put.Basic.Bucket = "no-such-bucket";
  put.Basic.Key = "k";
  put.Basic.ContentLength = 1;
  put.Content = &body;
  auto refused = kov::PutObjectV2(*client_, base::Background(), put);
  ASSERT_FALSE(refused.ok());
  ASSERT_NE(ServerErr(refused.err()), nullptr);
  EXPECT_EQ(ServerErr(refused.err())->Code, "NoSuchBucket");
  EXPECT_EQ(kov::StatusCode(refused.err()), 404);

  // The sink keeps no bytes: reading an existing object is refused, not answered empty.
  ASSERT_TRUE(Put(*client_, "kept.bin", "abc").ok());
  base::StringReader again("other");
  kov::PutObjectV2Input forbid;
  forbid.Basic.Bucket = kBucket;
  forbid.Basic.Key = "kept.bin";
  forbid.Basic.ContentLength = 5;
  forbid.Basic.ForbidOverwrite = true;
  forbid.Content = &again;
  auto kept = kov::PutObjectV2(*client_, base::Background(), forbid);
  ASSERT_FALSE(kept.ok());
  EXPECT_EQ(kov::StatusCode(kept.err()), 409);
  // Still the 3 bytes of "abc", not the 5 of "other": the refused put changed nothing.
  EXPECT_EQ(sink_->store().Find(kBucket, "kept.bin")->size, 3);
  get.Key = "kept.bin";
  auto no_bytes = kov::GetObjectV2(*client_, base::Background(), get);
  ASSERT_FALSE(no_bytes.ok());
  EXPECT_EQ(kov::StatusCode(no_bytes.err()), 501);
}

TEST_P(KovSinkTest, AdminEndpointShowsAndResetsObjects) {
  std::string data = RandomBytes(1000, 9);
  ASSERT_TRUE(Put(*client_, "x/y.bin", data, {{"k", "v"}}).ok());
  std::string out;
  ASSERT_EQ(Admin("GET", "/__admin/objects", &out), 200);
  nlohmann::json doc = nlohmann::json::parse(out);
  ASSERT_EQ(doc["objects"].size(), 1u);
  const auto& o = doc["objects"][0];
  EXPECT_EQ(o["bucket"], kBucket);
  EXPECT_EQ(o["key"], "x/y.bin");
  EXPECT_EQ(o["size"], 1000);
  // Sent as a decimal string, which keeps all 64 bits even for JSON readers that hold numbers as
  // doubles.
  EXPECT_EQ(o["crc64"], std::to_string(sys::crc64::Checksum(data)));
  ASSERT_EQ(o["metadata"].size(), 1u);
  // Reads the single entry through an iterator, so the test does not fix the name under which the
  // metadata is reported.
  EXPECT_EQ(o["metadata"].begin().value(), "v");
  EXPECT_EQ(o["stores"], 1);
  // Every store of a key is counted, so a test can tell an object migrated twice.
  ASSERT_TRUE(Put(*client_, "x/y.bin", data, {}).ok());
  // Admin appends to out; without the clear the string would hold two documents and fail to parse.
  out.clear();
  ASSERT_EQ(Admin("GET", "/__admin/objects", &out), 200);
  EXPECT_EQ(nlohmann::json::parse(out)["objects"][0]["stores"], 2);
  // The totals count without listing and say when the uploads came.
  ASSERT_TRUE(Put(*client_, "x/z.bin", data.substr(0, 10), {}).ok());
  out.clear();
  ASSERT_EQ(Admin("GET", "/__admin/totals?bucket=" + std::string(kBucket), &out), 200);
  nlohmann::json totals = nlohmann::json::parse(out);
  // x/y.bin was stored twice but counts as one object: 1000 bytes plus the 10 of x/z.bin make
  // 1010.
  EXPECT_EQ(totals["count"], 2);
  EXPECT_EQ(totals["bytes"], 1010);
  EXPECT_GT(totals["first_upload_us"].get<int64_t>(), 0);
  EXPECT_GE(totals["last_upload_us"].get<int64_t>(), totals["first_upload_us"].get<int64_t>());
  EXPECT_EQ(totals["idle_gaps_us"], 0);  // three stores at once
  out.clear();
  // A bucket the sink does not have gives zero totals with status 200, not an error.
  ASSERT_EQ(Admin("GET", "/__admin/totals?bucket=other", &out), 200);
  EXPECT_EQ(nlohmann::json::parse(out)["count"], 0);

  // Uploads in progress, with the parts stored so far.
  const std::string id = sink_->store().CreateUpload(kBucket, "big.bin", ObjectRecord{});
  ASSERT_TRUE(sink_->store().PutPart(id, kBucket, "big.bin", 1, PartRecord{700, 1, "\"e\"", 0}));
  ASSERT_TRUE(sink_->store().PutPart(id, kBucket, "big.bin", 2, PartRecord{300, 2, "\"f\"", 0}));
  out.clear();
  ASSERT_EQ(Admin("GET", "/__admin/uploads", &out), 200);
  nlohmann::json uploads = nlohmann::json::parse(out)["uploads"];
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0]["key"], "big.bin");
  EXPECT_EQ(uploads[0]["parts"], 2);
  EXPECT_EQ(uploads[0]["bytes"], 1000);

  out.clear();
  ASSERT_EQ(Admin("POST", "/__admin/reset", &out), 200);
  out.clear();
  ASSERT_EQ(Admin("GET", "/__admin/totals", &out), 200);
  // The reset clears the upload times along with the objects, so a later measurement starts
  // afresh.
  EXPECT_EQ(nlohmann::json::parse(out)["last_upload_us"], 0);
  EXPECT_TRUE(sink_->store().Snapshot().empty());
  EXPECT_FALSE(Head(*client_, "x/y.bin").ok());
  out.clear();
  // An unknown path under the admin prefix is answered with 404.
  EXPECT_EQ(Admin("GET", "/__admin/nothing", &out), 404);
}

TEST_P(KovSinkTest, StartFailsCleanlyOnABusyPortOrAnUnknownTransport) {
  ServerOptions opts;
  // The fixture's sink holds this port, so the second engine cannot bind it and Start must return
  // the error instead of a sink.
  opts.port = sink_->port();
  opts.transport = GetParam();
  auto second = KovSink::Start(opts);
  EXPECT_FALSE(second.ok());
  // Back to a free port, so that the transport name is the only thing left to refuse.
  opts.port = 0;
  opts.transport = "carrier-pigeon";
  EXPECT_FALSE(KovSink::Start(opts).ok());
  // The first server still answers.
  EXPECT_TRUE(Put(*client_, "still.txt", "up").ok());
}

// Runs each TEST_P case once per name; GetParam() passes the name to ServerOptions::transport. The
// plain TEST cases above need no server and run once.
INSTANTIATE_TEST_SUITE_P(Transports, KovSinkTest, ::testing::Values("standard", "ioloom"));

}  // namespace
}  // namespace testing_util::kov_sink
