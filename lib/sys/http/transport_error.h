// The failures of an HTTP exchange: TransportError for everything the network or the peer did
// (refused, reset, timed out, TLS, cancelled), RequestError for a request refused before anything
// was sent. Both are immutable error objects, safe to share between threads.
#pragma once

#include <string>

#include "lib/base/error.h"

namespace sys::http {

// What went wrong in a failed exchange.
enum class FailureKind {
  kResolve,    // the host name did not resolve
  kConnect,    // the connection could not be opened (refused, unreachable, connect time-out)
  kTls,        // the TLS handshake or the certificate check failed
  kSend,       // writing the request failed or stalled
  kReceive,    // reading the response failed or stalled
  kHeaderTimeout,  // the response headers did not arrive in time
  kCanceled,   // the caller's context ended
  kBody,       // the request body reader failed or gave another length than declared
  kOther,
};

// A failed exchange. Message() is "<Method> \"<url>\": <detail>", the form the Go runtime's HTTP
// client gives; detail() alone is the cause text.
class TransportError final : public base::ErrorObject {
 public:
  TransportError(FailureKind kind, std::string method, std::string url, std::string detail,
                 bool timeout, base::Error cause = {});

  std::string Message() const override;
  std::vector<base::Error> Causes() const override;

  FailureKind kind() const { return kind_; }
  const std::string& detail() const { return detail_; }
  // True when the failure was a time-out (connect, header wait, read or write stall).
  bool Timeout() const { return timeout_; }

 private:
  FailureKind kind_;
  std::string method_;
  std::string url_;
  std::string detail_;
  bool timeout_;
  base::Error cause_;
};

// A request that was refused before anything was sent: a header name that is not a token, a
// header value holding CR, LF or NUL, a scheme other than http and https, a malformed URL.
class RequestError final : public base::ErrorObject {
 public:
  explicit RequestError(std::string text) : text_(std::move(text)) {}
  std::string Message() const override { return text_; }

 private:
  std::string text_;
};

// Go's url.Error operation word: "Put" for "PUT".
std::string MethodWord(const std::string& method);

}  // namespace sys::http
