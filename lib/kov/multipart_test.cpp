// Multipart uploads against the fake kov store.
#include "lib/kov/multipart.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "lib/kov/crc.h"
#include "lib/kov/error.h"
#include "lib/kov/periph_fixture_test.h"
#include "lib/sys/crc64/crc64.h"

namespace kov {
namespace {

using periph_test::FakeStoreTest;
using periph_test::JournalHeader;
using periph_test::kBucket;
using periph_test::StreamBody;

// Drives the multipart calls against the fake store and compares what they return with what the
// store logged and kept. Each test opens an upload through Create, passes the returned ID to later
// calls, and then completes, lists, retries or aborts. The client and the fake come from the
// fixture; the request journal and the injected faults are shared state, so tests clear the
// journal just before the calls they want to count.
class KovMultipart : public FakeStoreTest {
 protected:
  // Uses EXPECT because a gtest ASSERT cannot stand in a function that returns a value. A failed
  // create therefore comes back as an empty ID.
  std::string Create(const std::string& key) {
    CreateMultipartUploadV2Input in;
    in.Bucket = kBucket;
    in.Key = key;
    auto r = CreateMultipartUploadV2(*client_, base::Background(), in);
    EXPECT_TRUE(r.ok()) << r.err().Message();
    return r.ok() ? r->UploadID : "";
  }
  // The body pointer is stored as given, so the caller's reader must live until the upload call
  // has returned.
  UploadPartV2Input Part(const std::string& key, const std::string& id, int n,
                         base::Reader* body) {
    UploadPartV2Input in;
    in.Basic.Bucket = kBucket;
    in.Basic.Key = key;
    in.Basic.UploadID = id;
    in.Basic.PartNumber = n;
    in.Content = body;
    return in;
  }
};

TEST_F(KovMultipart, PartsOutOfOrderCompleteSortedWithCombinedCrc) {
  std::string id = Create("mp.bin");
  ASSERT_FALSE(id.empty());
  // Different letters and lengths make a swapped part visible in the stored bytes and in the
  // combined checksum.
  std::vector<std::string> data = {std::string(70000, 'a'), std::string(1000, 'b'),
                                   std::string(33333, 'c')};
  // Sized before the threads start, so each thread writes its own element and the vector never
  // reallocates under them; no lock is needed.
  std::vector<UploadedPartV2> done(3);
  std::vector<std::thread> threads;
  for (int n : {3, 1, 2}) {
    // n is captured by value because the loop changes it; the rest is captured by reference and
    // outlives the threads, which are joined below.
    threads.emplace_back([&, n] {
      base::StringReader body(data[n - 1]);
      UploadPartV2Input in = Part("mp.bin", id, n, &body);
      auto r = UploadPartV2(*client_, base::Background(), &in);
      // Inside the lambda a failed ASSERT leaves only that thread's function; the test itself goes
      // on.
      ASSERT_TRUE(r.ok()) << r.err().Message();
      EXPECT_EQ(r->HashCrc64ecma, sys::crc64::Checksum(data[n - 1]));
      done[n - 1].PartNumber = r->PartNumber;
      done[n - 1].ETag = r->ETag;
    });
  }
  // All parts must be stored, and all writes to done finished, before the listing and the
  // completion read them.
  for (auto& t : threads) t.join();

  ListPartsInput lp;
  lp.Bucket = kBucket;
  lp.Key = "mp.bin";
  lp.UploadID = id;
  auto parts = ListParts(*client_, base::Background(), lp);
  ASSERT_TRUE(parts.ok()) << parts.err().Message();
  ASSERT_EQ(parts->Parts.size(), 3u);
  // Index 2 holds part 3 although its thread was started first: the listing goes by part number.
  EXPECT_EQ(parts->Parts[2].Size, 33333);
  EXPECT_EQ(parts->UploadID, id);

  ListMultipartUploadsV2Input lu;
  lu.Bucket = kBucket;
  auto ups = ListMultipartUploadsV2(*client_, base::Background(), lu);
  ASSERT_TRUE(ups.ok()) << ups.err().Message();
  ASSERT_EQ(ups->Uploads.size(), 1u);
  EXPECT_EQ(ups->Uploads[0].UploadID, id);

  CompleteMultipartUploadV2Input cin;
  cin.Bucket = kBucket;
  cin.Key = "mp.bin";
  cin.UploadID = id;
  // Passed as 3, 1, 2 on purpose, so the call has to put the parts in order itself.
  cin.Parts = {done[2], done[0], done[1]};
  fake_->ClearJournal();
  auto complete = CompleteMultipartUploadV2(*client_, base::Background(), cin);
  ASSERT_TRUE(complete.ok()) << complete.err().Message();
  auto journal = fake_->Journal();
  ASSERT_EQ(journal.size(), 1u);
  // The input leaves the overwrite flag alone, yet the header is still sent.
  EXPECT_EQ(JournalHeader(journal[0], "X-Kov-Forbid-Overwrite"), "false");
  // Checks the body builder directly: parts sorted by number, and the quote inside an ETag
  // escaped.
  EXPECT_EQ(partsToCompleteJson({{3, "c"}, {1, "a\"q"}, {2, "b"}}),
            "{\"Parts\":[{\"PartNumber\":1,\"ETag\":\"a\\\"q\"},{\"PartNumber\":2,\"ETag\":\"b\"},"
            "{\"PartNumber\":3,\"ETag\":\"c\"}]}");

  // Folds the parts' checksums from left to right: the 70000-byte part first, then 1000 bytes,
  // then 33333. Each step needs the length of the part being appended, and the result must equal
  // the checksum of all 104333 bytes.
  uint64_t combined = sys::crc64::Checksum(data[0]);
  for (int i = 1; i < 3; i++) {
    combined = CRC64Combine(combined, sys::crc64::Checksum(data[i]), data[i].size());
  }
  EXPECT_EQ(complete->HashCrc64ecma, combined);
  EXPECT_FALSE(complete->VersionID.empty());
  EXPECT_FALSE(complete->ETag.empty());
  EXPECT_EQ(complete->Key, "mp.bin");
  EXPECT_EQ(*fake_->Object(kBucket, "mp.bin"), data[0] + data[1] + data[2]);
}

TEST_F(KovMultipart, ValidationOrderAndCompletionChecks) {
  // Starts with several invalid fields at once. Repairing them one by one shows which check comes
  // next: key, algorithm, part number, upload ID.
  UploadPartV2Input in = Part("", "", 0, nullptr);
  EXPECT_EQ(UploadPartV2(*client_, base::Background(), nullptr).err(), InputInvalidClientError);
  EXPECT_EQ(UploadPartV2(*client_, base::Background(), &in).err(), InvalidObjectNameLength);
  in.Basic.Key = "k";
  in.Basic.SSECAlgorithm = "bad";
  EXPECT_EQ(UploadPartV2(*client_, base::Background(), &in).err(), InvalidSSECAlgorithm);
  in.Basic.SSECAlgorithm = "";
  EXPECT_EQ(UploadPartV2(*client_, base::Background(), &in).err(), InvalidPartNumber);
  in.Basic.PartNumber = 1;
  EXPECT_EQ(UploadPartV2(*client_, base::Background(), &in).err(), InvalidUploadID);

  CompleteMultipartUploadV2Input cin;
  cin.Bucket = kBucket;
  cin.Key = "k";
  cin.UploadID = "u";
  // No parts and no CompleteAll leaves nothing to complete.
  EXPECT_EQ(CompleteMultipartUploadV2(*client_, base::Background(), cin).err(),
            InvalidPartsLength);
  cin.CompleteAll = true;
  // An explicit part list and CompleteAll exclude each other.
  cin.Parts = {{1, "e", {}, 0}};
  EXPECT_EQ(CompleteMultipartUploadV2(*client_, base::Background(), cin).err(),
            InvalidCompleteAllPartsLength);
  EXPECT_TRUE(fake_->Journal().empty());

  // Complete-all sends the header and no body.
  std::string id = Create("all");
  base::StringReader body("xyz");
  UploadPartV2Input p = Part("all", id, 1, &body);
  ASSERT_TRUE(UploadPartV2(*client_, base::Background(), &p).ok());
  // cin still has CompleteAll set from above, so the list has to be emptied again.
  cin.Key = "all";
  cin.UploadID = id;
  cin.Parts.clear();
  fake_->ClearJournal();
  auto done = CompleteMultipartUploadV2(*client_, base::Background(), cin);
  ASSERT_TRUE(done.ok()) << done.err().Message();
  auto j = fake_->Journal();
  EXPECT_EQ(JournalHeader(j[0], "x-kov-complete-all"), "yes");
  EXPECT_EQ(j[0]["body_len"], 0);
  EXPECT_EQ(*fake_->Object(kBucket, "all"), "xyz");
}

TEST_F(KovMultipart, PartRetryLengthAndCrc) {
  std::string id = Create("p");
  // A seekable body at 100 is rewound to 100.
  std::string data(300, 'r');
  // The bytes run from 0 to 255 and start over, so a resend from position 0 would give another
  // checksum than one from 100.
  for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<char>(i);
  base::StringReader seekable(data);
  uint8_t skip[100];
  seekable.Read(skip, 100);
  // A count of 1 spoils the first attempt only; the upload can succeed just by being retried.
  fake_->AddFault({{"method", "PUT"}, {"count", 1}, {"action", {{"status", 503}}}});
  UploadPartV2Input in = Part("p", id, 1, &seekable);
  auto r = UploadPartV2(*client_, base::Background(), &in);
  ASSERT_TRUE(r.ok()) << r.err().Message();
  EXPECT_EQ(r->HashCrc64ecma, sys::crc64::Checksum(std::string_view(data).substr(100)));

  // An unseekable body is sent once; length 0 means chunked, 10 a declared length.
  fake_->ClearJournal();
  fake_->AddFault({{"method", "PUT"}, {"count", 1}, {"action", {{"status", 503}}}});
  StreamBody once("0123456789");
  in = Part("p", id, 2, &once);
  EXPECT_FALSE(UploadPartV2(*client_, base::Background(), &in).ok());
  // The fault was used up by this one request, so a second attempt would have gone through.
  EXPECT_EQ(fake_->Journal().size(), 1u);
  StreamBody chunked("0123456789");
  in = Part("p", id, 2, &chunked);
  ASSERT_TRUE(UploadPartV2(*client_, base::Background(), &in).ok());
  StreamBody declared("0123456789");
  in = Part("p", id, 3, &declared);
  // A stream cannot tell its length, so without this value the part would go out chunked like the
  // one before.
  in.ContentLength = 10;
  ASSERT_TRUE(UploadPartV2(*client_, base::Background(), &in).ok());
  auto j = fake_->Journal();
  // Entry 0 is the failed send, 1 the chunked part and 2 the one with a declared length.
  ASSERT_EQ(j.size(), 3u);
  EXPECT_TRUE(j[1]["chunked"].get<bool>());
  EXPECT_EQ(JournalHeader(j[2], "Content-Length"), "10");

  // The store's CRC disagrees.
  fake_->AddFault({{"method", "PUT"}, {"action", {{"wrong_crc", "yes"}}}});
  base::StringReader body("abc");
  in = Part("p", id, 4, &body);
  auto bad = UploadPartV2(*client_, base::Background(), &in);
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.err().Message().find("kov: crc64 check failed"), std::string::npos);
}

TEST_F(KovMultipart, PartFromFileAndAbort) {
  std::string path = ::testing::TempDir() + "kov_mp_" + std::to_string(::getpid());
  std::string data(1000, 'x');
  for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<char>('a' + i % 26);
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the upload opens it.
  std::ofstream(path) << data;
  std::string id = Create("f");
  UploadPartFromFileInput in;
  in.Basic.Bucket = kBucket;
  in.Basic.Key = "f";
  in.Basic.UploadID = id;
  in.Basic.PartNumber = 1;
  in.FilePath = path;
  // Offset 100 with size 400 selects bytes 100 to 499 of the 1000 in the file.
  in.Offset = 100;
  in.PartSize = 400;
  auto r = UploadPartFromFile(*client_, base::Background(), in);
  ASSERT_TRUE(r.ok()) << r.err().Message();
  EXPECT_EQ(r->Output.HashCrc64ecma, sys::crc64::Checksum(std::string_view(data).substr(100, 400)));
  in.FilePath = path + ".missing";
  EXPECT_FALSE(UploadPartFromFile(*client_, base::Background(), in).ok());
  std::filesystem::remove(path);

  AbortMultipartUploadInput ab;
  ab.Bucket = kBucket;
  ab.Key = "f";
  ab.UploadID = id;
  ASSERT_TRUE(AbortMultipartUpload(*client_, base::Background(), ab).ok());
  // Unknown now: 404. A 200 answer is an unexpected status.
  auto again = AbortMultipartUpload(*client_, base::Background(), ab);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(base::As<KovServerError>(again.err())->RequestInfo.StatusCode, 404);
  fake_->AddFault({{"method", "DELETE"}, {"action", {{"status", 200}, {"body", "empty"}}}});
  auto ok200 = AbortMultipartUpload(*client_, base::Background(), ab);
  ASSERT_FALSE(ok200.ok());
}

}  // namespace
}  // namespace kov
