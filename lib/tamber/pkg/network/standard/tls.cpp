/*
 * Runs OpenSSL over a StreamSocket for servers and clients. NewServerTLSContext or
 * NewClientTLSContext turns a TLSConfig into a shared tlsContext, from which each TLSStream makes
 * its own SSL object. Handshake, Read and Write pass through runSSL, which holds mu_ for one
 * OpenSSL call and releases it before waiting on the socket. The BIO callbacks do the system calls
 * under that lock and leave the errno, the end of the stream and the first bytes in the stream
 * object, where sslError and handshakeError turn them into the caller's error.
 */
#include "lib/tamber/pkg/network/standard/tls.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <any>
#include <cerrno>
#include <cstring>

#include "lib/tamber/pkg/common/errors/errors.h"

namespace tamber::pkg::network::standard {

namespace errors = common::errors;

namespace {

// The reason of the oldest queued OpenSSL error (the queue is emptied), or fallback.
std::string opensslReason(const char* fallback) {
  unsigned long code = ERR_get_error();
  unsigned long last = code;
  while (last != 0) last = ERR_get_error();
  if (code == 0) return fallback;
  const char* reason = ERR_reason_error_string(code);
  return reason != nullptr ? reason : fallback;
}

base::Error tlsError(const std::string& text) { return base::New("tls: " + text); }

bool isIPAddress(const std::string& host) {
  unsigned char buf[sizeof(in6_addr)];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

// Client protocols as "[a b]", for the refusal's text.
std::string protoList(const unsigned char* in, unsigned int inlen) {
  std::string out = "[";
  for (unsigned int i = 0; i < inlen;) {
    unsigned int n = in[i];
    if (i + 1 + n > inlen) break;
    if (out.size() > 1) out += " ";
    out.append(reinterpret_cast<const char*>(in + i + 1), n);
    i += 1 + n;
  }
  return out + "]";
}

// The ALPN wire form: each name follows one length byte, so a name must have 1 to 255 bytes and
// others are skipped. h2 and http/1.1 give 2, h2, 8, http/1.1: 12 bytes.
std::string wireProtos(const std::vector<std::string>& protos) {
  std::string wire;
  for (const std::string& p : protos) {
    if (p.empty() || p.size() > 255) continue;
    wire.push_back(static_cast<char>(p.size()));
    wire += p;
  }
  return wire;
}

int alpnSelect(SSL* ssl, const unsigned char** out, unsigned char* outlen, const unsigned char* in,
               unsigned int inlen, void* arg);

// What the transport reads and writes under OpenSSL: the socket's descriptor without waiting,
// so that no lock is held while a peer is slow.
const BIO_METHOD* tlsBioMethod();

}  // namespace

// The BIO callbacks, friends of the stream they serve.
struct tlsBio {
  // A return of 0 with the retry flag makes SSL_get_error ask for a wait; without it, the call has
  // failed or the stream has ended, and the fields set here tell sslError which.
  static int read(BIO* b, char* buf, size_t n, size_t* got) {
    auto* s = static_cast<TLSStream*>(BIO_get_data(b));
    BIO_clear_retry_flags(b);
    if (n == 0) return 0;
    for (;;) {
      ssize_t r = ::read(s->raw_->fd(), buf, n);
      if (r > 0) {
        // Keeps the first 5 bytes of the connection for handshakeError, however they are split:
        // with 3 held and 10 read, take is 2; once 5 are held it is 0.
        int take = std::min<int>(static_cast<int>(r), 5 - s->firstLen_);
        if (take > 0) {
          std::memcpy(s->first_.data() + s->firstLen_, buf, take);
          s->firstLen_ += take;
        }
        *got = static_cast<size_t>(r);
        return 1;
      }
      if (r == 0) {
        s->sawEOF_ = true;
        return 0;
      }
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        BIO_set_retry_read(b);
        return 0;
      }
      // Saved at once, as OpenSSL may change errno before sslError runs.
      s->sysErrno_ = errno;
      s->sysOp_ = "read";
      return 0;
    }
  }
  static int write(BIO* b, const char* buf, size_t n, size_t* done) {
    auto* s = static_cast<TLSStream*>(BIO_get_data(b));
    BIO_clear_retry_flags(b);
    for (;;) {
      ssize_t r = ::send(s->raw_->fd(), buf, n, MSG_NOSIGNAL);
      if (r >= 0) {
        *done = static_cast<size_t>(r);
        return 1;
      }
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        BIO_set_retry_write(b);
        return 0;
      }
      s->sysErrno_ = errno;
      s->sysOp_ = "write";
      return 0;
    }
  }
  // OpenSSL flushes the BIO during the handshake and takes 0 as failure; nothing is buffered here,
  // so a flush succeeds at once.
  static long ctrl(BIO*, int cmd, long, void*) { return cmd == BIO_CTRL_FLUSH ? 1 : 0; }
  static int create(BIO* b) {
    BIO_set_init(b, 1);
    return 1;
  }
  // Lets alpnSelect, which is no friend of TLSStream, leave the refusal's text where
  // handshakeError finds it. It runs inside SSL_do_handshake, so mu_ is already held.
  static void setRefusal(SSL* ssl, std::string why) {
    if (auto* s = static_cast<TLSStream*>(SSL_get_app_data(ssl))) s->alpnErr_ = std::move(why);
  }
};

namespace {

const BIO_METHOD* tlsBioMethod() {
  static const BIO_METHOD* m = [] {
    BIO_METHOD* bm = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "tamber-socket");
    BIO_meth_set_read_ex(bm, tlsBio::read);
    BIO_meth_set_write_ex(bm, tlsBio::write);
    BIO_meth_set_ctrl(bm, tlsBio::ctrl);
    BIO_meth_set_create(bm, tlsBio::create);
    return bm;
  }();
  return m;
}

int alpnSelect(SSL* ssl, const unsigned char** out, unsigned char* outlen, const unsigned char* in,
               unsigned int inlen, void* arg) {
  const auto* ctx = static_cast<const tlsContext*>(arg);
  // SelectALPN answers with a view into this same list, so the difference of the two pointers
  // below is the name's place in in, which outlives the callback's locals.
  std::string_view client(reinterpret_cast<const char*>(in), inlen);
  ALPNChoice c = SelectALPN(ctx->nextProtos(), client);
  if (c.refused) {
    tlsBio::setRefusal(ssl, "tls: client requested unsupported application protocols (" + protoList(in, inlen) + ")");
    return SSL_TLSEXT_ERR_ALERT_FATAL;
  }
  if (c.chosen.empty()) return SSL_TLSEXT_ERR_NOACK;
  *out = in + (c.chosen.data() - client.data());
  *outlen = static_cast<unsigned char>(c.chosen.size());
  return SSL_TLSEXT_ERR_OK;
}

int minVersion(uint16_t v) { return v >= VersionTLS13 ? TLS1_3_VERSION : TLS1_2_VERSION; }

}  // namespace

// The server's order decides: with h2, http/1.1 on the server and http/1.1, h2 from the client,
// the result is h2. The view returned points into client and lives no longer than its bytes.
ALPNChoice SelectALPN(const std::vector<std::string>& server, std::string_view client) {
  bool http11fallback = false;
  for (const std::string& s : server) {
    for (size_t i = 0; i < client.size();) {
      size_t n = static_cast<unsigned char>(client[i]);
      if (n > client.size() - i - 1) break;  // a malformed list ends where it stops making sense
      std::string_view c = client.substr(i + 1, n);
      if (!c.empty() && c == s) return {c, false};
      if (s == "h2" && c == "http/1.1") http11fallback = true;
      i += 1 + n;
    }
  }
  // A client of HTTP/1.1 on an HTTP/2 server connects as if it had offered nothing.
  if (http11fallback || server.empty() || client.empty()) return {};
  return {{}, true};
}

tlsContext::tlsContext(SSL_CTX* ctx, bool server, const TLSConfig& cfg)
    : ctx_(ctx), server_(server), nextProtos_(cfg.NextProtos), serverName_(cfg.ServerName) {}

tlsContext::~tlsContext() { SSL_CTX_free(ctx_); }

base::Result<std::shared_ptr<tlsContext>> NewServerTLSContext(const TLSConfig& cfg) {
  // The error queue belongs to the thread, so an old entry from other work would otherwise be
  // reported as the reason here.
  ERR_clear_error();
  SSL_CTX* raw = SSL_CTX_new(TLS_server_method());
  if (raw == nullptr) return tlsError(opensslReason("cannot make a context"));
  // Takes ownership of raw now, so every early return below frees it.
  std::shared_ptr<tlsContext> ctx(new tlsContext(raw, true, cfg));
  SSL_CTX_set_min_proto_version(raw, minVersion(cfg.MinVersion));
  // Partial writes let SSL_write_ex return after part of the data, which Write's loop continues;
  // the moving buffer lets a repeated call pass the same bytes at another address.
  SSL_CTX_set_mode(raw, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  SSL_CTX_set_options(raw, SSL_OP_NO_RENEGOTIATION);
  if (cfg.CertFile.empty() || cfg.KeyFile.empty()) {
    return tlsError("neither Certificates nor a certificate and key file are configured");
  }
  if (SSL_CTX_use_certificate_chain_file(raw, cfg.CertFile.c_str()) != 1) {
    return tlsError("loading certificate " + cfg.CertFile + ": " + opensslReason("unreadable"));
  }
  if (SSL_CTX_use_PrivateKey_file(raw, cfg.KeyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
    return tlsError("loading key " + cfg.KeyFile + ": " + opensslReason("unreadable"));
  }
  if (SSL_CTX_check_private_key(raw) != 1) {
    return tlsError("private key does not match public key");
  }
  // The callback gets a bare pointer; it stays valid because each TLSStream holds the tlsContext
  // for as long as its SSL object.
  if (!ctx->nextProtos().empty()) SSL_CTX_set_alpn_select_cb(raw, alpnSelect, ctx.get());
  return ctx;
}

base::Result<std::shared_ptr<tlsContext>> NewClientTLSContext(const TLSConfig& cfg) {
  ERR_clear_error();
  SSL_CTX* raw = SSL_CTX_new(TLS_client_method());
  if (raw == nullptr) return tlsError(opensslReason("cannot make a context"));
  std::shared_ptr<tlsContext> ctx(new tlsContext(raw, false, cfg));
  SSL_CTX_set_min_proto_version(raw, minVersion(cfg.MinVersion));
  SSL_CTX_set_mode(raw, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  SSL_CTX_set_verify(raw, SSL_VERIFY_PEER, nullptr);
  int ok = cfg.RootCAFile.empty() ? SSL_CTX_set_default_verify_paths(raw)
                                  : SSL_CTX_load_verify_locations(raw, cfg.RootCAFile.c_str(), nullptr);
  if (ok != 1) return tlsError("loading root certificates " + cfg.RootCAFile + ": " + opensslReason("unreadable"));
  if (!cfg.CertFile.empty() && !cfg.KeyFile.empty()) {
    if (SSL_CTX_use_certificate_chain_file(raw, cfg.CertFile.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(raw, cfg.KeyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
      return tlsError("loading client certificate: " + opensslReason("unreadable"));
    }
  }
  std::string wire = wireProtos(cfg.NextProtos);
  // Unlike the calls above, SSL_CTX_set_alpn_protos returns 0 on success.
  if (!wire.empty() &&
      SSL_CTX_set_alpn_protos(raw, reinterpret_cast<const unsigned char*>(wire.data()),
                              static_cast<unsigned int>(wire.size())) != 0) {
    return tlsError("cannot offer the application protocols");
  }
  return ctx;
}

TLSStream::TLSStream(std::shared_ptr<StreamSocket> raw, std::shared_ptr<tlsContext> ctx,
                     const std::string& serverName)
    : raw_(std::move(raw)), ctx_(std::move(ctx)) {
  ssl_ = SSL_new(ctx_->get());
  if (ssl_ == nullptr) return;  // Handshake reports it
  SSL_set_app_data(ssl_, this);
  BIO* bio = BIO_new(const_cast<BIO_METHOD*>(tlsBioMethod()));
  BIO_set_data(bio, this);
  SSL_set_bio(ssl_, bio, bio);
  if (ctx_->server()) {
    SSL_set_accept_state(ssl_);
    return;
  }
  SSL_set_connect_state(ssl_);
  std::string name = ctx_->serverName().empty() ? serverName : ctx_->serverName();
  if (name.empty()) return;
  // An IP address is checked against the certificate's address entries and not sent, since the
  // server name extension carries host names only.
  if (isIPAddress(name)) {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), name.c_str());
  } else {
    SSL_set_tlsext_host_name(ssl_, name.c_str());
    SSL_set1_host(ssl_, name.c_str());
  }
}

TLSStream::~TLSStream() { SSL_free(ssl_); }

// Repeats op until it succeeds, it fails or a wait fails. Each turn locks mu_ for the call alone,
// so a writer can work while a reader waits for its peer.
template <class Op>
base::Error TLSStream::runSSL(Op op, bool forRead) {
  for (;;) {
    int code;
    {
      std::lock_guard<std::mutex> lock(mu_);
      // SSL_get_error looks at the thread's error queue too, so a stale entry would turn a plain
      // retry into a failure.
      ERR_clear_error();
      sysErrno_ = 0;
      int r = op();
      if (r > 0) return nullptr;
      code = SSL_get_error(ssl_, r);
      if (code != SSL_ERROR_WANT_READ && code != SSL_ERROR_WANT_WRITE) return sslError(code, forRead ? "read" : "write");
    }
    // What OpenSSL wants decides, not forRead: a read may have to send first, and then waits under
    // the write deadline.
    base::Error err = code == SSL_ERROR_WANT_READ ? raw_->WaitReadable() : raw_->WaitWritable();
    if (err) return err;
  }
}

// Under mu_.
base::Error TLSStream::sslError(int code, const char* what) {
  if (code == SSL_ERROR_ZERO_RETURN) return base::ErrEOF;
  // Nonzero only from the call just made, since runSSL and HandshakeStep clear it before each one;
  // the OpError keeps the errno that ErrnoOf looks for.
  if (sysErrno_ != 0) {
    ERR_clear_error();
    return base::MakeError<OpError>(sysOp_, sysErrno_);
  }
  if (sawEOF_) {
    ERR_clear_error();
    return base::ErrEOF;
  }
  return tlsError(std::string(what) + ": " + opensslReason("protocol error"));
}

base::Error TLSStream::Handshake() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The outcome is kept: later calls return the same success or error without touching OpenSSL.
    if (handshaken_) return handshakeErr_;
    if (ssl_ == nullptr) {
      handshaken_ = true;
      handshakeErr_ = tlsError("cannot make a connection");
      return handshakeErr_;
    }
  }
  // mu_ must be free here, as runSSL locks it itself and std::mutex is not recursive. If a reader
  // and a writer both get this far, SSL_do_handshake just succeeds for the one that comes after
  // completion.
  base::Error err = runSSL([&] { return SSL_do_handshake(ssl_); }, true);
  std::lock_guard<std::mutex> lock(mu_);
  if (err) err = handshakeError(err);
  // A time-out or a closed socket ends this handshake and every later use.
  handshaken_ = true;
  handshakeErr_ = err;
  return err;
}

// One try without waiting. False means only that more input is needed; true means done, failed or
// blocked on output, and a following Handshake gives the stored result or finishes the job by
// waiting.
bool TLSStream::HandshakeStep() {
  std::lock_guard<std::mutex> lock(mu_);
  if (handshaken_ || ssl_ == nullptr) return true;
  ERR_clear_error();
  sysErrno_ = 0;
  int r = SSL_do_handshake(ssl_);
  if (r > 0) {
    handshaken_ = true;
    handshakeErr_ = nullptr;
    return true;
  }
  int code = SSL_get_error(ssl_, r);
  if (code == SSL_ERROR_WANT_READ) return false;
  if (code == SSL_ERROR_WANT_WRITE) return true;
  handshaken_ = true;
  handshakeErr_ = handshakeError(sslError(code, "read"));
  return true;
}

// Under mu_: the failure of a handshake in the terms its caller acts on.
base::Error TLSStream::handshakeError(base::Error err) {
  // What the peer sent wrong (no protocol in common, a broken record) is its fault, not the
  // server's: the engine logs it as a bad request.
  if (!alpnErr_.empty()) return base::Error(errors::NewPublic(alpnErr_));
  if (IsTimeout(err) || ErrnoOf(err) != 0) return err;
  // A client whose first byte is not 0x16 did not open with a TLS handshake. With all 5 bytes at
  // hand the error carries them; with fewer, there is no whole header to report.
  if (ctx_->server() && firstLen_ > 0 && first_[0] != 0x16) {
    if (firstLen_ < 5) return sawEOF_ ? base::ErrUnexpectedEOF : err;
    // Writes past OpenSSL straight to the socket, so the receiver of the error can answer in plain
    // text; it shares ownership of the socket, which may thus outlive the TLSStream.
    struct plain : PlainStream {
      std::shared_ptr<StreamSocket> s;
      explicit plain(std::shared_ptr<StreamSocket> sock) : s(std::move(sock)) {}
      base::IoResult Write(const char* p, size_t n) override { return s->Write(p, n); }
      base::Error Close() override { return s->Close(); }
    };
    return base::MakeError<RecordHeaderError>(first_, std::make_shared<plain>(raw_));
  }
  // A peer that left without sending a byte is an ordinary end; one that left midway is not.
  if (sawEOF_) return firstLen_ == 0 ? base::ErrEOF : base::ErrUnexpectedEOF;
  return base::Error(errors::New(err, errors::ErrorTypePublic));
}

base::IoResult TLSStream::Read(char* p, size_t n) {
  if (base::Error err = Handshake()) return {0, err};
  if (n == 0) return {0, nullptr};
  size_t got = 0;
  base::Error err = runSSL([&] { return SSL_read_ex(ssl_, p, n, &got); }, true);
  if (err) return {0, err};
  return {got, nullptr};
}

base::IoResult TLSStream::Write(const char* p, size_t n) {
  if (base::Error err = Handshake()) return {0, err};
  size_t done = 0;
  while (done < n) {
    size_t wrote = 0;
    base::Error err = runSSL([&] { return SSL_write_ex(ssl_, p + done, n - done, &wrote); }, false);
    if (err) return {done, err};
    done += wrote;
  }
  return {done, nullptr};
}

base::Error TLSStream::Close() {
  // The closing alert goes only when no read or write is under way (one may block on a slow
  // peer in another thread); it is sent once, without waiting.
  if (mu_.try_lock()) {
    if (ssl_ != nullptr && handshaken_ && !handshakeErr_) {
      // Clearing before and after keeps errors of this call out of the thread's queue, where a
      // later call's failure would pick them up.
      ERR_clear_error();
      (void)SSL_shutdown(ssl_);
      ERR_clear_error();
    }
    mu_.unlock();
  }
  // Needed even when mu_ was taken: closing the socket makes a read or write that is waiting
  // return ErrClosedHere.
  return raw_->Close();
}

::tamber::pkg::network::ConnectionState TLSStream::ConnectionState() {
  ::tamber::pkg::network::ConnectionState st;
  std::lock_guard<std::mutex> lock(mu_);
  if (ssl_ == nullptr || !handshaken_ || handshakeErr_) return st;
  st.HandshakeComplete = true;
  st.Version = static_cast<uint16_t>(SSL_version(ssl_));
  st.DidResume = SSL_session_reused(ssl_) == 1;
  if (const SSL_CIPHER* c = SSL_get_current_cipher(ssl_)) st.CipherSuite = SSL_CIPHER_get_protocol_id(c);
  const unsigned char* proto = nullptr;
  unsigned int len = 0;
  SSL_get0_alpn_selected(ssl_, &proto, &len);
  // The name is not zero-terminated, so its length must be given.
  if (proto != nullptr) st.NegotiatedProtocol.assign(reinterpret_cast<const char*>(proto), len);
  if (const char* name = SSL_get_servername(ssl_, TLSEXT_NAMETYPE_host_name)) st.ServerName = name;
  return st;
}

std::shared_ptr<Conn> newConn(std::shared_ptr<PlatformStream> c, int size) {
  return std::make_shared<Conn>(std::move(c), size);
}

std::shared_ptr<Conn> newTLSConn(std::shared_ptr<TLSStream> c, int size) {
  return std::make_shared<TLSConn>(std::move(c), size);
}

}  // namespace tamber::pkg::network::standard
