/*
 * Drives the body wrappers with in-memory sources and checks what reaches the reader, the
 * listener, the limiter and the digest. Most tests build a stack with wrapReader, leave out the
 * layers they do not need by passing null, and drain it with readAll or with single reads. Sources
 * and helpers live on the test's stack and are only borrowed, so they are declared before the
 * wrapper that uses them. Small local structs stand in for the caller-supplied interfaces and
 * record or script their answers.
 */
#include "lib/kov/body.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/kov/error.h"

namespace kov {
namespace {

// Keeps a copy of each event in order, so tests can compare whole sequences.
struct Recorder : DataTransferListener {
  std::vector<DataTransferStatus> events;
  void DataTransferStatusChange(const DataTransferStatus& s) override { events.push_back(s); }
};

// A reader without Seek.
struct PlainReader : base::Reader {
  explicit PlainReader(std::string s) : r(std::move(s)) {}
  base::IoResult Read(uint8_t* p, size_t n) override { return r.Read(p, n); }
  // Held as a member, not inherited from: the cast to base::Seeker then fails although the inner
  // reader could seek.
  base::StringReader r;
};

// Reads in pieces of the given size until any error. A normal end is reported as an empty error,
// so callers test err for real failures only.
std::string readAll(base::Reader& r, size_t chunk, base::Error* err) {
  std::string out;
  std::vector<uint8_t> buf(chunk);
  while (true) {
    base::IoResult res = r.Read(buf.data(), buf.size());
    // Appended before the error is looked at, since a read may return bytes and an error together.
    out.append(reinterpret_cast<char*>(buf.data()), res.n);
    if (res.err) {
      *err = res.err == base::ErrEOF ? base::Error() : res.err;
      return out;
    }
  }
}

// With reads of 32768, the 16th reaches exactly 524288 and posts the first progress event, the
// 32nd the second. The remaining 1200000 - 1048576 = 151424 bytes are posted at the end.
TEST(KovBody, ListenerEventTable) {
  base::StringReader src(std::string(1200000, 'x'));
  Recorder rec;
  auto w = wrapReader(&src, 1200000, &rec, nullptr, nullptr);
  base::Error err;
  EXPECT_EQ(readAll(*w, 32768, &err).size(), 1200000u);
  EXPECT_FALSE(err);
  struct Want {
    DataTransferType type;
    int64_t once, consumed, total;
  };
  // The started event carries zeros throughout, even though the total is known.
  std::vector<Want> want = {{DataTransferStarted, 0, 0, 0},
                            {DataTransferProgress, 524288, 524288, 1200000},
                            {DataTransferProgress, 524288, 1048576, 1200000},
                            {DataTransferProgress, 151424, 1200000, 1200000},
                            {DataTransferSucceeded, 0, 1200000, 1200000}};
  ASSERT_EQ(rec.events.size(), want.size());
  for (size_t i = 0; i < want.size(); i++) {
    EXPECT_EQ(rec.events[i].Type, want[i].type) << i;
    EXPECT_EQ(rec.events[i].RWOnceBytes, want[i].once) << i;
    EXPECT_EQ(rec.events[i].ConsumedBytes, want[i].consumed) << i;
    EXPECT_EQ(rec.events[i].TotalBytes, want[i].total) << i;
  }
  // Reading after the end sends no second success; a rewind counts one retry.
  uint8_t b[8];
  // Nothing is posted: bytes were consumed, so no start; no remainder is pending; and success was
  // already sent.
  w->Read(b, sizeof b);
  EXPECT_EQ(rec.events.size(), want.size());
  ASSERT_TRUE(w->Seek(0, base::SeekStart).ok());
  rec.events.clear();
  readAll(*w, 1 << 20, &err);
  EXPECT_EQ(rec.events.front().Type, DataTransferStarted);
  EXPECT_EQ(rec.events.back().Type, DataTransferSucceeded);
  EXPECT_EQ(rec.events.back().RetryCount, 1);
}

// A total of -1 stays in the progress events and is replaced by the 3 bytes counted only in the
// final one.
TEST(KovBody, ListenerUnknownTotalAndEmptyBody) {
  Recorder rec;
  base::StringReader src("abc");
  auto w = wrapReader(&src, -1, &rec, nullptr, nullptr);
  base::Error err;
  readAll(*w, 2, &err);
  ASSERT_GE(rec.events.size(), 2u);
  EXPECT_EQ(rec.events[rec.events.size() - 2].TotalBytes, -1);
  EXPECT_EQ(rec.events.back().TotalBytes, 3);

  Recorder empty;
  base::StringReader none("");
  auto e = wrapReader(&none, 0, &empty, nullptr, nullptr);
  readAll(*e, 16, &err);
  // The first read already ends the body. With no bytes to report, start is followed directly by
  // success.
  ASSERT_EQ(empty.events.size(), 2u);
  EXPECT_EQ(empty.events[0].Type, DataTransferStarted);
  EXPECT_EQ(empty.events[1].Type, DataTransferSucceeded);
  EXPECT_EQ(empty.events[1].ConsumedBytes, 0);
}

TEST(KovBody, CrcCheckOnEndAndTrailerValue) {
  struct Case {
    uint64_t serverCrc;
    bool wantErr;
  };
  // In turn: the true digest of the text, 0 for no comparison, and a wrong value.
  for (Case c : {Case{0x995DC9BBDF1939FAULL, false}, Case{0, false}, Case{42, true}}) {
    base::StringReader src("123456789");
    // A fresh digest for each case; a shared one would go on from the previous body's sum.
    crcChecker chk{NewCRC(DefaultCrcTable(), 0), c.serverCrc};
    auto w = wrapReader(&src, 9, nullptr, nullptr, &chk);
    base::Error err;
    // The text arrives complete even when the checksum is wrong, as the mismatch shows only at the
    // end.
    EXPECT_EQ(readAll(*w, 4, &err), "123456789");
    EXPECT_EQ(static_cast<bool>(err), c.wantErr) << c.serverCrc;
    if (c.wantErr) {
      EXPECT_EQ(err.Message(), "kov: request error:  Message=crc check not equal, RequestID=, EC=");
      auto* ce = base::As<KovClientError>(err);
      ASSERT_NE(ce, nullptr);
      // The decimal number is the same digest as the hexadecimal one in the first case.
      EXPECT_EQ(ce->Cause.Message(), "expect crc: 42 , actual crc:11051210869376104954");
    }
    // Works because the CRC wrapper is the outermost layer of the stack.
    auto* tv = dynamic_cast<trailerValue*>(w.get());
    ASSERT_NE(tv, nullptr);
    // The digest is 8 bytes, which base64 turns into 12 characters with padding. The value does
    // not depend on serverCrc, so all three cases give the same text.
    EXPECT_EQ(tv->GetLength(), 12);
    EXPECT_EQ(*tv->GetValue(), "mV3Ju98ZOfo=");
  }
}

TEST(KovBody, CrcDefersEndWhenBytesComeWithEof) {
  // A reader that returns its last bytes together with EOF.
  struct EofWithData : base::Reader {
    bool done = false;
    base::IoResult Read(uint8_t* p, size_t n) override {
      if (done || n < 9) return {0, base::ErrEOF};
      done = true;
      memcpy(p, "123456789", 9);
      return {9, base::ErrEOF};
    }
  } src;
  // The expected checksum 1 is deliberately wrong, so the delayed comparison has something to
  // report.
  crcChecker chk{NewCRC(DefaultCrcTable(), 0), 1};
  auto w = wrapReader(&src, 9, nullptr, nullptr, &chk);
  uint8_t buf[16];
  base::IoResult r = w->Read(buf, sizeof buf);
  EXPECT_EQ(r.n, 9u);
  // The source's EOF is not passed on with the bytes; the second read below then returns the
  // checksum error in place of EOF.
  EXPECT_FALSE(r.err);
  r = w->Read(buf, sizeof buf);
  EXPECT_EQ(r.n, 0u);
  EXPECT_TRUE(r.err);
  EXPECT_NE(r.err, base::ErrEOF);
}

TEST(KovBody, CrcBodyTellsItsOffsetWithOneSeekAndKeepsTheDigest) {
  // A seekable source that counts the seeks reaching it.
  struct CountingSource : base::Reader, base::Seeker {
    base::StringReader r{"123456789"};
    int seeks = 0;
    base::IoResult Read(uint8_t* p, size_t n) override { return r.Read(p, n); }
    base::Result<int64_t> Seek(int64_t offset, int whence) override {
      ++seeks;
      return r.Seek(offset, whence);
    }
  } src;
  // The right checksum is given, so a digest lost or fed twice would surface as an error in the
  // reads below.
  crcChecker chk{NewCRC(DefaultCrcTable(), 0), 0x995DC9BBDF1939FAULL};
  auto w = wrapReader(&src, 9, nullptr, nullptr, &chk);
  uint8_t buf[4];
  ASSERT_EQ(w->Read(buf, sizeof buf).n, 4u);
  base::Result<int64_t> at = w->Seek(0, base::SeekCurrent);
  ASSERT_TRUE(at.ok());
  EXPECT_EQ(*at, 4);
  // The probe's own answer is returned, so the source sees one seek and not two.
  EXPECT_EQ(src.seeks, 1);
  // The digest still holds the first bytes: the whole body checks out.
  base::Error err;
  EXPECT_EQ(readAll(*w, 4, &err), "56789");
  EXPECT_FALSE(err);
  // A real move still probes, then moves and restarts the digest.
  at = w->Seek(0, base::SeekStart);
  ASSERT_TRUE(at.ok());
  EXPECT_EQ(*at, 0);
  // One from the position query, then two for this move: the probe and the seek itself.
  EXPECT_EQ(src.seeks, 3);
  EXPECT_EQ(readAll(*w, 4, &err), "123456789");
  EXPECT_FALSE(err);
}

// All the optional layers are present, so the refusal of the innermost body has to come up through
// each of them unchanged.
TEST(KovBody, SeeksOfUnseekableBodiesFail) {
  PlainReader src("abc");
  Recorder rec;
  struct NoLimit : RateLimiter {
    // Grants everything; it is there only to put the limiter's layer into the stack.
    Grant Acquire(int64_t) override { return {true, {}}; }
  } lim;
  crcChecker chk{NewCRC(DefaultCrcTable(), 0), 0};
  auto w = wrapReader(&src, 3, &rec, &lim, &chk);
  base::Result<int64_t> r = w->Seek(0, base::SeekStart);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.err(), NotSupportSeek);
}

TEST(KovBody, LimiterAsksSameAmountAgainAndEndsOnCancel) {
  struct Refuser : RateLimiter {
    int refusals = 2;
    std::vector<int64_t> asked;
    Grant Acquire(int64_t want) override {
      asked.push_back(want);
      // Refuses twice, then grants, which makes three requests for one read.
      if (refusals-- > 0) return {false, base::Duration(1000000)};
      return {true, {}};
    }
  } lim;
  base::StringReader src(std::string(100, 'a'));
  auto w = wrapReader(&src, 100, nullptr, &lim, nullptr);
  uint8_t buf[64];
  base::IoResult r = w->Read(buf, sizeof buf);
  EXPECT_EQ(r.n, 64u);
  // A refusal adds nothing to the allowance, so the amount asked for stays at 64.
  EXPECT_EQ(lim.asked, (std::vector<int64_t>{64, 64, 64}));

  struct Never : RateLimiter {
    // Never grants, so only the context can end the read.
    Grant Acquire(int64_t) override { return {false, base::Duration(3600LL * 1000000000)}; }
  } never;
  auto [ctx, cancel] = base::WithCancel(base::Context());
  base::StringReader src2("abc");
  auto w2 = wrapReader(&src2, 3, nullptr, &never, nullptr, nullptr, ctx);
  // Cancelled before the read starts: the check at the top of the wait loop returns the context's
  // error with no bytes.
  cancel();
  r = w2->Read(buf, sizeof buf);
  EXPECT_EQ(r.n, 0u);
  EXPECT_EQ(r.err, ctx.Err());
}

// With reads of 32, the 40 allowed bytes come as 32 and 8, then EOF although the source holds 100.
TEST(KovBody, LengthLimiter) {
  base::StringReader file(std::string(100, 'f'));
  auto l = newWrapLimiterReader(&file, 40);
  base::Error err;
  EXPECT_EQ(readAll(*l, 32, &err).size(), 40u);
  ASSERT_TRUE(l->Seek(0, base::SeekStart).ok());
  // A second full pass needs both effects of the seek: the source rewound and the limit back at
  // 40.
  EXPECT_EQ(readAll(*l, 32, &err).size(), 40u);
  // The source itself can seek; the refusal comes from the limiter.
  base::Result<int64_t> end = l->Seek(0, base::SeekEnd);
  ASSERT_FALSE(end.ok());
  EXPECT_EQ(end.err(), NotSupportSeekEnd);
  PlainReader plain("xyz");
  auto p = newWrapLimiterReader(&plain, 2);
  EXPECT_EQ(p->Seek(0, base::SeekStart).err(), NotSupportSeek);
}

}  // namespace
}  // namespace kov
