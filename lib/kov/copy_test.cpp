// Server-side copy against the fake store: the copy-source header, ranges, and unfinished
// copies answered with 200.
#include "lib/kov/copy.h"

#include "lib/kov/error.h"
#include "lib/kov/multipart.h"
#include "lib/kov/periph_fixture_test.h"

namespace kov {
namespace {

using periph_test::FakeStoreTest;
using periph_test::JournalHeader;
using periph_test::kBucket;

class KovPeriphCopy : public FakeStoreTest {};

// A V2 range of 0 to 0 means "no range", so start and end alone cannot ask for just the first
// byte; that takes the text form, CopySourceRange.
TEST(KovCopyRange, Texts) {
  EXPECT_EQ(copyRangeV2(0, 0), "");
  EXPECT_EQ(copyRangeV2(100, 50), "");
  EXPECT_EQ(copyRangeV2(0, 99), "bytes=0-99");
  // The end is inclusive: 100 + 50 - 1 = 149. Without a part size the end stays open, and without
  // an offset counting starts at 0, giving 0 + 50 - 1 = 49.
  EXPECT_EQ(copyRange(100, 50), "bytes=100-149");
  EXPECT_EQ(copyRange(100, std::nullopt), "bytes=100-");
  EXPECT_EQ(copyRange(std::nullopt, 50), "bytes=0-49");
  EXPECT_EQ(copyRange(std::nullopt, std::nullopt), "");
}

TEST_F(KovPeriphCopy, CopySourceIsEscapedAndVersionLeavesTheQuery) {
  // This has to stay the first object put, because the expected version below depends on it.
  Put("src", "a b/c+d.txt", "payload");
  std::string version = "v1";  // the first object the fake made
  struct Case {
    std::string srcKey, version, header;
  };
  // Inside the key a space becomes "+", "/" becomes "%2F" and a real "+" becomes "%2B", so the
  // three stay distinct. The slashes around the bucket name and the "?versionId=" suffix are not
  // escaped.
  std::vector<Case> cases = {
      {"a b/c+d.txt", "", "/src/a+b%2Fc%2Bd.txt"},
      {"a b/c+d.txt", version, "/src/a+b%2Fc%2Bd.txt?versionId=" + version},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    // Without this the second pass would also see the first pass's PUT, and the count of one below
    // would fail.
    fake_->ClearJournal();
    CopyObjectInput in;
    in.Bucket = kBucket;
    in.Key = "dst.txt";
    in.SrcBucket = "src";
    in.SrcKey = c.srcKey;
    in.SrcVersionID = c.version;
    auto out = CopyObject(*client_, base::Background(), in);
    ASSERT_TRUE(out.ok()) << out.err().Message();
    EXPECT_FALSE(out->ETag.empty());
    // Holds for both cases: even when no source version was asked for, the answer names the one
    // that was copied.
    EXPECT_EQ(out->SourceVersionID, version);
    auto puts = Requests("PUT");
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(JournalHeader(puts[0], "X-Kov-Copy-Source"), c.header);
    EXPECT_EQ(puts[0]["query"], "");  // no "versionId" on the request itself
    // A false ForbidOverwrite is still sent as text, while an empty metadata directive leaves its
    // header out.
    EXPECT_EQ(JournalHeader(puts[0], "X-Kov-Forbid-Overwrite"), "false");
    EXPECT_EQ(JournalHeader(puts[0], "X-Kov-Metadata-Directive"), "<absent>");
    EXPECT_EQ(fake_->Object(kBucket, "dst.txt"), "payload");
  }
}

TEST_F(KovPeriphCopy, NonAsciiKeyIsSentAsUpperCaseEscapesOfItsBytes) {
  // The two escapes are the UTF-8 bytes of one accented letter. Each byte is escaped by itself, so
  // one character turns into "%C3%A9".
  Put("src", "caf\xC3\xA9", "x");
  fake_->ClearJournal();
  CopyObjectInput in;
  in.Bucket = kBucket;
  in.Key = "k";
  in.SrcBucket = "src";
  in.SrcKey = "caf\xC3\xA9";
  ASSERT_TRUE(CopyObject(*client_, base::Background(), in).ok());
  EXPECT_EQ(JournalHeader(Requests("PUT")[0], "X-Kov-Copy-Source"), "/src/caf%C3%A9");
}

TEST_F(KovPeriphCopy, OkWithoutETagIsAServerErrorThatIsNotRetried) {
  Put("src", "s", "x");
  fake_->ClearJournal();
  // The fault has no count, so it also answers the part copy further down, which uses the same
  // key.
  fake_->AddFault({{"method", "PUT"}, {"key", "^dst$"},
                   {"action", {{"status", 200}, {"body", "raw"},
                               {"raw", R"({"Code":"InternalError","Message":"copy broke",)"
                                       R"("HostId":"h1","Resource":"/bkt/dst","EC":"0017-1"})"}}}});
  CopyObjectInput in;
  in.Bucket = kBucket;
  in.Key = "dst";
  in.SrcBucket = "src";
  in.SrcKey = "s";
  auto r = CopyObject(*client_, base::Background(), in);
  ASSERT_FALSE(r.ok());
  const auto* se = base::As<KovServerError>(r.err());
  ASSERT_NE(se, nullptr);
  // The error keeps the HTTP status it came with, so a caller must test the result itself: a
  // status of 200 does not prove that the copy succeeded.
  EXPECT_EQ(StatusCode(r.err()), 200);
  EXPECT_EQ(se->Code, "InternalError");
  EXPECT_EQ(se->KovError.Message, "copy broke");
  EXPECT_EQ(se->KovError.EcCode, "0017-1");
  EXPECT_EQ(se->HostID, "h1");
  EXPECT_EQ(se->Resource, "/bkt/dst");
  // The raw body above holds no request id, so this value must come from outside the body.
  EXPECT_FALSE(se->KovError.ReqID.empty());
  // A single PUT shows that the failed copy was not sent again.
  EXPECT_EQ(Requests("PUT").size(), 1u);

  // The same on a part copy.
  UploadPartCopyV2Input part;
  part.Bucket = kBucket;
  part.Key = "dst";
  part.UploadID = "u";
  part.PartNumber = 1;
  part.SrcBucket = "src";
  part.SrcKey = "s";
  auto pr = UploadPartCopyV2(*client_, base::Background(), part);
  EXPECT_EQ(StatusCode(pr.err()), 200);
  // The journal was not cleared in between, so this is one PUT for the object copy plus one for
  // the part copy.
  EXPECT_EQ(Requests("PUT").size(), 2u);
}

TEST_F(KovPeriphCopy, ServerErrorIsRetriedButClientErrorIsNot) {
  Put("src", "s", "x");
  fake_->ClearJournal();
  // With a count of 1 the fault is used up by the first attempt. A retry then meets the working
  // store: "d1" succeeds on its second PUT, and a wrongly retried "d2" would succeed too and fail
  // the check for 400.
  fake_->AddFault({{"method", "PUT"}, {"key", "^d1$"}, {"count", 1},
                   {"action", {{"status", 503}}}});
  fake_->AddFault({{"method", "PUT"}, {"key", "^d2$"}, {"count", 1},
                   {"action", {{"status", 400}}}});
  CopyObjectInput in;
  in.Bucket = kBucket;
  in.SrcBucket = "src";
  in.SrcKey = "s";
  in.Key = "d1";
  EXPECT_TRUE(CopyObject(*client_, base::Background(), in).ok());
  in.Key = "d2";
  EXPECT_EQ(StatusCode(CopyObject(*client_, base::Background(), in).err()), 400);
  int d1 = 0, d2 = 0;
  // Counts everything that is not "d1" as "d2", which works because this test writes to these two
  // keys only.
  for (const auto& e : Requests("PUT")) (e["key"] == "d1" ? d1 : d2)++;
  EXPECT_EQ(d1, 2);
  EXPECT_EQ(d2, 1);
}

TEST_F(KovPeriphCopy, ValidationBeforeSending) {
  fake_->ClearJournal();
  CopyObjectInput in;
  in.Bucket = kBucket;
  in.Key = "k";
  in.SrcBucket = "src";
  in.SrcKey = "s";
  // Each step puts the previous bad field right before it spoils the next one, so that exactly one
  // input is wrong at a time and the error can be tied to it.
  in.MetadataDirective = "MOVE";
  EXPECT_TRUE(base::Is(CopyObject(*client_, base::Background(), in).err(),
                       InvalidMetadataDirective));
  in.MetadataDirective = "";
  in.SrcKey = "";
  EXPECT_TRUE(base::Is(CopyObject(*client_, base::Background(), in).err(),
                       InvalidObjectNameLength));
  in.SrcKey = "s";
  in.SrcBucket = "X";
  EXPECT_TRUE(base::Is(CopyObject(*client_, base::Background(), in).err(),
                       InvalidBucketNameLength));
  // The empty journal proves that all three errors arose before any request went out.
  EXPECT_TRUE(Requests().empty());
}

TEST_F(KovPeriphCopy, EncryptionHeadersOnlyInTheOlderCopy) {
  Put("src", "s", "x");
  // Both copies below get this canned answer. The JSON text decodes to an ETag that includes its
  // own double quotes, and they are expected to stay in the output.
  fake_->AddFault({{"method", "PUT"}, {"key", "^enc$"},
                   {"action", {{"status", 200}, {"body", "raw"},
                               {"raw", R"({"ETag":"\"e\"","LastModified":"2024"})"},
                               {"headers", {{"X-Kov-Server-Side-Encryption", "AES256"}}}}}});
  CopyObjectInput in;
  in.Bucket = kBucket;
  in.Key = "enc";
  in.SrcBucket = "src";
  in.SrcKey = "s";
  auto v2 = CopyObject(*client_, base::Background(), in);
  ASSERT_TRUE(v2.ok()) << v2.err().Message();
  EXPECT_EQ(v2->ETag, "\"e\"");
  // The header was in the answer, but this form does not carry it into its output; the same answer
  // read through copyObject does fill the field.
  EXPECT_EQ(v2->ServerSideEncryption, "");
  auto older = copyObject(*client_, base::Background(), kBucket, "enc", "src", "s");
  ASSERT_TRUE(older.ok()) << older.err().Message();
  EXPECT_EQ(older->ServerSideEncryption, "AES256");
}

TEST_F(KovPeriphCopy, PartCopyRangesAndCompletion) {
  // Twenty bytes at offsets 0 to 19: the digits fill 0 to 9 and the letters 10 to 19, so each
  // range can be recognised in the assembled object.
  Put("src", "big", "0123456789abcdefghij");
  CreateMultipartUploadV2Input create;
  create.Bucket = kBucket;
  create.Key = "assembled";
  auto up = CreateMultipartUploadV2(*client_, base::Background(), create);
  ASSERT_TRUE(up.ok()) << up.err().Message();

  struct Case {
    int part;
    int64_t start, end;
    std::string range, header;
  };
  // In part 2 the end (0) is below the start (5), which gives an empty range and therefore no
  // header. In part 4 start and end alone would have copied "0123", but the text selects "fghij".
  std::vector<Case> cases = {
      {1, 0, 9, "", "bytes=0-9"},
      {2, 5, 0, "", "<absent>"},  // no end: no range, the whole source
      {3, 0, 0, "bytes=10-19", "bytes=10-19"},
      {4, 0, 3, "bytes=15-19", "bytes=15-19"},  // the text wins over start and end
  };
  std::vector<UploadedPartV2> parts;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.part);
    fake_->ClearJournal();
    UploadPartCopyV2Input in;
    in.Bucket = kBucket;
    in.Key = "assembled";
    in.UploadID = up->UploadID;
    in.PartNumber = c.part;
    in.SrcBucket = "src";
    in.SrcKey = "big";
    in.CopySourceRangeStart = c.start;
    in.CopySourceRangeEnd = c.end;
    in.CopySourceRange = c.range;
    auto r = UploadPartCopyV2(*client_, base::Background(), in);
    ASSERT_TRUE(r.ok()) << r.err().Message();
    EXPECT_EQ(r->PartNumber, c.part);
    EXPECT_FALSE(r->LastModified.IsZero());
    auto puts = Requests("PUT");
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(JournalHeader(puts[0], "X-Kov-Copy-Source-Range"), c.header);
    EXPECT_EQ(JournalHeader(puts[0], "X-Kov-Copy-Source"), "/src/big");
    // Completion needs the number and ETag of each part, so both are taken from the copy's own
    // output; the cases run in ascending part order.
    UploadedPartV2 p;
    p.PartNumber = r->PartNumber;
    p.ETag = r->ETag;
    parts.push_back(p);
  }
  CompleteMultipartUploadV2Input done;
  done.Bucket = kBucket;
  done.Key = "assembled";
  done.UploadID = up->UploadID;
  done.Parts = parts;
  auto complete = CompleteMultipartUploadV2(*client_, base::Background(), done);
  ASSERT_TRUE(complete.ok()) << complete.err().Message();
  // The parts join in number order: 10 + 20 + 10 + 5 = 45 bytes. The full source in second place
  // confirms that a missing range copies everything.
  EXPECT_EQ(fake_->Object(kBucket, "assembled"),
            "0123456789" "0123456789abcdefghij" "abcdefghij" "fghij");
}

TEST_F(KovPeriphCopy, PartCopyLeavesOutEmptyUploadIdAndZeroPartNumber) {
  // Neither the source object nor an upload is created in this test, so the fault supplies the
  // answer. Its ETag alone is enough for the copy to count as finished; the missing modification
  // time does not fail it.
  fake_->AddFault({{"method", "PUT"}, {"key", "^p$"},
                   {"action", {{"status", 200}, {"body", "raw"}, {"raw", R"({"ETag":"e"})"}}}});
  fake_->ClearJournal();
  // UploadID and PartNumber keep their defaults. The V2 form does not reject them before sending,
  // it just leaves both out of the query.
  UploadPartCopyV2Input in;
  in.Bucket = kBucket;
  in.Key = "p";
  in.SrcBucket = "src";
  in.SrcKey = "s";
  in.SrcVersionID = "v9";
  ASSERT_TRUE(UploadPartCopyV2(*client_, base::Background(), in).ok());
  auto puts = Requests("PUT");
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0]["query"], "");
  EXPECT_EQ(JournalHeader(puts[0], "X-Kov-Copy-Source"), "/src/s?versionId=v9");
}

}  // namespace
}  // namespace kov
