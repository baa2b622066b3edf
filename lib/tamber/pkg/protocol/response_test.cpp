/*
 * Checks where a response's body lives as it moves between its own buffer, raw bytes, a stream and
 * a hijack writer, and what each switch forgets. The fakes keep public counters and strings, so a
 * test can keep a shared pointer to one, hand it to the response and afterwards read what was done
 * to it. Other tests cover the gunzip limit, buffer reuse across resets and what a copy takes
 * along. Steps within a test build on each other, so their order matters.
 */
#include "lib/tamber/pkg/protocol/response.h"

#include <gtest/gtest.h>

#include <cstring>

#include "lib/tamber/pkg/common/compress/compress.h"
#include "lib/tamber/pkg/common/errors/errors.h"

namespace tamber::pkg::protocol {
namespace {

// Serves a fixed string and then ends with the given error, or with ErrEOF if there is none. The
// data comes first, so a reader has all of it before it sees the failure.
class ResponseStream : public base::ReadCloser {
 public:
  explicit ResponseStream(std::string data, base::Error fail = {})
      : data_(std::move(data)), fail_(std::move(fail)) {}
  base::IoResult Read(uint8_t* p, size_t n) override {
    if (pos_ >= data_.size()) return {0, fail_ ? fail_ : base::ErrEOF};
    size_t k = std::min(n, data_.size() - pos_);
    std::memcpy(p, data_.data() + pos_, k);
    pos_ += k;
    return {k, {}};
  }
  base::Error Close() override {
    closed++;
    return close_err;
  }
  // A count rather than a flag, so that closing twice would show as 2.
  int closed = 0;
  base::Error close_err;

 private:
  std::string data_;
  base::Error fail_;
  size_t pos_ = 0;
};

class Hijack : public network::ExtWriter {
 public:
  base::Error Finalize() override { return {}; }
  base::Error Flush() override { return {}; }
  base::IoResult Write(std::string_view p) override {
    written.append(p);
    return {p.size(), {}};
  }
  std::string written;
};

// Also a BodySetter, which lets SetBody hand the body over whole instead of through Write.
class HijackWithSetBody : public Hijack, public BodySetter {
 public:
  void SetBody(std::string_view body) override { set.assign(body); }
  std::string set;
};

TEST(ResponseTest, BodyForms) {
  Response r;
  EXPECT_FALSE(r.HasBodyBytes());
  r.SetBodyString("abc");
  r.AppendBody("def");
  (void)r.BodyWriter().Write("g");
  EXPECT_EQ(r.BodyBytes(), "abcdefg");
  std::string raw = "raw";
  r.SetBodyRaw(raw);
  EXPECT_EQ(r.BodyBytes(), "raw");
  r.BodyBuffer();  // forgets the raw bytes
  EXPECT_EQ(r.BodyBytes(), "");

  base::Buffer out;
  r.SetBody("to sink");
  EXPECT_TRUE(r.BodyWriteTo(out).ok());
  EXPECT_EQ(out.String(), "to sink");
}

TEST(ResponseTest, HijackWriter) {
  Response r;
  auto h = std::make_shared<Hijack>();
  r.HijackWriter(h);
  r.AppendBody("a");
  r.AppendBodyString("b");
  // Hijack is no BodySetter, so SetBody falls back to Write and "c" lands after "a" and "b"
  // instead of replacing them.
  r.SetBody("c");
  EXPECT_EQ(h->written, "abc");
  EXPECT_EQ(r.BodyBytes(), "");
  // SetBodyString goes to the response's own buffer even while a hijack writer is set.
  r.SetBodyString("buffer");
  EXPECT_EQ(r.BodyBytes(), "buffer");
  EXPECT_EQ(r.GetHijackWriter(), h.get());

  auto hs = std::make_shared<HijackWithSetBody>();
  r.HijackWriter(hs);
  r.SetBody("whole");
  EXPECT_EQ(hs->set, "whole");
  EXPECT_EQ(hs->written, "");
  r.Reset();
  EXPECT_EQ(r.GetHijackWriter(), nullptr);
}

TEST(ResponseTest, BodyStream) {
  Response r;
  EXPECT_FALSE(r.IsBodyStream());
  uint8_t b;
  // Without a stream, BodyStream still returns something readable that is at its end, so callers
  // need no null check.
  EXPECT_EQ(r.BodyStream()->Read(&b, 1).err, base::ErrEOF);

  auto s = std::make_shared<ResponseStream>("streamed body");
  r.SetBodyStream(s, 13);
  EXPECT_EQ(r.Header.ContentLength(), 13);
  // Body drains the stream into the buffer, closes it once and drops it, which is why the second
  // call below gives the same text.
  EXPECT_EQ(r.Body(), "streamed body");
  EXPECT_EQ(s->closed, 1);
  EXPECT_FALSE(r.IsBodyStream());
  EXPECT_EQ(r.Body(), "streamed body");

  Response nc;
  nc.SetStatusCode(204);
  nc.SetBodyStream(std::make_shared<ResponseStream>("x"), 1);
  EXPECT_TRUE(nc.IsBodyStream());
  EXPECT_EQ(nc.Header.ContentLength(), 0);  // no length for 204
  EXPECT_TRUE(nc.MustSkipBody());

  Response bad;
  base::Error boom = base::New("boom");
  auto bs = std::make_shared<ResponseStream>("part", boom);
  bad.SetBodyStream(bs, -1);
  // The stream yields "part" and then fails: the error is passed on, the stream is still closed,
  // and the bytes read before the failure stay as the body.
  EXPECT_EQ(bad.BodyE().err(), boom);
  EXPECT_EQ(bs->closed, 1);
  EXPECT_EQ(bad.Body(), "part");

  Response closing;
  auto cs = std::make_shared<ResponseStream>("x");
  cs->close_err = base::New("close failed");
  closing.SetBodyStream(cs, 1);
  // The close error is reported once; the stream is gone afterwards, so a second close succeeds.
  EXPECT_EQ(closing.CloseBodyStream().Message(), "close failed");
  EXPECT_TRUE(closing.CloseBodyStream().ok());

  EXPECT_EQ(r.Hijack().err().Message(), "not available");
}

TEST(ResponseTest, BodyGunzip) {
  Response r;
  std::string gz;
  ASSERT_TRUE(common::compress::AppendGzipBytesLevel(gz, std::string(50000, 'q'), 6).ok());
  r.SetBody(gz);
  auto body = r.BodyGunzip();
  ASSERT_TRUE(body.ok());
  EXPECT_EQ(*body, std::string(50000, 'q'));
  // The limit counts unpacked bytes: 50000 is over 1000, so the same body that unpacked above is
  // now refused.
  r.SetMaxGunzippedBodySize(1000);
  EXPECT_EQ(r.BodyGunzip().err(), common::errors::ErrBodyTooLarge);
  r.SetBody("not gzip");
  EXPECT_EQ(r.BodyGunzip().err(), common::compress::ErrGzipHeader);
}

TEST(ResponseTest, ResetBodyAndKeepSize) {
  Response r;
  r.SetMaxKeepBodySize(1 << 20);
  r.SetBody(std::string(2000, 'a'));
  auto* kept = r.BodyBuffer();
  r.ResetBody();
  // 2000 bytes are below the keep limit of 1 << 20 (1048576), so ResetBody leaves the same buffer
  // in place.
  EXPECT_EQ(r.BodyBuffer(), kept);
  r.SetMaxKeepBodySize(0);
  r.SetBody("x");
  r.SkipBody = true;
  r.ImmediateHeaderFlush = true;
  r.Reset();
  EXPECT_EQ(r.BodyBytes().data(), nullptr);  // back to the pool
  EXPECT_FALSE(r.SkipBody);
  EXPECT_FALSE(r.ImmediateHeaderFlush);
  EXPECT_EQ(r.RemoteAddr(), nullptr);
}

TEST(ResponseTest, CopyTo) {
  Response src;
  src.SetStatusCode(201);
  src.Header.Set("X-A", "1");
  std::string raw = "raw";
  src.SetBodyRaw(raw);
  src.SkipBody = true;
  auto s = std::make_shared<ResponseStream>("stream stays");
  Response dst;
  dst.SetBody("old");
  src.CopyTo(&dst);
  // Changing the source bytes after the copy shows that dst holds its own "raw".
  raw[0] = 'R';
  EXPECT_EQ(dst.StatusCode(), 201);
  EXPECT_EQ(dst.Header.Peek("X-A"), "1");
  EXPECT_EQ(dst.BodyBytes(), "raw");
  EXPECT_TRUE(dst.SkipBody);

  Response with_stream;
  with_stream.SetBody("buffer");
  // Keeps the buffered body beside the stream, so the copy below can take "buffer" and leave the
  // stream with its owner.
  with_stream.SetBodyStreamNoReset(s, -1);
  Response dst2;
  with_stream.CopyTo(&dst2);
  EXPECT_FALSE(dst2.IsBodyStream());
  EXPECT_EQ(dst2.BodyBytes(), "buffer");
  EXPECT_TRUE(with_stream.IsBodyStream());
}

}  // namespace
}  // namespace tamber::pkg::protocol
