// TLS over the standard transport's sockets through OpenSSL: the context a configuration
// makes (certificate and key from files for a server, verification of the peer for a client,
// application-protocol negotiation), the TLS stream over one socket, and TLSConn, the buffered
// Conn over such a stream with its ConnTLSer capability. A context is shared by all its
// streams; a stream is read by one thread and written by one thread at a time (the two may
// overlap), and Close and the deadline setters may come from any thread.
#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/result.h"
#include "lib/tamber/pkg/network/standard/conn.h"
#include "lib/tamber/pkg/network/standard/socket.h"
#include "lib/tamber/pkg/network/tls.h"

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

namespace tamber::pkg::network::standard {

// A server's answer to the application protocols a client offered (client: the wire list,
// each name after its length byte): the first of the server's own, in its order, that the
// client offered; nothing chosen and not refused when nothing is to be negotiated (no list on
// either side, or an HTTP/1.1 client of an "h2" server); refused otherwise.
struct ALPNChoice {
  std::string_view chosen;  // a view into client
  bool refused = false;
};
ALPNChoice SelectALPN(const std::vector<std::string>& server, std::string_view client);

// The OpenSSL context of one TLS configuration, for a server or for a client.
class tlsContext {
 public:
  ~tlsContext();
  tlsContext(const tlsContext&) = delete;
  tlsContext& operator=(const tlsContext&) = delete;

  bool server() const { return server_; }
  SSL_CTX* get() const { return ctx_; }
  const std::vector<std::string>& nextProtos() const { return nextProtos_; }
  const std::string& serverName() const { return serverName_; }

 private:
  friend base::Result<std::shared_ptr<tlsContext>> NewServerTLSContext(const TLSConfig& cfg);
  friend base::Result<std::shared_ptr<tlsContext>> NewClientTLSContext(const TLSConfig& cfg);
  tlsContext(SSL_CTX* ctx, bool server, const TLSConfig& cfg);

  SSL_CTX* ctx_;
  bool server_;
  std::vector<std::string> nextProtos_;
  std::string serverName_;
};

// A server context: the certificate chain and key from cfg's files (an error names the file
// that failed), the application protocols of NextProtos accepted in that order of preference.
base::Result<std::shared_ptr<tlsContext>> NewServerTLSContext(const TLSConfig& cfg);
// A client context: the peer is always verified, against RootCAFile or the system's store.
base::Result<std::shared_ptr<tlsContext>> NewClientTLSContext(const TLSConfig& cfg);

// A TLS stream over a socket. The handshake runs on first use or at Handshake; it waits for the
// peer within the socket's read (and write) deadline.
class TLSStream : public PlatformStream {
 public:
  // serverName: for a client, the name to verify the peer against (the context's own when
  // set); ignored for a server.
  TLSStream(std::shared_ptr<StreamSocket> raw, std::shared_ptr<tlsContext> ctx,
            const std::string& serverName = "");
  ~TLSStream() override;
  TLSStream(const TLSStream&) = delete;
  TLSStream& operator=(const TLSStream&) = delete;

  base::IoResult Read(char* p, size_t n) override;
  base::IoResult Write(const char* p, size_t n) override;
  // Sends the closing alert when the stream is idle and closes the socket.
  base::Error Close() override;
  base::Error SetDeadline(base::Time t) override { return raw_->SetDeadline(t); }
  base::Error SetReadDeadline(base::Time t) override { return raw_->SetReadDeadline(t); }
  base::Error SetWriteDeadline(base::Time t) override { return raw_->SetWriteDeadline(t); }
  base::Error SetReadTimeout(base::Duration d) override { return raw_->SetReadTimeout(d); }
  base::Error SetWriteTimeout(base::Duration d) override { return raw_->SetWriteTimeout(d); }
  std::shared_ptr<const Addr> LocalAddr() const override { return raw_->LocalAddr(); }
  std::shared_ptr<const Addr> RemoteAddr() const override { return raw_->RemoteAddr(); }
  int fd() const override { return raw_->fd(); }

  // Runs the handshake once; every later call gives its outcome. A server's first record that
  // is no handshake gives a RecordHeaderError; the peer's end of the stream before any byte
  // base::ErrEOF, after some base::ErrUnexpectedEOF.
  base::Error Handshake();
  // Takes the handshake as far as the input at hand allows, without waiting for the peer:
  // false while it waits for more of the peer's input; true once it is over (the outcome is
  // Handshake's) or must wait for the socket to take output (Handshake goes on).
  bool HandshakeStep();
  ::tamber::pkg::network::ConnectionState ConnectionState();

 private:
  friend struct tlsBio;
  // One OpenSSL operation under the lock, waiting outside it while the socket is not ready:
  // op returns what SSL_get_error needs (1 done, <= 0 see the error).
  template <class Op>
  base::Error runSSL(Op op, bool forRead);
  base::Error handshakeError(base::Error err);
  base::Error sslError(int code, const char* what);

  std::shared_ptr<StreamSocket> raw_;
  std::shared_ptr<tlsContext> ctx_;
  std::mutex mu_;  // guards ssl_ and everything below
  SSL* ssl_ = nullptr;
  bool handshaken_ = false;
  base::Error handshakeErr_;
  std::array<uint8_t, 5> first_{};
  int firstLen_ = 0;
  bool sawEOF_ = false;
  int sysErrno_ = 0;
  const char* sysOp_ = "";
  std::string alpnErr_;  // why the server refused the client's application protocols
};

// The Conn over a TLS stream: the standard Conn with Handshake and ConnectionState.
class TLSConn : public Conn, public ConnTLSer {
 public:
  TLSConn(std::shared_ptr<TLSStream> c, int size) : Conn(c, size), tls_(std::move(c)) {}
  ::tamber::pkg::network::ConnectionState ConnectionState() override { return tls_->ConnectionState(); }
  // A time-out is the framework's ErrTimeout.
  base::Error Handshake() override { return ToTamberReadError(tls_->Handshake()); }

 private:
  std::shared_ptr<TLSStream> tls_;
};

std::shared_ptr<Conn> newConn(std::shared_ptr<PlatformStream> c, int size);
std::shared_ptr<Conn> newTLSConn(std::shared_ptr<TLSStream> c, int size);

}  // namespace tamber::pkg::network::standard
