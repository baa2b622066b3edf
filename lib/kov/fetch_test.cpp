// Fetch operations against the fake store (which stores the URL text as the fetched content).
#include "lib/kov/fetch.h"

#include "lib/kov/error.h"
#include "lib/kov/periph_fixture_test.h"

namespace kov {
namespace {

using periph_test::FakeStoreTest;
using periph_test::JournalHeader;
using periph_test::kBucket;

// Adds nothing to FakeStoreTest; it only gives these tests a suite name of their own.
class KovPeriphFetch : public FakeStoreTest {};

TEST_F(KovPeriphFetch, FetchObjectBodyAndOutput) {
  // Emptied so that the count of POSTs below covers this call alone.
  fake_->ClearJournal();
  FetchObjectInputV2 in;
  in.Bucket = kBucket;
  in.Key = "fetched";
  in.URL = "http://origin.example/a?b=1&c=<2>";
  in.HexMD5 = "0123abcd";
  in.StorageClass = "IA";
  in.Meta = {{"k", "v"}};
  auto out = FetchObjectV2(*client_, base::Background(), &in);
  ASSERT_TRUE(out.ok()) << out.err().Message();
  EXPECT_EQ(in.ContentMD5, "0123abcd");  // the caller's input shows HexMD5 afterwards
  EXPECT_FALSE(out->Etag.empty());
  EXPECT_FALSE(out->VersionID.empty());
  EXPECT_EQ(fake_->Object(kBucket, "fetched"), in.URL);
  auto posts = Requests("POST");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0]["query"], "fetch=");
  // No "IgnoreSameKey" when false; the platform's HTML escapes.
  EXPECT_EQ(posts[0]["body_text"],
            R"({"URL":"http://origin.example/a?b=1\u0026c=\u003c2\u003e","ContentMD5":"0123abcd"})");
  // The storage class and the metadata must show up as headers, as the exact body text above has
  // no room for them.
  EXPECT_EQ(JournalHeader(posts[0], "X-Kov-Storage-Class"), "IA");
  EXPECT_EQ(JournalHeader(posts[0], "X-Kov-Meta-k"), "v");
}

TEST_F(KovPeriphFetch, OkWithoutEtagIsAServerErrorWithStatus200) {
  // The answer has status 200 but carries error members and no "Etag", the one combination that
  // reaches unfinishedError in FetchObjectV2.
  fake_->AddFault({{"method", "POST"}, {"key", "^f$"},
                   {"action", {{"status", 200}, {"body", "raw"},
                               {"raw", R"({"Code":"FetchFailed","Message":"origin said no","EC":"0009-1"})"}}}});
  FetchObjectInputV2 in;
  in.Bucket = kBucket;
  in.Key = "f";
  in.URL = "http://origin.example/x";
  in.IgnoreSameKey = true;
  auto r = FetchObjectV2(*client_, base::Background(), &in);
  ASSERT_FALSE(r.ok());
  const auto* se = base::As<KovServerError>(r.err());
  ASSERT_NE(se, nullptr);
  EXPECT_EQ(se->RequestInfo.StatusCode, 200);
  EXPECT_EQ(se->Code, "FetchFailed");
  EXPECT_EQ(se->KovError.Message, "origin said no");
  EXPECT_EQ(se->KovError.EcCode, "0009-1");
  // With ContentMD5 and HexMD5 both empty the member is left out, while a true IgnoreSameKey is
  // written.
  EXPECT_EQ(Requests("POST")[0]["body_text"],
            R"({"URL":"http://origin.example/x","IgnoreSameKey":true})");
}

TEST_F(KovPeriphFetch, RetriesServerErrorsFromTheFirstByte) {
  // One status on each side of the retry rule: 503 is tried again, 400 is final.
  for (int status : {503, 400}) {
    SCOPED_TRACE(status);
    // Without this the second round would also count the two POSTs of the first and see 3 instead
    // of 1.
    fake_->ClearJournal();
    // The fault fires once, so a second attempt reaches the store's normal handling and succeeds.
    fake_->AddFault({{"method", "POST"}, {"key", "^r$"}, {"count", 1},
                     {"action", {{"status", status}}}});
    FetchObjectInputV2 in;
    in.Bucket = kBucket;
    in.Key = "r";
    in.URL = "http://origin.example/r";
    auto r = FetchObjectV2(*client_, base::Background(), &in);
    auto posts = Requests("POST");
    if (status == 503) {
      ASSERT_TRUE(r.ok()) << r.err().Message();
      ASSERT_EQ(posts.size(), 2u);
      // Equal bodies prove the rewind: a reader left at its end would have nothing to send the
      // second time.
      EXPECT_EQ(posts[1]["body_text"], posts[0]["body_text"]);
      EXPECT_EQ(JournalHeader(posts[1], "Content-MD5"), JournalHeader(posts[0], "Content-MD5"));
    } else {
      EXPECT_EQ(StatusCode(r.err()), 400);
      EXPECT_EQ(posts.size(), 1u);
    }
  }
}

// Starts with several wrong values and mends them one at a time, so each error shows which check
// comes next: key, storage class, ACL.
TEST_F(KovPeriphFetch, ChecksInOrder) {
  fake_->ClearJournal();
  FetchObjectInputV2 in;
  in.Bucket = "";
  in.Key = "";
  EXPECT_TRUE(base::Is(FetchObjectV2(*client_, base::Background(), &in).err(),
                       InvalidObjectNameLength));
  in.Key = "k";
  in.StorageClass = "cold";
  in.ACL = "nope";
  EXPECT_TRUE(base::Is(FetchObjectV2(*client_, base::Background(), &in).err(),
                       InvalidStorageClass));
  in.StorageClass = "";
  EXPECT_TRUE(base::Is(FetchObjectV2(*client_, base::Background(), &in).err(), InvalidACL));
  // The three refusals above happened in the client, before any request.
  EXPECT_TRUE(Requests().empty());

  // The bucket name is not checked: an empty one is sent (and the store refuses it).
  in.ACL = "";
  in.URL = "http://origin.example/k";
  auto sent = FetchObjectV2(*client_, base::Background(), &in);
  // A non-zero status shows that the refusal came in an answer from the store, and the single
  // request below that it was not retried.
  EXPECT_NE(StatusCode(sent.err()), 0);
  EXPECT_EQ(Requests().size(), 1u);
}

TEST_F(KovPeriphFetch, FetchTaskOnTheBucket) {
  fake_->ClearJournal();
  PutFetchTaskInputV2 in;
  in.Bucket = kBucket;
  in.Key = "later";
  in.URL = "http://origin.example/t";
  in.CallbackUrl = "http://cb.example/";
  auto out = PutFetchTaskV2(*client_, base::Background(), &in);
  ASSERT_TRUE(out.ok()) << out.err().Message();
  // 32 characters is the length of the ids the fake store hands out; the client does not check it.
  EXPECT_EQ(out->TaskID.size(), 32u);
  auto posts = Requests("POST");
  ASSERT_EQ(posts.size(), 1u);
  // The empty key shows a request on the bucket; "later" appears only in the body, after URL, and
  // the unset callback members are absent.
  EXPECT_EQ(posts[0]["key"], "");
  EXPECT_EQ(posts[0]["query"], "fetchTask=");
  EXPECT_EQ(posts[0]["body_text"],
            R"({"URL":"http://origin.example/t","Object":"later","CallbackUrl":"http://cb.example/"})");
  // The fake store has already carried out the task by now, so the object can be read without
  // waiting.
  EXPECT_EQ(fake_->Object(kBucket, "later"), in.URL);
}

}  // namespace
}  // namespace kov
