// The request signer of the management service: adds a timestamp, the body's
// hash and an HMAC-SHA256 Authorization header over a canonical form of the
// request. Stateless: Sign may run on any number of requests at once.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lib/sys/http/header.h"
#include "lib/base/clock.h"

namespace migrator::zelm {

struct Credentials {
  std::string AccessKeyID;
  std::string SecretAccessKey;  // the root of the signing key; never sent
  std::string Region;
  std::string Service;
  std::string SessionToken;  // empty for long-lived keys
};

// An HTTP request as the signer reads and changes it.
struct Request {
  std::string Method;
  std::string Scheme;    // "https"
  std::string Host;      // host[:port]
  std::string Path;      // unescaped; "" means "/"
  std::string RawQuery;  // the encoded query, without "?"
  sys::http::Header Header; // canonical header names
  std::optional<std::string> Body;

  // Scheme, "://", host, the escaped path and, when there is one, "?" and the query.
  std::string URL() const;
  // Replaces the header's values by one value (the name is canonicalised).
  void SetHeader(std::string_view name, std::string value);
};

// Signs req in place and returns it: normalises the query (sorted form
// encoding), defaults "Content-Type" and "X-Date", sets "X-Content-Sha256",
// "Host" and "Authorization", and "X-Security-Token" when the session token
// is not empty. Cannot fail.
Request& Sign(Request& req, const Credentials& cred);

// The clock of the timestamps; null restores the system clock. For tests:
// set it before signing starts.
void SetClock(const base::Clock* clock);

// Escapers of the canonical form, exposed for tests.
namespace detail {
// Form encoding of one key or value: letters, digits and -_.~ kept, the
// space as "+", every other byte as %XX.
std::string QueryEscape(std::string_view s);
// One path segment: letters, digits and -_.~ kept, every other byte as %XX.
std::string EscapeSegment(std::string_view s);
// The query parsed as a form and written back with sorted keys.
std::string NormalizeQuery(std::string_view rawQuery);
// The canonical request of an already normalised request, and the list of
// signed header names in *signedHeaderList.
std::string CanonicalRequest(const Request& req, std::string_view bodyHash, std::string* signedHeaderList);
}  // namespace detail

}  // namespace migrator::zelm
