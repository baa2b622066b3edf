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
  void SetHash(std::string_view hash) { hash_.assign(hash); }
  std::string_view Username() const { return username_; }
  void SetUsername(std::string_view u) { username_.assign(u); }
  std::string_view Password() const { return password_; }
  void SetPassword(std::string_view p) { password_.assign(p); }
  // The query arguments, parsed from the query string on first use.
  Args& QueryArgs();
  // The part of Path after its last "/".
  std::string_view LastPathSegment() const;

  // The request-URI form: the path percent-quoted (or as received when
  // DisablePathNormalizing is set), then "?" and the arguments or the raw
  // query. The view stays valid until the next call that changes the URI.
  std::string_view RequestURI();
  // scheme "://" host RequestURI ["#" fragment], appended to dst.
  void AppendBytes(std::string& dst);
  // AppendBytes into the record's own scratch buffer.
  std::string_view FullURI();
  std::string String() { return std::string(FullURI()); }
  // Replaces the URI from a reference: absolute ("//" anywhere), absolute
  // path, "?query", "#fragment" or a path relative to the current one.
  void Update(std::string_view ref);
  void UpdateBytes(std::string_view ref) { Update(ref); }

  // RequestURI writes the path as received when set.
  bool DisablePathNormalizing = false;

 private:
  // The normal form of pathOriginal_ into path_, or pathIsOriginal_ when it is its own.
  void setPathFromOriginal();

  internal::nocopy::NoCopy noCopy_;
  std::string pathOriginal_;
  std::string scheme_;
  std::string path_;
  bool pathIsOriginal_ = false;  // Path() is pathOriginal_, path_ unused
  std::string queryString_;
  std::string hash_;
  std::string host_;
  Args queryArgs_;
  bool parsedQueryArgs_ = false;
  std::string fullURI_;
  std::string requestURI_;
  std::string username_;
  std::string password_;
};

// The normalised form of a path, written into dst from its start: a leading
// "/" added, percent-escapes decoded ('+' kept), slashes collapsed, dot
// segments resolved without rising above the root.
void normalizePath(std::string& dst, std::string_view src);

// Appends src percent-quoted for a request path: bytes other than ASCII
// letters, digits and $&+,-./:;=@_~ become "%XX" (upper-case hex).
void appendQuotedPath(std::string& dst, std::string_view src);

}  // namespace tamber::pkg::protocol
