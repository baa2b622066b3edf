#include "lib/tamber/pkg/protocol/http1/req/body.h"

#include <gtest/gtest.h>

#include "lib/base/io.h"
#include "lib/tamber/internal/testutil/mem_reader.h"
#include "lib/tamber/pkg/common/errors/errors.h"
#include "lib/tamber/pkg/protocol/http1/ext/body_stream.h"
#include "lib/tamber/pkg/protocol/http1/req/header.h"

namespace tamber::pkg::protocol::http1::req {
namespace {

namespace errors = common::errors;
using internal::testutil::MemReader;

// Reads the whole stream in pieces of the given size.
std::string Drain(base::Reader& r, size_t piece, base::Error* last) {
  std::string out;
  std::string buf(piece, '\0');
  for (int i = 0; i < 100000; i++) {
    base::IoResult res = r.Read(reinterpret_cast<uint8_t*>(buf.data()), buf.size());
    out.append(buf.data(), res.n);
    if (res.err) {
      *last = res.err;
      return out;
    }
  }
  return out;
}

TEST(ReadLimitBodyTest, Table) {
  struct Case {
    std::string name, wire;
    int64_t limit;
    bool getOnly;
    std::string body, errText;
    int64_t contentLength;
  };
  for (const Case& c : {
           Case{"fixed", "POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello", 0, false, "hello",
                "", 5},
           Case{"chunked", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
                           "5\r\nhello\r\n0\r\n\r\n",
                0, false, "hello", "", 5},
           Case{"chunked over limit", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
                                      "5\r\nhello\r\n0\r\n\r\n",
                4, false, "", "body size exceeds the given limit", 0},
           Case{"get no length", "GET / HTTP/1.1\r\n\r\n", 0, false, "", "", -2},
           Case{"post no length", "POST / HTTP/1.1\r\n\r\n", 0, false, "", "", 0},
           Case{"over limit", "POST / HTTP/1.1\r\nContent-Length: 1001\r\n\r\n" +
                                  std::string(1001, 'a'),
                1000, false, "", "body size exceeds the given limit", 1001},
           Case{"beyond a window", "POST / HTTP/1.1\r\nContent-Length: 3000000000\r\n\r\nab", 0,
                false, "", "body size exceeds the given limit", 0},
           Case{"get only", "POST / HTTP/1.1\r\nContent-Length: 1\r\n\r\na", 0, true, "",
                "non-GET request received", 1},
           Case{"continue", "POST / HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 1\r\n\r\n",
                0, false, "", "", 1},
       }) {
    MemReader r(c.wire);
    Request req;
    ASSERT_FALSE(ReadHeader(req.Header, r)) << c.name;
    base::Error err = ReadLimitBody(req, r, c.limit, c.getOnly, false);
    if (c.errText.empty()) {
      ASSERT_FALSE(err) << c.name << ": " << err.Message();
      EXPECT_EQ(req.BodyBytes(), c.body) << c.name;
      EXPECT_EQ(req.Header.ContentLength(), c.contentLength) << c.name;
    } else {
      ASSERT_TRUE(err) << c.name;
      EXPECT_EQ(err.Message(), c.errText) << c.name;
    }
  }
}

// A body read whole past the connection's own buffer is the request's until its body is reset,
// then freed: a request kept for the next one holds no buffer of its size (a shorter body is a
// view into the connection's buffer, kept by neither). Extended or swapped, it is the body sent.
TEST(ReadLimitBodyTest, ALargeBodyReadWholeIsNotKeptAfterTheRequest) {
  for (size_t size : {size_t{3} << 20, size_t{33} << 20}) {
    for (const std::string then : {"read", "append", "swap"}) {
      const std::string body = std::string(size, 'b') + "end";
      const std::string wire = "POST / HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
      MemReader r(wire);
      Request req;
      req.SetMaxKeepBodySize(4 << 20);
      ASSERT_FALSE(ReadHeader(req.Header, r));
      ASSERT_FALSE(ReadLimitBody(req, r, 0, false, false));
      EXPECT_EQ(req.Body(), body) << then << " " << size;
      if (then == "append") {
        req.AppendBody("!");
        EXPECT_EQ(req.Body(), body + "!");
        continue;  // the body made by the append is the request's own, kept as MaxKeepBodySize says
      }
      if (then == "swap") {
        EXPECT_EQ(req.SwapBody("new"), body);
      }
      req.ResetBody();
      EXPECT_LT(req.BodyBuffer()->B.capacity(), size_t{1} << 20) << then << " " << size;
    }
  }
}

// A trailer field may begin with '0' like any other: the last-chunk line is behind, so the
// field is kept whole and the request ends where the trailer's empty line does, whichever way
// the body is read.
TEST(ReadLimitBodyTest, TrailerFieldStartingWithZero) {
  const std::string next = "GET /next HTTP/1.1\r\nHost: h\r\n\r\n";
  struct Case {
    std::string name, trailer;
    bool ok;
    std::string field, value;
  };
  for (const Case& c : {
           Case{"named 0-Sum", "0-Sum: 7\r\n\r\n", true, "0-Sum", "7"},
           Case{"named 0", "0: 1\r\n\r\n", true, "0", "1"},
           Case{"lines ending in LF", "0-Sum: 7\n\n", true, "0-Sum", "7"},
           // Read from its fourth byte, this block would end at "0:\r\n" and leave
           // the line after it to be served as a request of its own.
           Case{"a request line inside", "0:\r\nGET /smuggled HTTP/1.1\r\nHost: h\r\n\r\n", false,
                "0", ""},
       }) {
    const std::string head = "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nTrailer: " +
                             c.field + "\r\n\r\n1\r\na\r\n0\r\n";
    for (bool streamed : {false, true}) {
      SCOPED_TRACE(c.name + (streamed ? " (streamed)" : ""));
      MemReader r(head + c.trailer + next);
      Request req;
      ASSERT_FALSE(ReadHeader(req.Header, r));
      base::Error err;
      if (streamed) {
        ASSERT_FALSE(ReadBodyStream(req, r, 0, false, false));
        base::Error last;
        EXPECT_EQ(Drain(*req.BodyStream(), 4, &last), "a");
        err = last == base::ErrEOF ? base::Error() : last;
      } else {
        err = ReadLimitBody(req, r, 0, false, false);
      }
      if (!c.ok) {
        EXPECT_TRUE(err) << "the block ended early, leaving " << r.Rest();
        continue;
      }
      EXPECT_FALSE(err) << err.Message();
      EXPECT_EQ(req.Header.Trailer()->Peek(c.field), c.value);
      EXPECT_EQ(r.Rest(), next);
    }
    // A stream released unread steps over the block to the same place.
    MemReader r(head + c.trailer + next);
    Request req;
    ASSERT_FALSE(ReadHeader(req.Header, r));
    ASSERT_FALSE(ReadBodyStream(req, r, 0, false, false));
    EXPECT_FALSE(ext::ReleaseBodyStream(req.BodyStream().get())) << c.name;
    EXPECT_EQ(r.Rest(), next) << c.name;
  }
}

TEST(ReadBodyStreamTest, OverLimitStreamsWholeBody) {
  MemReader r("POST / HTTP/1.1\r\nContent-Length: 1001\r\n\r\n" + std::string(1001, 'a') +
              "GET /next HTTP/1.1\r\n\r\n");
  Request req;
  ASSERT_FALSE(ReadHeader(req.Header, r));
  ASSERT_FALSE(ReadBodyStream(req, r, 1000, false, false));
  base::Error last;
  std::string got = Drain(*req.BodyStream(), 300, &last);
  EXPECT_EQ(got, std::string(1001, 'a'));
  EXPECT_EQ(last, base::ErrEOF);
  // Stopped at the declared length: the pipelined request is intact.
  EXPECT_EQ(r.Rest(), "GET /next HTTP/1.1\r\n\r\n");
}

// A streamed multipart form is pre-parsed (spooled) only within the body limit: a longer one
// is refused by its declared length before any of it is read, as without streaming.
TEST(ReadBodyStreamTest, MultipartOverTheLimitIsRefusedFirst) {
  const std::string head =
      "POST / HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=B\r\nContent-Length: "
      "60000000\r\n\r\n";
  const std::string part =
      "--B\r\nContent-Disposition: form-data; name=\"f\"; filename=\"f\"\r\n\r\n";
  for (bool stream : {true, false}) {
    MemReader r(head + part + std::string(100000, 'x'));
    Request req;
    ASSERT_FALSE(ReadHeader(req.Header, r));
    const size_t before = r.Rest().size();
    base::Error err = stream ? ReadBodyStream(req, r, 4 << 20, false, true)
                             : ReadLimitBody(req, r, 4 << 20, false, true);
    ASSERT_TRUE(err) << stream;
    EXPECT_TRUE(base::Is(err, common::errors::ErrBodyTooLarge)) << err.Message();
    EXPECT_EQ(r.Rest().size(), before) << "nothing of the body read";
  }
}

// A streamed body read whole (by Body or SwapBody) is the body sent, its read-ahead part
// included, and the pipelined request after it stays intact.
TEST(ReadBodyStreamTest, BodyReadWholeIsTheBodySent) {
  std::string body;
  for (int i = 0; i < 200000; i++) body += static_cast<char>('a' + i % 26 + (i / 26) % 3);
  const std::string next = "GET /next HTTP/1.1\r\nHost: h\r\n\r\n";
  const std::string wire =
      "POST / HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body + next;
  for (bool swap : {false, true}) {
    MemReader r(wire);
    Request req;
    ASSERT_FALSE(ReadHeader(req.Header, r));
    ASSERT_FALSE(ReadBodyStream(req, r, 0, false, false));
    const std::string got = swap ? req.SwapBody("") : std::string(req.Body());
    EXPECT_EQ(got.size(), body.size()) << swap;
    EXPECT_TRUE(got == body) << swap;
    EXPECT_EQ(r.Rest(), next) << swap;
  }
}

TEST(ReadBodyStreamTest, UnreadRestIsSkippedOnRelease) {
  std::string next = "GET /next HTTP/1.1\r\nHost: h\r\n\r\n";
  MemReader r("POST / HTTP/1.1\r\nContent-Length: 20000\r\n\r\n" + std::string(20000, 'b') +
              next);
  Request req;
  ASSERT_FALSE(ReadHeader(req.Header, r));
  ASSERT_FALSE(ReadBodyStream(req, r, 0, false, false));
  EXPECT_EQ(r.Rest().size(), 11808 + next.size());  // 8192 read ahead
  ASSERT_FALSE(ext::ReleaseBodyStream(req.BodyStream().get()));
  EXPECT_EQ(r.Rest(), next);

  Request second;
  ASSERT_FALSE(ReadHeader(second.Header, r));
  EXPECT_EQ(second.Header.RequestURI(), "/next");
}

TEST(ReadBodyStreamTest, Chunked) {
  std::string next = "GET /n HTTP/1.1\r\n\r\n";
  std::string head = "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nTrailer: X-Sum\r\n\r\n";
  std::string body = "3\r\nabc\r\n4\r\ndefg\r\n0\r\nX-Sum: 7\r\n\r\n";
  {
    MemReader r(head + body + next);
    Request req;
    ASSERT_FALSE(ReadHeader(req.Header, r));
    ASSERT_FALSE(ReadBodyStream(req, r, 0, false, false));
    base::Error last;
    EXPECT_EQ(Drain(*req.BodyStream(), 2, &last), "abcdefg");
    EXPECT_EQ(last, base::ErrEOF);
    EXPECT_EQ(req.Header.Trailer()->Peek("X-Sum"), "7");
    EXPECT_EQ(r.Rest(), next);
  }
  {
    // Half read, then released: the rest and the trailer are skipped.
    MemReader r(head + body + next);
    Request req;
    ASSERT_FALSE(ReadHeader(req.Header, r));
    ASSERT_FALSE(ReadBodyStream(req, r, 0, false, false));
    uint8_t two[2];
    EXPECT_EQ(req.BodyStream()->Read(two, 2).n, 2u);
    ASSERT_FALSE(ext::ReleaseBodyStream(req.BodyStream().get()));
    EXPECT_EQ(r.Rest(), next);
  }
  {
    // The connection ends inside a chunk.
    MemReader r(head + "5\r\nab");
    Request req;
    ASSERT_FALSE(ReadHeader(req.Header, r));
    ASSERT_FALSE(ReadBodyStream(req, r, 0, false, false));
    base::Error last;
    Drain(*req.BodyStream(), 8, &last);
    EXPECT_EQ(last, base::ErrUnexpectedEOF);
  }
}

TEST(ReadBodyStreamTest, ShortFixedBodyIsUnexpectedEOF) {
  MemReader r("POST / HTTP/1.1\r\nContent-Length: 10000\r\n\r\n" + std::string(9000, 'c'));
  Request req;
  ASSERT_FALSE(ReadHeader(req.Header, r));
  ASSERT_FALSE(ReadBodyStream(req, r, 0, false, false));
  base::Error last;
  EXPECT_EQ(Drain(*req.BodyStream(), 4096, &last).size(), 9000u);
  EXPECT_EQ(last, base::ErrUnexpectedEOF);
}

}  // namespace
}  // namespace tamber::pkg::protocol::http1::req
