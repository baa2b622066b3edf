// The engine over TLS on the standard transport: curl and python's ssl module as clients, the
// protocol choice by ALPN ("http/1.1" chosen, a client offering only an unknown protocol
// refused), the plain-HTTP reply on a TLS listener and a stalled handshake ended at the read
// deadline. Certificates are made at test time.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "lib/tamber/internal/testutil/command.h"
#include "lib/tamber/pkg/app/server/server.h"
#include "lib/tamber/pkg/common/tlog/tlog.h"
#include "lib/tamber/pkg/network/ioloom/transport.h"
#include "lib/tamber/pkg/network/standard/dialer.h"
#include "lib/tamber/pkg/network/standard/transport.h"
#include "testing/eventually.h"
#include "testing/fake_zelm/fake_zelm.h"
#include "testing/log_capture.h"
#include "testing/peer/run_python.h"

namespace tamber::pkg::app::server {
namespace {

namespace config = common::config;
using Clock = std::chrono::steady_clock;

// A throw-away CA with a server certificate for 127.0.0.1, and a TLS server on the standard
// transport answering GET /ping with "pong" and the request's scheme.
class TLSServer {
 public:
  explicit TLSServer(bool alpn, bool senseClientDisconnection = false) {
    char tmpl[] = "/tmp/tamber-engine-tls-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return;
    dir_ = tmpl;
    std::string why;
    if (!testing_util::fake_zelm::MakeTestCA(dir_, &ca_, &why)) return;
    auto tls = std::make_shared<network::TLSConfig>();
    tls->CertFile = ca_.certFile;
    tls->KeyFile = ca_.keyFile;
    h_ = New({WithNetwork("tcp"), WithHostPorts("127.0.0.1:0"), {[tls, alpn, senseClientDisconnection](config::Options* o) {
                o->TLS = tls;
                o->ALPN = alpn;
                o->SenseClientDisconnection = senseClientDisconnection;
                o->ReadTimeout = base::Duration(500'000'000);
                o->TransporterNewer = [](const config::Options& so) {
                  return std::shared_ptr<network::Transporter>(network::standard::NewTransporter(so));
                };
              }}});
    h_->GET("/ping", {[](const base::Context&, RequestContext& c) {
      c.String(200, "pong %s", std::string(c.Request.URI()->Scheme()));
    }});
    runner_ = std::thread([this] { runErr_ = h_->Run(); });
    EXPECT_TRUE(testing_util::Eventually([&] { return h_->IsRunning(); }));
  }
  ~TLSServer() {
    if (h_ && h_->IsRunning()) (void)h_->Shutdown(base::Background());
    if (runner_.joinable()) runner_.join();
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  bool ok() const { return h_ && h_->IsRunning(); }
  std::string addr() {
    auto* t = dynamic_cast<network::standard::transport*>(h_->GetTransporter().get());
    return t->Listener()->Address()->String();
  }
  std::string port() { return addr().substr(addr().rfind(':') + 1); }
  const testing_util::fake_zelm::TestCA& ca() const { return ca_; }

 private:
  std::string dir_;
  testing_util::fake_zelm::TestCA ca_;
  std::unique_ptr<Tamber> h_;
  std::thread runner_;
  base::Error runErr_;
};

std::string run(const std::string& cmd) { return internal::testutil::CommandOutput(cmd); }

// A python ssl client offering the protocols in argv[3] (comma separated): it prints the
// protocol chosen and the reply's first and last lines, or the handshake error's reason.
constexpr const char* kPythonClient = R"PY(
import socket, ssl, sys
port, cafile, protos = int(sys.argv[1]), sys.argv[2], sys.argv[3].split(",")
ctx = ssl.create_default_context(cafile=cafile)
ctx.set_alpn_protocols(protos)
raw = socket.create_connection(("127.0.0.1", port), timeout=5)
try:
    s = ctx.wrap_socket(raw, server_hostname="127.0.0.1")
except ssl.SSLError as e:
    print("refused:", e)
    sys.exit(0)
s.sendall(b"GET /ping HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
data = b""
while True:
    chunk = s.recv(4096)
    if not chunk:
        break
    data += chunk
lines = data.decode().split("\r\n")
print(s.selected_alpn_protocol(), lines[0], lines[-1])
)PY";

std::string python(TLSServer& s, const std::string& protos) {
  bool ok = false;
  std::string out = testing_util::RunPython("-c", {kPythonClient, s.port(), s.ca().caFile, protos}, "", &ok);
  return ok ? out : "python failed: " + out;
}

TEST(EngineTLS, CurlAndPythonAreServedOverTLS) {
  TLSServer s(/*alpn=*/true);
  ASSERT_TRUE(s.ok());
  const std::string url = "https://127.0.0.1:" + s.port() + "/ping";
  EXPECT_EQ(run("curl -s --max-time 5 --http1.1 -k " + url), "pong https");
  // Two requests on one kept-alive connection.
  EXPECT_EQ(run("curl -s --max-time 5 --http1.1 -k -w '[%{num_connects}]' " + url + " " + url),
            "pong https[1]pong https[0]");
  // The certificate read from the files verifies against its CA.
  EXPECT_EQ(run("curl -s --max-time 5 --http1.1 --cacert " + s.ca().caFile + " " + url), "pong https");
  EXPECT_EQ(python(s, "h2,http/1.1"), "http/1.1 HTTP/1.1 200 OK pong https\n");
  EXPECT_EQ(python(s, "http/1.1"), "http/1.1 HTTP/1.1 200 OK pong https\n");
}

TEST(EngineTLS, ClientOfferingOnlyUnknownProtocolsIsRefused) {
  auto log = std::make_shared<testing_util::CaptureWriter>();
  common::tlog::SystemLogger().SetOutput(log);
  {
    TLSServer s(/*alpn=*/true);
    ASSERT_TRUE(s.ok());
    // The handshake ends with the no-application-protocol alert.
    const std::string refused = python(s, "foo");
    EXPECT_EQ(refused.rfind("refused:", 0), 0u) << refused;
    EXPECT_NE(refused.find("no application protocol"), std::string::npos) << refused;
    // The server still serves the next client.
    EXPECT_EQ(python(s, "http/1.1"), "http/1.1 HTTP/1.1 200 OK pong https\n");
    // The refusal is the client's fault: a bad request at Debug, no Error.
    EXPECT_TRUE(testing_util::Eventually([&] {
      return log->text().find(
                 "Bad request error=tls: client requested unsupported application protocols "
                 "([foo])") != std::string::npos;
    })) << log->text();
    EXPECT_EQ(log->text().find("Error=tls:"), std::string::npos) << log->text();
  }
  common::tlog::SystemLogger().SetOutput(common::tlog::StderrWriter());
}

TEST(EngineTLS, WithoutALPNNoProtocolIsChosenAndRequestsAreServed) {
  TLSServer s(/*alpn=*/false);
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(python(s, "foo"), "None HTTP/1.1 200 OK pong https\n");
  EXPECT_EQ(run("curl -s --max-time 5 --http1.1 -k https://127.0.0.1:" + s.port() + "/ping"), "pong https");
}

TEST(EngineTLS, PlainHTTPOnTheTLSListenerGetsTheFixedReply) {
  // Also when each connection is wrapped to sense the client's close.
  for (bool sense : {false, true}) {
    TLSServer s(/*alpn=*/true, sense);
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(run("curl -s --max-time 5 -i http://127.0.0.1:" + s.port() + "/ping"),
              "HTTP/1.0 400 Bad Request\r\n\r\nClient sent an HTTP request to an HTTPS server.\n")
        << "sensing " << sense;
    EXPECT_EQ(python(s, "http/1.1"), "http/1.1 HTTP/1.1 200 OK pong https\n") << "sensing " << sense;
  }
}

// A TLS configuration without a chosen transporter is served by the standard transport, the
// one with TLS, never in clear text by the poller.
TEST(EngineTLS, TLSConfigurationSelectsTheStandardTransport) {
  auto tls = std::make_shared<network::TLSConfig>();
  auto h = New({WithNetwork("tcp"), WithHostPorts("127.0.0.1:0"), {[tls](config::Options* o) { o->TLS = tls; }}});
  EXPECT_EQ(h->GetTransporterName(), "standard");
  EXPECT_EQ(New({WithNetwork("tcp"), WithHostPorts("127.0.0.1:0")})->GetTransporterName(), "ioloom");
}

// The poller named explicitly with a TLS configuration: the server refuses to start instead of
// serving clear text on the port meant for TLS.
TEST(EngineTLS, PollerTransportWithTLSRefusesToStart) {
  auto tls = std::make_shared<network::TLSConfig>();
  auto h =
      New({WithNetwork("tcp"), WithHostPorts("127.0.0.1:0"), {[tls](config::Options* o) {
             o->TLS = tls;
             o->TransporterNewer = [](const config::Options& so) {
               return std::shared_ptr<network::Transporter>(network::ioloom::NewTransporter(so));
             };
           }}});
  ASSERT_EQ(h->GetTransporterName(), "ioloom");
  base::Error err = h->Run();
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("ioloom transporter serves no TLS"), std::string::npos)
      << err.Message();
  EXPECT_FALSE(h->IsRunning());
}

TEST(EngineTLS, StalledHandshakeEndsAtTheReadDeadline) {
  TLSServer s(/*alpn=*/true);
  ASSERT_TRUE(s.ok());
  auto c = network::standard::DialStream("tcp", s.addr(), base::Duration(1'000'000'000));
  ASSERT_TRUE(c.ok());
  (void)(*c)->SetReadDeadline(base::Now().Add(base::Duration(10'000'000'000)));
  auto start = Clock::now();
  char buf[16];
  base::IoResult r = (*c)->Read(buf, sizeof buf);
  auto took = Clock::now() - start;
  EXPECT_EQ(r.n, 0u);
  EXPECT_FALSE(network::standard::IsTimeout(r.err)) << "the stalled handshake was not ended";
  EXPECT_GE(took, std::chrono::milliseconds(400));
  EXPECT_LT(took, std::chrono::seconds(5));
}

}  // namespace
}  // namespace tamber::pkg::app::server
