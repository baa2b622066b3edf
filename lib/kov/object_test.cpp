// Put, get and head against the fake kov store.
#include "lib/kov/object.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "lib/kov/error.h"
#include "lib/kov/periph_fixture_test.h"
#include "lib/sys/crc64/crc64.h"

namespace kov {
namespace {

using periph_test::FakeStoreTest;
using periph_test::JournalHeader;
using periph_test::kBucket;
using periph_test::StreamBody;

// Exercises put, get, head and the file forms against the fake store. The small builders and the
// fixture's Put fill in bucket and key, so a test spells out only the fields it is about. Results
// are compared with the returned record, with the journal of requests that reached the store, and
// with the stored object. Faults queued on the fake make the next matching requests fail or carry
// a wrong checksum, which is how the retry and verification paths are reached.
GetObjectV2Input getIn(const std::string& key) {
  GetObjectV2Input in;
  in.Bucket = kBucket;
  in.Key = key;
  return in;
}

HeadObjectV2Input headIn(const std::string& key) {
  HeadObjectV2Input in;
  in.Bucket = kBucket;
  in.Key = key;
  return in;
}

GetObjectToFileInput fileIn(const std::string& key, const std::string& path) {
  GetObjectToFileInput in;
  in.Input = getIn(key);
  in.FilePath = path;
  return in;
}

class KovObject : public FakeStoreTest {
 protected:
  // Overwrites Bucket and Key in its own copy of basic; values a caller sets there have no effect.
  base::Result<PutObjectV2Output> Put(const std::string& key, base::Reader* body,
                                      PutObjectBasicInput basic = {}) {
    basic.Bucket = kBucket;
    basic.Key = key;
    return PutObjectV2(*client_, base::Background(), PutObjectV2Input{basic, body, {}});
  }
};

TEST_F(KovObject, PutValidatesBeforeSending) {
  base::StringReader body("x");
  auto r = Put("", &body);
  EXPECT_EQ(r.err(), InvalidObjectNameLength);
  PutObjectBasicInput bad;
  bad.SSECAlgorithm = "DES";
  r = Put("k", &body, bad);
  // RequestID and EC are empty because no answer exists yet: the check fails before anything is
  // sent.
  EXPECT_EQ(r.err().Message(),
            "kov: request error:  Message=invalid encryption-decryption algorithm, RequestID=, EC=");
  EXPECT_TRUE(fake_->Journal().empty());
}

TEST_F(KovObject, PutExpectHeaderAndLength) {
  // 1 << 20 is 1048576 bytes, the Content-Length expected below. This size gets the Expect header
  // and 65536 does not, so the limit lies between them.
  std::string mib(1 << 20, 'm');
  base::StringReader big(mib);
  ASSERT_TRUE(Put("big", &big).ok());
  base::StringReader small(std::string(65536, 's'));
  ASSERT_TRUE(Put("small", &small).ok());
  // With an unknown length the client cannot rule out a large body, and the request carries Expect
  // as well.
  StreamBody stream("unknown length");
  ASSERT_TRUE(Put("stream", &stream).ok());
  auto j = fake_->Journal();
  ASSERT_EQ(j.size(), 3u);
  EXPECT_EQ(JournalHeader(j[0], "Expect"), "100-continue");
  EXPECT_EQ(JournalHeader(j[0], "Content-Length"), "1048576");
  EXPECT_EQ(JournalHeader(j[1], "Expect"), "<absent>");
  EXPECT_EQ(JournalHeader(j[2], "Expect"), "100-continue");
  EXPECT_TRUE(j[2]["chunked"].get<bool>());
  EXPECT_EQ(*fake_->Object(kBucket, "stream"), "unknown length");
}

TEST_F(KovObject, PutRetriesSeekableBodyFromItsPosition) {
  std::string data = "0123456789abcdefghij";
  base::StringReader body(data);
  uint8_t skip[10];
  // Moves the reader to position 10, so the upload is meant to start at "a".
  body.Read(skip, 10);
  fake_->AddFault({{"method", "PUT"}, {"count", 1}, {"action", {{"status", 500}}}});
  auto r = Put("pos", &body);
  ASSERT_TRUE(r.ok()) << r.err().Message();
  // A retry that rewound to the very beginning would have stored all twenty characters.
  EXPECT_EQ(*fake_->Object(kBucket, "pos"), "abcdefghij");
  EXPECT_EQ(r->HashCrc64ecma, sys::crc64::Checksum("abcdefghij"));
  // The failed attempt and the successful one.
  EXPECT_EQ(fake_->Journal().size(), 2u);
}

TEST_F(KovObject, PutUnseekableBodyIsSentOnce) {
  // Only one request is spoiled, so a second attempt would succeed; the error below shows that
  // none was made.
  fake_->AddFault({{"method", "PUT"}, {"count", 1}, {"action", {{"status", 500}}}});
  StreamBody body("once");
  auto r = Put("once", &body);
  ASSERT_FALSE(r.ok());
  auto* se = base::As<KovServerError>(r.err());
  ASSERT_NE(se, nullptr);
  EXPECT_EQ(se->RequestInfo.StatusCode, 500);
  EXPECT_EQ(fake_->Journal().size(), 1u);
}

TEST_F(KovObject, PutCrcFromStoreIsChecked) {
  struct Case {
    std::string wrong;
    std::string prefix;
  };
  // "yes" yields a number that differs and "malformed" a text that is no number, one for each
  // error that checkCrc64 can return.
  for (const Case& c : {Case{"yes", "kov: request error:  Message=kov: crc64 check failed, expected:"},
                        Case{"malformed", "kov: request error:  Message=kov: server returned invalid crc"}}) {
    // Removes the fault of the previous round, which could otherwise answer in place of the new
    // one.
    fake_->ClearFaults();
    fake_->AddFault({{"method", "PUT"}, {"action", {{"wrong_crc", c.wrong}}}});
    base::StringReader body("payload");
    auto r = Put("crc", &body);
    ASSERT_FALSE(r.ok()) << c.wrong;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test;
    // the checksums that follow in the message are not compared.
    EXPECT_EQ(r.err().Message().rfind(c.prefix, 0), 0u) << r.err().Message();
    EXPECT_NE(base::As<KovServerError>(r.err()), nullptr);
  }
}

TEST_F(KovObject, MetadataRoundTripAndHead) {
  PutObjectBasicInput in;
  // A name with a space and a value beyond ASCII do not fit into a header as they are, so both
  // have to survive an encoding on the way out and back.
  in.Meta = {{"Total-Count", "12"}, {"file name", "a/b ü"}};
  in.CacheControl = "no-cache";
  // A hex escape swallows all hex digits after it. Here "s" and "." end the escapes; a letter from
  // a to f in their place would change the string.
  in.ContentDisposition = "attachment; filename=\"r\xC3\xA9sum\xC3\xA9.txt\"";
  in.ContentType = "text/plain";
  base::StringReader body("hello");
  auto put = Put("m.txt", &body, in);
  ASSERT_TRUE(put.ok()) << put.err().Message();
  EXPECT_FALSE(put->VersionID.empty());

  auto head = HeadObjectV2(*client_, base::Background(), headIn("m.txt"));
  ASSERT_TRUE(head.ok()) << head.err().Message();
  const ObjectMetaV2& m = head->ObjectMetaV2;
  EXPECT_EQ(m.ContentLength, 5);
  EXPECT_EQ(m.ContentType, "text/plain");
  EXPECT_EQ(m.CacheControl, "no-cache");
  EXPECT_EQ(m.ContentDisposition, in.ContentDisposition);
  EXPECT_EQ(m.HashCrc64ecma, put->HashCrc64ecma);
  // Both lookups use another case than the upload did, as metadata names are matched without
  // regard to case.
  EXPECT_EQ(m.Meta->Get("total-count").first, "12");
  EXPECT_EQ(m.Meta->Get("FILE NAME").first, "a/b ü");
  EXPECT_FALSE(m.LastModified.IsZero());

  auto missing = HeadObjectV2(*client_, base::Background(), headIn("nope"));
  ASSERT_FALSE(missing.ok());
  auto* se = base::As<KovServerError>(missing.err());
  ASSERT_NE(se, nullptr);
  EXPECT_EQ(se->RequestInfo.StatusCode, 404);
}

TEST_F(KovObject, GetRangesAndWholeObjectCrc) {
  std::string data(300, 'q');
  // The pattern repeats every 26 bytes, so a range that starts at the wrong offset usually reads
  // different letters.
  for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<char>('a' + i % 26);
  base::StringReader body(data);
  ASSERT_TRUE(Put("g", &body).ok());

  GetObjectV2Input in = getIn("g");
  // RangeStart stays 0 and the end is inclusive, which makes 100 bytes.
  in.RangeEnd = 99;
  auto ranged = GetObjectV2(*client_, base::Background(), in);
  ASSERT_TRUE(ranged.ok()) << ranged.err().Message();
  EXPECT_EQ(ranged->Basic.RequestInfo.StatusCode, 206);
  EXPECT_EQ(ranged->Basic.ContentRange, "bytes 0-99/300");
  EXPECT_EQ(*base::ReadAll(*ranged->Content), data.substr(0, 100));
  ranged->Content->Close();
  EXPECT_EQ(JournalHeader(fake_->Journal().back(), "Range"), "bytes=0-99");

  // Together with the end of 99 left from above, the range now runs backwards and is refused.
  in.RangeStart = 100;
  auto reversed = GetObjectV2(*client_, base::Background(), in);
  EXPECT_EQ(reversed.err().Message(), "kov: invalid range");

  GetObjectV2Input textRange = getIn("g");
  textRange.RangeStart = 1;
  textRange.RangeEnd = 2;
  // Set along with 1 and 2 to show that the text wins: from 290 to the end are the last 10 of 300
  // bytes.
  textRange.Range = "bytes=290-";
  auto tail = GetObjectV2(*client_, base::Background(), textRange);
  ASSERT_TRUE(tail.ok());
  EXPECT_EQ(*base::ReadAll(*tail->Content), data.substr(290));
  tail->Content->Close();

  auto whole = GetObjectV2(*client_, base::Background(), getIn("g"));
  ASSERT_TRUE(whole.ok());
  // This is a 200 answer, so reaching the end without an error also means that the checksum
  // matched.
  EXPECT_EQ(*base::ReadAll(*whole->Content), data);
  whole->Content->Close();

  // The store reports a CRC that does not match: the last read fails.
  fake_->AddFault({{"method", "GET"}, {"action", {{"wrong_crc", "yes"}}}});
  auto bad = GetObjectV2(*client_, base::Background(), getIn("g"));
  // The call succeeds because only the headers have been judged so far; the mismatch cannot be
  // known until the last byte has been read.
  ASSERT_TRUE(bad.ok());
  auto all = base::ReadAll(*bad->Content);
  ASSERT_FALSE(all.ok());
  // A download mismatch is a client error, unlike an upload mismatch, which arrives as
  // KovServerError.
  auto* ce = base::As<KovClientError>(all.err());
  ASSERT_NE(ce, nullptr);
  EXPECT_EQ(ce->KovError.Message, "crc check not equal");
  bad->Content->Close();
}

TEST_F(KovObject, FileRoundTrip) {
  std::string dir = ::testing::TempDir() + "kov_object_" + std::to_string(::getpid());
  // Clears what an earlier run with the same process ID may have left after stopping at a failed
  // ASSERT.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  std::string src = dir + "/src.bin";
  // The temporary stream closes the file at the end of the statement, so the upload finds all 5000
  // bytes.
  std::ofstream(src) << std::string(5000, 'f');

  PutObjectFromFileInput pin;
  pin.Basic.Bucket = kBucket;
  pin.Basic.Key = "file";
  pin.FilePath = src;
  auto put = PutObjectFromFile(*client_, base::Background(), pin);
  ASSERT_TRUE(put.ok()) << put.err().Message();
  pin.FilePath = dir + "/missing";
  EXPECT_FALSE(PutObjectFromFile(*client_, base::Background(), pin).ok());

  // A planted link at a fixed temporary name is never followed.
  std::string victim = dir + "/victim";
  std::ofstream(victim) << "keep";
  std::string dst = dir + "/out/dst.bin";
  std::filesystem::create_directories(dir + "/out");
  // The real temporary names carry 16 hex digits before ".temp", so this link is neither used nor
  // replaced.
  std::filesystem::create_symlink(victim, dst + ".temp");
  GetObjectToFileInput gin = fileIn("file", dst);
  auto got = GetObjectToFile(*client_, base::Background(), gin);
  ASSERT_TRUE(got.ok()) << got.err().Message();
  std::ifstream f(dst);
  std::string content((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, std::string(5000, 'f'));
  std::ifstream v(victim);
  std::string vc((std::istreambuf_iterator<char>(v)), std::istreambuf_iterator<char>());
  EXPECT_EQ(vc, "keep");

  // A failed copy leaves the destination alone and no temporary file behind.
  fake_->AddFault({{"method", "GET"}, {"action", {{"wrong_crc", "yes"}}}});
  // Replaces the downloaded content, so a later change of the file would show.
  std::ofstream(dst) << "old";
  auto bad = GetObjectToFile(*client_, base::Background(), gin);
  ASSERT_FALSE(bad.ok());
  auto* ce = base::As<KovClientError>(bad.err());
  ASSERT_NE(ce, nullptr);
  // The outer error names the operation; the checksum failure was met while copying, after the
  // temporary file had been created.
  EXPECT_EQ(ce->KovError.Message, "GetObject to File error");
  std::ifstream o(dst);
  std::string oc((std::istreambuf_iterator<char>(o)), std::istreambuf_iterator<char>());
  EXPECT_EQ(oc, "old");
  size_t files = 0;
  for (auto& e : std::filesystem::directory_iterator(dir + "/out")) {
    (void)e;
    files++;
  }
  EXPECT_EQ(files, 2u);  // dst.bin and the planted link

  // A parent that is a regular file.
  GetObjectToFileInput under = fileIn("file", src + "/x");
  // The parent here is src.bin, which exists but is no directory, so the call ends before a
  // request is made.
  auto r = GetObjectToFile(*client_, base::Background(), under);
  ASSERT_FALSE(r.ok());
  auto* pe = base::As<KovClientError>(r.err());
  ASSERT_NE(pe, nullptr);
  EXPECT_EQ(pe->KovError.Message, "invalid file path");
  EXPECT_EQ(pe->Cause.Message(), "dir name same as file name. ");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kov

namespace kov {
namespace {

TEST_F(KovObject, TrailerEncodedUploadWhenTrailersAreAllowed) {
  // Trailers are off in this client; switched on, a put carries the CRC-64 as a trailer.
  client_->disableTrailerHeader = false;
  // Fails the first attempt, so that the encoded body has to be produced twice.
  fake_->AddFault({{"method", "PUT"}, {"count", 1}, {"action", {{"status", 500}}}});
  std::string data(1000, 't');
  base::StringReader body(data);
  PutObjectBasicInput in;
  // Only a label here, since the data is not compressed. It shows that the client puts its own
  // encoding in front of the caller's value.
  in.ContentEncoding = "gzip";
  auto r = Put("trailer.bin", &body, in);
  ASSERT_TRUE(r.ok()) << r.err().Message();
  EXPECT_EQ(*fake_->Object(kBucket, "trailer.bin"), data);
  auto j = fake_->Journal();
  ASSERT_EQ(j.size(), 2u);  // retried over the rewound body, encoded afresh
  for (const auto& e : j) {
    EXPECT_EQ(JournalHeader(e, "Content-Encoding"), "kov-chunked,gzip");
    EXPECT_EQ(JournalHeader(e, "X-Kov-Trailer"), "x-kov-hash-crc64ecma");
    EXPECT_EQ(JournalHeader(e, "X-Kov-Content-Sha256"), "STREAMING-UNSIGNED-PAYLOAD-TRAILER");
    // The chunk framing adds up to 1047 bytes: 3 for the size 1000 in hex ("3e8"), 2 for its line
    // end, the data, 2 for the line end after it, 3 for the closing zero chunk, 35 for the trailer
    // and 2 for the final line end.
    EXPECT_EQ(e["body_len"], 3 + 2 + 1000 + 2 + 3 + 35 + 2);
  }
  // With Content-MD5 the trailer is not used.
  base::StringReader again(data);
  PutObjectBasicInput md5;
  md5.ContentMD5 = "1B2M2Y8AsgTpgAmY7PhCfg==";  // of the empty body: the store refuses
  fake_->ClearJournal();
  auto refused = Put("md5.bin", &again, md5);
  ASSERT_FALSE(refused.ok());
  // The refused request is still in the journal, so its headers can be checked.
  EXPECT_EQ(JournalHeader(fake_->Journal()[0], "X-Kov-Trailer"), "<absent>");
}

}  // namespace
}  // namespace kov
