#include "lib/tamber/pkg/protocol/http1/req/header.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "lib/base/clock.h"
#include "lib/base/io.h"
#include "lib/tamber/internal/testutil/mem_reader.h"
#include "lib/tamber/pkg/common/errors/errors.h"

namespace tamber::pkg::protocol::http1::req {
namespace {

namespace errors = common::errors;
using internal::testutil::MemReader;
using internal::testutil::TrickleReader;

// What a parsed head looks like, for comparing two reads of it.
std::string Describe(RequestHeader& h) {
  return std::string(h.Method()) + "|" + std::string(h.RequestURI()) + "|" +
         std::string(h.GetProtocol()) + "|" + std::string(h.Host()) + "|" +
         std::to_string(h.ContentLength()) + "|" + std::string(h.ContentLengthBytes()) + "|" +
         (h.ConnectionClose() ? "close" : "keep") + "|" + std::string(h.ContentType()) + "|" +
         std::string(h.UserAgent()) + "|" + std::string(h.PeekArgBytes("X-A")) + "|" +
         std::string(h.RawHeaders());
}

TEST(ReadHeaderTest, GrowingWindowConsumesExactlyTheHead) {
  TrickleReader r("GET / HTTP/1.1\r\n\r\nBODY");
  RequestHeader h;
  ASSERT_FALSE(ReadHeader(h, r));
  std::vector<int> want;
  for (int i = 1; i <= 18; i++) want.push_back(i);
  EXPECT_EQ(r.windows, want);
  EXPECT_EQ(r.Rest(), "BODY");
  EXPECT_EQ(h.Method(), "GET");
  EXPECT_TRUE(h.IsHTTP11());
}

TEST(ReadHeaderTest, ByteAtATimeParsesLikeWhole) {
  for (std::string head : {
           std::string("\r\n\r\nGET /a HTTP/1.1\r\nHost: x\r\n\r\n"),
           std::string("POST /p?q=1 HTTP/1.1\r\nHost: Example.com\r\nContent-Length: 5\r\n"
                       "Content-Type: text/plain\r\nUser-Agent: t\r\nX-A:   v  \r\n\r\n"),
           std::string("PUT /x HTTP/1.0\r\nConnection: foo, Keep-Alive\r\n\r\n"),
           std::string("PUT /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"),
           std::string("GET /f HTTP/1.1\nX-A: one\r\n  two\r\n\tthree\r\nHost: h\n\n"),
       }) {
    MemReader whole(head + "NEXT");
    RequestHeader a;
    ASSERT_FALSE(ReadHeader(a, whole)) << head;
    TrickleReader trickle(head + "NEXT");
    RequestHeader b;
    ASSERT_FALSE(ReadHeader(b, trickle)) << head;
    EXPECT_EQ(Describe(a), Describe(b));
    EXPECT_EQ(whole.Rest(), "NEXT") << head;
    EXPECT_EQ(trickle.Rest(), "NEXT") << head;
  }
}

TEST(ReadHeaderTest, HeadsThatFramingCannotTrustAreRefused) {
  for (std::string head : {
           std::string("GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n"),
           std::string("GET / HTTP/1.1\r\nHost: a\r\nhost: a\r\n\r\n"),
           std::string("POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n"),
           std::string("G\"T / HTTP/1.1\r\nHost: a\r\n\r\n"),
           std::string("GE\x7fT / HTTP/1.1\r\nHost: a\r\n\r\n"),
           std::string("G:T / HTTP/1.1\r\nHost: a\r\n\r\n"),
       }) {
    MemReader r(head);
    RequestHeader h;
    EXPECT_TRUE(ReadHeader(h, r)) << head;
  }
  // Methods of any token and a 1.0 request with identity framing stay accepted.
  for (std::string head : {std::string("M-SEARCH * HTTP/1.1\r\nHost: a\r\n\r\n"),
                           std::string("POST / HTTP/1.0\r\nTransfer-Encoding: identity\r\n\r\n")}) {
    MemReader r(head);
    RequestHeader h;
    EXPECT_FALSE(ReadHeader(h, r)) << head;
  }
}

TEST(ReadHeaderTest, Fields) {
  struct Case {
    std::string head, uri, protocol;
    int64_t contentLength;
    bool close;
    std::string xa;
  };
  for (const Case& c : {
           Case{"GET /a b HTTP/1.1\r\n\r\n", "/a b", "HTTP/1.1", -2, false, ""},
           Case{"GET /a\r\n\r\n", "/a", "HTTP/1.0", -2, true, ""},
           Case{"GET / HTTP/1.1\r\nTransfer-Encoding: identity\r\n\r\n", "/", "HTTP/1.1", -2, false,
                ""},
           Case{"GET / HTTP/1.1\r\nContent-Length: 12\r\n\r\n", "/", "HTTP/1.1", 12, false, ""},
           Case{"GET / HTTP/1.1\r\nConnection: close\r\n\r\n", "/", "HTTP/1.1", -2, true, ""},
           Case{"GET / HTTP/1.1\r\nConnection: close\r\nConnection: Close\r\n\r\n", "/", "HTTP/1.1",
                -2, false, ""},
           Case{"GET / HTTP/1.0\r\nConnection: foo, Keep-Alive\r\n\r\n", "/", "HTTP/1.0", -2, false,
                ""},
           Case{"GET / HTTP/1.1\r\nx-a:   v  \r\n\r\n", "/", "HTTP/1.1", -2, false, "v"},
           Case{"GET / HTTP/1.1\r\nX-A: one\r\n  two\r\n\tthree\r\n\r\n", "/", "HTTP/1.1", -2,
                false, "one  two three"},
       }) {
    MemReader r(c.head);
    RequestHeader h;
    ASSERT_FALSE(ReadHeader(h, r)) << c.head;
    EXPECT_EQ(h.RequestURI(), c.uri) << c.head;
    EXPECT_EQ(h.GetProtocol(), c.protocol) << c.head;
    EXPECT_EQ(h.ContentLength(), c.contentLength) << c.head;
    EXPECT_EQ(h.ConnectionClose(), c.close) << c.head;
    EXPECT_EQ(h.PeekArgBytes("X-A"), c.xa) << c.head;
    EXPECT_EQ(r.Rest(), "") << c.head;
  }
}

TEST(ReadHeaderTest, ChunkedAndLengthTogether) {
  // Before the coding: overridden and its text emptied; after it: ignored.
  // Either way the connection closes after the reply.
  for (std::string head : {
           std::string("POST / HTTP/1.1\r\nContent-Length: 12\r\nTransfer-Encoding: chunked\r\n\r\n"),
           std::string("POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 12\r\n\r\n"),
       }) {
    MemReader r(head);
    RequestHeader h;
    ASSERT_FALSE(ReadHeader(h, r));
    EXPECT_EQ(h.ContentLength(), -1);
    EXPECT_EQ(h.ContentLengthBytes(), "");
    EXPECT_EQ(h.PeekArgBytes("Transfer-Encoding"), "chunked");
    EXPECT_TRUE(h.ConnectionClose());
  }
}

TEST(ReadHeaderTest, NormalizingDisabled) {
  MemReader r("GET / HTTP/1.0\r\nx-request-id: 1\r\nhost: H\r\nconnection: keep-alive\r\n\r\n");
  RequestHeader h;
  h.DisableNormalizing();
  ASSERT_FALSE(ReadHeader(h, r));
  EXPECT_EQ(h.PeekArgBytes("x-request-id"), "1");
  EXPECT_EQ(h.PeekArgBytes("X-Request-Id"), "");
  EXPECT_EQ(h.Host(), "H");
  EXPECT_TRUE(h.ConnectionClose());  // the exact "Connection" lookup misses

  MemReader r2("GET / HTTP/1.1\r\nx-request-id: 1\r\n\r\n");
  RequestHeader h2;
  ASSERT_FALSE(ReadHeader(h2, r2));
  EXPECT_EQ(h2.PeekArgBytes("X-Request-Id"), "1");
}

TEST(ReadHeaderTest, Errors) {
  struct Case {
    std::string head, text;
  };
  for (const Case& c : {
           Case{"GET  HTTP/1.1\r\n\r\n", "requestURI cannot be empty in"},
           Case{"GET\r\n\r\n", "cannot find http request method in"},
           Case{"GET / HTTP/1.1\r\nFoo Bar: x\r\n\r\n", "invalid header key \"Foo bar\""},
           Case{"GET / HTTP/1.1\r\n: x\r\n\r\n", "invalid header key \"\""},
           Case{"GET / HTTP/1.1\r\nX-A: a\x7f\r\n\r\n", "invalid header value \"a\\x7f\""},
           Case{"GET / HTTP/1.1\r\nContent-Length: 12a\r\n\r\n",
                "non-numeric chars at the end of Content-Length"},
           Case{"GET / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n",
                "conflicting Content-Length headers"},
           Case{"GET / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n",
                "unsupported transfer encoding: \"gzip\""},
           Case{"GET / HTTP/1.1\r\nTransfer-Encoding: chunked, gzip\r\n\r\n",
                "unsupported transfer encoding"},
           Case{"GET / HTTP/1.1\r\nNoColon\r\nX: y\r\n\r\n", "invalid header name"},
           Case{"GET / HTTP/1.1\r\nHost: x\r\nFoo\r\n\r\n", "invalid header name"},
           Case{"GET /health FOO\r\nHost: x\r\n\r\n", "unsupported HTTP version"},
           Case{"GET / HTTP/2.0\r\nHost: x\r\n\r\n", "unsupported HTTP version"},
           Case{"GET / http/1.1\r\nHost: x\r\n\r\n", "unsupported HTTP version"},
           Case{"GET / HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n",
                "unsupported transfer encoding: \"gzip, chunked\""},
           // A folded-looking line with a colon is a header whose key starts
           // with white space, which is no token.
           Case{"GET / HTTP/1.1\r\nX-A: v\r\n Y: z\r\n\r\n", "invalid header key \" y\""},
       }) {
    MemReader r(c.head);
    RequestHeader h;
    base::Error err = ReadHeader(h, r);
    ASSERT_TRUE(err) << c.head;
    EXPECT_NE(err.Message().find("error when reading request headers: "), std::string::npos);
    EXPECT_NE(err.Message().find(c.text), std::string::npos) << err.Message();
    EXPECT_EQ(h.Method(), "GET") << "reset keeps the default method";
    EXPECT_EQ(h.RequestURI(), "/");
    EXPECT_EQ(r.Rest(), c.head) << "nothing consumed";
  }
  // Which of the refused codings are ones this server does not implement (501).
  for (const auto& [head, notImplemented] : std::vector<std::pair<std::string, bool>>{
           {"Transfer-Encoding: foo\r\n", true},
           {"Transfer-Encoding: gzip, chunked\r\n", true},
           {"Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n", true},
           {"Transfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n", true},
           {"Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", false},
           {"Transfer-Encoding: chunked, chunked\r\n", false},
       }) {
    MemReader r("POST / HTTP/1.1\r\n" + head + "\r\n");
    RequestHeader h;
    base::Error err = ReadHeader(h, r);
    ASSERT_TRUE(err) << head;
    EXPECT_EQ(base::Is(err, ErrCodingNotImplemented()), notImplemented) << head << err.Message();
  }
  // Equal repeated lengths are not a conflict.
  MemReader ok("GET / HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 3\r\n\r\n");
  RequestHeader h;
  EXPECT_FALSE(ReadHeader(h, ok));
  EXPECT_EQ(h.ContentLength(), 3);
}

// Value bytes are checked at every position of values of every length: controls other than
// tab and DEL refused, tab and bytes of 128 and above accepted.
TEST(ReadHeaderTest, ValueBytesAtEveryPosition) {
  for (size_t n = 1; n <= 40; n++) {
    for (size_t at = 0; at < n; at++) {
      for (char c : {'\x01', '\x7f', '\x1f', '\0', '\t', '\x80', '\xff', '~'}) {
        std::string value(n, 'v');
        value[at] = c;
        MemReader r("GET / HTTP/1.1\r\nX-A: " + value + "\r\n\r\n");
        RequestHeader h;
        base::Error err = ReadHeader(h, r);
        bool refused = c == '\x01' || c == '\x7f' || c == '\x1f' || c == '\0';
        EXPECT_EQ(static_cast<bool>(err), refused) << n << " " << at << " " << static_cast<int>(c);
        if (!refused) {
          EXPECT_EQ(h.PeekArgBytes("X-A"), value);
        }
      }
    }
  }
}

// The protocol of the request line: only a final "HTTP/1.1" is HTTP/1.1, other HTTP/1.x and no
// version at all are HTTP/1.0; any other version is refused (in ReadHeaderTest.Errors).
TEST(ReadHeaderTest, RequestLineProtocol) {
  struct Case {
    std::string line;
    std::string protocol;
    std::string uri;
  };
  const Case cases[] = {
      {"GET /a HTTP/1.1", "HTTP/1.1", "/a"},
      {"GET /a HTTP/1.0", "HTTP/1.0", "/a"},
      {"GET /a", "HTTP/1.0", "/a"},
      {"GET /a HTTP/1.2", "HTTP/1.0", "/a"},
      {"GET /a b HTTP/1.1", "HTTP/1.1", "/a b"},
  };
  for (const Case& c : cases) {
    MemReader r(c.line + "\r\nHost: x\r\n\r\n");
    RequestHeader h;
    ASSERT_FALSE(ReadHeader(h, r)) << c.line;
    EXPECT_EQ(h.GetProtocol(), c.protocol) << c.line;
    EXPECT_EQ(h.RequestURI(), c.uri) << c.line;
  }
}

TEST(ReadHeaderTest, Snippet) {
  std::string head = "GET / HTTP/1.1\r\nX-Long-Header-Name: value\x01here\r\n\r\n";
  MemReader r(head);
  RequestHeader h;
  base::Error err = ReadHeader(h, r);
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("Buffer size=" + std::to_string(head.size()) +
                               ", contents: \"GET / HTTP/1.1\\r\\nX-Lo\"...\"Name: value\\x01here\\r\\n\\r\\n\""),
            std::string::npos)
      << err.Message();
}

TEST(ReadHeaderTest, EndOfInput) {
  RequestHeader h;
  MemReader empty("");
  base::Error err = ReadHeader(h, empty);
  EXPECT_TRUE(base::Is(err, errors::ErrNothingRead)) << err.Message();

  MemReader partial("GET / HT");
  err = ReadHeader(h, partial);
  EXPECT_EQ(err, errEOFReadHeader());
  EXPECT_EQ(err.Message(), "error when reading request headers: EOF");

  MemReader crlf("\r\n\r\n");
  EXPECT_EQ(ReadHeader(h, crlf), base::ErrEOF);

  // A transport failure comes back unchanged.
  base::Error timeout = base::New("read timeout");
  MemReader slow("GET / HTTP/1.1\r\n", timeout);
  EXPECT_EQ(ReadHeader(h, slow), timeout);
}

TEST(ReadHeaderTest, HeadTooLarge) {
  std::string longLine = "GET /" + std::string(kMaxRequestLineSize, 'a') + " HTTP/1.1\r\n\r\n";
  std::string manyLines = "GET / HTTP/1.1\r\n";
  while (static_cast<int64_t>(manyLines.size()) <= kMaxRequestHeadSize) {
    manyLines += "X-Filler: " + std::string(100, 'b') + "\r\n";
  }
  std::string endless = "GET / HTTP/1.1\r\nX: " + std::string(kMaxRequestLineSize + 10, 'c');
  for (const std::string& head : {longLine, manyLines + "\r\n", manyLines, endless}) {
    MemReader r(head);
    RequestHeader h;
    EXPECT_EQ(ReadHeader(h, r), ErrHeadTooLarge()) << head.size();
  }
}

// A reader over fixed bytes that remembers its largest peek.
class PeekRecorder : public MemReader {
 public:
  using MemReader::MemReader;
  base::Result<std::string_view> Peek(int n) override {
    largest = std::max(largest, n);
    return MemReader::Peek(n);
  }
  int largest = 0;
};

TEST(ReadHeaderTest, PipelinedHeadIsPeekedNearItsOwnSize) {
  // Behind the head lie thousands of pipelined requests, more than the head limit.
  const std::string req = "GET /health HTTP/1.1\r\nHost: x\r\n\r\n";
  std::string pipeline;
  while (static_cast<int64_t>(pipeline.size()) <= 2 * kMaxRequestHeadSize) pipeline += req;
  PeekRecorder r(pipeline);
  RequestHeader h;
  ASSERT_FALSE(ReadHeader(h, r));
  EXPECT_EQ(h.RequestURI(), "/health");
  EXPECT_EQ(r.Rest().size(), pipeline.size() - req.size());
  EXPECT_LE(r.largest, 4096);

  // A head longer than the first window still ends where it ends.
  std::string big = "GET /big HTTP/1.1\r\nX-A: " + std::string(12000, 'v') + "\r\n\r\n";
  PeekRecorder rb(big + pipeline);
  ASSERT_FALSE(ReadHeader(h, rb));
  EXPECT_EQ(h.PeekArgBytes("X-A").size(), 12000u);
  EXPECT_EQ(rb.Rest().size(), pipeline.size());
  EXPECT_LT(rb.largest, 12000 * 4 + 100);
}

// Heads read with the growing window against the parse of all the window at once, over
// seeded heads (valid and broken) with a pipeline of random depth behind them.
TEST(ReadHeaderTest, GrowingWindowAgreesWithTheWholeWindow) {
  std::mt19937 rng(7);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const std::vector<std::string> lines = {
      "Host: example.com", "Content-Length: 3", "Connection: close", "X-A: value",
      "User-Agent: t/1", "Content-Type: text/plain", "X-A: two\r\n three", "Bad Header: x",
      "Host: second", "Transfer-Encoding: chunked", "X-Long: " + std::string(9000, 'l'),
      "NoColon"};
  const std::vector<std::string> firsts = {"GET / HTTP/1.1", "POST /p?q=1 HTTP/1.1",
                                           "PUT /x HTTP/1.0", "G@T / HTTP/1.1", "GET /"};
  for (int i = 0; i < 400; ++i) {
    std::string head = (pick(4) == 0 ? "\r\n" : "") + firsts[pick(firsts.size())] + "\r\n";
    for (int k = pick(8); k > 0; --k) head += lines[pick(lines.size())] + "\r\n";
    head += "\r\n";
    std::string tail;
    for (int k = pick(3000); k > 0; --k) tail += "GET /next HTTP/1.1\r\nHost: y\r\n\r\n";
    const std::string input = head + tail;

    MemReader r(input);
    RequestHeader got;
    base::Error err = ReadHeader(got, r);

    RequestHeader want;
    std::string_view window = std::string_view(input).substr(
        0, std::min<size_t>(input.size(), kMaxRequestHeadSize + 1));
    auto parsed = parse(want, window);
    ASSERT_EQ(!err, parsed.ok()) << i << ": " << head << " -> " << err.Message();
    if (err) {
      // The error shows the whole window, as a parse of all of it does.
      if (err.Message().find("Buffer size=") != std::string::npos) {
        EXPECT_NE(err.Message().find("Buffer size=" + std::to_string(window.size()) + ","),
                  std::string::npos)
            << err.Message();
        EXPECT_NE(err.Message().find(ext::BufferSnippet(window)), std::string::npos)
            << err.Message();
      }
      continue;
    }
    EXPECT_EQ(Describe(got), Describe(want)) << i;
    EXPECT_EQ(r.Rest().size(), input.size() - static_cast<size_t>(parsed.value())) << i;
  }
}

// A connection whose peer sends one byte per second of a fake clock and then
// falls silent; a wait for a byte that never comes ends at the read deadline
// (the clock jumps there) or, without one, fails at once with stalled.
class SlowConn : public network::Conn {
 public:
  SlowConn(std::string data, base::FakeClock& clock) : data_(std::move(data)), clock_(clock) {}

  int Len() override { return static_cast<int>(arrived_); }
  base::Result<std::string_view> Peek(int n) override {
    while (arrived_ < static_cast<size_t>(n)) {
      if (!deadline.IsZero() && !clock_.Now().Before(deadline)) return errors::ErrTimeout;
      if (arrived_ == data_.size()) {
        if (deadline.IsZero()) return stalled;
        clock_.Set(deadline);
        return errors::ErrTimeout;
      }
      clock_.Advance(base::Second);
      arrived_++;
    }
    return std::string_view(data_).substr(0, n);
  }
  base::Result<std::string_view> ReadBinary(int) override { return base::New("unused"); }
  base::Result<uint8_t> ReadByte() override { return base::New("unused"); }
  base::Error Release() override { return {}; }
  base::Error Skip(int n) override {
    data_.erase(0, n);
    arrived_ -= n;
    return {};
  }
  base::Error Flush() override { return {}; }
  base::Result<std::span<char>> Malloc(int) override { return base::New("unused"); }
  base::IoResult WriteBinary(std::string_view b) override { return {b.size(), {}}; }
  base::Error Close() override { return {}; }
  std::shared_ptr<const network::Addr> LocalAddr() override { return nullptr; }
  std::shared_ptr<const network::Addr> RemoteAddr() override { return nullptr; }
  base::IoResult Read(char*, size_t) override { return {0, base::New("unused")}; }
  base::IoResult Write(const char*, size_t n) override { return {n, {}}; }
  base::Error SetDeadline(base::Time t) override { return SetReadDeadline(t); }
  base::Error SetReadDeadline(base::Time t) override {
    deadline = t;
    calls.push_back("deadline");
    return {};
  }
  base::Error SetWriteDeadline(base::Time) override { return {}; }
  base::Error SetReadTimeout(base::Duration d) override {
    deadline = base::Time();
    calls.push_back("timeout " + d.String());
    return {};
  }
  base::Error SetWriteTimeout(base::Duration) override { return {}; }

  std::string_view Unconsumed() const { return data_; }
  base::Time deadline;
  std::vector<std::string> calls;
  const base::Error stalled = base::New("stalled without a deadline");

 private:
  std::string data_;
  size_t arrived_ = 0;
  base::FakeClock& clock_;
};

TEST(ReadHeaderTest, OneDeadlineForTheWholeHead) {
  const std::string head = "GET /slow HTTP/1.1\r\nHost: h\r\nX-A: " + std::string(60, 'v') +
                           "\r\n\r\n";
  base::FakeClock clock;
  // A byte a second never runs into a per-read limit, but the head as a whole
  // ends 10 s after it began: nothing is consumed and the header is empty.
  {
    SlowConn c(head, clock);
    HeadDeadline d{clock.Now().Add(10 * base::Second), &clock, false, {}, {}};
    RequestHeader h;
    base::Error err = ReadHeader(h, c, d);
    EXPECT_EQ(err, ErrHeadTimeout());
    EXPECT_TRUE(base::Is(err, errors::ErrTimeout)) << err.Message();
    EXPECT_EQ(c.Unconsumed(), head);
    EXPECT_EQ(c.Len(), 10);  // no byte was waited for past the deadline
    EXPECT_EQ(h.Method(), "GET");  // the default method of an empty header
    EXPECT_EQ(h.RequestURI(), "/");
    EXPECT_TRUE(c.calls.empty());  // the connection's own limits were not touched
  }
  // The same head within a longer deadline is read whole.
  {
    SlowConn c(head + "BODY", clock);
    HeadDeadline d{clock.Now().Add(1000 * base::Second), &clock, false, {}, {}};
    RequestHeader h;
    ASSERT_FALSE(ReadHeader(h, c, d));
    EXPECT_EQ(h.RequestURI(), "/slow");
  }
  // A peer that falls silent mid-head: bounded by the connection's read
  // deadline set to the head's, and the per-read limit is given back.
  {
    SlowConn c(head.substr(0, 20), clock);
    HeadDeadline d{clock.Now().Add(30 * base::Second), &clock, true, 180 * base::Second, {}};
    RequestHeader h;
    EXPECT_EQ(ReadHeader(h, c, d), ErrHeadTimeout());
    EXPECT_EQ(c.calls, (std::vector<std::string>{"deadline", "timeout 3m0s"}));
    EXPECT_TRUE(c.deadline.IsZero());
  }
  // Without the bound a silent peer is left to the connection's own limits.
  {
    SlowConn c(head.substr(0, 20), clock);
    HeadDeadline d{clock.Now().Add(30 * base::Second), &clock, false, {}, {}};
    RequestHeader h;
    EXPECT_EQ(ReadHeader(h, c, d), c.stalled);
  }
  // A relative limit starts when the head is first found incomplete: here
  // after the first byte, so 10 more bytes arrive before it ends.
  {
    SlowConn c(head, clock);
    HeadDeadline d{base::Time(), &clock, false, {}, 10 * base::Second};
    RequestHeader h;
    EXPECT_EQ(ReadHeader(h, c, d), ErrHeadTimeout());
    EXPECT_EQ(c.Len(), 11);
    SlowConn whole(head, clock);
    HeadDeadline long_enough{base::Time(), &clock, false, {}, 1000 * base::Second};
    EXPECT_FALSE(ReadHeader(h, whole, long_enough));
  }
  // A good head through a bounded connection also gives the limit back.
  {
    SlowConn c(head, clock);
    HeadDeadline d{clock.Now().Add(1000 * base::Second), &clock, true, 5 * base::Second, {}};
    RequestHeader h;
    ASSERT_FALSE(ReadHeader(h, c, d));
    EXPECT_EQ(c.calls, (std::vector<std::string>{"deadline", "timeout 5s"}));
    EXPECT_TRUE(c.Unconsumed().empty());
  }
}

}  // namespace
}  // namespace tamber::pkg::protocol::http1::req
