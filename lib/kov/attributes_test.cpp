// Object attribute operations against the fake store.
#include "lib/kov/attributes.h"

#include "lib/kov/error.h"
#include "lib/kov/periph_fixture_test.h"

namespace kov {
namespace {

using periph_test::FakeStoreTest;
using periph_test::JournalHeader;
using periph_test::kBucket;

// Gives each test a 10-byte object "obj" in kBucket and an empty journal, so that index 0 of
// Requests(...) is a request the test itself sent.
class KovPeriphAttributes : public FakeStoreTest {
 protected:
  void SetUp() override {
    FakeStoreTest::SetUp();
    Put(kBucket, "obj", "0123456789");
    // Must come after the Put: whatever the setup left in the journal would otherwise shift the
    // indexes the tests read.
    fake_->ClearJournal();
  }
};

// Takes one tag set through put, get and delete, then checks the body of a put without tags and
// the input errors.
TEST_F(KovPeriphAttributes, TaggingRoundTrip) {
  PutObjectTaggingInput put;
  put.Bucket = kBucket;
  put.Key = "obj";
  put.TagSet.Tags = std::vector<Tag>{{"team", "a b"}, {"tier", "1"}};
  auto p = PutObjectTagging(*client_, base::Background(), &put);
  ASSERT_TRUE(p.ok()) << p.err().Message();
  EXPECT_FALSE(p->VersionID.empty());
  // The body is compared as exact text, so the order of the fields and the lack of spaces are part
  // of what is checked.
  EXPECT_EQ(Requests("PUT")[0]["body_text"],
            R"({"TagSet":{"Tags":[{"Key":"team","Value":"a b"},{"Key":"tier","Value":"1"}]}})");

  GetObjectTaggingInput get{kBucket, "obj", "", {}};
  auto g = GetObjectTagging(*client_, base::Background(), &get);
  ASSERT_TRUE(g.ok()) << g.err().Message();
  // Tags is optional; the assertion must precede the dereferences below, which are undefined on an
  // empty optional.
  ASSERT_TRUE(g->TagSet.Tags.has_value());
  ASSERT_EQ(g->TagSet.Tags->size(), 2u);
  EXPECT_EQ((*g->TagSet.Tags)[0].Value, "a b");
  EXPECT_EQ(g->VersionID, p->VersionID);

  DeleteObjectTaggingInput del{kBucket, "obj", "", {}};
  EXPECT_TRUE(DeleteObjectTagging(*client_, base::Background(), &del).ok());

  fake_->ClearJournal();
  // Tags is never assigned here. The unset optional has to be written as null, not as an empty
  // list and not left out.
  PutObjectTaggingInput never;
  never.Bucket = kBucket;
  never.Key = "obj";
  ASSERT_TRUE(PutObjectTagging(*client_, base::Background(), &never).ok());
  EXPECT_EQ(Requests("PUT")[0]["body_text"], R"({"TagSet":{"Tags":null}})");

  EXPECT_TRUE(base::Is(PutObjectTagging(*client_, base::Background(), nullptr).err(),
                       InputIsNilClientError));
  // The same input passed a moment ago, so the empty bucket name alone accounts for the error.
  never.Bucket = "";
  EXPECT_TRUE(base::Is(PutObjectTagging(*client_, base::Background(), &never).err(),
                       InvalidBucketNameLength));
}

// Each operation has its own set of accepted statuses: restore takes 200 and 202, while for delete
// tagging and rename even a 200 is an error.
TEST_F(KovPeriphAttributes, ExpectedStatusesPerOperation) {
  // Restore: 202 the first time, 200 afterwards; both accepted.
  RestoreObjectInput restore;
  restore.Bucket = kBucket;
  restore.Key = "obj";
  auto r1 = RestoreObject(*client_, base::Background(), &restore);
  ASSERT_TRUE(r1.ok()) << r1.err().Message();
  EXPECT_EQ(r1->RequestInfo.StatusCode, 202);
  restore.Days = 3;
  restore.RestoreJobParameters = RestoreJobParameters{"Expedited"};
  auto r2 = RestoreObject(*client_, base::Background(), &restore);
  ASSERT_TRUE(r2.ok()) << r2.err().Message();
  EXPECT_EQ(r2->RequestInfo.StatusCode, 200);
  auto posts = Requests("POST");
  // Days goes out even at its default of 0, while RestoreJobParameters is left out until it is
  // set, as the second body shows.
  EXPECT_EQ(posts[0]["body_text"], R"({"Days":0})");
  EXPECT_EQ(posts[1]["body_text"], R"({"Days":3,"RestoreJobParameters":{"Tier":"Expedited"}})");

  // Delete tagging and rename take only 204.
  fake_->AddFault({{"method", "DELETE"}, {"key", "^obj$"}, {"count", 1},
                   {"action", {{"status", 200}}}});
  DeleteObjectTaggingInput del{kBucket, "obj", "", {}};
  // The 200 comes back as an error that still carries the status, which is how StatusCode can read
  // it.
  EXPECT_EQ(StatusCode(DeleteObjectTagging(*client_, base::Background(), &del).err()), 200);
  fake_->AddFault({{"method", "PUT"}, {"key", "^obj$"}, {"count", 1},
                   {"action", {{"status", 200}}}});
  RenameObjectInput rename;
  rename.Bucket = kBucket;
  rename.Key = "obj";
  rename.NewKey = "dir/new name";
  // A count of 1 uses the fault up on this call, so the same input reaches the fake's own rename
  // below.
  EXPECT_EQ(StatusCode(RenameObject(*client_, base::Background(), &rename).err()), 200);

  fake_->ClearJournal();
  auto ok = RenameObject(*client_, base::Background(), &rename);
  ASSERT_TRUE(ok.ok()) << ok.err().Message();
  EXPECT_EQ(fake_->Object(kBucket, "dir/new name"), "0123456789");
  auto puts = Requests("PUT");
  // The new name is escaped as a query value: "/" becomes %2F and the space becomes "+". The
  // operation itself is a parameter with an empty value.
  EXPECT_EQ(puts[0]["query"], "name=dir%2Fnew+name&rename=");
  // The input never set this option; the header is sent all the same, with "false".
  EXPECT_EQ(JournalHeader(puts[0], "X-Kov-Recursive-Mkdir"), "false");
  EXPECT_TRUE(base::Is(RenameObject(*client_, base::Background(), nullptr).err(),
                       InputIsNilClientError));
}

// Writes a symlink and reads it back, then feeds the reader a reply with unusable headers.
TEST_F(KovPeriphAttributes, SymlinkTargetEscapingAndHeaders) {
  PutSymlinkInput put;
  put.Bucket = kBucket;
  put.Key = "link";
  put.SymlinkTargetKey = "dir/a b+c";
  put.SymlinkTargetBucket = "src";
  auto p = PutSymlink(*client_, base::Background(), &put);
  ASSERT_TRUE(p.ok()) << p.err().Message();
  auto puts = Requests("PUT");
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0]["query"], "symlink=");
  // A literal "+" has to become %2B, because a bare "+" stands for a space: "a b+c" travels as
  // "a+b%2Bc" and is decoded to the same key by the get below.
  EXPECT_EQ(JournalHeader(puts[0], "X-Kov-Symlink-Target"), "dir%2Fa+b%2Bc");
  // Sent as "false" although the input left it alone.
  EXPECT_EQ(JournalHeader(puts[0], "X-Kov-Forbid-Overwrite"), "false");
  EXPECT_EQ(JournalHeader(puts[0], "X-Kov-Symlink-Bucket"), "src");

  fake_->ClearJournal();
  // The third field is a version; it is filled in to show that the request leaves it out.
  GetSymlinkInput get{kBucket, "link", "v-ignored", {}};
  auto g = GetSymlink(*client_, base::Background(), &get);
  ASSERT_TRUE(g.ok()) << g.err().Message();
  EXPECT_EQ(g->SymlinkTargetKey, "dir/a b+c");
  EXPECT_EQ(g->SymlinkTargetBucket, "src");
  EXPECT_EQ(g->VersionID, p->VersionID);
  EXPECT_FALSE(g->LastModified.IsZero());
  EXPECT_EQ(Requests("GET")[0]["query"], "symlink=");  // no version parameter

  // "%zz" is no valid percent escape and "yesterday" no valid date. Neither fails the call: the
  // target key comes back empty and the time zero.
  fake_->AddFault({{"method", "GET"}, {"key", "^link$"},
                   {"action", {{"status", 200}, {"body", "none"},
                               {"headers", {{"X-Kov-Symlink-Target", "bad%zz"},
                                            {"Last-Modified", "yesterday"}}}}}});
  auto bad = GetSymlink(*client_, base::Background(), &get);
  ASSERT_TRUE(bad.ok()) << bad.err().Message();
  EXPECT_EQ(bad->SymlinkTargetKey, "");
  EXPECT_TRUE(bad->LastModified.IsZero());
}

// Covers the two operations that send a POST to change an object's attributes, and the retry of
// such a POST after a server error.
TEST_F(KovPeriphAttributes, MetadataAndExpires) {
  SetObjectMetaInput meta;
  meta.Bucket = kBucket;
  meta.Key = "obj";
  meta.ContentType = "text/x-test";
  meta.ContentDisposition = "attachment; filename=\"a b.txt\"";
  meta.Meta = {{"owner", "me"}};
  ASSERT_TRUE(SetObjectMeta(*client_, base::Background(), meta).ok());
  auto posts = Requests("POST");
  EXPECT_EQ(posts[0]["query"], "metadata=");
  // Quotes and the space arrive unescaped, unlike the symlink target, which is escaped.
  EXPECT_EQ(JournalHeader(posts[0], "Content-Disposition"), "attachment; filename=\"a b.txt\"");
  // The user's key is appended to the prefix with its case unchanged.
  EXPECT_EQ(JournalHeader(posts[0], "X-Kov-Meta-owner"), "me");

  fake_->ClearJournal();
  // One 503 and then normal service: the call has to succeed on its second attempt.
  fake_->AddFault({{"method", "POST"}, {"key", "^obj$"}, {"count", 1},
                   {"action", {{"status", 503}}}});
  SetObjectExpiresInput exp;
  exp.Bucket = kBucket;
  exp.Key = "obj";
  exp.ObjectExpires = 7;
  ASSERT_TRUE(SetObjectExpires(*client_, base::Background(), exp).ok());
  posts = Requests("POST");
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[0]["body_text"], R"({"ObjectExpires":7})");
  // The retry must send the whole body again; a body reader left at its end by the first attempt
  // would send nothing.
  EXPECT_EQ(posts[1]["body_text"], posts[0]["body_text"]);
  EXPECT_EQ(posts[1]["query"], "objectExpires=");

  exp.Key = "";
  EXPECT_TRUE(base::Is(SetObjectExpires(*client_, base::Background(), exp).err(),
                       InvalidObjectNameLength));
}

// GetFileStatus asks for the bucket's type first and picks the object request by it: GET with
// "stat" here, a plain HEAD for "hns".
TEST_F(KovPeriphAttributes, FileStatusByBucketType) {
  GetFileStatusInput in;
  in.Bucket = kBucket;
  in.Key = "obj";
  auto fns = GetFileStatus(*client_, base::Background(), in);
  ASSERT_TRUE(fns.ok()) << fns.err().Message();
  EXPECT_EQ(fns->Size, 10);
  EXPECT_EQ(fns->Key, "obj");
  EXPECT_FALSE(fns->LastModified.IsZero());
  EXPECT_FALSE(fns->Etag.empty());
  auto wire = Requests();
  ASSERT_EQ(wire.size(), 2u);  // the bucket HEAD, then GET "stat"
  EXPECT_EQ(wire[0]["method"], "HEAD");
  EXPECT_EQ(wire[1]["query"], "stat=");

  // An "hns" bucket: one bucket HEAD (the type is not cached there), one HEAD on the object.
  fake_->SetBucketType("src", "hns");
  // The object "plain" is never stored; this fault supplies the whole answer to its HEAD. The
  // pattern needs the exact key, so the bucket's HEAD, whose key is empty, is not caught.
  fake_->AddFault({{"method", "HEAD"}, {"key", "^plain$"},
                   {"action", {{"status", 200}, {"body", "none"},
                               {"headers", {{"Content-Length", "4"}, {"ETag", "\"e4\""},
                                            {"X-Kov-Hash-Crc32c", "123"}}}}}});
  fake_->ClearJournal();
  in.Bucket = "src";
  in.Key = "plain";
  auto hns = GetFileStatus(*client_, base::Background(), in);
  ASSERT_TRUE(hns.ok()) << hns.err().Message();
  // A missing CRC-64 header is reported as the text "0", not as an empty string.
  EXPECT_EQ(hns->Crc64, "0");  // the object carries no CRC-64
  EXPECT_EQ(hns->Crc32, "123");
  EXPECT_EQ(hns->Size, 4);
  EXPECT_EQ(hns->Etag, "\"e4\"");
  wire = Requests();
  ASSERT_EQ(wire.size(), 2u);
  // An empty key marks the request on the bucket itself, which must come before the one on the
  // object.
  EXPECT_EQ(wire[0]["key"], "");
  EXPECT_EQ(wire[1]["key"], "plain");
  EXPECT_EQ(wire[1]["method"], "HEAD");
}

}  // namespace
}  // namespace kov
