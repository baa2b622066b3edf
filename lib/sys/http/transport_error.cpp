/*
 * Builds the error's text on demand from the stored parts, with the method re-cased by MethodWord.
 */
#include "lib/sys/http/transport_error.h"

#include "lib/base/fmt.h"

namespace sys::http {

TransportError::TransportError(FailureKind kind, std::string method, std::string url,
                               std::string detail, bool timeout, base::Error cause)
    : kind_(kind),
      method_(std::move(method)),
      url_(std::move(url)),
      detail_(std::move(detail)),
      timeout_(timeout),
      cause_(std::move(cause)) {}

std::string TransportError::Message() const {
  return base::Sprintf("%s %q: %s", MethodWord(method_), url_, detail_);
}

std::vector<base::Error> TransportError::Causes() const {
  // An unset cause gives an empty list, not a list holding an empty error.
  if (!cause_) return {};
  return {cause_};
}

std::string MethodWord(const std::string& method) {
  std::string out = method;
  // Starting at 1 keeps the first letter, so "DELETE" becomes "Delete", and an empty method skips
  // the loop.
  for (size_t i = 1; i < out.size(); ++i) {
    if (out[i] >= 'A' && out[i] <= 'Z') out[i] = static_cast<char>(out[i] - 'A' + 'a');
  }
  return out;
}

}  // namespace sys::http
