/*
 * Checks body and trailer framing against in-memory readers and a buffer-backed writer. The
 * reading tests compare the decoded result or error text and also what stays in the reader, since
 * the next request starts there. The trailer tests run the same blocks whole and trickled to show
 * that arrival in pieces changes nothing. The writing tests compare exact wire bytes.
 */
#include "lib/tamber/pkg/protocol/http1/ext/body.h"

#include <gtest/gtest.h>

#include "lib/base/io.h"
#include "lib/tamber/internal/testutil/mem_reader.h"
#include "lib/tamber/pkg/common/errors/errors.h"

namespace tamber::pkg::protocol::http1::ext {
namespace {

namespace errors = common::errors;
using internal::testutil::MemReader;
using internal::testutil::TrickleReader;

TEST(ReadBodyTest, Table) {
  // An empty errText means the read must succeed. The rest field is what must stay unread: a
  // chunked body stops behind its "0\r\n" line, so the CR LF that ends the trailer block is still
  // there.
  struct Case {
    std::string name, wire;
    int64_t contentLength, limit;
    std::string body, errText, rest;
  };
  // The limit is inclusive: "chunked two" carries 5 bytes under a limit of 5 and passes. An
  // oversized chunk is refused once its size line is read, with its data left in the reader, and
  // an oversized fixed body before anything is consumed.
  for (const Case& c : {
           Case{"fixed", "helloNEXT", 5, 0, "hello", "", "NEXT"},
           Case{"fixed over limit", "hello", 5, 4, "", "body size exceeds the given limit", "hello"},
           Case{"fixed short", "hel", 5, 0, "", "unexpected EOF", "hel"},
           Case{"chunked", "5\r\nhello\r\n0\r\n\r\nNEXT", -1, 0, "hello", "", "\r\nNEXT"},
           Case{"chunked two", "2\r\nhe\r\n3\r\nllo\r\n0\r\n", -1, 5, "hello", "", ""},
           Case{"chunked over limit", "5\r\nhello\r\n0\r\n\r\n", -1, 4, "",
                "body size exceeds the given limit", "hello\r\n0\r\n\r\n"},
           Case{"chunk extension", "5;ext=1\r\nhello\r\n0\r\n\r\n", -1, 0, "",
                "unexpected char ';' at the end of chunk size. Expected '\\r'", ""},
           Case{"broken chunk", "5\r\nhelloXY0\r\n\r\n", -1, 0, "",
                "cannot find crlf at the end of chunk", ""},
           Case{"chunk cut", "5\r\nhel", -1, 0, "", "unexpected EOF", ""},
           Case{"until close", "all of it", -2, 0, "all of it", "", ""},
           Case{"until close over limit", std::string(3000, 'x'), -2, 2000, "",
                "body size exceeds the given limit", ""},
       }) {
    MemReader r(c.wire);
    // Leftover content shows that ReadBody empties dst before filling it.
    std::string body = "junk";
    base::Error err = ReadBody(r, c.contentLength, c.limit, body);
    if (c.errText.empty()) {
      EXPECT_FALSE(err) << c.name << ": " << err.Message();
      EXPECT_EQ(body, c.body) << c.name;
      EXPECT_EQ(r.Rest(), c.rest) << c.name;
    } else {
      ASSERT_TRUE(err) << c.name;
      EXPECT_NE(err.Message().find(c.errText), std::string::npos) << c.name << ": "
                                                                  << err.Message();
      // On failure an empty rest means "not checked", not "nothing left".
      if (!c.rest.empty()) {
        EXPECT_EQ(r.Rest(), c.rest) << c.name;
      }
    }
  }
  // Both too-large forms match the shared sentinel the serve loop looks for.
  MemReader r("xxxx");
  std::string body;
  EXPECT_TRUE(base::Is(ReadBody(r, 4, 3, body), errors::ErrBodyTooLarge));
}

TEST(ReadBodyTest, UntilCloseGrowsBoundedByLimit) {
  MemReader r(std::string(5000, 'y'));
  std::string body;
  EXPECT_EQ(ReadBody(r, -2, 3000, body), errBodyTooLarge());
  // Of the 5000 bytes offered, reading stops soon after 3000 is passed. The size check below shows
  // that the bytes read so far stay in body, and this one that the buffer did not grow far beyond
  // the limit.
  EXPECT_LE(body.capacity(), 8192u);
  EXPECT_GT(body.size(), 3000u);
}

TEST(ReadBodyWithStreamingTest, ReadAhead) {
  struct Case {
    int64_t contentLength, limit, wire, got;
    bool tooLarge;
  };
  // The read-ahead is capped by 8192, by the declared length (100 of 120 bytes) and by the limit
  // (1000 of 1001).
  for (const Case& c : {
           Case{20000, 0, 20000, 8192, true},
           Case{100, 0, 120, 100, false},
           Case{1001, 1000, 1001 + 50, 1000, true},
           Case{20000, 30000, 20050, 8192, false},
       }) {
    MemReader r(std::string(c.wire, 'z'));
    std::string body;
    base::Error err = ReadBodyWithStreaming(r, c.contentLength, c.limit, body);
    EXPECT_EQ(static_cast<int64_t>(body.size()), c.got) << c.contentLength;
    // A false tooLarge rules out this one error only; the row does not claim that err is empty.
    EXPECT_EQ(err == errBodyTooLarge(), c.tooLarge) << c.contentLength << err.Message();
    // Never past the declared length.
    EXPECT_GE(static_cast<int64_t>(r.Rest().size()), c.wire - c.contentLength);
  }
  MemReader r("5\r\nhello\r\n0\r\n\r\n");
  std::string body;
  // A chunked body is not read ahead at all; the error tells the caller to leave the parsing to
  // the stream.
  EXPECT_EQ(ReadBodyWithStreaming(r, -1, 0, body), errChunkedStream());
  EXPECT_EQ(body, "");
}

TEST(TrailerTest, ReadAndSkip) {
  {
    // The values fill the names the head declared.
    MemReader r("X-Sum: 1\r\nX-Other: 2\r\n\r\nNEXT");
    Trailer t;
    std::string names = "X-Sum, X-Other";
    ASSERT_FALSE(t.SetTrailers(names));
    ASSERT_FALSE(ReadTrailer(t, r));
    EXPECT_EQ(t.Peek("X-Sum"), "1");
    EXPECT_EQ(t.Peek("X-Other"), "2");
    EXPECT_EQ(r.Rest(), "NEXT");
  }
  {
    MemReader r("X-Sum: 1\r\nBad Key: 2\r\nX-Other: 3\r\n\r\n");
    Trailer t;
    base::Error err = ReadTrailer(t, r);
    ASSERT_TRUE(err);
    // The key is normalised before it is refused. Only a dash starts a new capital, so the K after
    // the space turns lower case and the message shows "Bad key".
    EXPECT_NE(err.Message().find("error when reading response headers: invalid trailer key "
                                 "\"Bad key\""),
              std::string::npos)
        << err.Message();
  }
  {
    MemReader r("Content-Length: 1\r\n\r\n");
    Trailer t;
    base::Error err = ReadTrailer(t, r);
    ASSERT_TRUE(err);
    EXPECT_NE(err.Message().find("forbidden trailer key: \"Content-Length\""), std::string::npos)
        << err.Message();
  }
  {
    MemReader r("\r\nNEXT");
    Trailer t;
    EXPECT_FALSE(ReadTrailer(t, r));
    EXPECT_EQ(r.Rest(), "NEXT");
  }
  {
    MemReader r("A: 1\r\nB: 2\r\n\r\nNEXT");
    EXPECT_FALSE(SkipTrailer(r));
    EXPECT_EQ(r.Rest(), "NEXT");
    // Here the input ends without an empty line, so the skip reports end of input instead of
    // taking the block as finished.
    MemReader cut("A: 1\r\n");
    EXPECT_EQ(SkipTrailer(cut), base::ErrEOF);
  }
}

// A trailer arriving byte by byte is read, bounded and refused as it is when it arrives whole,
// and the reader stops behind its empty line.
TEST(TrailerTest, TrickledLikeWhole) {
  struct Case {
    std::string name, block;
    std::string errText;  // empty: read
  };
  const std::string pad(1000, 'p');
  // 70 lines of about 1008 bytes make 70550, past the 65536 allowed for a block, while each line
  // stays far below the 16384 allowed for a line. The two bounds are thus tested apart.
  std::string many;
  for (int i = 0; i < 70; i++) many += "X-" + std::to_string(i) + ": " + pad + "\r\n";
  for (const Case& c : {
           Case{"fields", "X-Sum: 1\r\nX-Other: 2\r\n\r\n", ""},
           Case{"empty", "\r\n", ""},
           Case{"LF line ends", "X-Sum: 1\nX-Other: 2\n\n", ""},
           Case{"folded", "X-Sum: 1\r\n  more\r\nX-Other: 2\r\n\r\n", ""},
           Case{"no colon", "X-Sum: 1\r\nnocolon\r\n\r\n", "invalid header name"},
           Case{"bad key", "Bad Key: 2\r\n\r\n", "invalid trailer key"},
           Case{"forbidden", "Host: h\r\n\r\n", "forbidden trailer key"},
           Case{"block past 64 KiB", many + "\r\n", "request header fields too large"},
           Case{"line past 16 KiB", "X-Sum: " + std::string(17000, 's') + "\r\n\r\n",
                "request header fields too large"},
       }) {
    for (bool trickled : {false, true}) {
      SCOPED_TRACE(c.name + (trickled ? " (trickled)" : ""));
      Trailer t;
      std::string names = "X-Sum, X-Other";
      ASSERT_FALSE(t.SetTrailers(names));
      std::unique_ptr<pkg::network::Reader> r;
      if (trickled) {
        // NEXT follows the block in both forms, so reading too far would show.
        r = std::make_unique<TrickleReader>(c.block + "NEXT");
      } else {
        r = std::make_unique<MemReader>(c.block + "NEXT");
      }
      base::Error err = ReadTrailer(t, *r);
      if (!c.errText.empty()) {
        ASSERT_TRUE(err);
        EXPECT_NE(err.Message().find(c.errText), std::string::npos) << err.Message();
        // A refused block stores nothing, even when a good field comes first, as X-Sum does in the
        // "no colon" case.
        EXPECT_EQ(t.Peek("X-Sum"), "");
        continue;
      }
      ASSERT_FALSE(err) << err.Message();
      // Trickled input must not be pulled in beyond the empty line, so nothing is buffered; whole
      // input has the 4 bytes of NEXT waiting.
      EXPECT_EQ(r->Len(), trickled ? 0 : 4);
      EXPECT_EQ(r->Peek(4).value(), "NEXT");
      // Leaves out the "\r\n" block, which has no fields to look up.
      if (c.block.size() > 2) {
        EXPECT_EQ(t.Peek("X-Other"), "2");
        // Only the first character is compared because the folded case continues the value on a
        // second line.
        EXPECT_EQ(t.Peek("X-Sum").substr(0, 1), "1");
      }
    }
  }
}

// Collects what a network writer emits. The sink is declared before w, so it is built first and
// outlives the writer that refers to it.
class SinkWriter {
 public:
  SinkWriter() : w(pkg::network::NewWriter(sink)) {}
  std::string Out() {
    (void)w->Flush();
    // Unflushed bytes would be missing here, hence the flush before it; the WriteChunk call with
    // flush off depends on that.
    return sink.String();
  }
  base::Buffer sink;
  std::unique_ptr<pkg::network::Writer> w;
};

TEST(WriteBodyTest, ChunksAndFixedSize) {
  {
    SinkWriter s;
    std::string data = "abcdefghijklmnopqrstuvwxyz";
    ASSERT_FALSE(WriteChunk(*s.w, data, true));
    // 26 bytes are 1a in hex, and 2 + 2 + 26 + 2 gives the 32 bytes checked next.
    EXPECT_EQ(s.Out(), "1a\r\n" + data + "\r\n");
    EXPECT_EQ(s.Out().size(), 32u);
  }
  {
    SinkWriter s;
    ASSERT_FALSE(WriteChunk(*s.w, "", false));
    EXPECT_EQ(s.Out(), "0\r\n");
  }
  {
    SinkWriter s;
    base::StringReader src(std::string(70000, 'q'));
    ASSERT_FALSE(WriteBodyChunked(*s.w, src));
    Trailer t;
    ASSERT_FALSE(WriteTrailer(t, *s.w));
    // Chunks of 32 KiB, the last one the rest.
    const std::string full = "8000\r\n" + std::string(32768, 'q') + "\r\n";
    // 70000 = 2 * 32768 + 4464, in hex 8000 twice and 1170. WriteBodyChunked ends with "0\r\n",
    // and the empty trailer adds the final CR LF.
    EXPECT_EQ(s.Out(), full + full + "1170\r\n" + std::string(4464, 'q') + "\r\n0\r\n\r\n");
  }
  {
    SinkWriter s;
    base::StringReader src("1234567");
    base::Error err = WriteBodyFixedSize(*s.w, src, 10);
    ASSERT_TRUE(err);
    // A source that runs dry early is an error, since the peer has been promised 10 bytes. The
    // next block shows the reverse: surplus source bytes are not written.
    EXPECT_EQ(err.Message(), "copied 7 bytes from body stream instead of 10 bytes");
  }
  {
    SinkWriter s;
    base::StringReader src("1234567890extra");
    ASSERT_FALSE(WriteBodyFixedSize(*s.w, src, 10));
    EXPECT_EQ(s.Out(), "1234567890");
  }
  base::StringReader src("0123456789abc");
  base::LimitedReader lr(src, 10);
  EXPECT_EQ(LimitedReaderSize(lr), 10);
  EXPECT_EQ(LimitedReaderSize(src), -1);
  EXPECT_EQ(round2(0), 0);
  EXPECT_EQ(round2(1025), 2048);
}

}  // namespace
}  // namespace tamber::pkg::protocol::http1::ext
