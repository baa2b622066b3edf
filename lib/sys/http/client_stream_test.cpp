// A response body read through the client, through curl (a new connection) and framed by the
// client itself (the second exchange over a pooled one): every byte arrives at its offset,
// whatever the framing, the peer's write sizes and the caller's read sizes, and a body that
// breaks off ends in an error after the bytes that came, never in a short clean end.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/io.h"
#include "lib/sys/http/client.h"
#include "lib/sys/http/loopback_test_util.h"
#include "lib/sys/http/transport_error.h"
#include "testing/peak_memory.h"

namespace sys::http {
namespace {

// The body's byte at offset i: a run of bytes delivered at another offset does not match it.
uint8_t PatternAt(size_t i) { return static_cast<uint8_t>((i % 251) ^ ((i / 251) % 256)); }

// The pattern repeats every kPeriod bytes: the peer copies its pieces from one period, as a
// byte-by-byte build of a MiB took a sanitizer's peer thread hundreds of ms on a loaded machine
// (a silence the reader's time-out counted against the transfer).
constexpr size_t kPeriod = 251 * 256;
const std::string& OnePeriod() {
  static const std::string period = [] {
    std::string p(kPeriod, '\0');
    for (size_t i = 0; i < kPeriod; ++i) p[i] = static_cast<char>(PatternAt(i));
    return p;
  }();
  return period;
}

// Appends the body's bytes [at, at + n) to *out.
void AppendPattern(size_t at, size_t n, std::string* out) {
  const std::string& period = OnePeriod();
  while (n > 0) {
    const size_t from = at % kPeriod;
    const size_t k = std::min(n, kPeriod - from);
    out->append(period, from, k);
    at += k;
    n -= k;
  }
}

enum class Framing { kLength, kChunked, kToClose, kHttp10 };

// One answer of the peer: how its body is framed and written, and where it breaks off.
struct Shape {
  Framing framing = Framing::kLength;
  size_t size = 0;
  size_t chunk = 0;          // chunked: the bytes of each chunk
  size_t write = 64 * 1024;  // the bytes of each write of the peer
  size_t stop_at = SIZE_MAX;  // the body breaks off after this many bytes
  bool stall = false;         // at stop_at the peer waits for the client to go, else closes
  std::string after = {};     // bytes written after the whole response
  size_t claim = SIZE_MAX;    // the Content-Length said, when not the size
  bool head = false;          // the request is a HEAD: the answer has no body
};

std::string Hex(size_t n) {
  char b[32];
  std::snprintf(b, sizeof b, "%zx", n);
  return b;
}

// Writes bytes to conn in pieces of at most s.write; false once the client is gone.
bool WriteAll(int conn, const Shape& s, const char* p, size_t n) {
  while (n > 0) {
    const ssize_t w = ::send(conn, p, std::min(n, s.write), MSG_NOSIGNAL);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Reads one request head from conn; false when none comes.
bool AwaitRequest(int conn, std::string* in) {
  char buf[4096];
  while (in->find("\r\n\r\n") == std::string::npos) {
    pollfd c{conn, POLLIN, 0};
    if (::poll(&c, 1, 10000) != 1) return false;
    const ssize_t n = ::read(conn, buf, sizeof buf);
    if (n <= 0) return false;
    in->append(buf, static_cast<size_t>(n));
  }
  in->erase(0, in->find("\r\n\r\n") + 4);
  return true;
}

// Writes the answer of s; false once the client is gone.
bool WriteAnswer(int conn, const Shape& s) {
  std::string head = s.framing == Framing::kHttp10 ? "HTTP/1.0 200 OK\r\n" : "HTTP/1.1 200 OK\r\n";
  if (s.framing == Framing::kLength || s.head) {
    head += "Content-Length: " + std::to_string(s.claim != SIZE_MAX ? s.claim : s.size) + "\r\n";
  }
  if (s.framing == Framing::kChunked) head += "Transfer-Encoding: chunked\r\n";
  if (s.framing == Framing::kToClose) head += "Connection: close\r\n";
  head += "\r\n";
  if (!WriteAll(conn, s, head.data(), head.size())) return false;
  if (s.head) return true;
  const size_t step = s.framing == Framing::kChunked ? s.chunk : 256 * 1024;
  std::string piece;
  for (size_t at = 0; at < s.size; at += step) {
    const size_t n = std::min(step, s.size - at);
    const size_t keep = s.stop_at > at ? std::min(n, s.stop_at - at) : 0;
    piece.clear();
    if (s.framing == Framing::kChunked) piece += Hex(n) + "\r\n";
    AppendPattern(at, keep, &piece);
    if (keep == n && s.framing == Framing::kChunked) piece += "\r\n";
    if (!WriteAll(conn, s, piece.data(), piece.size())) return false;
    if (keep < n) return false;
  }
  std::string tail;
  if (s.framing == Framing::kChunked) tail = "0\r\nX-Sum: 1\r\nX-More: 2\r\n\r\n";
  tail += s.after;
  return WriteAll(conn, s, tail.data(), tail.size());
}

// Plays the peer on one loopback connection: a short answer first when warm (so that the next
// exchange is framed by the client), then the answer of s. At a stall it waits for the client
// to close the connection.
class Peer {
 public:
  Peer(Shape s, bool warm) : shape_(std::move(s)), warm_(warm) {
    fd_ = ListenLoopback(1, &port_);
    if (fd_ >= 0) thread_ = std::thread([this] { Serve(); });
  }
  ~Peer() {
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  std::string URL() const { return "http://127.0.0.1:" + std::to_string(port_) + "/o"; }

 private:
  void Serve() {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 10000) != 1) return;
    const int conn = ::accept(fd_, nullptr, nullptr);
    if (conn < 0) return;
    std::string in;
    const std::string warm = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    bool ok = !warm_ ||
              (AwaitRequest(conn, &in) && WriteAll(conn, shape_, warm.data(), warm.size()));
    ok = ok && AwaitRequest(conn, &in) && WriteAnswer(conn, shape_);
    if (!ok && shape_.stall) {
      // Waits (bounded) for the client to give up and close its end.
      char b[256];
      pollfd c{conn, POLLIN, 0};
      while (::poll(&c, 1, 10000) == 1 && ::read(conn, b, sizeof b) > 0) {
      }
    }
    ::close(conn);
  }

  Shape shape_;
  bool warm_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// What reading a body came to: the bytes (all checked against the pattern), the first offset
// that held a wrong byte, and the error that ended it.
struct Streamed {
  size_t got = 0;
  size_t wrong_at = SIZE_MAX;
  base::Error end;
};

Streamed ReadBody(base::Reader& body, const std::vector<size_t>& sizes) {
  Streamed s;
  std::vector<uint8_t> buf(*std::max_element(sizes.begin(), sizes.end()));
  for (size_t turn = 0; !s.end; ++turn) {
    const size_t want = sizes[turn % sizes.size()];
    base::IoResult r = body.Read(buf.data(), want);
    if (r.n > want) {
      s.wrong_at = s.got;
      s.end = base::New("read more than asked");
      break;
    }
    for (size_t i = 0; i < r.n && s.wrong_at == SIZE_MAX; ++i) {
      if (buf[i] != PatternAt(s.got + i)) s.wrong_at = s.got + i;
    }
    s.got += r.n;
    s.end = r.err;
    if (!r.err && r.n == 0) s.end = base::New("empty read without an error");
  }
  return s;
}

struct Fetched {
  bool ok = false;
  Streamed body;
  int64_t opened = 0;
};

// The read time-out of an exchange that must not end in one: the tests check bytes and ends,
// not speed, and under a sanitizer on a loaded machine a peer's thread can fall silent for
// longer than a few hundred ms between its writes of a body of MiBs.
constexpr base::Duration kLongReadTimeout = 10 * base::Second;
// The read time-out of an exchange that must end in one (a stalled body): short, as each of
// those cases waits it out.
constexpr base::Duration kStallReadTimeout = 300 * base::Millisecond;

// Asks for the object over a connection of peer; direct: after a short exchange over it, so
// that the client frames the answer itself.
Fetched Fetch(const Shape& shape, bool direct, const std::vector<size_t>& sizes,
              base::Duration read_timeout = kLongReadTimeout,
              const base::Context& ctx = base::Background()) {
  Peer peer(shape, direct);
  ClientOptions opts;
  opts.ReadTimeout = read_timeout;
  Client client(opts);
  Request req;
  req.URL = peer.URL();
  Fetched run;
  if (direct) {
    base::Result<Response> w = client.RoundTrip(base::Background(), req);
    if (!w.ok() || !base::ReadAll(*w->BodyStream).ok()) return run;
  }
  if (shape.head) req.Method = "HEAD";
  base::Result<Response> r = client.RoundTrip(ctx, req);
  if (!r.ok()) return run;
  run.ok = true;
  run.body = ReadBody(*r->BodyStream, sizes);
  r->BodyStream->Close();
  run.opened = client.ConnectionsOpened();
  return run;
}

const std::vector<std::vector<size_t>> kReadSizes = {
    {1}, {7}, {64 * 1024}, {1 << 20}, {1, 64 * 1024, 7, 1 << 20, 3, 65535}};

// Whole bodies: each arrives whole and in order, then the end.
TEST(HttpClientStream, EveryByteArrivesAtItsOffset) {
  struct Case {
    const char* name;
    Shape shape;
    size_t expect;
  };
  constexpr size_t k64 = 64 * 1024;
  const std::vector<Case> cases = {
      {"empty", {.size = 0}, 0},
      {"one byte", {.size = 1}, 1},
      {"under 64 KiB", {.size = k64 - 1}, k64 - 1},
      {"over 64 KiB", {.size = k64 + 1}, k64 + 1},
      {"256 KiB", {.size = 256 * 1024}, 256 * 1024},
      {"3 MiB", {.size = 3 << 20, .write = 1 << 20}, 3 << 20},
      {"1-byte writes", {.size = 3000, .write = 1}, 3000},
      {"tiny chunks", {.framing = Framing::kChunked, .size = 5000, .chunk = 1, .write = 7}, 5000},
      {"chunks across 64 KiB",
       {.framing = Framing::kChunked, .size = k64 + 1, .chunk = k64 - 1}, k64 + 1},
      {"huge chunks",
       {.framing = Framing::kChunked, .size = 3 << 20, .chunk = 1 << 20, .write = 256 * 1024},
       3 << 20},
      {"empty chunked", {.framing = Framing::kChunked, .size = 0, .chunk = 1}, 0},
      {"to the close", {.framing = Framing::kToClose, .size = 300 * 1024}, 300 * 1024},
      {"HTTP/1.0", {.framing = Framing::kHttp10, .size = k64 + 1, .write = 1000}, k64 + 1},
      {"bytes after the response", {.size = 1000, .after = "junk"}, 1000},
      {"bytes after the trailers",
       {.framing = Framing::kChunked, .size = 1000, .chunk = 300, .after = "junk"}, 1000},
      {"shorter length than sent",
       {.size = 2000, .claim = 1500}, 1500},
      {"HEAD", {.size = 5000, .head = true}, 0},
  };
  for (const Case& c : cases) {
    for (bool direct : {false, true}) {
      for (const std::vector<size_t>& sizes : kReadSizes) {
        SCOPED_TRACE(std::string(c.name) + (direct ? ", framed directly" : ", through curl") +
                     ", reads of " + std::to_string(sizes[0]));
        if (c.shape.size > k64 * 4 && sizes[0] == 1) continue;  // long enough in 7-byte reads
        Fetched run = Fetch(c.shape, direct, sizes);
        ASSERT_TRUE(run.ok);
        EXPECT_EQ(run.body.end, base::ErrEOF) << run.body.end.Message();
        EXPECT_EQ(run.body.got, c.expect);
        EXPECT_EQ(run.body.wrong_at, SIZE_MAX);
        EXPECT_EQ(run.opened, 1);
      }
    }
  }
}

// Bodies that break off: the bytes before the break arrive, then an error (a time-out after a
// stall, the short time-out of these cases), never a clean end.
TEST(HttpClientStream, BrokenBodyEndsInAnErrorAfterItsBytes) {
  struct Case {
    const char* name;
    Shape shape;
    bool timeout;
  };
  const std::vector<Case> cases = {
      {"closed mid length", {.size = 300 * 1024, .stop_at = 100 * 1024 + 3}, false},
      {"closed after the head", {.size = 10, .stop_at = 0}, false},
      {"closed after one byte", {.size = 10, .write = 1, .stop_at = 1}, false},
      {"closed mid chunk",
       {.framing = Framing::kChunked, .size = 200 * 1024, .chunk = 1000, .stop_at = 150 * 1024 + 1},
       false},
      {"length beyond the bytes", {.size = 5000, .claim = 9000},
       false},
      {"stalled after the head", {.size = 10, .stop_at = 0, .stall = true}, true},
      {"stalled mid length", {.size = 300 * 1024, .stop_at = 70 * 1024, .stall = true}, true},
      {"stalled mid chunk",
       {.framing = Framing::kChunked, .size = 300 * 1024, .chunk = 4096, .write = 1,
        .stop_at = 5000, .stall = true},
       true},
  };
  for (const Case& c : cases) {
    for (bool direct : {false, true}) {
      for (const std::vector<size_t>& sizes : kReadSizes) {
        SCOPED_TRACE(std::string(c.name) + (direct ? ", framed directly" : ", through curl") +
                     ", reads of " + std::to_string(sizes[0]));
        Fetched run =
            Fetch(c.shape, direct, sizes, c.timeout ? kStallReadTimeout : kLongReadTimeout);
        ASSERT_TRUE(run.ok);
        const size_t sent = std::min(c.shape.stop_at, c.shape.size);
        EXPECT_EQ(run.body.got, sent);
        EXPECT_EQ(run.body.wrong_at, SIZE_MAX);
        ASSERT_TRUE(run.body.end);
        EXPECT_NE(run.body.end, base::ErrEOF);
        const auto* te = base::As<TransportError>(run.body.end);
        ASSERT_NE(te, nullptr) << run.body.end.Message();
        EXPECT_EQ(te->kind(), FailureKind::kReceive) << run.body.end.Message();
        EXPECT_EQ(te->Timeout(), c.timeout) << run.body.end.Message();
      }
    }
  }
}

// A context cancelled while a read waits on a stalled body ends the read, after the bytes
// that came.
TEST(HttpClientStream, CancelWhileAReadWaits) {
  constexpr size_t kSent = 100 * 1024;
  const Shape stall{.size = 300 * 1024, .stop_at = kSent, .stall = true};
  for (bool direct : {false, true}) {
    SCOPED_TRACE(direct ? "framed directly" : "through curl");
    auto [ctx, cancel] = base::WithCancel(base::Background());
    Peer peer(stall, direct);
    Client client;  // no read time-out: only the context ends the wait
    Request req;
    req.URL = peer.URL();
    if (direct) {
      base::Result<Response> w = client.RoundTrip(base::Background(), req);
      ASSERT_TRUE(w.ok());
      ASSERT_TRUE(base::ReadAll(*w->BodyStream).ok());
    }
    base::Result<Response> r = client.RoundTrip(ctx, req);
    ASSERT_TRUE(r.ok());
    std::vector<uint8_t> buf(kSent);
    ASSERT_FALSE(base::ReadFull(*r->BodyStream, buf.data(), buf.size()).err);
    EXPECT_EQ(buf[kSent - 1], PatternAt(kSent - 1));
    // The body stalls here: the next read waits until the context ends.
    std::thread later([cancel = cancel] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      cancel();
    });
    base::IoResult rr = r->BodyStream->Read(buf.data(), buf.size());
    later.join();
    r->BodyStream->Close();
    EXPECT_EQ(rr.n, 0u);
    const auto* te = base::As<TransportError>(rr.err);
    ASSERT_NE(te, nullptr) << rr.err.Message();
    EXPECT_EQ(te->kind(), FailureKind::kCanceled);
  }
}

// A caller that reads in small steps through curl: the transfer pauses when the client holds
// its bound, so the memory stays near that bound whatever the body's length.
TEST(HttpClientStream, SlowReaderThroughCurlHoldsABoundedBuffer) {
  if (!testing_util::PeakMemory::Available()) GTEST_SKIP() << "memory is not measured here";
  const Shape big{.size = 64u << 20, .write = 1 << 20};
  testing_util::PeakMemory peak;
  ASSERT_TRUE(peak.Reset());
  Fetched run = Fetch(big, false, {7, 1000, 64 * 1024 - 1});
  ASSERT_TRUE(run.ok);
  EXPECT_EQ(run.body.end, base::ErrEOF);
  EXPECT_EQ(run.body.got, big.size);
  EXPECT_EQ(run.body.wrong_at, SIZE_MAX);
  // The peer's own writes take a few MiB; the body is 64 MiB.
  EXPECT_LT(peak.AboveKiB(), 16 * 1024) << "KiB held while streaming";
}

}  // namespace
}  // namespace sys::http
