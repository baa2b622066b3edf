#include "lib/sys/http/header_check.h"

#include "lib/base/fmt.h"
#include "lib/sys/http/transport_error.h"

namespace sys::http {

bool ValidHeaderName(std::string_view name) {
  if (name.empty()) return false;
  static constexpr std::string_view extra = "!#$%&'*+-.^_`|~";
  for (unsigned char c : name) {
    bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum && extra.find(static_cast<char>(c)) == std::string_view::npos) return false;
  }
  return true;
}

bool ValidHeaderValue(std::string_view value) {
  for (char c : value) {
    if (c == '\r' || c == '\n' || c == '\0') return false;
  }
  return true;
}

base::Error CheckHeader(const sys::http::Header& header) {
  for (const auto& [name, values] : header) {
    if (!ValidHeaderName(name)) {
      return base::MakeError<RequestError>(
          base::Sprintf("net/http: invalid header field name %q", name));
    }
    for (const std::string& v : values) {
      if (!ValidHeaderValue(v)) {
        return base::MakeError<RequestError>(
            base::Sprintf("net/http: invalid header field value for %q", name));
      }
    }
  }
  return {};
}

}  // namespace sys::http
