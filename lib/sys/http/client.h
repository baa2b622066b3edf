// The one HTTP/1.1 client of the system, over libcurl: a pool of keep-alive connections with
// per-host limits, TCP or Unix-domain sockets, phase time-outs, request bodies pulled from a
// Reader and response bodies streamed on the caller's thread. A Client is shared by any number
// of threads; each exchange (RoundTrip and the Response it returns) belongs to the thread that
// made it. Each pooled curl handle keeps its own connection, so exchanges running at once never
// contend for a shared connection cache; the pool lock is taken once to check a handle out and
// once to check it back in.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "lib/sys/http/header.h"
#include "lib/base/context.h"
#include "lib/base/duration.h"
#include "lib/base/io.h"
#include "lib/base/result.h"

namespace sys::http {

// Settings of a client; fixed at construction.
struct ClientOptions {
  // Opening a TCP connection; the TLS handshake of an https connection has its own limit on top.
  base::Duration ConnectTimeout = 10 * base::Second;
  base::Duration TLSHandshakeTimeout = 10 * base::Second;
  // TCP keep-alive idle time and probe interval; 0 or less turns keep-alive probes off.
  base::Duration KeepAlive = 30 * base::Second;
  // A pooled connection older than this is not reused; 0 or less keeps curl's default.
  base::Duration IdleConnTimeout = 60 * base::Second;
  // Time between the end of the request and the end of the response headers; 0: no limit.
  base::Duration ResponseHeaderTimeout;
  // Wait for "100 Continue" when the request carries "Expect: 100-continue".
  base::Duration ExpectContinueTimeout = 1 * base::Second;
  // The longest time without a received byte while the peer owes data; 0: no limit.
  base::Duration ReadTimeout;
  // The longest time without a sent byte while the request is going out; 0: no limit.
  base::Duration WriteTimeout;
  // Idle connections kept in the pool, in all (at most 1024 whatever the setting).
  int MaxIdleConns = 1024;
  // Idle connections kept in the pool for one host; 0 or less: only MaxIdleConns bounds them.
  int MaxIdleConnsPerHost = 0;
  // Exchanges in flight per host (each holds one connection); 0 or less: no limit.
  int MaxConnsPerHost = 0;
  // When set, every connection goes to this Unix-domain socket instead of the URL's host.
  std::string UnixSocketPath;
  // A body of known length up to this many bytes is read before the request goes out and sent
  // with the head in one write (one send and one segment for a small upload); longer bodies and
  // bodies of unknown length stream while the request goes out. 0 streams every body; at most
  // 64 KiB - 1 is read ahead.
  int64_t InlineBodyLimit = 16 * 1024;
  // CA bundle for TLS; empty means the SSL_CERT_FILE environment variable when it is set, else
  // the system's bundle. Certificates and host names are always verified.
  std::string CAFile;
};

// A proxy for one request. The credentials are handed to libcurl apart from the URL and never
// appear in an error text.
struct Proxy {
  std::string URL;  // "http://host:port"
  std::string Username;
  std::string Password;
};

struct Request {
  std::string Method = "GET";
  std::string URL;  // http or https only
  // The URL as error texts show it (secrets masked); empty means URL.
  std::string DisplayURL;
  // Sent exactly as written, one line per value. "Host", "Content-Length" and
  // "Transfer-Encoding" are written by the client itself and skipped here. An "Expect" header
  // is sent only when present here; curl's own Expect and Accept are suppressed.
  sys::http::Header Header;
  // The body, pulled on the caller's thread while the request goes out (a short one of known
  // length before it, see ClientOptions::InlineBodyLimit); not owned, and it must stay valid
  // until the response body is closed (a peer may answer before it read everything).
  // A body that is also a base::Seeker can be rewound by the client when a pooled connection
  // turns out dead.
  base::Reader* Body = nullptr;
  // With a body: its exact length, or -1 for chunked transfer coding.
  int64_t ContentLength = -1;
  std::optional<Proxy> UseProxy;
  // When set, the connection goes to this address (IP literal) instead of the URL host's
  // resolved addresses; the Host header and TLS name stay those of the URL.
  std::string ConnectTo;
};

// Phase times of one exchange in microseconds from its start; -1 when the phase did not happen
// (a reused connection has no name look-up, connect or handshake; plain http has no handshake).
struct Timing {
  int64_t DNS = -1;           // name look-up done
  int64_t Connect = -1;       // TCP connection open
  int64_t TLS = -1;           // TLS handshake done
  int64_t RequestSent = -1;   // the whole request written
  int64_t FirstByte = -1;     // the first response byte received
  bool Reused = false;        // the connection came from the pool
  int64_t StartUnixMs = 0;    // start of the exchange, milliseconds since the Unix epoch
};

class Exchange;

// The response body: Read drives the transfer on the caller's thread; EOF at the end. Close
// releases the connection (back to the pool after a complete body, closed otherwise).
class Body : public base::ReadCloser {
 public:
  explicit Body(std::shared_ptr<Exchange> ex) : ex_(std::move(ex)) {}
  ~Body() override;
  base::IoResult Read(uint8_t* p, size_t n) override;
  base::Error Close() override;

 private:
  std::shared_ptr<Exchange> ex_;
};

struct Response {
  int StatusCode = 0;
  std::string Proto;  // "HTTP/1.1"
  sys::http::Header Header;  // canonical names
  int64_t ContentLength = -1;  // -1 unknown
  std::unique_ptr<Body> BodyStream;
  Timing Times;
};

class Client {
 public:
  explicit Client(ClientOptions opts = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Sends req and returns when the response headers are in (the body streams afterwards), or a
  // TransportError (RequestError for a request refused before sending). Redirects are returned,
  // not followed. Ends at once when ctx ends.
  base::Result<Response> RoundTrip(const base::Context& ctx, const Request& req);

  // Closes the idle pooled connections; the client stays usable.
  void CloseIdleConnections();

  const ClientOptions& options() const { return opts_; }

  // Connections opened so far (for tests and benchmarks of pooling).
  int64_t ConnectionsOpened() const;

 private:
  friend class Exchange;
  struct Shared;
  struct Handles;
  // The slots and the idle handle pairs of one host.
  struct HostPool {
    int busy = 0;                 // exchanges in flight
    int waiting = 0;              // callers waiting for a slot
    std::vector<Handles*> idle;   // most recently used last
  };

  // A handle pair for one exchange to host (its HostKey) over route (how the connection is
  // made: proxy and connect-to address), holding one of the host's MaxConnsPerHost slots; waits
  // for a slot while the host has none free. Preferably an idle pair of the same host and route,
  // whose connection is still open: among the most recently used ones, the one the calling
  // thread gave back last, else the most recently used.
  base::Result<Handles*> Checkout(const base::Context& ctx, const std::string& host,
                                  const std::string& route);
  // Gives the pair and its slot back; the pair stays pooled (with its connection) when keep
  // says its connection may carry another exchange, unless the pool is full or the pair belongs
  // to a generation CloseIdleConnections ended.
  void Checkin(Handles* h, const std::string& host, bool keep);
  // Pooled pairs unused for longer than the idle time-out; called under pool_mu_.
  void TakeExpiredLocked(std::chrono::steady_clock::time_point now, std::vector<Handles*>* out);

  ClientOptions opts_;
  std::string ca_file_;
  size_t idle_cap_ = 0;  // pooled pairs kept, in all
  std::mutex pool_mu_;
  std::condition_variable slot_cv_;  // waiters for a host slot; guarded by pool_mu_
  std::shared_ptr<Shared> shared_;   // guarded by pool_mu_
  std::unordered_map<std::string, HostPool> hosts_;  // guarded by pool_mu_
  size_t idle_count_ = 0;                            // guarded by pool_mu_
  std::chrono::steady_clock::time_point next_expiry_check_;  // guarded by pool_mu_
  std::atomic<int64_t> connects_{0};
};

// The host key of a URL for per-host limits: "scheme://host:port".
std::string HostKey(const std::string& url);

}  // namespace sys::http
