/*
 * Sends bodiless control requests over one Unix-domain socket and turns each outcome into a
 * base::Error. CheckHealth, Close and Stop each pair a request builder with their own failure text
 * and pass both to Call, which does all the I/O. An empty error means the peer answered 200.
 */
#include "common/health/client.h"

#include "common/unix/request.h"
#include "lib/base/context.h"
#include "lib/base/fmt.h"
#include "lib/sys/http/status_text.h"

namespace common::health {

std::unique_ptr<sys::http::Client> NewClientWithAddr(const std::string& socketPath) {
  sys::http::ClientOptions opts;
  opts.UnixSocketPath = socketPath;
  // These limits each cover one phase; the context in Call bounds their sum. Two seconds to
  // connect plus two for the headers would pass here but exceed the three seconds there.
  opts.ConnectTimeout = kCallTimeout;
  opts.ResponseHeaderTimeout = kCallTimeout;
  opts.ReadTimeout = kCallTimeout;
  opts.WriteTimeout = kCallTimeout;
  opts.MaxIdleConns = 2;
  return std::make_unique<sys::http::Client>(opts);
}

std::unique_ptr<Client> NewUnixClient(const std::string& socketPath) {
  return std::make_unique<Client>(NewClientWithAddr(socketPath));
}

base::Result<sys::http::Request> Client::NewHealthRequest() const {
  return unix_socket::NewRequest("GET", unix_socket::kHealthPath);
}
base::Result<sys::http::Request> Client::NewCloseRequest() const {
  return unix_socket::NewRequest("POST", unix_socket::kClosePath);
}
base::Result<sys::http::Request> Client::NewStopRequest() const {
  return unix_socket::NewRequest("POST", unix_socket::kStopPath);
}

base::Error Client::CheckHealth() {
  return Call(NewHealthRequest(), "health check failed, status: %s");
}
base::Error Client::Close() { return Call(NewCloseRequest(), "clost check failed, status: %s"); }
base::Error Client::Stop() { return Call(NewStopRequest(), "stop request failed, status: %s"); }

base::Error Client::Call(const base::Result<sys::http::Request>& req, const char* failText) {
  // A request that could not be built returns here, before a context exists that would need
  // cancelling.
  if (!req.ok()) return req.err();
  auto [ctx, cancel] = base::WithTimeout(base::Background(), kCallTimeout);
  auto resp = client_->RoundTrip(ctx, *req);
  base::Error result;
  if (!resp.ok()) {
    result = resp.err();
  } else {
    // Only 200 counts as success; a 204 is reported as an error too.
    if (resp->StatusCode != 200) {
      result = base::Errorf(failText, sys::http::StatusLine(resp->StatusCode));
    }
    // The body is never read; closing it before the end drops the connection.
    if (resp->BodyStream) resp->BodyStream->Close();
  }
  // Runs on success and failure alike, after the body is closed, which is why the outcome is kept
  // in result instead of returned early.
  cancel();
  return result;
}

}  // namespace common::health
