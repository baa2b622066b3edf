// TLS on the standard transport and the standard dialer: a verified TLS client through the
// dialer against the transport (certificate and key from files made at test time), refusals,
// a stalled handshake that ends at the read deadline, and plain dials against local listeners
// (refused, timed out, closed).
#include "lib/tamber/pkg/network/standard/dialer.h"
#include "lib/tamber/pkg/network/standard/tls.h"
#include "lib/tamber/pkg/network/standard/transport.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "lib/tamber/pkg/network/standard/echo_server.h"
#include "testing/fake_zelm/fake_zelm.h"

namespace tamber::pkg::network::standard {
namespace {

using Clock = std::chrono::steady_clock;

// A throw-away CA and a server certificate for 127.0.0.1 in a temporary directory.
struct Certs {
  Certs() {
    char tmpl[] = "/tmp/tamber-tls-XXXXXX";
    dir = mkdtemp(tmpl) != nullptr ? tmpl : "";
    std::string why;
    ok = !dir.empty() && testing_util::fake_zelm::MakeTestCA(dir, &ca, &why);
  }
  ~Certs() {
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }
  std::shared_ptr<TLSConfig> Server() const {
    auto c = std::make_shared<TLSConfig>();
    c->CertFile = ca.certFile;
    c->KeyFile = ca.keyFile;
    return c;
  }
  std::shared_ptr<TLSConfig> Client() const {
    auto c = std::make_shared<TLSConfig>();
    c->RootCAFile = ca.caFile;
    return c;
  }
  std::string dir;
  testing_util::fake_zelm::TestCA ca;
  bool ok = false;
};

// A standard transport serving EchoLines on 127.0.0.1.
struct EchoServer : testpeer::EchoServer {
  explicit EchoServer(std::shared_ptr<TLSConfig> tls, base::Duration readTimeout = base::Duration(5'000'000'000))
      : testpeer::EchoServer("tcp", "127.0.0.1:0", std::move(tls), readTimeout) {}
};

// Sends one line on c and reads it back.
std::string EchoLine(network::Conn& c, const std::string& line) {
  if (c.WriteBinary(line).err || c.Flush()) return "<write failed>";
  std::string got;
  while (got.size() < line.size()) {
    auto b = c.ReadByte();
    if (!b.ok()) return "<read failed: " + b.err().Message() + ">";
    got.push_back(static_cast<char>(*b));
  }
  return got;
}

constexpr base::Duration kSecond(1'000'000'000);

TEST(StandardTLS, VerifiedClientThroughTheDialer) {
  Certs certs;
  ASSERT_TRUE(certs.ok);
  EchoServer s(certs.Server());
  ASSERT_TRUE(s.t->Listener());
  auto d = NewDialer();

  auto c = d->DialConnection("tcp", s.Address(), 2 * kSecond, certs.Client());
  ASSERT_TRUE(c.ok()) << c.err().Message();
  EXPECT_EQ(EchoLine(**c, "over tls\n"), "over tls\n");
  auto* tlsConn = dynamic_cast<ConnTLSer*>(c->get());
  ASSERT_NE(tlsConn, nullptr);
  ConnectionState st = tlsConn->ConnectionState();
  EXPECT_TRUE(st.HandshakeComplete);
  EXPECT_GE(st.Version, VersionTLS12);
  EXPECT_EQ(st.NegotiatedProtocol, "");

  // The same over a plain connection that AddTLS turns into a TLS client.
  auto plain = d->DialTimeout("tcp", s.Address(), 2 * kSecond, {});
  ASSERT_TRUE(plain.ok()) << plain.err().Message();
  EXPECT_EQ(dynamic_cast<ConnTLSer*>(plain->get()), nullptr);
  (void)(*plain)->SetDeadline(base::Now().Add(2 * kSecond));
  auto upgraded = d->AddTLS(*plain, certs.Client());
  ASSERT_TRUE(upgraded.ok()) << upgraded.err().Message();
  EXPECT_TRUE(dynamic_cast<ConnTLSer*>(upgraded->get())->ConnectionState().HandshakeComplete);
  EXPECT_EQ(EchoLine(**upgraded, "upgraded\n"), "upgraded\n");
}

TEST(StandardTLS, RefusedHandshakes) {
  Certs certs;
  ASSERT_TRUE(certs.ok);
  EchoServer s(certs.Server());
  ASSERT_TRUE(s.t->Listener());
  auto d = NewDialer();

  // A client that does not trust the test CA refuses the server.
  auto untrusting = std::make_shared<TLSConfig>();
  untrusting->RootCAFile = certs.ca.certFile;  // the leaf is no CA
  auto c = d->DialConnection("tcp", s.Address(), 2 * kSecond, untrusting);
  ASSERT_TRUE(c.ok()) << c.err().Message();
  (void)(*c)->SetDeadline(base::Now().Add(2 * kSecond));
  base::Error err = dynamic_cast<ConnTLSer*>(c->get())->Handshake();
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("certificate verify failed"), std::string::npos) << err.Message();
  // The outcome stays: a read gives the same error.
  EXPECT_EQ((*c)->ReadByte().err().Message(), err.Message());

  // A client verifying another name refuses it too.
  auto otherName = certs.Client();
  otherName->ServerName = "example.invalid";
  c = d->DialConnection("tcp", s.Address(), 2 * kSecond, otherName);
  ASSERT_TRUE(c.ok());
  (void)(*c)->SetDeadline(base::Now().Add(2 * kSecond));
  EXPECT_TRUE(dynamic_cast<ConnTLSer*>(c->get())->Handshake());

  // The server keeps accepting.
  c = d->DialConnection("tcp", s.Address(), 2 * kSecond, certs.Client());
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(EchoLine(**c, "still here\n"), "still here\n");

  // A configuration that is no TLSConfig is refused before dialling.
  EXPECT_TRUE(d->DialConnection("tcp", s.Address(), kSecond, std::string("tls")).err());
}

TEST(StandardTLS, CertificateAndKeyFilesAreRequiredAndChecked) {
  Certs certs;
  ASSERT_TRUE(certs.ok);
  struct Case {
    std::string cert, key, want;
  } cases[] = {
      {certs.dir + "/missing.pem", certs.ca.keyFile, "loading certificate " + certs.dir + "/missing.pem"},
      {certs.ca.certFile, certs.dir + "/missing.key", "loading key " + certs.dir + "/missing.key"},
      {certs.ca.certFile, certs.dir + "/ca.key", "loading key " + certs.dir + "/ca.key"},  // another key
      {"", "", "neither Certificates nor a certificate and key file are configured"},
  };
  for (const Case& c : cases) {
    auto cfg = std::make_shared<TLSConfig>();
    cfg->CertFile = c.cert;
    cfg->KeyFile = c.key;
    EchoServer s(cfg);
    for (int i = 0; i < 2000 && !s.ended; ++i) usleep(1000);
    ASSERT_TRUE(s.ended) << c.want;
    ASSERT_TRUE(s.result) << c.want;
    EXPECT_NE(s.result.Message().find(c.want), std::string::npos) << s.result.Message();
  }
}

// A client that connects and then stalls its handshake is closed at the read deadline.
TEST(StandardTLS, StalledHandshakeEndsAtTheReadDeadline) {
  Certs certs;
  ASSERT_TRUE(certs.ok);
  EchoServer s(certs.Server(), base::Duration(300'000'000));
  ASSERT_TRUE(s.t->Listener());
  for (const std::string& sent : {std::string(), std::string("\x16\x03\x01", 3)}) {
    auto c = DialStream("tcp", s.Address(), kSecond);
    ASSERT_TRUE(c.ok());
    if (!sent.empty()) {
      ASSERT_FALSE((*c)->Write(sent.data(), sent.size()).err);
    }
    (void)(*c)->SetReadDeadline(base::Now().Add(10 * kSecond));
    auto start = Clock::now();
    char buf[64];
    base::IoResult r = (*c)->Read(buf, sizeof buf);
    auto took = Clock::now() - start;
    // The server closed the connection: no bytes, the end of the stream (or a reset).
    EXPECT_EQ(r.n, 0u);
    EXPECT_TRUE(r.err);
    EXPECT_FALSE(IsTimeout(r.err)) << "the server did not close the stalled handshake";
    EXPECT_GE(took, std::chrono::milliseconds(250));
    EXPECT_LT(took, std::chrono::seconds(5));
  }
  EXPECT_EQ(s.t->Active(), 0);
}

TEST(StandardTLS, ServerChoosesTheFirstOfItsOwnProtocolsTheClientOffered) {
  const std::string both("\x08http/1.1\x02h2", 12);
  struct Case {
    std::vector<std::string> server;
    std::string client;
    std::string chosen;
    bool refused;
  } cases[] = {
      {{"http/1.1"}, both, "http/1.1", false},
      {{"h2", "http/1.1"}, both, "h2", false},          // the server's order
      {{"http/1.1"}, std::string("\x03" "foo"), "", true},  // nothing in common
      {{"h2"}, std::string("\x08http/1.1"), "", false},  // HTTP/1.1 on an h2 server
      {{}, both, "", false},
      {{"http/1.1"}, "", "", false},
      {{"http/1.1"}, std::string("\x09http/1.1"), "", true},  // a length past the end
      {{"x"}, std::string("\x00\x01x", 3), "x", false},      // an empty name is skipped
  };
  for (const Case& c : cases) {
    ALPNChoice got = SelectALPN(c.server, c.client);
    EXPECT_EQ(std::string(got.chosen), c.chosen) << c.client;
    EXPECT_EQ(got.refused, c.refused) << c.client;
  }
}

TEST(StandardDialer, PlainDialsAgainstLocalListeners) {
  auto d = NewDialer();
  {
    EchoServer s(nullptr);
    ASSERT_TRUE(s.t->Listener());
    auto c = d->DialConnection("tcp", s.Address(), kSecond, {});
    ASSERT_TRUE(c.ok()) << c.err().Message();
    EXPECT_EQ(EchoLine(**c, "plain\n"), "plain\n");
    EXPECT_EQ((*c)->RemoteAddr()->String(), s.Address());
    EXPECT_EQ(dynamic_cast<ConnTLSer*>(c->get()), nullptr);
    // Closed on our side: later reads fail at once.
    ASSERT_FALSE((*c)->Close());
    EXPECT_TRUE((*c)->ReadByte().err());
  }
  // Refused: a port nobody listens on.
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&in), sizeof in), 0);
  socklen_t len = sizeof in;
  getsockname(fd, reinterpret_cast<sockaddr*>(&in), &len);
  const std::string freeAddr = "127.0.0.1:" + std::to_string(ntohs(in.sin_port));
  close(fd);
  auto refused = d->DialTimeout("tcp", freeAddr, kSecond, {});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(ErrnoOf(refused.err()), ECONNREFUSED);
  EXPECT_EQ(refused.err().Message().rfind("dial tcp " + freeAddr + ": connect: ", 0), 0u) << refused.err().Message();

  // Timed out: a listener whose backlog is full drops further connection requests.
  int lfd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  in.sin_port = 0;
  ASSERT_EQ(bind(lfd, reinterpret_cast<sockaddr*>(&in), sizeof in), 0);
  ASSERT_EQ(listen(lfd, 0), 0);
  len = sizeof in;
  getsockname(lfd, reinterpret_cast<sockaddr*>(&in), &len);
  const std::string fullAddr = "127.0.0.1:" + std::to_string(ntohs(in.sin_port));
  std::vector<std::shared_ptr<StreamSocket>> fill;
  base::Error timedOut;
  for (int i = 0; i < 8 && !timedOut; ++i) {
    auto start = Clock::now();
    auto c = DialStream("tcp", fullAddr, base::Duration(200'000'000));
    if (c.ok()) {
      fill.push_back(*c);
      continue;
    }
    timedOut = c.err();
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(190));
  }
  ASSERT_TRUE(timedOut) << "the full backlog never dropped a connection request";
  EXPECT_TRUE(IsTimeout(timedOut)) << timedOut.Message();
  EXPECT_EQ(timedOut.Message(), "dial tcp " + fullAddr + ": i/o timeout");
  close(lfd);

  // Closed by the peer: a listener that accepts and closes gives the end of the stream.
  lfd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  in.sin_port = 0;
  ASSERT_EQ(bind(lfd, reinterpret_cast<sockaddr*>(&in), sizeof in), 0);
  ASSERT_EQ(listen(lfd, 4), 0);
  len = sizeof in;
  getsockname(lfd, reinterpret_cast<sockaddr*>(&in), &len);
  std::thread closer([lfd] {
    int a = accept(lfd, nullptr, nullptr);
    if (a >= 0) close(a);
  });
  auto c = d->DialConnection("tcp", "127.0.0.1:" + std::to_string(ntohs(in.sin_port)), kSecond, {});
  closer.join();
  close(lfd);
  ASSERT_TRUE(c.ok()) << c.err().Message();
  (void)(*c)->SetReadDeadline(base::Now().Add(2 * kSecond));
  EXPECT_TRUE(base::Is((*c)->ReadByte().err(), base::ErrEOF));

  // Unknown networks and missing ports.
  EXPECT_EQ(d->DialTimeout("udp", "127.0.0.1:1", kSecond, {}).err().Message(),
            "dial udp 127.0.0.1:1: unknown network udp");
  EXPECT_NE(d->DialTimeout("tcp", "127.0.0.1", kSecond, {}).err().Message().find("missing port"), std::string::npos);
}

TEST(StandardListen, ListenConfigControlRunsBeforeBind) {
  ListenConfig lc;
  std::atomic<int> seen{-1};
  lc.Control = [&](const std::string& network, const std::string&, int fd) -> base::Error {
    seen = fd;
    return network == "tcp" ? nullptr : base::New("no " + network);
  };
  auto ln = Listen("tcp", "127.0.0.1:0", &lc);
  ASSERT_TRUE(ln.ok()) << ln.err().Message();
  EXPECT_GE(seen.load(), 0);
  auto c = DialStream("tcp", (*ln)->Address()->String(), kSecond);
  ASSERT_TRUE(c.ok());
  auto accepted = (*ln)->Accept();
  ASSERT_TRUE(accepted.ok());
  // Accepted TCP connections get keep-alive probes (15 s by default).
  int on = 0;
  socklen_t len = sizeof on;
  ASSERT_EQ(getsockopt((*accepted)->fd(), SOL_SOCKET, SO_KEEPALIVE, &on, &len), 0);
  EXPECT_EQ(on, 1);

  lc.KeepAlive = base::Duration(-1);
  auto off = Listen("tcp", "127.0.0.1:0", &lc);
  ASSERT_TRUE(off.ok());
  c = DialStream("tcp", (*off)->Address()->String(), kSecond);
  accepted = (*off)->Accept();
  ASSERT_TRUE(accepted.ok());
  ASSERT_EQ(getsockopt((*accepted)->fd(), SOL_SOCKET, SO_KEEPALIVE, &on, &len), 0);
  EXPECT_EQ(on, 0);

  // A Control error ends the listen with it.
  std::string path = "/tmp/tamber-lc-" + std::to_string(getpid()) + ".sock";
  auto refused = Listen("unix", path, &lc);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.err().Message(), "no unix");
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace tamber::pkg::network::standard
