// URL parsing and printing as Go's net/url does it for absolute and relative references:
// scheme, opaque part, user information, host with port, decoded path, raw query and fragment.
// Pure functions and plain values, safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lib/base/result.h"

namespace base {

struct URL {
  std::string Scheme;
  std::string Opaque;            // the part after "scheme:" when it does not start with "/"
  std::optional<std::string> User;  // the user information before "@", decoded; absent for none
  std::string Host;              // host or host:port, decoded
  bool OmitHost = false;         // "scheme:/path": no "//" and no host
  std::string Path;              // decoded path
  bool ForceQuery = false;       // a "?" with nothing after it
  std::string RawQuery;          // the query, still encoded, without the "?"
  std::string Fragment;          // decoded fragment, without the "#"

  // The host without its port (IPv6 brackets removed) and the port without its colon.
  std::string Hostname() const;
  std::string Port() const;
  // The reference in text form; the path percent-encoded where a path needs it.
  std::string String() const;

  friend bool operator==(const URL&, const URL&) = default;
};

// Parses a URL reference. Errors read as Go's: `parse "<text>": <reason>`, the reasons being
// "net/url: invalid control character in URL", "missing protocol scheme", "first path segment
// in URL cannot contain colon", `invalid port ":x" after host`, `invalid character " " in host
// name`, `invalid URL escape "%zz"` and "net/url: invalid userinfo".
Result<URL> ParseURL(std::string_view text);

// The path in percent-encoded form: everything but unreserved characters and
// "$&+,/:;=@" is written as %XX.
std::string EscapePath(std::string_view path);

}  // namespace base
