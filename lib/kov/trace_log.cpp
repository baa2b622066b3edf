#include "lib/kov/trace_log.h"

#include "lib/base/fmt.h"

namespace kov {
namespace {

int64_t Ms(int64_t micros) { return micros < 0 ? -1 : micros / 1000; }

std::optional<std::string> RequestId(const sys::http::Response* resp) {
  if (resp == nullptr) return std::nullopt;
  return HeaderGet(resp->Header, "X-Kov-Request-Id");
}

int64_t SinceMs(const base::Time& start) { return base::Now().Sub(start).Milliseconds(); }

}  // namespace

std::unique_ptr<accessLogRequest> newAccessLogRequest(int64_t actionStartMs) {
  auto r = std::make_unique<accessLogRequest>();
  r->actionStartMs = actionStartMs;
  return r;
}

void accessLogRequest::fill(const sys::http::Timing& t) {
  // The connection was obtained when it was opened (after the handshake) or taken from the pool.
  int64_t connected = 0;
  if (!t.Reused) {
    if (t.DNS >= 0) clientDnsCost.store(Ms(t.DNS));
    if (t.Connect >= 0) {
      clientDialCost.store(Ms(t.Connect - std::max<int64_t>(t.DNS, 0)));
      connected = t.Connect;
    }
    if (t.TLS >= 0) {
      clientTlsHandShakeCost.store(Ms(t.TLS - connected));
      connected = t.TLS;
    }
  }
  if (t.RequestSent >= 0) {
    clientSendHeadersAndBodyCost.store(Ms(t.RequestSent - connected));
    if (t.FirstByte >= 0) clientWaitResponseCost.store(Ms(t.FirstByte - t.RequestSent));
  }
}

void accessLogRequest::setRequestCost() {
  int64_t expected = -1;
  clientSendRequestCost.compare_exchange_strong(expected, GetUnixTimeMs() - actionStartMs);
}

std::string accessLogRequest::costs() const {
  return base::Sprintf(
      "dns cost: %d ms, dial cost: %d ms, tls handshake cost: %d ms, send headers and body cost: "
      "%d ms, wait response cost: %d ms, request cost: %d ms",
      clientDnsCost.load(), clientDialCost.load(), clientTlsHandShakeCost.load(),
      clientSendHeadersAndBodyCost.load(), clientWaitResponseCost.load(),
      clientSendRequestCost.load());
}

void accessLogRequest::printAccessLog(Logger* logger, const Exchange& ex) {
  if (logger == nullptr) return;
  setRequestCost();
  std::string prefix = buildPrefix(RequestId(ex.resp));
  if (ex.req != nullptr) {
    logger->Debug(base::Sprintf("%s method: %s, host: %s, request uri: %s, %s", prefix,
                                ex.req->Method, ex.req->Host, EscapePath(ex.req->Path), costs()));
  } else {
    logger->Debug(base::Sprintf("%s %s", prefix, costs()));
  }
  if (ex.err) {
    logger->Info(base::Sprintf("[kov]  http error:%s, Cost:%d ms.", ex.err.Message(),
                               SinceMs(ex.start)));
  } else if (ex.resp != nullptr) {
    logger->Info(base::Sprintf("%s Response StatusCode:%d, Cost:%d ms", prefix,
                               ex.resp->StatusCode, SinceMs(ex.start)));
  }
}

void accessLogRequest::printSlowLog(Logger* logger, const Exchange& ex) {
  stdLogger fallback;
  if (logger == nullptr) logger = &fallback;
  setRequestCost();
  std::string prefix = buildSlowPrefix(RequestId(ex.resp));
  if (ex.req != nullptr) {
    logger->Warn(base::Sprintf("%s, method: %s, host: %s, request uri: %s, %s", prefix,
                               ex.req->Method, ex.req->Host, EscapePath(ex.req->Path), costs()));
  } else {
    logger->Warn(base::Sprintf("%s, %s", prefix, costs()));
  }
  if (ex.req != nullptr && ex.req->Method == "GET") return;
  if (ex.err) {
    logger->Warn(base::Sprintf("%s http error:%s, Cost:%d ms.", prefix, ex.err.Message(),
                               SinceMs(ex.start)));
  } else if (ex.resp != nullptr) {
    logger->Warn(base::Sprintf("%s Response StatusCode:%d, Cost:%d ms", prefix,
                               ex.resp->StatusCode, SinceMs(ex.start)));
  }
}

std::string buildPrefix(const std::optional<std::string>& requestId) {
  if (!requestId) return "[kov]";
  return base::Sprintf("[kov] requestId: %s", *requestId);
}

std::string buildSlowPrefix(const std::optional<std::string>& requestId) {
  if (!requestId) return "[kov slow]";
  return base::Sprintf("[kov slow log] requestId: %s", *requestId);
}

}  // namespace kov
