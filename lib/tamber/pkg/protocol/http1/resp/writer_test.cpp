/*
 * Checks the exact bytes that Write and chunkedBodyWriter produce, along with header lengths and
 * the number of writes and flushes. RecordingWriter stands in for the connection: pieces wait in
 * order until Flush moves them to flushed. A test can thus tell queued output from sent output,
 * which matters because Write leaves an in-memory response unflushed while Finalize flushes by
 * itself.
 */
#include "lib/tamber/pkg/protocol/http1/resp/writer.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "lib/base/io.h"
#include "lib/base/panic.h"

namespace tamber::pkg::protocol::http1::resp {
namespace {

// Keeps queued pieces apart from flushed bytes, to see what a flush sent.
class RecordingWriter : public network::Writer {
 public:
  base::Error Flush() override {
    flushes++;
    flushed += Pending();
    pieces_.clear();
    return {};
  }
  // A piece taken to be filled in place is a write as well.
  base::Result<std::span<char>> Malloc(int n) override {
    writes++;
    pieces_.push_back(std::make_unique<std::string>(n, '\0'));
    return std::span<char>(pieces_.back()->data(), n);
  }
  base::IoResult WriteBinary(std::string_view b) override {
    writes++;
    // Copies the bytes at once, so a later change to the caller's buffer would not show up here.
    pieces_.push_back(std::make_unique<std::string>(b));
    return {b.size(), {}};
  }
  std::string Pending() const {
    std::string s;
    for (const auto& p : pieces_) s += *p;
    return s;
  }
  std::string All() const { return flushed + Pending(); }
  int flushes = 0;
  int writes = 0;
  std::string flushed;

 private:
  // Each string sits behind a pointer so that spans handed out by Malloc stay valid when the
  // vector grows; a short string held by value could move its inline bytes.
  std::vector<std::unique_ptr<std::string>> pieces_;
};

void Prepare(Response& r, int code) {
  // Without a date line the whole output can be compared as fixed text.
  r.Header.SetNoDefaultDate(true);
  r.Header.SetStatusCode(code);
}

TEST(WriteTest, InMemoryBodies) {
  struct Case {
    std::string name;
    int code;
    std::string body;
    bool head;
    std::string want;
  };
  for (const Case& c : {
           Case{"ok", 200, "ok", false,
                "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\n"
                "Content-Length: 2\r\n\r\nok"},
           Case{"no content", 204, "", false, "HTTP/1.1 204 No Content\r\n\r\n"},
           Case{"not modified", 304, "body", false, "HTTP/1.1 304 Not Modified\r\n\r\n"},
           Case{"head", 200, "hello", true,
                "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\n"
                "Content-Length: 5\r\n\r\n"},
       }) {
    Response r;
    Prepare(r, c.code);
    r.SetBody(c.body);
    // With the body skipped, the header must still announce the 5 bytes of hello.
    r.SkipBody = c.head;
    RecordingWriter w;
    ASSERT_FALSE(Write(r, w)) << c.name;
    EXPECT_EQ(w.flushes, 0) << c.name;
    EXPECT_EQ(w.Pending(), c.want) << c.name;
    // Only the ok case has body bytes in want, so 2 are taken off there; elsewhere want is the
    // header alone.
    size_t sentBody = (c.code == 200 && !c.head) ? c.body.size() : 0;
    EXPECT_EQ(r.Header.GetHeaderLength(), static_cast<int64_t>(c.want.size() - sentBody))
        << c.name;
  }
}

// A small body goes out in one write with the header, a larger one in a write of its own:
// the same bytes and header length either way.
TEST(WriteTest, SmallBodiesJoinTheHeader) {
  // 2048 and 2049 sit on either side of the joining limit, so the expected writes go from 1 to 2
  // between them.
  for (size_t size : {1, 100, 2048, 2049, 10000}) {
    Response r;
    Prepare(r, 200);
    std::string body(size, 'b');
    r.SetBody(body);
    RecordingWriter w;
    ASSERT_FALSE(Write(r, w)) << size;
    std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\n"
                       "Content-Length: " + std::to_string(size) + "\r\n\r\n";
    EXPECT_EQ(w.Pending(), head + body) << size;
    EXPECT_EQ(r.Header.GetHeaderLength(), static_cast<int64_t>(head.size())) << size;
    EXPECT_EQ(w.writes, size <= 2048 ? 1 : 2) << size;
  }
}

TEST(WriteTest, LimitedStreamGoesFixedLength) {
  Response r;
  Prepare(r, 200);
  // 14 bytes behind a limit of 10: tail must stay unsent.
  auto src = std::make_shared<base::StringReader>("0123456789tail");
  struct Limited : base::LimitedReader {
    // The base is set up before keep, so *s is read while s still holds the reader; keep then owns
    // the reader for as long as the limited view lives.
    Limited(std::shared_ptr<base::Reader> s) : base::LimitedReader(*s, 10), keep(std::move(s)) {}
    std::shared_ptr<base::Reader> keep;
  };
  r.SetBodyStream(std::make_shared<Limited>(src), -2);
  RecordingWriter w;
  ASSERT_FALSE(Write(r, w));
  EXPECT_EQ(w.All(),
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\n"
            "Content-Length: 10\r\nConnection: close\r\n\r\n0123456789");
  EXPECT_FALSE(r.IsBodyStream()) << "closed and detached";
}

TEST(WriteTest, UnknownLengthStreamGoesChunked) {
  Response r;
  Prepare(r, 200);
  // 5000 is 0x1388 (4096 + 768 + 128 + 8), the chunk size line expected below.
  r.SetBodyStream(std::make_shared<base::StringReader>(std::string(5000, 'x')), -1);
  RecordingWriter w;
  ASSERT_FALSE(Write(r, w));
  EXPECT_EQ(w.All(),
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\n"
            "Transfer-Encoding: chunked\r\n\r\n1388\r\n" +
                std::string(5000, 'x') + "\r\n0\r\n\r\n");
  EXPECT_EQ(w.flushes, 2);  // the one read's chunk, then the last chunk
}

class PanickingReader : public base::Reader {
 public:
  // Throws on the first read, by which time the header has already been queued.
  base::IoResult Read(uint8_t*, size_t) override { base::ThrowPanic("boom"); }
};

TEST(WriteTest, PanicInStream) {
  Response r;
  Prepare(r, 200);
  r.SetBodyStream(std::make_shared<PanickingReader>(), -1);
  RecordingWriter w;
  base::Error err = Write(r, w);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "panic while writing body stream: boom");
  EXPECT_NE(base::As<ErrBodyStreamWritePanic>(err), nullptr);
  // The catch branch returns before CloseBodyStream is reached, so the stream stays attached.
  EXPECT_TRUE(r.IsBodyStream()) << "left open";
}

TEST(ChunkedBodyWriterTest, Lifecycle) {
  {
    Response r;
    Prepare(r, 200);
    RecordingWriter w;
    chunkedBodyWriter cw(&r, &w);
    EXPECT_EQ(cw.Write("hello").n, 5u);
    ASSERT_FALSE(cw.Finalize());
    // Compares flushed, not All, so the test also proves that Finalize flushed.
    EXPECT_EQ(w.flushed,
              "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\n"
              "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n");
    auto again = cw.Write("x");
    EXPECT_EQ(again.n, 0u);
    EXPECT_EQ(again.err, errChunkedFinished());
    EXPECT_EQ(again.err.Message(), "chunked response is finished; no more data will be written.");
  }
  {
    Response r;
    Prepare(r, 200);
    RecordingWriter w;
    chunkedBodyWriter cw(&r, &w);
    // With no Write before it, Finalize has to send the header as well, through its empty Write.
    ASSERT_FALSE(cw.Finalize());
    EXPECT_EQ(w.flushes, 1);
    EXPECT_EQ(w.flushed,
              "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\n"
              "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n");
    // finalized_ is already set, so this call only returns the stored err_, which is empty.
    ASSERT_FALSE(cw.Finalize());
    EXPECT_EQ(w.flushes, 1) << "second Finalize writes nothing";
  }
}

}  // namespace
}  // namespace tamber::pkg::protocol::http1::resp
