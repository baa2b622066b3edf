// The standard-sockets transport: one accepting loop over a blocking listener that serves every
// connection on a thread of its own through the buffered Conn, started once the connection's
// first request head is here (until then one watching thread holds them all). ListenAndServe
// runs in the caller's thread; Shutdown and Close may come from any other thread.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_set>

#include <condition_variable>
#include "lib/ioloom/net_fd.h"
#include "lib/tamber/pkg/common/config/config.h"
#include "lib/tamber/pkg/network/network.h"
#include "lib/tamber/pkg/network/standard/conn.h"
#include "lib/tamber/pkg/network/standard/head_gate.h"
#include "lib/tamber/pkg/network/standard/tls.h"

namespace tamber::pkg::network::standard {

inline constexpr base::Duration shutdownTicker = base::Duration(10'000'000);
inline constexpr base::Duration shutdownTimeout = base::Duration(30'000'000'000);
const base::Error& errShutdownTimeout();

// A listening TCP or Unix-domain socket; descriptors are close-on-exec and a Unix socket file
// is created 0600. Close and WaitClosed may come from any thread.
// Settings of a listen (the Options' ListenConfig holds a shared one).
struct ListenConfig {
  // Called with the new socket before it is bound (to set socket options); an error ends the
  // listen with it.
  std::function<base::Error(const std::string& network, const std::string& address, int fd)> Control;
  // Keep-alive probe period of accepted TCP connections: 0 the default of 15 s, negative off.
  base::Duration KeepAlive;
};

// The listen settings an Options value holds: a shared ListenConfig, or null.
std::shared_ptr<ListenConfig> ListenConfigOf(const std::any& lc);

// Accepted TCP connections leave at most ioloom::kUnsentOutputLimit of output unsent: the
// thread of a peer that pipelines and never reads sleeps in its write.
using ::ioloom::kUnsentOutputLimit;

class SocketListener {
 public:
  // keepAliveSeconds: the probe period of accepted TCP connections, 0 for none.
  SocketListener(int fd, std::shared_ptr<const Addr> addr, int keepAliveSeconds = 0)
      : fd_(fd), addr_(std::move(addr)), keepAlive_(keepAliveSeconds) {}
  ~SocketListener();
  // The next connection, or an error once the listener is closed. A connection that cannot get
  // its descriptors fails with the errno of the system call that ran out.
  base::Result<std::shared_ptr<StreamSocket>> Accept();
  base::Error Close();
  // Sleeps for d or until Close; true when the listener is closed.
  bool WaitClosed(std::chrono::milliseconds d);
  std::shared_ptr<const Addr> Address() const { return addr_; }

 private:
  std::atomic<int> fd_;
  std::shared_ptr<const Addr> addr_;
  int keepAlive_;
  std::mutex closeMu_;
  std::condition_variable closed_;
};

// Accept failures that pass (out of descriptors or memory, a connection aborted before it was
// taken): the accept loop waits and tries again instead of ending.
bool IsTemporaryAcceptError(const base::Error& err);
// The waits between accept retries: from 5 ms doubling up to 1 s.
std::chrono::milliseconds NextAcceptDelay(std::chrono::milliseconds previous);

// Listens on a TCP ("tcp", "tcp4", "tcp6") or Unix-domain ("unix") address, with the settings
// of lc when given.
base::Result<std::shared_ptr<SocketListener>> Listen(const std::string& network,
                                                     const std::string& address,
                                                     const ListenConfig* lc = nullptr);

class transport : public Transporter {
 public:
  explicit transport(const common::config::Options& opts);
  // Waits a short bounded time for connection tasks still leaving (a Shutdown that ended at its
  // deadline closed their sockets), so that none of them touches a destroyed transport.
  ~transport() override;
  base::Error Close() override;
  base::Error ListenAndServe(OnData onData) override;
  base::Error Shutdown(const base::Context& ctx) override;
  std::shared_ptr<SocketListener> Listener();
  // Connections being served.
  int32_t Active() const { return active_.load(); }
  // Connections refused because the cap on open connections was reached.
  int64_t Refused() const { return refused_.load(); }
  // How the transport tells that a connection's first request is all here, so that its thread
  // may start (default: the end of an HTTP/1 request head). Before ListenAndServe.
  void SetFirstRequestReady(headGate::Ready ready) { firstReady_ = std::move(ready); }

 private:
  // Starts conn's serving thread (its first head's deadline, zero when the head is here).
  void startServing(base::Context ctx, std::shared_ptr<Conn> conn, base::Time deadline);
  void serveConn(base::Context ctx, std::shared_ptr<Conn> conn);
  // Takes a TLS handshake a step on, on a thread of its own: then serves the connection there,
  // or leaves it waiting in the gate for more of the client's input (within deadline).
  void stepHandshake(base::Context ctx, std::shared_ptr<Conn> conn,
                     std::shared_ptr<TLSStream> tls, base::Time deadline);
  // After conn's serve loop returned: a connection it parked waits in the gate for its next
  // request, or first sends the rest of its answer's body from there.
  void parkIfAsked(const base::Context& ctx, const std::shared_ptr<Conn>& conn);
  // conn waits in the gate for its next request (idle: the most it may wait for one to begin).
  void park(const base::Context& ctx, const std::shared_ptr<Conn>& conn, base::Duration idle);
  // conn sends the rest of its parked body from the gate, then waits for its next request.
  void drain(const base::Context& ctx, const std::shared_ptr<Conn>& conn,
             base::Duration writeTimeout);
  std::shared_ptr<headGate> gate();
  // Closes every connection still served (at the end of a graceful shutdown's wait).
  void closeServed();
  // Whether a new connection would pass the cap on open connections.
  bool underCap(headGate& gate);

  int readBufferSize_;
  base::Duration readTimeout_;
  std::string network_;
  std::string addr_;
  bool senseClientDisconnection_;
  OnData handler_;
  std::function<base::Context(int fd)> OnAccept_;
  std::function<base::Context(const base::Context&, network::Conn&)> OnConnect_;
  std::shared_ptr<TLSConfig> tls_;
  std::shared_ptr<ListenConfig> listenConfig_;
  int maxConnections_;
  // The server's request body limit (0: none): what a request's thread waits for at most.
  int64_t bodyLimit_;
  // Whether multipart forms are read before the handler, as they arrive.
  bool preParsesForms_;
  // Without a body limit, the most of a body awaited before a thread takes the request (and
  // the most of a multipart form read as it arrives, with any limit).
  static constexpr int64_t kBodyWaitMost = 4 << 20;
  std::atomic<int32_t> active_{0};
  std::atomic<int64_t> refused_{0};
  // The connections being served, each registered by its task for as long as it runs.
  std::mutex servedMu_;
  std::unordered_set<Conn*> served_;
  std::shared_mutex mu_;
  std::shared_ptr<SocketListener> ln_;
  // Holds new connections, without a thread, until their first head is here.
  std::shared_ptr<headGate> gate_;
  headGate::Ready firstReady_;
};

std::unique_ptr<Transporter> NewTransporter(const common::config::Options& opts);

// A Conn that watches for the client's close while a handler runs. It answers ConnTLSer for
// the connection it wraps: a plain one has no handshake and no negotiated protocol.
class statefulConn : public StatefulConn, public ConnTLSer {
 public:
  statefulConn(std::shared_ptr<Conn> c, std::function<void(const base::Error&)> onReadError)
      : c_(std::move(c)), onReadError_(std::move(onReadError)) {}
  ~statefulConn() override;
  void DetectConnectionClose() override;
  void AbortBlockingRead() override;

  int Len() override { return c_->Len(); }
  base::Result<std::string_view> Peek(int n) override { return c_->Peek(n); }
  base::Result<std::string_view> ReadBinary(int n) override { return c_->ReadBinary(n); }
  base::Result<uint8_t> ReadByte() override { return c_->ReadByte(); }
  base::Error Release() override { return c_->Release(); }
  base::Error Skip(int n) override { return c_->Skip(n); }
  base::Error Flush() override { return c_->Flush(); }
  base::Result<std::span<char>> Malloc(int n) override { return c_->Malloc(n); }
  base::IoResult WriteBinary(std::string_view b) override { return c_->WriteBinary(b); }
  base::Error Close() override { return c_->Close(); }
  std::shared_ptr<const Addr> LocalAddr() override { return c_->LocalAddr(); }
  std::shared_ptr<const Addr> RemoteAddr() override { return c_->RemoteAddr(); }
  base::IoResult Read(char* p, size_t n) override { return c_->Read(p, n); }
  base::IoResult Write(const char* p, size_t n) override { return c_->Write(p, n); }
  base::Error SetDeadline(base::Time t) override { return c_->SetDeadline(t); }
  base::Error SetReadDeadline(base::Time t) override { return c_->SetReadDeadline(t); }
  base::Error SetWriteDeadline(base::Time t) override { return c_->SetWriteDeadline(t); }
  base::Error SetReadTimeout(base::Duration d) override { return c_->SetReadTimeout(d); }
  base::Error SetWriteTimeout(base::Duration d) override { return c_->SetWriteTimeout(d); }
  base::Time TakeRestDeadline() override { return c_->TakeRestDeadline(); }
  ::tamber::pkg::network::ConnectionState ConnectionState() override {
    auto* t = dynamic_cast<ConnTLSer*>(c_.get());
    return t != nullptr ? t->ConnectionState() : ::tamber::pkg::network::ConnectionState{};
  }
  base::Error Handshake() override {
    auto* t = dynamic_cast<ConnTLSer*>(c_.get());
    return t != nullptr ? t->Handshake() : nullptr;
  }

 private:
  std::shared_ptr<Conn> c_;
  std::function<void(const base::Error&)> onReadError_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool watching_ = false;
};

// The read-error callback: cancels unless the error is a time-out.
std::function<void(const base::Error&)> newOnReadErrorFunc(base::CancelFunc cancel);

}  // namespace tamber::pkg::network::standard
