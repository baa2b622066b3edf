/*
 * Builds control socket requests, checking method, path and body in that order and returning an
 * error at the first one that does not fit.
 */
#include "common/unix/request.h"

#include "lib/base/fmt.h"

namespace common::unix_socket {

base::Result<sys::http::Request> NewRequest(std::string_view method, std::string_view path,
                                            std::string_view body) {
  if (method.empty()) return base::New("net/http: invalid method \"\"");
  if (path.empty() || path[0] != '/') {
    return base::Errorf("parse \"http://unix%s\": invalid path", std::string(path));
  }
  for (char ch : path) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and be refused
    // as control characters.
    if (static_cast<unsigned char>(ch) <= 0x20 || ch == 0x7f) {
      return base::New("parse control request: invalid character in path");
    }
  }
  if (!body.empty()) return base::New("control requests carry no body");
  sys::http::Request req;
  req.Method = std::string(method);
  req.URL = "http://unix" + std::string(path);
  return req;
}

}  // namespace common::unix_socket
