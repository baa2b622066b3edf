// The older per-bucket forms against the fake store: where they differ from the ClientV2 forms.
#include "lib/kov/bucket_handle.h"

#include "lib/kov/acl.h"
#include "lib/kov/append.h"
#include "lib/kov/attributes.h"
#include "lib/kov/copy.h"
#include "lib/kov/delete.h"
#include "lib/kov/error.h"
#include "lib/kov/fetch.h"
#include "lib/kov/periph_fixture_test.h"

namespace kov {
namespace {

using periph_test::FakeStoreTest;
using periph_test::JournalHeader;
using periph_test::kBucket;

class KovPeriphBucketHandle : public FakeStoreTest {
 protected:
  void SetUp() override {
    FakeStoreTest::SetUp();
    auto b = NewBucket(*client_, kBucket);
    ASSERT_TRUE(b.ok());
    bucket_ = std::make_unique<Bucket>(*b);
    Put(kBucket, "obj", "0123456789");
    fake_->ClearJournal();
  }
  std::unique_ptr<Bucket> bucket_;
};

TEST_F(KovPeriphBucketHandle, NameIsCheckedWhenMade) {
  EXPECT_TRUE(base::Is(NewBucket(*client_, "ab").err(), InvalidBucketNameLength));
}

TEST_F(KovPeriphBucketHandle, DeleteForms) {
  auto one = DeleteObject(*bucket_, base::Background(), "obj");
  ASSERT_TRUE(one.ok()) << one.err().Message();
  EXPECT_EQ(fake_->Object(kBucket, "obj"), std::nullopt);
  EXPECT_TRUE(
      base::Is(DeleteObject(*bucket_, base::Background(), "").err(), InvalidObjectNameLength));

  // An empty list is sent, as a body without "Objects".
  fake_->ClearJournal();
  DeleteMultiObjectsInput none;
  auto multi = DeleteMultiObjects(*bucket_, base::Background(), none);
  ASSERT_TRUE(multi.ok()) << multi.err().Message();
  auto posts = Requests("POST");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0]["body_text"], "{}");
}

TEST_F(KovPeriphBucketHandle, FetchFormsDoNotCheckTheETag) {
  fake_->AddFault(
      {{"method", "POST"},
       {"key", "^f$"},
       {"count", 1},
       {"action",
        {{"status", 200}, {"body", "raw"}, {"raw", R"({"Code":"FetchFailed","Message":"no"})"}}}});
  auto f = FetchObject(*bucket_, base::Background(), {"http://o.example/f", "f", false, ""});
  ASSERT_TRUE(f.ok()) << f.err().Message();
  EXPECT_EQ(f->ETag, "");

  auto task = PutFetchTask(*bucket_, base::Background(), {"http://o.example/t", "t", true, ""});
  ASSERT_TRUE(task.ok()) << task.err().Message();
  EXPECT_EQ(Requests("POST").back()["body_text"],
            R"({"URL":"http://o.example/t","Object":"t","IgnoreSameKey":true})");
  auto state = GetFetchTask(*bucket_, base::Background(), {task->TaskID});
  ASSERT_TRUE(state.ok()) << state.err().Message();
  EXPECT_EQ(state->State, "Succeed");

  fake_->ClearJournal();
  auto empty = GetFetchTask(*bucket_, base::Background(), {""});
  EXPECT_EQ(StatusCode(empty.err()), 404);
  EXPECT_EQ(Requests("GET")[0]["query"], "fetchTask=&taskId=");
}

TEST_F(KovPeriphBucketHandle, AppendSendsOffsetAndFailsPlainly) {
  base::StringReader a("abc");
  auto r = AppendObject(*bucket_, base::Background(), "log", &a, 0);
  ASSERT_TRUE(r.ok()) << r.err().Message();
  EXPECT_EQ(r->NextAppendOffset, 3);
  EXPECT_EQ(Requests("POST")[0]["query"], "append=&offset=0");
  EXPECT_TRUE(Requests("HEAD").empty());  // no bucket type asked

  fake_->AddFault(
      {{"method", "POST"},
       {"key", "^log$"},
       {"count", 1},
       {"action",
        {{"status", 200}, {"body", "none"}, {"headers", {{"X-Kov-Next-Append-Offset", "x1"}}}}}});
  base::StringReader b("d");
  auto bad = AppendObject(*bucket_, base::Background(), "log", &b, 3);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.err().Message(), "kov: server return unexpected Next-Append-Offset header \"x1\"");
  EXPECT_EQ(base::As<KovServerError>(bad.err()), nullptr);
}

TEST_F(KovPeriphBucketHandle, AttributeForwardingAndBucketFill) {
  PutSymlinkInput link;
  link.Key = "ln";
  link.SymlinkTargetKey = "obj";
  ASSERT_TRUE(PutSymlink(*bucket_, base::Background(), &link).ok());
  EXPECT_EQ(link.Bucket, kBucket);  // written into the caller's record
  GetSymlinkInput get;
  get.Key = "ln";
  auto g = GetSymlink(*bucket_, base::Background(), &get);
  ASSERT_TRUE(g.ok()) << g.err().Message();
  EXPECT_EQ(g->SymlinkTargetKey, "obj");

  PutObjectTaggingInput tags;
  tags.Key = "obj";
  EXPECT_TRUE(base::Is(PutObjectTagging(*bucket_, base::Background(), &tags).err(),
                       InvalidBucketNameLength));

  fake_->ClearJournal();
  Option header = [](requestBuilder* rb) { rb->WithHeader("Content-Language", "fr"); };
  ASSERT_TRUE(SetObjectMeta(*bucket_, base::Background(), "obj", {header}).ok());
  auto posts = Requests("POST");
  EXPECT_EQ(posts[0]["query"], "metadata=");
  EXPECT_EQ(JournalHeader(posts[0], "Content-Language"), "fr");
}

TEST_F(KovPeriphBucketHandle, CopyForms) {
  Put("src", "s k", "from src");
  auto within = CopyObject(*bucket_, base::Background(), "obj", "copy");
  ASSERT_TRUE(within.ok()) << within.err().Message();
  EXPECT_EQ(fake_->Object(kBucket, "copy"), "0123456789");
  auto from = CopyObjectFrom(*bucket_, base::Background(), "src", "s k", "copy2");
  ASSERT_TRUE(from.ok()) << from.err().Message();
  EXPECT_EQ(fake_->Object(kBucket, "copy2"), "from src");
  auto to = CopyObjectTo(*bucket_, base::Background(), "src", "back", "obj");
  ASSERT_TRUE(to.ok()) << to.err().Message();
  EXPECT_EQ(fake_->Object("src", "back"), "0123456789");
  EXPECT_TRUE(base::Is(CopyObjectTo(*bucket_, base::Background(), "-x-", "k", "obj").err(),
                       InvalidBucketNameStartingOrEnding));
  EXPECT_TRUE(
      base::Is(CopyObject(*bucket_, base::Background(), "obj", "").err(), InvalidObjectNameLength));

  // The part copy sends "partNumber" and "uploadId" also when 0 or empty.
  fake_->AddFault({{"method", "PUT"},
                   {"key", "^part$"},
                   {"count", 1},
                   {"action", {{"status", 200}, {"body", "raw"}, {"raw", R"({"ETag":"p1"})"}}}});
  fake_->ClearJournal();
  UploadPartCopyInput in;
  in.DestinationKey = "part";
  in.SourceBucket = "src";
  in.SourceKey = "s k";
  in.StartOffset = 100;
  in.PartSize = 50;
  auto part = UploadPartCopy(*bucket_, base::Background(), in);
  ASSERT_TRUE(part.ok()) << part.err().Message();
  EXPECT_EQ(part->uploadedPart(), (std::pair<int, std::string>{0, "p1"}));
  auto puts = Requests("PUT");
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0]["query"], "partNumber=0&uploadId=");
  EXPECT_EQ(JournalHeader(puts[0], "X-Kov-Copy-Source-Range"), "bytes=100-149");
  EXPECT_EQ(JournalHeader(puts[0], "X-Kov-Copy-Source"), "/src/s+k");
}

TEST_F(KovPeriphBucketHandle, AclForms) {
  PutObjectAclInput in;
  in.Key = "obj";
  in.AclGrant = ObjectAclGrant{};
  in.AclGrant->GrantWrite = "id=\"u1\"";
  in.AclRules = ObjectAclRules{};
  in.AclRules->Owner.ID = "o1";
  in.AclRules->Grants = {Grant{{"", "", "Group", "AllUsers"}, "READ"}};
  in.AclRules->IsDefault = true;
  in.AclRules->BucketOwnerEntrusted = true;
  auto put = PutObjectAcl(*bucket_, base::Background(), in);
  ASSERT_TRUE(put.ok()) << put.err().Message();
  auto puts = Requests("PUT");
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0]["query"], "acl=&versionId=");
  EXPECT_EQ(JournalHeader(puts[0], "X-Kov-Grant-Write"), "id=\"u1\"");
  EXPECT_EQ(puts[0]["body_text"],
            R"({"Owner":{"ID":"o1"},"Grants":[{"Grantee":{"Type":"Group","Canned":"AllUsers"},)"
            R"("Permission":"READ"}],"IsDefault":true,"BucketOwnerEntrusted":true})");

  auto got = GetObjectAcl(*bucket_, base::Background(), "obj");
  ASSERT_TRUE(got.ok()) << got.err().Message();
  ASSERT_EQ(got->Grants.size(), 1u);
  EXPECT_EQ(got->Grants[0].Grantee.URI, "AllUsers");
  EXPECT_TRUE(got->BucketOwnerEntrusted);
  EXPECT_EQ(got->VersionID, "");
}

}  // namespace
}  // namespace kov
