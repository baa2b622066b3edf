// The older per-bucket object calls against the fake kov store: their requests on the wire, the
// older description ObjectMeta, ranges, and retries by the kind of body.
#include "lib/kov/bucket_object.h"

#include <gtest/gtest.h>

#include "lib/base/io.h"
#include "lib/kov/error.h"
#include "lib/kov/periph_fixture_test.h"
#include "lib/kov/validate.h"

namespace kov {
namespace {

using periph_test::FakeStoreTest;
using periph_test::JournalHeader;
using periph_test::kBucket;
using periph_test::StreamBody;

class KovBucketObject : public FakeStoreTest {
 protected:
  Bucket Handle() {
    auto b = NewBucket(*client_, kBucket);
    EXPECT_TRUE(b.ok());
    return *b;
  }
  static Option Header(std::string k, std::string v) {
    return [k, v](requestBuilder* rb) { rb->WithHeader(k, v); };
  }
};

TEST_F(KovBucketObject, PutGetHeadOnTheWire) {
  Bucket b = Handle();
  const std::string data(100000, 'x');
  base::StringReader body(data);
  fake_->ClearJournal();
  auto put = PutObject(b, base::Background(), "dir/a b.txt", &body,
                       {Header("X-Kov-Meta-Color", "blue"), Header("Content-Type", "text/plain")});
  ASSERT_TRUE(put.ok()) << put.err().Message();
  EXPECT_FALSE(put->ETag.empty());
  EXPECT_EQ(put->RequestInfo.StatusCode, 200);
  auto puts = Requests("PUT");
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0]["path"], "/bkt/dir/a%20b.txt");
  EXPECT_EQ(JournalHeader(puts[0], "Content-Length"), "100000");
  // The older form sends no 100-continue and no checksum trailer.
  EXPECT_EQ(JournalHeader(puts[0], "Expect"), "<absent>");
  EXPECT_EQ(JournalHeader(puts[0], "X-Kov-Trailer"), "<absent>");
  EXPECT_EQ(JournalHeader(puts[0], "X-Kov-Meta-Color"), "blue");

  auto head = HeadObject(b, base::Background(), "dir/a b.txt");
  ASSERT_TRUE(head.ok()) << head.err().Message();
  const ObjectMeta& m = head->ObjectMeta;
  EXPECT_EQ(m.ContentLength, 100000);
  EXPECT_EQ(m.ETag, put->ETag);
  EXPECT_EQ(m.ContentType, "text/plain");
  EXPECT_EQ(m.Metadata.at("color"), "blue");
  EXPECT_NE(m.LastModified.find(" GMT"), std::string::npos) << m.LastModified;  // text, as sent
  EXPECT_FALSE(m.DeleteMarker);
  EXPECT_FALSE(m.IsDirectory);

  auto get = GetObject(b, base::Background(), "dir/a b.txt");
  ASSERT_TRUE(get.ok()) << get.err().Message();
  ASSERT_NE(get->Content, nullptr);
  std::string got;
  ASSERT_FALSE(base::ReadAllTo(*get->Content, &got));
  get->Content->Close();
  EXPECT_EQ(got, data);
  EXPECT_EQ(get->ObjectMeta.Metadata.at("color"), "blue");

  // A range asks for 206.
  auto part = GetObject(b, base::Background(), "dir/a b.txt", {Header("Range", "bytes=10-19")});
  ASSERT_TRUE(part.ok()) << part.err().Message();
  EXPECT_EQ(part->RequestInfo.StatusCode, 206);
  EXPECT_EQ(part->ContentRange, "bytes 10-19/100000");
  std::string ten;
  ASSERT_FALSE(base::ReadAllTo(*part->Content, &ten));
  part->Content->Close();
  EXPECT_EQ(ten, data.substr(10, 10));

  auto missing = HeadObject(b, base::Background(), "nope");
  ASSERT_FALSE(missing.ok());
  auto* se = base::As<KovServerError>(missing.err());
  ASSERT_NE(se, nullptr);
  EXPECT_EQ(se->RequestInfo.StatusCode, 404);
  EXPECT_TRUE(base::Is(GetObject(b, base::Background(), "").err(), InvalidObjectNameLength));
}

// A body that can seek is sent again after a 500 from where it started; any other body once.
TEST_F(KovBucketObject, PutRetriesOnlySeekableBodies) {
  Bucket b = Handle();
  fake_->AddFault({{"method", "PUT"}, {"count", 1}, {"action", {{"status", 500}}}});
  base::StringReader seekable("0123456789");
  std::string skip(3, '\0');
  ASSERT_EQ(seekable.Read(reinterpret_cast<uint8_t*>(skip.data()), 3).n, 3u);
  fake_->ClearJournal();
  auto ok = PutObject(b, base::Background(), "s", &seekable);
  ASSERT_TRUE(ok.ok()) << ok.err().Message();
  EXPECT_EQ(Requests("PUT").size(), 2u);
  auto got = GetObject(b, base::Background(), "s");
  ASSERT_TRUE(got.ok());
  std::string text;
  ASSERT_FALSE(base::ReadAllTo(*got->Content, &text));
  got->Content->Close();
  EXPECT_EQ(text, "3456789");

  fake_->AddFault({{"method", "PUT"}, {"count", 1}, {"action", {{"status", 500}}}});
  StreamBody stream("once");
  fake_->ClearJournal();
  auto failed = PutObject(b, base::Background(), "t", &stream);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(Requests("PUT").size(), 1u);
}

}  // namespace
}  // namespace kov
