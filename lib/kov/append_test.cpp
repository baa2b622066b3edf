// Append and modify roads against the fake store, with the wire read from its journal.
#include "lib/kov/append.h"

#include "lib/kov/error.h"
#include "lib/kov/periph_fixture_test.h"
#include "lib/sys/crc64/crc64.h"

namespace kov {
namespace {

using periph_test::FakeStoreTest;
using periph_test::JournalHeader;
using periph_test::kBucket;
using periph_test::StreamBody;

// Runs AppendObjectV2 against a fake store and checks two things: the returned result and the
// requests the store wrote in its journal. Ordinary buckets must show POST "append" requests;
// "hns" buckets show a POST "modify", or a PUT for the first write of a missing object. The client
// caches the bucket type, so a test that needs "hns" sets it before its first write. Faults put in
// with AddFault replace the store's answer to matching requests.
class KovPeriphAppend : public FakeStoreTest {
 protected:
  base::Result<AppendObjectV2Output> Append(const std::string& key, int64_t offset,
                                            base::Reader* body, uint64_t preCrc) {
    // ContentLength stays 0, so the length comes from the reader when it can tell. preCrc must be
    // the CRC-64 of what the object already holds, 0 for a new or empty one.
    AppendObjectV2Input in;
    in.Bucket = kBucket;
    in.Key = key;
    in.Offset = offset;
    in.Content = body;
    in.PreHashCrc64ecma = preCrc;
    return AppendObjectV2(*client_, base::Background(), in);
  }
  // The journal's requests apart from the bucket HEAD, as "METHOD query" lines.
  std::vector<std::string> Wire() {
    std::vector<std::string> out;
    for (const auto& e : Requests()) {
      // The bucket HEAD is the request with an empty key. It is dropped because it appears only
      // when the bucket type is not cached. A request without a query ends in a blank, as in "HEAD
      // ".
      if (e["key"] == "") continue;
      out.push_back(std::string(e["method"]) + " " + std::string(e["query"]));
    }
    return out;
  }
};

TEST_F(KovPeriphAppend, AppendRoadChainsCrcAndSharesOneBucketHead) {
  fake_->ClearJournal();
  base::StringReader a("hello ");
  auto first = Append("log.txt", 0, &a, 0);
  ASSERT_TRUE(first.ok()) << first.err().Message();
  EXPECT_EQ(first->NextAppendOffset, 6);
  EXPECT_EQ(first->HashCrc64ecma, sys::crc64::Checksum("hello "));
  EXPECT_FALSE(first->VersionID.empty());

  base::StringReader b("world");
  // Both the offset and the CRC come from the first answer: 6 bytes are stored, and 5 more at
  // offset 6 give a next offset of 11.
  auto second = Append("log.txt", 6, &b, first->HashCrc64ecma);
  ASSERT_TRUE(second.ok()) << second.err().Message();
  EXPECT_EQ(second->NextAppendOffset, 11);
  EXPECT_EQ(second->HashCrc64ecma, sys::crc64::Checksum("hello world"));
  EXPECT_EQ(fake_->Object(kBucket, "log.txt"), "hello world");

  auto heads = Requests("HEAD");
  ASSERT_EQ(heads.size(), 1u);  // the bucket HEAD, once for both writes
  EXPECT_EQ(heads[0]["key"], "");
  auto posts = Requests("POST");
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[0]["query"], "append=&offset=0");
  EXPECT_EQ(posts[1]["query"], "append=&offset=6");
}

// The check continues the given CRC over the new bytes. From 0 that yields the CRC of "abc" alone,
// while the store answers for all 13 bytes. The caller therefore gets an error although the object
// has grown, and offset 10 is no longer its end.
TEST_F(KovPeriphAppend, WrongPreviousCrcFailsAfterTheStoreAnswered) {
  base::StringReader a("0123456789");
  ASSERT_TRUE(Append("c.bin", 0, &a, 0).ok());
  base::StringReader b("abc");
  auto r = Append("c.bin", 10, &b, 0);  // 0 is not the CRC-64 of the ten bytes
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.err().Message().find("crc64 check failed"), std::string::npos) << r.err().Message();
  // The store took the bytes: the failure is reported after its 200.
  EXPECT_EQ(fake_->Object(kBucket, "c.bin"), "0123456789abc");
}

TEST_F(KovPeriphAppend, MissingNextOffsetIsAServerErrorAndWritesAreNotRetried) {
  // The faked 200 carries no next-offset header, which is why the expected message quotes an empty
  // value.
  fake_->AddFault({{"method", "POST"}, {"key", "^n\\.bin$"}, {"count", 1},
                   {"action", {{"status", 200}, {"body", "none"}}}});
  base::StringReader a("x");
  auto r = Append("n.bin", 0, &a, 0);
  ASSERT_FALSE(r.ok());
  ASSERT_NE(base::As<KovServerError>(r.err()), nullptr);
  EXPECT_NE(r.err().Message().find("kov: server return unexpected Next-Append-Offset header \"\""),
            std::string::npos)
      << r.err().Message();

  fake_->ClearJournal();
  // The fault covers one request only, so a second try would get past it. The 503 and the single
  // POST together show that the write went out once.
  fake_->AddFault({{"method", "POST"}, {"key", "^n\\.bin$"}, {"count", 1},
                   {"action", {{"status", 503}}}});
  base::StringReader b("x");
  auto again = Append("n.bin", 0, &b, 0);
  EXPECT_EQ(StatusCode(again.err()), 503);
  EXPECT_EQ(Requests("POST").size(), 1u);
}

// The type is compared with case: "HNS" is not "hns", so the write takes the append road.
TEST_F(KovPeriphAppend, BucketTypeMatchesHnsExactly) {
  fake_->SetBucketType(kBucket, "HNS");
  base::StringReader a("abc");
  ASSERT_TRUE(Append("case.bin", 0, &a, 0).ok());
  auto posts = Requests("POST");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0]["query"], "append=&offset=0");
}

TEST_F(KovPeriphAppend, HnsFirstWriteOfMissingObjectIsOneHeadAndOneUpload) {
  fake_->SetBucketType(kBucket, "hns");
  fake_->ClearJournal();
  base::StringReader a("first bytes");
  auto r = Append("h.bin", 0, &a, 0);
  ASSERT_TRUE(r.ok()) << r.err().Message();
  EXPECT_EQ(r->NextAppendOffset, 11);
  EXPECT_EQ(r->HashCrc64ecma, sys::crc64::Checksum("first bytes"));
  // This is the status of the upload, not the 404 of the HEAD before it.
  EXPECT_EQ(r->RequestInfo.StatusCode, 200);
  EXPECT_EQ(Wire(), (std::vector<std::string>{"HEAD ", "PUT "}));
  auto puts = Requests("PUT");
  EXPECT_EQ(JournalHeader(puts[0], "X-Kov-Forbid-Overwrite"), "true");
  EXPECT_EQ(fake_->Object(kBucket, "h.bin"), "first bytes");

  // The next write at the end goes to "modify".
  fake_->ClearJournal();
  base::StringReader b("+more");
  // At an offset other than 0 no HEAD is sent, and the 5 new bytes move the end from 11 to 16.
  auto next = Append("h.bin", 11, &b, r->HashCrc64ecma);
  ASSERT_TRUE(next.ok()) << next.err().Message();
  EXPECT_EQ(next->NextAppendOffset, 16);
  EXPECT_TRUE(next->VersionID.empty());
  EXPECT_EQ(Wire(), (std::vector<std::string>{"POST modify=&offset=11"}));
  EXPECT_EQ(fake_->Object(kBucket, "h.bin"), "first bytes+more");
}

TEST_F(KovPeriphAppend, HnsFirstWriteRefusesAnObjectCreatedMeanwhile) {
  fake_->SetBucketType(kBucket, "hns");
  // The HEAD sees no object, then another writer creates it before the upload.
  fake_->AddFault({{"method", "HEAD"}, {"key", "^race\\.bin$"}, {"count", 1},
                   {"action", {{"status", 404}, {"code", "NoSuchKey"}, {"ec", "0017-00000003"}}}});
  // The real object exists by the time of the upload, but the one faked HEAD still reports it
  // missing with the EC that leads to a PUT. Only the forbid-overwrite header then protects the
  // other writer's bytes, hence the 409.
  Put(kBucket, "race.bin", "theirs");
  base::StringReader a("mine");
  auto r = Append("race.bin", 0, &a, 0);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(StatusCode(r.err()), 409);
  EXPECT_EQ(fake_->Object(kBucket, "race.bin"), "theirs");
}

TEST_F(KovPeriphAppend, HnsOffsetZeroCases) {
  fake_->SetBucketType(kBucket, "hns");
  Put(kBucket, "empty.bin", "");
  Put(kBucket, "ten.bin", "0123456789");

  struct Case {
    const char* name;
    std::string key;
    bool unknownLength;
    std::vector<std::string> wire;
    const char* error;  // nullptr: success
  };
  // The cases run in order on one store. When the third starts, the first has already written two
  // bytes to empty.bin, so the third also shows that without a known length the client does not
  // compare offset 0 with the object's size.
  std::vector<Case> cases = {
      {"existing empty object: HEAD then modify at 0", "empty.bin", false,
       {"HEAD ", "POST modify=&offset=0"}, nullptr},
      {"existing object of 10 bytes: fails before sending", "ten.bin", false, {"HEAD "},
       "kov: The object offset of this modify not matched."},
      {"unknown length: modify at once without HEAD", "empty.bin", true,
       {"POST modify=&offset=0"}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_->ClearJournal();
    StreamBody stream("ab");
    base::StringReader sized("ab");
    // The cast gives both branches a common type; pointers to two different reader classes would
    // not convert to each other.
    base::Reader* body = c.unknownLength ? static_cast<base::Reader*>(&stream) : &sized;
    auto r = Append(c.key, 0, body, 0);
    if (c.error == nullptr) {
      EXPECT_TRUE(r.ok()) << r.err().Message();
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.err().Message().find(c.error) != std::string::npos, true) << r.err().Message();
      // A client error, since the mismatch is found from the HEAD alone and no write is sent.
      EXPECT_NE(base::As<KovClientError>(r.err()), nullptr);
    }
    EXPECT_EQ(Wire(), c.wire);
  }
}

TEST_F(KovPeriphAppend, HnsHeadForbiddenGoesOnToModify) {
  fake_->SetBucketType(kBucket, "hns");
  Put(kBucket, "f.bin", "");
  // A bare 403 lacks the missing-object EC, so it proves nothing about the object: the write goes
  // on to "modify" and the store decides.
  fake_->AddFault({{"method", "HEAD"}, {"key", "^f\\.bin$"}, {"count", 1},
                   {"action", {{"status", 403}}}});
  fake_->ClearJournal();
  base::StringReader a("zz");
  auto r = Append("f.bin", 0, &a, 0);
  ASSERT_TRUE(r.ok()) << r.err().Message();
  EXPECT_EQ(Wire(), (std::vector<std::string>{"HEAD ", "POST modify=&offset=0"}));
  EXPECT_EQ(r->NextAppendOffset, 2);
}

TEST_F(KovPeriphAppend, BucketHeadFailureEndsTheCall) {
  // The pattern "^$" matches only requests without an object key, here the bucket HEAD. Without a
  // bucket type no road can be chosen, so its 403 is returned and nothing is written.
  fake_->AddFault({{"method", "HEAD"}, {"bucket", kBucket}, {"key", "^$"}, {"count", 1},
                   {"action", {{"status", 403}}}});
  base::StringReader a("x");
  auto r = Append("x.bin", 0, &a, 0);
  EXPECT_EQ(StatusCode(r.err()), 403);
  EXPECT_TRUE(Requests("POST").empty());

  AppendObjectV2Input in;
  in.Bucket = kBucket;
  auto noKey = AppendObjectV2(*client_, base::Background(), in);
  EXPECT_TRUE(base::Is(noKey.err(), InvalidObjectNameLength));
}

}  // namespace
}  // namespace kov
