// Single and multiple deletion against the fake store.
#include "lib/kov/delete.h"

#include "lib/kov/error.h"
#include "lib/kov/periph_fixture_test.h"

namespace kov {
namespace {

using periph_test::FakeStoreTest;
using periph_test::JournalHeader;
using periph_test::kBucket;

// A named fixture with nothing of its own: the fake store, client and journal helpers come from
// FakeStoreTest.
class KovPeriphDelete : public FakeStoreTest {};

// Parses the text and marshals it again, so the digest covers marshalInputJson's own output.
// ordered_json keeps the members in the order written; sorting them would change the bytes and so
// the digest. A failed marshal gives "", which then fails the comparison in the caller.
std::string Md5Base64(const std::string& body) {
  auto m = marshalInputJson(nlohmann::ordered_json::parse(body));
  return m.ok() ? m->contentMD5 : "";
}

TEST_F(KovPeriphDelete, SingleDeleteHeadersAndStatus) {
  Put(kBucket, "gone", "x");
  // Put may leave requests in the journal; clearing it makes entry 0 the delete itself.
  fake_->ClearJournal();
  DeleteObjectV2Input in;
  in.Bucket = kBucket;
  in.Key = "gone";
  auto out = DeleteObjectV2(*client_, base::Background(), in);
  ASSERT_TRUE(out.ok()) << out.err().Message();
  EXPECT_FALSE(out->DeleteObjectOutput.DeleteMarker);
  EXPECT_EQ(fake_->Object(kBucket, "gone"), std::nullopt);
  EXPECT_EQ(Requests("DELETE")[0]["query"], "");  // Recursive false: no "recursive"

  struct Case {
    const char* marker;
    bool want;
  };
  // Just the text "true" counts as a delete marker. The empty case sends no header at all, since
  // the header is added below only for a non-empty value.
  for (const Case& c : std::vector<Case>{{"true", true}, {"yes", false}, {"", false}}) {
    SCOPED_TRACE(c.marker);
    // Drops the previous round's fault, which matches the same key and would compete with the new
    // one.
    fake_->ClearFaults();
    nlohmann::json headers = {{"X-Kov-Version-Id", "v7"}, {"X-Kov-Trash-Path", "/.trash/k"}};
    if (*c.marker) headers["X-Kov-Delete-Marker"] = c.marker;
    fake_->AddFault({{"method", "DELETE"}, {"key", "^k$"},
                     {"action", {{"status", 204}, {"headers", headers}}}});
    in.Key = "k";
    in.VersionID = "v7";
    in.Recursive = true;
    fake_->ClearJournal();
    auto r = DeleteObjectV2(*client_, base::Background(), in);
    ASSERT_TRUE(r.ok()) << r.err().Message();
    EXPECT_EQ(r->DeleteObjectOutput.DeleteMarker, c.want);
    EXPECT_EQ(r->DeleteObjectOutput.VersionID, "v7");
    EXPECT_EQ(r->DeleteObjectOutput.TrashPath, "/.trash/k");
    // Both members set in the input reach the query, "recursive" ahead of "versionId".
    EXPECT_EQ(Requests("DELETE")[0]["query"], "recursive=true&versionId=v7");
  }

  fake_->ClearFaults();
  // A 200 is a success for most requests, but this call accepts 204 alone, so the answer must come
  // back as an error that still carries the status.
  fake_->AddFault({{"method", "DELETE"}, {"key", "^ok200$"}, {"action", {{"status", 200}}}});
  in.Key = "ok200";
  auto wrong = DeleteObjectV2(*client_, base::Background(), in);
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(StatusCode(wrong.err()), 200);
}

TEST_F(KovPeriphDelete, MultiDeleteBodyAndAnswer) {
  Put(kBucket, "a", "1");
  Put(kBucket, "b", "2");
  fake_->ClearJournal();
  DeleteMultiObjectsInput in;
  in.Bucket = kBucket;
  // One object without a version and one with: the first must leave "VersionId" out of the body,
  // the second must send it.
  in.Objects = {{"a", ""}, {"b", "v2"}};
  auto out = DeleteMultiObjects(*client_, base::Background(), in);
  ASSERT_TRUE(out.ok()) << out.err().Message();
  ASSERT_EQ(out->Deleted.size(), 2u);
  EXPECT_EQ(out->Deleted[1].Key, "b");
  EXPECT_EQ(out->Deleted[1].VersionID, "v2");
  EXPECT_TRUE(out->Error.empty());
  EXPECT_EQ(fake_->Object(kBucket, "a"), std::nullopt);

  auto posts = Requests("POST");
  ASSERT_EQ(posts.size(), 1u);
  // Compared as text, so member order and spacing count too. Quiet is false here and must not
  // appear.
  std::string body = R"({"Objects":[{"Key":"a"},{"Key":"b","VersionId":"v2"}]})";
  EXPECT_EQ(posts[0]["body_text"], body);
  EXPECT_EQ(posts[0]["query"], "delete=");
  EXPECT_EQ(JournalHeader(posts[0], "Content-MD5"), Md5Base64(body));
}

TEST_F(KovPeriphDelete, MultiDeletePerKeyErrorsAndRetries) {
  // The empty key pattern matches because a multi-delete is addressed to the bucket, not to an
  // object. With a count of 1 the fault is spent on this call and cannot touch the loop below.
  fake_->AddFault({{"method", "POST"}, {"key", "^$"}, {"count", 1},
                   {"action", {{"status", 200}, {"body", "raw"},
                               {"raw", R"({"Error":[{"Code":"AccessDenied","Key":"x"}]})"}}}});
  DeleteMultiObjectsInput in;
  in.Bucket = kBucket;
  in.Objects = {{"x", ""}};
  in.Quiet = true;
  auto out = DeleteMultiObjects(*client_, base::Background(), in);
  ASSERT_TRUE(out.ok()) << out.err().Message();
  ASSERT_EQ(out->Error.size(), 1u);
  EXPECT_EQ(out->Error[0].Code, "AccessDenied");

  // Each status is answered once. After 503 the client sends again and the second request reaches
  // the store, so two posts are journalled; 400 is final after one.
  for (int status : {503, 400}) {
    SCOPED_TRACE(status);
    fake_->ClearJournal();
    fake_->AddFault({{"method", "POST"}, {"key", "^$"}, {"count", 1},
                     {"action", {{"status", status}}}});
    auto r = DeleteMultiObjects(*client_, base::Background(), in);
    auto posts = Requests("POST");
    if (status == 503) {
      EXPECT_TRUE(r.ok()) << r.err().Message();
      ASSERT_EQ(posts.size(), 2u);
      // The retry has to send the whole body again, not what was left unread of it.
      EXPECT_EQ(posts[1]["body_text"], posts[0]["body_text"]);
      EXPECT_EQ(posts[1]["body_text"], R"({"Objects":[{"Key":"x"}],"Quiet":true})");
    } else {
      EXPECT_EQ(StatusCode(r.err()), 400);
      EXPECT_EQ(posts.size(), 1u);
    }
  }
}

// Each step alters the input a little and expects another error. The empty key is still in the
// list when the bucket name turns bad, so the third call also shows that the bucket is checked
// before the keys.
TEST_F(KovPeriphDelete, ChecksBeforeSending) {
  fake_->ClearJournal();
  DeleteMultiObjectsInput in;
  in.Bucket = kBucket;
  EXPECT_TRUE(base::Is(DeleteMultiObjects(*client_, base::Background(), in).err(),
                       InvlidDeleteMultiObjectsLength));
  in.Objects = {{"a", ""}, {"", ""}};
  EXPECT_TRUE(base::Is(DeleteMultiObjects(*client_, base::Background(), in).err(),
                       InvalidObjectNameLength));
  in.Bucket = "-bad-";
  EXPECT_TRUE(base::Is(DeleteMultiObjects(*client_, base::Background(), in).err(),
                       InvalidBucketNameStartingOrEnding));
  DeleteObjectV2Input one;
  one.Bucket = kBucket;
  EXPECT_TRUE(base::Is(DeleteObjectV2(*client_, base::Background(), one).err(),
                       InvalidObjectNameLength));
  // All four calls above were refused before a request went out.
  EXPECT_TRUE(Requests().empty());
}

}  // namespace
}  // namespace kov
