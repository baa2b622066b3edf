// The older per-bucket multipart family against the fake kov store: each call's request on the
// wire, a whole upload through it, completions named by any kind of part record, and retries
// by the kind of body.
#include "lib/kov/bucket_multipart.h"

#include <gtest/gtest.h>

#include "lib/base/io.h"
#include "lib/kov/bucket_object.h"
#include "lib/kov/periph_fixture_test.h"

namespace kov {
namespace {

using periph_test::FakeStoreTest;
using periph_test::JournalHeader;
using periph_test::kBucket;
using periph_test::StreamBody;

class KovBucketMultipart : public FakeStoreTest {
 protected:
  Bucket Handle() {
    auto b = NewBucket(*client_, kBucket);
    EXPECT_TRUE(b.ok());
    return *b;
  }
};

TEST_F(KovBucketMultipart, WholeUploadOnTheWire) {
  Bucket b = Handle();
  fake_->ClearJournal();
  auto created = CreateMultipartUpload(b, base::Background(), "big/obj");
  ASSERT_TRUE(created.ok()) << created.err().Message();
  EXPECT_EQ(created->Bucket, kBucket);
  EXPECT_EQ(created->Key, "big/obj");
  ASSERT_FALSE(created->UploadID.empty());
  const std::string id = created->UploadID;
  auto posts = Requests("POST");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0]["query"], "uploads=");

  const std::string one(5 << 20, '1'), two = "second part";
  base::StringReader r1(one), r2(two);
  auto p1 = UploadPart(b, base::Background(), {"big/obj", id, 1, &r1});
  ASSERT_TRUE(p1.ok()) << p1.err().Message();
  auto p2 = UploadPart(b, base::Background(), {"big/obj", id, 2, &r2});
  ASSERT_TRUE(p2.ok()) << p2.err().Message();
  EXPECT_EQ(p2->PartNumber, 2);
  EXPECT_FALSE(p2->ETag.empty());
  auto puts = Requests("PUT");
  ASSERT_EQ(puts.size(), 2u);
  EXPECT_EQ(puts[1]["query"], "partNumber=2&uploadId=" + id);
  EXPECT_EQ(JournalHeader(puts[0], "Content-Length"), std::to_string(one.size()));
  EXPECT_EQ(JournalHeader(puts[0], "Expect"), "<absent>");
  EXPECT_EQ(JournalHeader(puts[0], "X-Kov-Trailer"), "<absent>");

  fake_->ClearJournal();
  auto parts = ListUploadedParts(b, base::Background(), {"big/obj", id, 10, 0});
  ASSERT_TRUE(parts.ok()) << parts.err().Message();
  EXPECT_EQ(Requests("GET")[0]["query"], "max-parts=10&part-number-marker=0&uploadId=" + id);
  ASSERT_EQ(parts->UploadedParts.size(), 2u);
  EXPECT_EQ(parts->UploadedParts[0].PartNumber, 1);
  EXPECT_EQ(parts->UploadedParts[0].Size, static_cast<int64_t>(one.size()));
  EXPECT_EQ(parts->UploadedParts[1].ETag, p2->ETag);
  EXPECT_FALSE(parts->UploadedParts[1].LastModified.empty());
  EXPECT_EQ(parts->UploadID, id);

  fake_->ClearJournal();
  auto ups = ListMultipartUploads(b, base::Background(), ListMultipartUploadsInput{});
  ASSERT_TRUE(ups.ok()) << ups.err().Message();
  EXPECT_EQ(Requests("GET")[0]["query"],
            "delimiter=&key-marker=&max-uploads=0&prefix=&upload-id-marker=&uploads=");
  ASSERT_EQ(ups->Upload.size(), 1u);
  EXPECT_EQ(ups->Upload[0].Key, "big/obj");
  EXPECT_EQ(ups->Upload[0].UploadID, id);
  EXPECT_FALSE(ups->Upload[0].Initiated.empty());

  // The completion names its parts by an upload output and by a listed part, out of order; they
  // go out sorted.
  fake_->ClearJournal();
  CompleteMultipartUploadInput done{"big/obj", id, {*p2, parts->UploadedParts[0]}};
  auto completed = CompleteMultipartUpload(b, base::Background(), done);
  ASSERT_TRUE(completed.ok()) << completed.err().Message();
  auto sent = Requests("POST");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["query"], "uploadId=" + id);
  EXPECT_EQ(sent[0]["body_text"],
            partsToCompleteJson({{1, parts->UploadedParts[0].ETag}, {2, p2->ETag}}));
  EXPECT_EQ(completed->Key, "big/obj");
  EXPECT_FALSE(completed->ETag.empty());
  auto got = GetObject(b, base::Background(), "big/obj");
  ASSERT_TRUE(got.ok()) << got.err().Message();
  std::string text;
  ASSERT_FALSE(base::ReadAllTo(*got->Content, &text));
  got->Content->Close();
  EXPECT_EQ(text, one + two);
}

TEST_F(KovBucketMultipart, AbortEmptyCompletionAndRetries) {
  Bucket b = Handle();
  auto created = CreateMultipartUpload(b, base::Background(), "k");
  ASSERT_TRUE(created.ok()) << created.err().Message();
  const std::string id = created->UploadID;

  // A seekable part is sent again after a 500; a stream is sent once.
  fake_->AddFault({{"method", "PUT"}, {"count", 1}, {"action", {{"status", 500}}}});
  base::StringReader seekable("part");
  fake_->ClearJournal();
  ASSERT_TRUE(UploadPart(b, base::Background(), {"k", id, 1, &seekable}).ok());
  EXPECT_EQ(Requests("PUT").size(), 2u);
  fake_->AddFault({{"method", "PUT"}, {"count", 1}, {"action", {{"status", 500}}}});
  StreamBody stream("part");
  fake_->ClearJournal();
  EXPECT_FALSE(UploadPart(b, base::Background(), {"k", id, 2, &stream}).ok());
  EXPECT_EQ(Requests("PUT").size(), 1u);

  // An empty completion still sends its document, with an empty list.
  fake_->ClearJournal();
  (void)CompleteMultipartUpload(b, base::Background(), {"k", id, {}});
  auto posts = Requests("POST");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0]["body_text"], "{\"Parts\":[]}");

  fake_->ClearJournal();
  AbortMultipartUploadInput abort;
  abort.Bucket = "ignored-bucket";
  abort.Key = "k";
  abort.UploadID = id;
  auto aborted = AbortMultipartUpload(b, base::Background(), abort);
  ASSERT_TRUE(aborted.ok()) << aborted.err().Message();
  EXPECT_EQ(aborted->RequestInfo.StatusCode, 204);
  auto dels = Requests("DELETE");
  ASSERT_EQ(dels.size(), 1u);
  EXPECT_EQ(dels[0]["bucket"], kBucket);
  EXPECT_EQ(dels[0]["query"], "uploadId=" + id);
  EXPECT_FALSE(ListUploadedParts(b, base::Background(), {"k", id, 10, 0}).ok());  // gone
  EXPECT_FALSE(CreateMultipartUpload(b, base::Background(), "").ok());
}

}  // namespace
}  // namespace kov
