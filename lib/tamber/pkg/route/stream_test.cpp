// Stream connections in the engine and the suite's stream-server factories: a StreamConn from
// the transporter goes to the stream server loaded under its protocol (by its version with
// ALPN and TLS, else "h3"), "not support protocol" without one, and values that are neither a
// Conn nor a StreamConn are ignored.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "lib/tamber/pkg/app/server/server.h"
#include "lib/tamber/pkg/common/errors/errors.h"
#include "lib/tamber/pkg/common/tlog/tlog.h"
#include "lib/tamber/pkg/route/engine.h"
#include "testing/log_capture.h"

namespace tamber::pkg::route {
namespace {

namespace suite = protocol::suite;

// A connection with no streams behind it: accepting or opening one ends at once with ErrEOF, and
// both addresses are null. Instances differ only in the version, which the choice of stream server
// depends on.
class fakeStreamConn final : public network::StreamConn {
 public:
  explicit fakeStreamConn(uint32_t version) : version_(version) {}
  base::Result<std::shared_ptr<network::Stream>> AcceptStream(const base::Context&) override { return base::ErrEOF; }
  base::Result<std::shared_ptr<network::ReceiveStream>> AcceptUniStream(const base::Context&) override {
    return base::ErrEOF;
  }
  base::Error CloseWithError(const network::ApplicationError&, const std::string&) override { return {}; }
  base::Context Context() override { return base::Background(); }
  void* GetRawConnection() override { return nullptr; }
  uint32_t GetVersion() const override { return version_; }
  base::Context HandshakeComplete() override { return base::Background(); }
  std::shared_ptr<const network::Addr> LocalAddr() override { return nullptr; }
  base::Result<std::shared_ptr<network::Stream>> OpenStream() override { return base::ErrEOF; }
  base::Result<std::shared_ptr<network::Stream>> OpenStreamSync(const base::Context&) override { return base::ErrEOF; }
  base::Result<std::shared_ptr<network::SendStream>> OpenUniStream() override { return base::ErrEOF; }
  base::Result<std::shared_ptr<network::SendStream>> OpenUniStreamSync(const base::Context&) override {
    return base::ErrEOF;
  }
  std::shared_ptr<const network::Addr> RemoteAddr() override { return nullptr; }

 private:
  uint32_t version_;
};

// A stream server that records the protocol it was registered under.
struct recordingServer final : suite::StreamServer {
  explicit recordingServer(std::string p, std::string* served) : proto(std::move(p)), served(served) {}
  // Notes the registered name and returns an empty error without touching the connection, so a
  // test can read the choice as soon as the call is back.
  base::Error Serve(const base::Context&, std::shared_ptr<network::StreamConn>) override {
    *served = proto;
    return {};
  }
  std::string proto;
  std::string* served;
};

// Counts how often a server is built. Both pointers are borrowed from the test body, whose
// variables must outlive the factory and its servers.
struct recordingFactory final : suite::StreamServerFactory {
  recordingFactory(std::string p, std::string* served, std::atomic<int>* built)
      : proto(std::move(p)), served(served), built(built) {}
  // The core argument is ignored, which lets a test load the suite with a null one.
  base::Result<std::shared_ptr<suite::StreamServer>> New(suite::Core*) override {
    ++*built;
    return std::shared_ptr<suite::StreamServer>(std::make_shared<recordingServer>(proto, served));
  }
  std::string proto;
  std::string* served;
  std::atomic<int>* built;
};

// The any must hold a pointer to the factory interface: std::any gives a value back only under its
// exact stored type, so a shared_ptr to recordingFactory would not be found under the interface
// type.
std::any factory(const std::string& proto, std::string* served, std::atomic<int>* built) {
  return std::shared_ptr<suite::StreamServerFactory>(std::make_shared<recordingFactory>(proto, served, built));
}

TEST(EngineStreams, VersionsNameTheirProtocols) {
  EXPECT_EQ(versionToALNP(network::Version1), "h3");
  EXPECT_EQ(versionToALNP(network::Version2), "h3");
  EXPECT_EQ(versionToALNP(network::VersionDraft29), "h3-29");
  // The mapping itself gives an empty name for an unknown version; the fallback to "h3" is not
  // made here.
  EXPECT_EQ(versionToALNP(7), "");
}

TEST(EngineStreams, StreamConnsGoToTheirStreamServers) {
  std::string served;
  std::atomic<int> built{0};
  struct Case {
    bool alpn;
    uint32_t version;
    std::string want;
  } cases[] = {
      {true, network::VersionDraft29, "h3-29"},  // chosen by the version
      {true, network::Version2, "h3"},
      {true, 99, "h3"},                          // an unknown version falls back to "h3"
      {false, network::VersionDraft29, "h3"},    // without ALPN always "h3"
  };
  for (const Case& c : cases) {
    auto h = app::server::New({{[&](common::config::Options* o) {
      o->ALPN = c.alpn;
      // TLS is set in every case, so the last one shows that turning ALPN off is enough by itself
      // to ignore the version.
      o->TLS = std::make_shared<network::TLSConfig>();
    }}});
    h->AddProtocol("h3", factory("h3", &served, &built));
    h->AddProtocol("h3-29", factory("h3-29", &served, &built));
    ASSERT_FALSE(h->Init());
    // Three cases in a row expect "h3"; without the clearing, a connection that reached no server
    // would pass on the previous case's value.
    served.clear();
    fakeStreamConn conn(c.version);
    EXPECT_FALSE(h->onData(base::Background(), &conn));
    EXPECT_EQ(served, c.want) << c.version;
  }
  // Four cases with two factories each, on one shared counter, give 4 * 2 = 8.
  EXPECT_EQ(built.load(), 8);  // every Init builds every stream server
}

TEST(EngineStreams, WithoutAStreamServerTheConnectionIsNotSupported) {
  auto h = app::server::New();
  ASSERT_FALSE(h->Init());
  fakeStreamConn conn(network::Version1);
  EXPECT_TRUE(base::Is(h->onData(base::Background(), &conn), common::errors::ErrNotSupportProtocol));
  // Anything else a transporter could hand over is ignored.
  network::AnyConn neither;
  EXPECT_FALSE(h->onData(base::Background(), &neither));
  EXPECT_FALSE(h->onData(base::Background(), nullptr));
}

TEST(EngineStreams, DeleteKeepsTheStreamFactory) {
  std::string served;
  std::atomic<int> built{0};
  auto cfg = suite::New();
  auto log = std::make_shared<testing_util::CaptureWriter>();
  // The override notice is logged during Add, so the capture must be in place before the second
  // one.
  common::tlog::SystemLogger().SetOutput(log);
  cfg->Add("h3", factory("first", &served, &built));
  cfg->Add("h3", factory("h3", &served, &built));  // the newer factory wins
  common::tlog::SystemLogger().SetOutput(common::tlog::StderrWriter());
  EXPECT_NE(log->text().find("StreamServerFactory of protocol: h3 will be overridden by customized function"),
            std::string::npos)
      << log->text();
  // Only stream factories were added, so Get returns null after this while LoadAll still builds
  // the stream server.
  cfg->Delete("h3");
  EXPECT_EQ(cfg->Get("h3"), nullptr);
  auto loaded = cfg->LoadAll(nullptr);
  ASSERT_TRUE(loaded.ok());
  EXPECT_TRUE(loaded->servers.empty());
  ASSERT_EQ(loaded->streamServers.count("h3"), 1u);
  // One build for two Adds: the replaced factory "first" is never asked for a server.
  EXPECT_EQ(built.load(), 1);
  fakeStreamConn conn(network::Version1);
  // The empty owner gives a shared_ptr that points at the stack object without owning it, so
  // dropping it deletes nothing.
  ASSERT_FALSE(loaded->streamServers["h3"]->Serve(base::Background(), std::shared_ptr<network::StreamConn>(
                                                                          std::shared_ptr<void>(), &conn)));
  EXPECT_EQ(served, "h3");
}

}  // namespace
}  // namespace tamber::pkg::route
