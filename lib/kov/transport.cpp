/*
 * Turns a kov Request into one exchange of the HTTP client and wraps the answer in a Response with
 * a streamed body. RoundTrip builds the platform request, picks the proxy, lends the headers and
 * calls Send, which tries cached addresses in random order when there is a DNS cache and otherwise
 * leaves the name to the HTTP client. A request body may pass through a counter, whose total
 * isSlow weighs against the time taken. The logger is a plain member without a lock, so it has to
 * be set before calls start on other threads.
 */
#include "lib/kov/transport.h"

#include <algorithm>
#include <random>

#include "lib/kov/error.h"
#include "lib/kov/sign.h"
#include "lib/kov/trace_log.h"
#include "lib/sys/http/transport_error.h"

namespace kov {
namespace {

// The response body handed to the caller: the HTTP layer's body, and the counting wrapper of the
// request body that the exchange may still read from (destroyed after the answer). Made before
// the exchange when the request body is counted, so both live in one allocation.
class responseBody final : public base::ReadCloser {
 public:
  // content may be null: RoundTrip does this when nothing is counted, and the wrapper is then not
  // used as a request body.
  explicit responseBody(base::Reader* content) : wrap_(content) {}
  slowDetectWrap& wrap() { return wrap_; }
  void setBody(std::unique_ptr<sys::http::Body> body) { body_ = std::move(body); }
  // Needs setBody first, as body_ is null until then; RoundTrip calls it before the object reaches
  // the caller.
  base::IoResult Read(uint8_t* p, size_t n) override { return body_->Read(p, n); }
  base::Error Close() override { return body_->Close(); }

 private:
  // Must stay declared before body_: members are destroyed in reverse order, so the HTTP body goes
  // first, while the wrapper it may still read from is alive.
  slowDetectWrap wrap_;
  std::unique_ptr<sys::http::Body> body_;
};

// Strips port and brackets for the DNS look-up: "host:443" gives "host" and "[::1]:443" gives
// "::1". A bare "::1" has more than one colon, so it is taken as an address without a port and
// kept whole.
std::string HostName(const std::string& host) {
  if (!host.empty() && host.front() == '[') {
    size_t close = host.find(']');
    return close == std::string::npos ? host : host.substr(1, close - 1);
  }
  size_t colon = host.rfind(':');
  if (colon != std::string::npos && host.find(':') == colon) return host.substr(0, colon);
  return host;
}

// One engine per thread, because the standard engines must not be shared without a lock and
// RoundTrip runs on many threads.
std::mt19937_64& Rng() {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  return rng;
}

}  // namespace

std::string Proxy::getRawUrl() const { return proxyHost + ":" + std::to_string(proxyPort); }

std::optional<sys::http::Proxy> Proxy::Url() const {
  if (proxyHost.empty()) return std::nullopt;
  sys::http::Proxy p;
  p.URL = proxyHost.find("://") == std::string::npos ? "http://" + getRawUrl() : getRawUrl();
  // Without a user name the password is not passed on either.
  if (!proxyUserName.empty()) {
    p.Username = proxyUserName;
    p.Password = proxyPassword;
  }
  return p;
}

void Proxy::WithAuth(std::string username, std::string password) {
  proxyUserName = std::move(username);
  proxyPassword = std::move(password);
}

TransportConfig DefaultTransportConfig() {
  TransportConfig c;
  c.HighLatencyLogThreshold = std::make_shared<int>(DefaultHighLatencyLogThreshold);
  return c;
}

bool isSlow(int64_t totalSize, int highLatencyLogThreshold, base::Duration cost) {
  if (highLatencyLogThreshold <= 0) return false;
  // Also keeps the division below away from a zero cost. With a threshold of 100 the limit is
  // 102400 bytes per second: 150000 bytes in 2 s make 75000 and are slow, 204800 bytes in 2 s make
  // exactly 102400 and are not.
  if (cost <= 500 * base::Millisecond) return false;
  auto perSecond = static_cast<int64_t>(static_cast<double>(totalSize) / cost.Seconds());
  return perSecond < static_cast<int64_t>(highLatencyLogThreshold) * 1024;
}

base::IoResult slowDetectWrap::Read(uint8_t* p, size_t n) {
  base::IoResult r = Body->Read(p, n);
  // Relaxed is enough, as the total guards no other data. A seek does not reset it, so bytes read
  // again after a rewind count again.
  if (r.n > 0) Size.fetch_add(static_cast<int64_t>(r.n), std::memory_order_relaxed);
  return r;
}

base::Result<int64_t> slowDetectWrap::Seek(int64_t offset, int whence) {
  // The wrapper itself has a Seek whatever it wraps, so a body that cannot seek shows only through
  // this error.
  auto* s = dynamic_cast<base::Seeker*>(Body);
  if (s == nullptr) return NotSupportSeek;
  return s->Seek(offset, whence);
}

base::Error slowDetectWrap::Close() {
  if (auto* c = dynamic_cast<base::Closer*>(Body)) return c->Close();
  return {};
}

DefaultTransport::DefaultTransport(std::shared_ptr<HTTPRoundTripper> client,
                                   std::shared_ptr<resolver> res, int highLatencyLogThreshold,
                                   std::shared_ptr<kov::Proxy> proxy, kov::ProxyFunc proxyFunc)
    : client_(std::move(client)),
      resolver_(std::move(res)),
      highLatencyLogThreshold_(highLatencyLogThreshold),
      proxy_(std::move(proxy)),
      proxyFunc_(std::move(proxyFunc)) {}

sys::http::ClientOptions ClientOptionsFor(const TransportConfig& config) {
  sys::http::ClientOptions o;
  o.ConnectTimeout = config.DialTimeout;
  o.TLSHandshakeTimeout = config.TLSHandshakeTimeout;
  o.KeepAlive = config.KeepAlive;
  o.IdleConnTimeout = config.IdleConnTimeout;
  o.ResponseHeaderTimeout = config.ResponseHeaderTimeout;
  o.ExpectContinueTimeout = config.ExpectContinueTimeout;
  o.ReadTimeout = config.ReadTimeout;
  o.WriteTimeout = config.WriteTimeout;
  // 0 means "no limit" in the configuration: keep the client's own pool size then.
  if (config.MaxIdleConns > 0) o.MaxIdleConns = config.MaxIdleConns;
  // Unlike MaxIdleConns, the two per-host limits are passed on as they are, 0 included.
  o.MaxIdleConnsPerHost = config.MaxIdleConnsPerHost;
  o.MaxConnsPerHost = config.MaxConnsPerHost;
  return o;
}

std::shared_ptr<DefaultTransport> NewDefaultTransport(const TransportConfig& config) {
  std::shared_ptr<resolver> res;
  // A cache time of 59 s makes no resolver, 60 s does.
  if (config.DNSCacheTime >= 60 * base::Second) res = newResolver(config.DNSCacheTime);
  sys::http::ClientOptions o = ClientOptionsFor(config);
  // Copies of a configuration share the threshold cell, but it is read once here: a later change
  // does not reach a transport already built.
  int threshold = config.HighLatencyLogThreshold ? *config.HighLatencyLogThreshold
                                                 : DefaultHighLatencyLogThreshold;
  return std::make_shared<DefaultTransport>(std::make_shared<ClientRoundTripper>(o),
                                            std::move(res), threshold, config.Proxy,
                                            config.ProxyFunc);
}

std::shared_ptr<DefaultTransport> newDefaultTranposrtWithHTTPTransport(
    std::shared_ptr<HTTPRoundTripper> transport) {
  // The threshold of 0 makes isSlow answer false, so no slow line is written through this
  // transport.
  return std::make_shared<DefaultTransport>(std::move(transport), nullptr, 0, nullptr, nullptr);
}

void DefaultTransport::Close() {
  if (auto* std_client = dynamic_cast<ClientRoundTripper*>(client_.get())) {
    std_client->client().CloseIdleConnections();
  }
  if (resolver_) resolver_->Close();
}

base::Result<sys::http::Response> DefaultTransport::Send(const base::Context& ctx,
                                                         sys::http::Request& preq,
                                                         const std::string& host) {
  if (!resolver_) return client_->RoundTrip(ctx, preq);
  std::string name = HostName(host);
  base::Result<IpList> ips = resolver_->GetIpList(ctx, name);
  if (!ips.ok()) {
    // Built like a failure of the HTTP layer, so callers handle both alike; it carries the display
    // URL to keep a masked token out of the message.
    return base::MakeError<sys::http::TransportError>(
        sys::http::FailureKind::kResolve, preq.Method,
        preq.DisplayURL.empty() ? preq.URL : preq.DisplayURL, ips.err().Message(),
        false, ips.err());
  }
  std::vector<std::string> order = **ips;  // a private copy: the cached list is shared
  std::shuffle(order.begin(), order.end(), Rng());
  for (const std::string& ip : order) {
    preq.ConnectTo = ip;
    base::Result<sys::http::Response> r = client_->RoundTrip(ctx, preq);
    const auto* te = r.ok() ? nullptr : base::As<sys::http::TransportError>(r.err());
    // Only a failed connect moves on to the next address, as the request has not been sent yet.
    // After any other failure the body may be partly read, so the result goes back as it is.
    if (te != nullptr && te->kind() == sys::http::FailureKind::kConnect) {
      resolver_->Remove(name, ip);
      continue;
    }
    return r;
  }
  // Reached when no address accepted a connection or the list was empty. ConnectTo still holds the
  // last address tried and would pin this final attempt to it.
  preq.ConnectTo.clear();
  return client_->RoundTrip(ctx, preq);
}

base::Result<ResponsePtr> DefaultTransport::RoundTrip(const base::Context& ctx, Request* req) {
  sys::http::Request preq;
  preq.Method = req->Method;
  preq.URL = req->URL();
  // The URL as errors and logs show it: a copy only when a token is masked in it; the HTTP layer
  // shows the URL itself when there is nothing to mask.
  if (preq.URL.find('?') != std::string::npos) {
    std::string masked = RedactURL(preq.URL);
    if (masked != preq.URL) preq.DisplayURL = std::move(masked);
  }
  // A reference into preq, not a copy: it must not be used once the URL is moved out at the end.
  const std::string& shown = preq.DisplayURL.empty() ? preq.URL : preq.DisplayURL;
  std::unique_ptr<responseBody> body;
  slowDetectWrap* wrap = nullptr;
  if (req->Content != nullptr) {
    preq.Body = req->Content;
    // A missing length is sent as -1, which keeps it apart from a body known to have 0 bytes.
    preq.ContentLength = req->ContentLength.value_or(-1);
    if (req->enableSlowLog) {
      body = std::make_unique<responseBody>(req->Content);
      wrap = &body->wrap();
      preq.Body = wrap;
    }
  }
  if (proxyFunc_) {
    // Takes precedence over the fixed proxy: when the function yields none, proxy_ is not
    // consulted. Its error ends the call before anything is sent.
    auto p = proxyFunc_(*req);
    if (!p.ok()) return withUrl(newKovClientError(p.err().Message(), p.err()), shown);
    if (*p) preq.UseProxy = **p;
  } else if (proxy_ && !proxy_->host().empty()) {
    preq.UseProxy = proxy_->Url();
  }

  // The access record is made only when a line is written: with a logger, or for a slow upload.
  const bool traced = logger_ || req->enableSlowLog;
  const int64_t actionStartMs = traced ? GetUnixTimeMs() : 0;
  // The interval alone matters here: UTC readings skip the local zone's look-up and its lock.
  const base::Time start = UTCNow();
  base::Result<sys::http::Response> res = [&] {
    // The headers are lent to the HTTP request for the exchange and given back right after
    // it: a retry signs and sends them again.
    struct giveBack {
      // The destructor runs when the lambda returns, on failure as well, so req has its headers
      // back before the log lines below read it.
      sys::http::Header& from;
      Header& to;
      ~giveBack() { to = std::move(from); }
    } back{preq.Header, req->Header};
    preq.Header = std::move(req->Header);
    return Send(ctx, preq, req->Host);
  }();

  // Without a counted body wrap is null and the request is not slow, however long it took.
  bool slow = req->enableSlowLog && wrap &&
              isSlow(wrap->Size.load(), highLatencyLogThreshold_, UTCNow().Sub(start));
  if (logger_ || slow) {
    std::unique_ptr<accessLogRequest> trace = newAccessLogRequest(actionStartMs);
    // ex points into res, so the line has to be printed before the header and the body are moved
    // out further down.
    accessLogRequest::Exchange ex{req, res.ok() ? &*res : nullptr, start,
                                  res.ok() ? base::Error() : res.err()};
    if (res.ok()) trace->fill(res->Times);
    if (slow) {
      // The slow line replaces the access line. A slow upload gets here without a logger too, so
      // the pointer may be null.
      trace->printSlowLog(logger_.get(), ex);
    } else {
      trace->printAccessLog(logger_.get(), ex);
    }
  }
  if (!res.ok()) {
    base::Error e = newKovClientError(res.err().Message(), res.err());
    if (base::As<sys::http::RequestError>(res.err()) != nullptr) return e;
    return withUrl(e, shown);
  }
  auto out = std::make_unique<Response>();
  out->StatusCode = res->StatusCode;
  out->ContentLength = res->ContentLength;
  out->Header = std::move(res->Header);
  if (!body) body = std::make_unique<responseBody>(nullptr);
  body->setBody(std::move(res->BodyStream));
  out->Body = std::move(body);
  // Prefers the masked form, so a token hidden in logs does not come back through the Response.
  out->RequestUrl = preq.DisplayURL.empty() ? std::move(preq.URL) : std::move(preq.DisplayURL);
  return out;
}

}  // namespace kov
