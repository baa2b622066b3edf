#include "lib/kov/chunk.h"

#include <gtest/gtest.h>

#include "lib/base/fmt.h"
#include "lib/kov/error.h"
#include "lib/sys/crc64/crc64.h"

namespace kov {
namespace {

std::string readAll(base::Reader& r, size_t chunk, base::Error* err) {
  std::string out;
  std::vector<uint8_t> buf(chunk);
  while (true) {
    base::IoResult res = r.Read(buf.data(), buf.size());
    out.append(reinterpret_cast<char*>(buf.data()), res.n);
    if (res.err) {
      *err = res.err == base::ErrEOF ? base::Error() : res.err;
      return out;
    }
  }
}

struct PlainReader : base::Reader {
  explicit PlainReader(std::string s) : r(std::move(s)) {}
  base::IoResult Read(uint8_t* p, size_t n) override { return r.Read(p, n); }
  base::StringReader r;
};

struct ClosableString : base::ReadCloser {
  explicit ClosableString(std::string s) : r(std::move(s)) {}
  base::IoResult Read(uint8_t* p, size_t n) override { return r.Read(p, n); }
  base::Error Close() override { return {}; }
  base::StringReader r;
};

TEST(KovChunk, EncodedStreams) {
  struct Case {
    int64_t declared;
    size_t bodyLen;
    bool trailer;
    std::string wantPrefix;
    int64_t wantLength;
  };
  std::vector<Case> cases = {
      {100, 100, true, "64\r\n", 146},
      {0, 0, true, "0\r\n", 3 + 35 + 2},
      {-1, 65546, true, "10000\r\n", -1},
      {-1, 0, true, "0\r\n", -1},
      {100, 100, false, "64\r\n", 4 + 100 + 2 + 3 + 2},
  };
  for (const Case& c : cases) {
    std::string raw(c.bodyLen, 'z');
    PlainReader inner(raw);
    crcChecker chk{NewCRC(DefaultCrcTable(), 0), 0};
    auto body = wrapReader(&inner, c.declared, nullptr, nullptr, &chk);
    trailerMap trailers;
    auto* crc = dynamic_cast<trailerValue*>(body.get());
    if (c.trailer) trailers[std::string(kCrcTrailerName)] = crc;
    auto enc = newKovChunkEncodingReader(c.declared, trailers, body.get());
    base::Error err;
    std::string out = readAll(*enc, 1000, &err);
    ASSERT_FALSE(err) << err.Message();
    SCOPED_TRACE(c.declared);
    EXPECT_EQ(out.rfind(c.wantPrefix, 0), 0u);
    EXPECT_EQ(enc->getLength(), c.wantLength);
    if (c.wantLength >= 0) {
      EXPECT_EQ(static_cast<int64_t>(out.size()), c.wantLength);
    }
    std::string tail = c.trailer ? "0\r\nx-kov-hash-crc64ecma:" + crc64Base64(chk.checker->Sum64()) +
                                       "\r\n\r\n"
                                 : "0\r\n\r\n";
    ASSERT_GE(out.size(), tail.size());
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
    if (c.declared == -1 && c.bodyLen == 65546) {
      std::string second = "\r\na\r\n" + std::string(10, 'z') + "\r\n0\r\n";
      EXPECT_NE(out.find(second), std::string::npos);
    }
    auto hdr = enc->getHttpHeader();
    EXPECT_EQ(hdr[0], (std::pair<std::string, std::string>{"content-encoding", "kov-chunked"}));
    EXPECT_EQ(hdr.size(), c.trailer ? 3u : 2u);
  }
}

TEST(KovChunk, TrailerCheckedReader) {
  auto crcHello = crc64Base64(sys::crc64::Checksum("hello"));
  struct Case {
    std::string stream;
    std::string wantErr;  // "" for a verified end
  };
  std::vector<Case> cases = {
      {"hello\r\nx-kov-hash-crc64ecma:" + crcHello + "\r\n\r\n", ""},
      {"hello\r\nX-Kov-Hash-Crc64ecma:" + crcHello + "\r\n\r\n", ""},
      {"hello\r\nx-kov-hash-range-crc64ecma:" + crcHello + "\r\n\r\n", ""},
      {"hello\r\nx-kov-hash-crc64ecma:AAAAAAAAAAA=\r\n\r\n", "Crc64 not equal"},
      {"hello\r\nx-kov-hash-crc64ecma: " + crcHello + "\r\n\r\n", "Crc64 not equal"},
      {"helloXYx-kov-hash-crc64ecma:" + crcHello + "\r\n\r\n", "malformed chunked encoding"},
      {"hello\r\na:b:c\r\n\r\n", "malformed chunked encoding"},
      {"hel", "malformed chunked encoding"},
      {"hello\r\nx-kov-hash-crc64ecma:" + crcHello + "\r\n", "malformed chunked encoding"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stream);
    auto r = newChunkReader(std::make_unique<ClosableString>(c.stream), 5);
    base::Error err;
    std::string out = readAll(*r, 2, &err);
    if (c.wantErr.empty()) {
      EXPECT_FALSE(err) << err.Message();
      EXPECT_EQ(out, "hello");
    } else {
      ASSERT_TRUE(err);
      auto* ce = base::As<KovClientError>(err);
      ASSERT_NE(ce, nullptr);
      EXPECT_EQ(ce->KovError.Message, c.wantErr);
    }
  }
}

// A body that answers some reads with no bytes and no error: a few such reads are waited out,
// an endless run of them fails the read with the stream's fault instead of spinning.
TEST(KovChunk, EmptyReadsWithoutErrorEndInAnError) {
  struct Stalling : base::ReadCloser {
    Stalling(std::string s, int empties) : r(std::move(s)), empties(empties) {}
    base::IoResult Read(uint8_t* p, size_t n) override {
      calls++;
      if (empties < 0 || empties-- > 0) return {0, {}};
      return r.Read(p, n);
    }
    base::Error Close() override { return {}; }
    base::StringReader r;
    int empties;  // empty reads before the bytes; -1: for ever
    int calls = 0;
  };
  const std::string stream =
      "hello\r\nx-kov-hash-crc64ecma:" + crc64Base64(sys::crc64::Checksum("hello")) + "\r\n\r\n";
  {
    auto body = std::make_unique<Stalling>(stream, 3);
    auto r = newChunkReader(std::move(body), 5);
    base::Error err;
    EXPECT_EQ(readAll(*r, 16, &err), "hello");
    EXPECT_FALSE(err) << err.Message();
  }
  auto body = std::make_unique<Stalling>(stream, -1);
  Stalling* raw = body.get();
  auto r = newChunkReader(std::move(body), 5);
  base::Error err;
  EXPECT_EQ(readAll(*r, 16, &err), "");
  ASSERT_TRUE(err);
  EXPECT_TRUE(base::Is(err, base::ErrNoProgress)) << err.Message();
  EXPECT_LE(raw->calls, 1000);
}

// The trailer lines after the data are counted and their bytes bounded: a peer that sends lines
// without end (or one endless line) ends the read as malformed instead of growing the trailer
// map; the most lines and bytes allowed still end in a verified read.
TEST(KovChunk, TrailerLinesBounded) {
  const std::string crcLine = "x-kov-hash-crc64ecma:" + crc64Base64(sys::crc64::Checksum("hello"));
  auto lines = [](size_t n) {
    std::string s;
    for (size_t i = 0; i < n; i++) s += "x-extra-" + std::to_string(i) + ":v\r\n";
    return s;
  };
  // Lines of equal length that fill the byte bound exactly with the CRC line and the empty line.
  const size_t crcBytes = crcLine.size() + 2, endBytes = 2;
  const size_t fill = kMaxTrailerBytes - crcBytes - endBytes;
  const size_t longLine = fill / 4;
  std::string fourLong;
  for (int i = 0; i < 4; i++) {
    size_t len = i < 3 ? longLine : fill - 3 * longLine;
    fourLong += "x-long:" + std::string(len - std::string("x-long:\r\n").size(), 'v') + "\r\n";
  }
  struct Case {
    const char* name;
    std::string trailers;
    std::string wantCause;  // "" for a verified end
  };
  std::vector<Case> cases = {
      {"most lines", lines(kMaxTrailerLines - 1) + crcLine + "\r\n", ""},
      {"one line too many", lines(kMaxTrailerLines) + crcLine + "\r\n",
       base::Sprintf("more than %d trailer lines", kMaxTrailerLines)},
      {"lines without end", lines(200000),
       base::Sprintf("more than %d trailer lines", kMaxTrailerLines)},
      {"most bytes", fourLong + crcLine + "\r\n", ""},
      {"one byte too many", "x" + fourLong + crcLine + "\r\n",
       base::Sprintf("trailer lines longer than %d bytes", kMaxTrailerBytes)},
      {"one endless line", "x-long:" + std::string(4 << 20, 'v'),
       base::Sprintf("trailer lines longer than %d bytes", kMaxTrailerBytes)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = newChunkReader(
        std::make_unique<ClosableString>("hello\r\n" + c.trailers + "\r\n"), 5);
    base::Error err;
    std::string out = readAll(*r, 4096, &err);
    if (c.wantCause.empty()) {
      EXPECT_FALSE(err) << err.Message();
      EXPECT_EQ(out, "hello");
      continue;
    }
    ASSERT_TRUE(err);
    auto* ce = base::As<KovClientError>(err);
    ASSERT_NE(ce, nullptr);
    // The reason is in the text the caller prints, not only in the cause.
    EXPECT_EQ(ce->KovError.Message, "malformed chunked encoding: " + c.wantCause);
    EXPECT_NE(err.Message().find(c.wantCause), std::string::npos) << err.Message();
    ASSERT_TRUE(ce->Cause);
    EXPECT_EQ(ce->Cause.Message(), c.wantCause);
    EXPECT_LE(r->Trailers().size(), kMaxTrailerLines);
  }
}

// A source that answers its text after a number of reads of no bytes and no error, then ends.
struct StallingSource : base::ReadCloser {
  StallingSource(std::string s, size_t stallAt, int emptyReads)
      : text(std::move(s)), stallAt(stallAt), empty(emptyReads) {}
  base::IoResult Read(uint8_t* p, size_t n) override {
    reads++;
    if (pos == stallAt && empty > 0) {
      empty--;
      return {0, {}};
    }
    size_t end = pos < stallAt ? stallAt : text.size();
    size_t k = std::min(n, end - pos);
    if (k == 0) return {0, base::ErrEOF};
    memcpy(p, text.data() + pos, k);
    pos += k;
    return {k, {}};
  }
  base::Error Close() override { return {}; }
  std::string text;
  size_t pos = 0, stallAt;
  int empty;
  int reads = 0;
};

// A source that keeps answering no bytes and no error, in the data or among the trailer lines,
// ends the read with its own ErrNoProgress after a bounded number of reads instead of
// spinning; a few such reads in a row are waited out.
TEST(KovChunk, EmptyReadsOfTheSource) {
  const std::string body =
      "hello\r\nx-kov-hash-crc64ecma:" + crc64Base64(sys::crc64::Checksum("hello")) + "\r\n\r\n";
  struct Case {
    const char* name;
    size_t stallAt;
    int emptyReads;
    bool fails;
  };
  const std::vector<Case> cases = {
      {"in the data, without end", 2, 1000000, true},
      {"among the trailers, without end", 9, 1000000, true},
      {"a few in the data", 2, 99, false},
      {"a few among the trailers", 9, 99, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto src = std::make_unique<StallingSource>(body, c.stallAt, c.emptyReads);
    StallingSource* seen = src.get();
    auto r = newChunkReader(std::move(src), 5);
    base::Error err;
    std::string out = readAll(*r, 4096, &err);
    EXPECT_LE(seen->reads, 200);
    if (!c.fails) {
      EXPECT_FALSE(err) << err.Message();
      EXPECT_EQ(out, "hello");
      continue;
    }
    ASSERT_TRUE(err);
    // The stream's own fault, not a malformed body.
    EXPECT_TRUE(base::Is(err, base::ErrNoProgress)) << err.Message();
  }
}

}  // namespace
}  // namespace kov
