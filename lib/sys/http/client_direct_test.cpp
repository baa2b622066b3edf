// The client frames an exchange itself over a pooled plain connection curl opened: the peer must
// see the bytes curl sends, and the caller the answer curl would have given it.
#include "lib/sys/http/client.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/io.h"
#include "lib/sys/http/loopback_test_util.h"
#include "lib/sys/http/transport_error.h"
#include "testing/fake_kov/fake_kov_server.h"
#include "testing/peak_memory.h"

namespace sys::http {
namespace {

using Clock = std::chrono::steady_clock;

// One answer of the recording peer, and whether it closes the connection after writing it.
struct Answer {
  std::string bytes;
  bool close_after = false;
};

const Answer kKeepAlive{"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"};

// The length of a request's body from its head ("Content-Length", any letter case), or 0.
size_t BodyLength(const std::string& head) {
  std::string lower = head;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const size_t at = lower.find("\r\ncontent-length:");
  if (at == std::string::npos) return 0;
  return static_cast<size_t>(std::strtoull(lower.c_str() + at + 17, nullptr, 10));
}

// Serves loopback connections one after another: reads each request (its head and a body of
// the length its head gives), keeps its bytes, and writes the next answer, closing the
// connection after an answer that says so and after the last one. Every wait is bounded.
class RecordingPeer {
 public:
  explicit RecordingPeer(std::vector<Answer> answers) : answers_(std::move(answers)) {
    fd_ = ListenLoopback(4, &port_);
    if (fd_ >= 0) thread_ = std::thread([this] { Serve(); });
  }
  ~RecordingPeer() {
    Join();
    if (fd_ >= 0) ::close(fd_);
  }
  std::string URL(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // The requests received, each head and body as sent; waits for the peer to end.
  const std::vector<std::string>& Requests() {
    Join();
    return requests_;
  }

 private:
  void Join() {
    if (thread_.joinable()) thread_.join();
  }

  void Serve() {
    size_t next = 0;
    while (next < answers_.size()) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 5000) != 1) return;
      const int conn = ::accept(fd_, nullptr, nullptr);
      if (conn < 0) return;
      next = ServeConnection(conn, next);
      ::close(conn);
    }
  }

  // Answers requests on conn from answers_[next] on; returns the next answer not yet given.
  size_t ServeConnection(int conn, size_t next) {
    std::string in;
    while (next < answers_.size()) {
      size_t end;
      while ((end = in.find("\r\n\r\n")) == std::string::npos) {
        if (!ReadMore(conn, &in)) return next;
      }
      const size_t whole = end + 4 + BodyLength(in.substr(0, end + 4));
      while (in.size() < whole) {
        if (!ReadMore(conn, &in)) return next;
      }
      requests_.push_back(in.substr(0, whole));
      in.erase(0, whole);
      const Answer& a = answers_[next++];
      (void)!::write(conn, a.bytes.data(), a.bytes.size());
      if (a.close_after) return next;
    }
    return next;
  }

  static bool ReadMore(int conn, std::string* in) {
    pollfd c{conn, POLLIN, 0};
    if (::poll(&c, 1, 5000) != 1) return false;
    char buf[8192];
    const ssize_t n = ::read(conn, buf, sizeof buf);
    if (n <= 0) return false;
    in->append(buf, static_cast<size_t>(n));
    return true;
  }

  std::vector<Answer> answers_;
  std::vector<std::string> requests_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// A request of the table below, made afresh for each send (its body is read when sent).
struct RequestCase {
  const char* name;
  std::string method;
  std::string path;
  Header header;
  std::string body;  // sent with its length when has_body
  bool has_body = false;
};

Request Build(const RecordingPeer& peer, const RequestCase& c, base::StringReader* body) {
  Request r;
  r.Method = c.method;
  r.URL = peer.URL(c.path);
  r.Header = c.header;
  if (c.has_body) {
    r.Body = body;
    r.ContentLength = static_cast<int64_t>(c.body.size());
  }
  return r;
}

// Each request goes twice over one connection, through curl and then framed by the client: the
// peer receives the same bytes both times.
TEST(HttpClientDirect, PooledPlainConnectionCarriesTheBytesCurlSends) {
  const Header signed_like = {
      {"Authorization", {"KOV4-HMAC-SHA256 Credential=AK/20261228/r/kov/kov4_request, "
                         "SignedHeaders=host;x-kov-date, Signature=0123456789abcdef"}},
      {"User-Agent", {"zelm-agent/1.0"}},
      {"X-Kov-Content-Sha256", {"UNSIGNED-PAYLOAD"}},
      {"X-Kov-Date", {"20261228T120000Z"}},
      {"X-Kov-Meta-Empty", {""}},
      {"X-Two", {"a", "b"}},
      {"x-lower", {"v"}},
  };
  const std::vector<RequestCase> cases = {
      {"put held body", "PUT", "/b/k?partNumber=1&uploadId=u", signed_like,
       std::string(4096, 'z'), true},
      {"put empty body", "PUT", "/b/empty", {{"X-A", {"1"}}}, "", true},
      {"put no body", "PUT", "/b/none", {}, "", false},
      {"post held body", "POST", "/b/k?uploads", {{"Content-Type", {"text/plain"}}}, "abc", true},
      {"patch held body", "PATCH", "/b/p", {}, "patch", true},
      {"get", "GET", "/b/k", {{"Accept", {"*/*"}}, {"Range", {"bytes=0-9"}}}, "", false},
      {"head", "HEAD", "/b/k", {{"X-Blank", {"  "}}}, "", false},
      {"delete", "DELETE", "/b/k?versionId=3", {}, "", false},
      {"names the client writes", "PUT", "/b/w",
       {{"Host", {"elsewhere"}}, {"content-length", {"99"}}, {"Transfer-Encoding", {"chunked"}}},
       "body", true},
  };
  for (const RequestCase& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingPeer peer({kKeepAlive, kKeepAlive});
    Client client;
    for (int i = 0; i < 2; ++i) {
      base::StringReader body(c.body);
      auto r = client.RoundTrip(base::Background(), Build(peer, c, &body));
      ASSERT_TRUE(r.ok()) << r.err().Message();
      EXPECT_EQ(r->StatusCode, 200);
      EXPECT_EQ(r->Times.Reused, i == 1);
      r->BodyStream->Close();
    }
    EXPECT_EQ(client.ConnectionsOpened(), 1);
    const std::vector<std::string>& got = peer.Requests();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1], got[0]);
  }
}

// What a caller learns of an answer: its head and body, or the kind of failure.
struct Outcome {
  bool ok = false;
  FailureKind failure = FailureKind::kOther;
  int status = 0;
  std::string proto;
  Header header;
  int64_t length = -2;
  std::string body;
  bool body_ok = false;

  bool operator==(const Outcome&) const = default;
};

Outcome Take(base::Result<Response> r) {
  Outcome o;
  if (!r.ok()) {
    const auto* te = base::As<TransportError>(r.err());
    if (te != nullptr) o.failure = te->kind();
    return o;
  }
  o.ok = true;
  o.status = r->StatusCode;
  o.proto = r->Proto;
  o.header = r->Header;
  o.length = r->ContentLength;
  base::Result<std::string> all = base::ReadAll(*r->BodyStream);
  o.body_ok = all.ok();
  if (all.ok()) o.body = *all;
  r->BodyStream->Close();
  return o;
}

std::string Show(const Outcome& o) {
  if (!o.ok) return "failed, kind " + std::to_string(static_cast<int>(o.failure));
  std::string s = o.proto + " " + std::to_string(o.status) + " length " +
                  std::to_string(o.length) + (o.body_ok ? " body " : " body failed ") + o.body;
  for (const auto& [name, values] : o.header) {
    for (const auto& v : values) s += "\n  " + name + ": " + v;
  }
  return s;
}

// An answer with a NUL inside a header value (its length taken from the array, not the text).
constexpr char kNulAnswer[] = "HTTP/1.1 200 OK\r\nX-N: a\0b\r\nContent-Length: 1\r\n\r\nx";

// Each answer is read once through curl (a fresh connection) and once framed by the client (a
// pooled one): the caller sees the same status, head, length and body, or the same failure.
TEST(HttpClientDirect, AnswersReadAsCurlReadsThem) {
  struct Case {
    const char* name;
    std::string answer;
    std::string method = "GET";
    // Both fail, but curl's kind of failure for this answer is not the one the framing gives.
    bool any_failure = false;
  };
  const std::vector<Case> cases = {
      {"length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nETag: \"e\"\r\n\r\nhello"},
      {"chunked with extensions and trailers",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nX-A: 1\r\n\r\n"
       "5;ext=1\r\nhello\r\n6\r\n world\r\n0\r\nX-Trailer: t\r\n\r\n"},
      {"interim then final",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\nok"},
      {"no content", "HTTP/1.1 204 No Content\r\nX-Id: 7\r\n\r\n"},
      {"not modified with a length", "HTTP/1.1 304 Not Modified\r\nContent-Length: 9\r\n\r\n"},
      {"head with a length", "HTTP/1.1 200 OK\r\nContent-Length: 1234\r\n\r\n", "HEAD"},
      {"bare line feeds", "HTTP/1.1 200 OK\nContent-Length: 2\nX-B: b\n\nok"},
      {"folded and repeated lines",
       "HTTP/1.1 200 OK\r\nX-Folded: one\r\n two\r\nx-rep: 1\r\nX-REP: 2\r\n"
       "Content-Length: 0\r\n\r\n"},
      {"error answer", "HTTP/1.1 404 Not Found\r\nContent-Type: application/xml\r\n"
                       "Content-Length: 11\r\n\r\n<NoSuchKey>"},
      {"no reason phrase", "HTTP/1.1 200\r\nContent-Length: 1\r\n\r\nx"},
      {"runs to the close", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nto the end"},
      {"old version runs to the close", "HTTP/1.0 200 OK\r\n\r\nold"},
      {"connection close with a length",
       "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 3\r\n\r\nbye"},
      {"cut short body", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"},
      {"cut short chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n9\r\nabc"},
      {"cut short head", "HTTP/1.1 200 OK\r\nContent-Le"},
      {"not http", "SSH-2.0-OpenSSH\r\n\r\n"},
      {"bad chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n"},
      {"oversized head line",
       "HTTP/1.1 200 OK\r\nX-Big: " + std::string(200 * 1024, 'b') + "\r\n\r\n"},
      {"conflicting lengths",
       "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd"},
      {"line without a colon", "HTTP/1.1 200 OK\r\nGarbage\r\nContent-Length: 1\r\n\r\nx"},
      {"continuation first", "HTTP/1.1 200 OK\r\n folded\r\nContent-Length: 1\r\n\r\nx"},
      {"control byte in a value", "HTTP/1.1 200 OK\r\nX-C: a\x01b\r\nContent-Length: 1\r\n\r\nx"},
      {"blank before the colon", "HTTP/1.1 200 OK\r\nX-S : v\r\nContent-Length: 1\r\n\r\nx"},
      {"empty name", "HTTP/1.1 200 OK\r\n: v\r\nContent-Length: 1\r\n\r\nx"},
      {"codings with chunked last",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: identity, chunked\r\n\r\n1\r\nx\r\n0\r\n\r\n"},
      {"length with a sign", "HTTP/1.1 200 OK\r\nContent-Length: +1\r\n\r\nx"},
      {"two digit status", "HTTP/1.1 20 OK\r\nContent-Length: 1\r\n\r\nx"},
      {"status past 599", "HTTP/1.1 600 Odd\r\nContent-Length: 1\r\n\r\nx"},
      {"lower-case protocol", "http/1.1 200 OK\r\nContent-Length: 1\r\n\r\nx", "GET", true},
      {"old version kept alive",
       "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 2\r\n\r\nka"},
      {"bare carriage return", "HTTP/1.1 200 OK\r\nX-R: a\rb\r\nContent-Length: 1\r\n\r\nx"},
      {"folded length", "HTTP/1.1 200 OK\r\nContent-Length:\r\n 1\r\n\r\nx"},
      {"minor version 2", "HTTP/1.2 200 OK\r\nContent-Length: 1\r\n\r\nx"},
      {"status below 100", "HTTP/1.1 099 Low\r\nContent-Length: 1\r\n\r\nx"},
      {"nul in a value", std::string(kNulAnswer, sizeof kNulAnswer - 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Request req;
    req.Method = c.method;
    Outcome by_curl, framed;
    {
      RecordingPeer peer({{c.answer, true}});
      Client client;
      req.URL = peer.URL("/x");
      by_curl = Take(client.RoundTrip(base::Background(), req));
    }
    {
      RecordingPeer peer({kKeepAlive, {c.answer, true}});
      Client client;
      Request warm;
      warm.URL = peer.URL("/warm");
      Outcome w = Take(client.RoundTrip(base::Background(), warm));
      ASSERT_TRUE(w.ok && w.body_ok);
      req.URL = peer.URL("/x");
      framed = Take(client.RoundTrip(base::Background(), req));
      EXPECT_EQ(client.ConnectionsOpened(), 1);
    }
    if (c.any_failure) {
      EXPECT_FALSE(framed.ok) << Show(framed);
      EXPECT_FALSE(by_curl.ok) << Show(by_curl);
      continue;
    }
    EXPECT_EQ(framed, by_curl) << "framed: " << Show(framed) << "\ncurl: " << Show(by_curl);
  }
}

// A long body framed directly streams through a buffer of a bounded size: what the caller has
// read is not kept (the buffer held the whole body before).
TEST(HttpClientDirect, LongBodyStreamsWithinABoundedBuffer) {
  if (!testing_util::PeakMemory::Available()) GTEST_SKIP() << "memory is not measured here";
  constexpr size_t kBody = 256u << 20;
  int port = 0;
  const int listener = ListenLoopback(1, &port);
  ASSERT_GE(listener, 0);
  // Two answers on one connection: a short one (through curl), then the long body (framed by
  // the client over the pooled connection), written from one small block over and over.
  std::thread peer([listener] {
    pollfd p{listener, POLLIN, 0};
    if (::poll(&p, 1, 10000) != 1) return;
    const int conn = ::accept(listener, nullptr, nullptr);
    if (conn < 0) return;
    std::string in;
    char buf[4096];
    auto awaitRequest = [&] {
      while (in.find("\r\n\r\n") == std::string::npos) {
        pollfd c{conn, POLLIN, 0};
        if (::poll(&c, 1, 10000) != 1) return false;
        const ssize_t n = ::read(conn, buf, sizeof buf);
        if (n <= 0) return false;
        in.append(buf, static_cast<size_t>(n));
      }
      in.erase(0, in.find("\r\n\r\n") + 4);
      return true;
    };
    const std::string warm = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kBody) + "\r\n\r\n";
    const std::string block(64 * 1024, 'b');
    if (awaitRequest() && ::write(conn, warm.data(), warm.size()) > 0 && awaitRequest() &&
        ::write(conn, head.data(), head.size()) > 0) {
      for (size_t sent = 0; sent < kBody;) {
        const ssize_t n = ::write(conn, block.data(), std::min(block.size(), kBody - sent));
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
      }
    }
    ::close(conn);
  });
  Client client;
  Request warm;
  warm.URL = "http://127.0.0.1:" + std::to_string(port) + "/warm";
  Outcome w = Take(client.RoundTrip(base::Background(), warm));
  ASSERT_TRUE(w.ok && w.body_ok);
  testing_util::PeakMemory peak;
  ASSERT_TRUE(peak.Reset());
  Request big;
  big.URL = "http://127.0.0.1:" + std::to_string(port) + "/big";
  base::Result<Response> r = client.RoundTrip(base::Background(), big);
  ASSERT_TRUE(r.ok()) << r.err().Message();
  std::vector<uint8_t> into(256 * 1024);
  size_t got = 0;
  base::Error end;
  while (!end) {
    base::IoResult rr = r->BodyStream->Read(into.data(), into.size());
    got += rr.n;
    end = rr.err;
  }
  r->BodyStream->Close();
  peer.join();
  ::close(listener);
  EXPECT_EQ(end, base::ErrEOF);
  EXPECT_EQ(got, kBody);
  EXPECT_EQ(client.ConnectionsOpened(), 1);  // the long body was framed directly
  EXPECT_LT(peak.AboveKiB(), 32 * 1024) << "KiB held while streaming";
}

// An answer that ends its connection leaves nothing for the next exchange to frame over: it
// goes through curl on a new connection.
TEST(HttpClientDirect, ClosedConnectionIsNeverFramedOver) {
  RecordingPeer peer({{"HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 1\r\n\r\na"},
                      kKeepAlive, {"HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nb"}});
  Client client;
  Request get;
  get.URL = peer.URL("/x");
  for (const char* want : {"a", "", "b"}) {
    Outcome o = Take(client.RoundTrip(base::Background(), get));
    ASSERT_TRUE(o.ok && o.body_ok) << Show(o);
    EXPECT_EQ(o.body, want);
  }
  EXPECT_EQ(client.ConnectionsOpened(), 2);
  EXPECT_EQ(peer.Requests().size(), 3u);
}

// The time-outs and the context hold for an exchange framed by the client as for one of curl.
TEST(HttpClientDirect, TimeoutsAndCancellationHold) {
  testing_util::fake_kov::Options fo;
  fo.anonymous = true;
  fo.buckets = {"b"};
  std::string why;
  auto fk = testing_util::fake_kov::FakeKov::Start(fo, &why);
  ASSERT_NE(fk, nullptr) << why;
  {
    base::StringReader data(std::string(100000, 'x'));
    Request put;
    put.Method = "PUT";
    put.URL = fk->Endpoint() + "/b/obj";
    put.Body = &data;
    put.ContentLength = 100000;
    Client client;
    ASSERT_TRUE(client.RoundTrip(base::Background(), put).ok());
  }
  fk->AddFault({{"path", "slow"}, {"action", {{"delay_ms", 4000}, {"status", 200}}}});
  fk->AddFault({{"method", "GET"}, {"path", "obj"},
                {"action", {{"stall_after_bytes", 1000}, {"stall_ms", 4000}}}});
  struct Case {
    const char* name;
    std::string path;
    bool header_timeout, read_timeout, cancel;
    FailureKind want;
  };
  const std::vector<Case> cases = {
      {"header time-out", "/b/slow", true, false, false, FailureKind::kHeaderTimeout},
      {"read time-out in the body", "/b/obj", false, true, false, FailureKind::kReceive},
      {"cancelled while waiting", "/b/slow", false, false, true, FailureKind::kCanceled},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClientOptions opts;
    if (c.header_timeout) opts.ResponseHeaderTimeout = 200 * base::Millisecond;
    if (c.read_timeout) opts.ReadTimeout = 250 * base::Millisecond;
    Client client(opts);
    Request warm;
    warm.URL = fk->Endpoint() + "/b/warm";
    Outcome w = Take(client.RoundTrip(base::Background(), warm));
    ASSERT_TRUE(w.ok && w.body_ok);
    auto [ctx, cancel] = base::WithCancel(base::Background());
    std::thread canceller;
    if (c.cancel) {
      canceller = std::thread([cancel = cancel] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        cancel();
      });
    }
    Request get;
    get.URL = fk->Endpoint() + c.path;
    const auto start = Clock::now();
    base::Result<Response> r = client.RoundTrip(ctx, get);
    base::Error err;
    if (r.ok()) {
      base::Result<std::string> all = base::ReadAll(*r->BodyStream);
      ASSERT_FALSE(all.ok());
      err = all.err();
    } else {
      err = r.err();
    }
    if (canceller.joinable()) canceller.join();
    cancel();
    const auto* te = base::As<TransportError>(err);
    ASSERT_NE(te, nullptr) << err.Message();
    EXPECT_EQ(te->kind(), c.want) << err.Message();
    EXPECT_EQ(te->Timeout(), !c.cancel);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(2000));
    EXPECT_EQ(client.ConnectionsOpened(), 1);
  }
}

}  // namespace
}  // namespace sys::http
