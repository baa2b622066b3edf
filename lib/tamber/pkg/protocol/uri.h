// URI: the parsed form of a request target (scheme, user information, host,
// the path as received and normalised, the raw query with its arguments
// parsed on demand, the fragment), and the path normaliser shared with the
// cookies. A URI belongs to one request and one task at a time.
#pragma once

#include <string>
#include <string_view>

#include "lib/tamber/internal/nocopy/nocopy.h"
#include "lib/tamber/pkg/protocol/args.h"

namespace tamber::pkg::protocol {

class URI {
 public:
  URI() = default;

  // Resets, then fills the URI from the request target and the Host value;
  // a target with control bytes leaves it empty. Never fails.
  void parse(std::string_view host, std::string_view uri, bool is_tls);
  void Parse(std::string_view host, std::string_view uri) { parse(host, uri, false); }
  void Reset();
  void CopyTo(URI* dst) const;

  // The scheme, "http" when none.
  std::string_view Scheme() const;
  void SetScheme(std::string_view scheme);
  std::string_view Host() const { return host_; }
  // Replaces the host, lower-cased.
  void SetHost(std::string_view host);
  // The normalised path, "/" when empty.
  std::string_view Path() const;
  void SetPath(std::string_view path);
  std::string_view PathOriginal() const { return pathOriginal_; }
  std::string_view QueryString() const { return queryString_; }
  // Replaces the raw query; the arguments are parsed again on next use.
  void SetQueryString(std::string_view q);
  std::string_view Hash() const { return hash_; }
  std::string_view Username() const { return username_; }
  std::string_view Password() const { return password_; }
  // The query arguments, parsed from the query string on first use.
  Args& QueryArgs();

  // RequestURI writes the path as received when set.
  bool DisablePathNormalizing = false;

 private:
  internal::nocopy::NoCopy noCopy_;
  std::string pathOriginal_;
  std::string scheme_;
  std::string path_;
  std::string queryString_;
  std::string hash_;
  std::string host_;
  Args queryArgs_;
  bool parsedQueryArgs_ = false;
  std::string username_;
  std::string password_;
};

// The normalised form of a path, written into dst from its start: a leading
// "/" added, percent-escapes decoded ('+' kept), slashes collapsed, dot
// segments resolved without rising above the root.
void normalizePath(std::string& dst, std::string_view src);

}  // namespace tamber::pkg::protocol
