/*
 * Signs an HTTP request in place with a chain of HMAC-SHA256 keys. Sign first brings the request
 * to the form in which it is sent (query, default headers, body hash, host); CanonicalRequest then
 * turns it into text, and the hash of that text goes into the string to sign. The order matters: a
 * header set before the text is built can be signed, one set afterwards is not. The only state
 * shared between calls is the clock pointer, read by now() and replaced by SetClock.
 */
#include "migrator/zelm/sign.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <vector>

#include "lib/base/time.h"
#include "lib/base/url_escape.h"

namespace migrator::zelm {

namespace {

constexpr std::string_view kAlgorithm = "HMAC-SHA256";
// The final Z is literal text, so the time formatted with this must already be in UTC, which now()
// ensures. The first eight characters are the date that Sign cuts out for the credential scope.
constexpr std::string_view kTimeFormat = "20060102T150405Z";
constexpr std::string_view kDefaultContentType = "application/x-www-form-urlencoded; charset=utf-8";
constexpr char kHex[] = "0123456789abcdef";
constexpr char kUpperHex[] = "0123456789ABCDEF";

// Borrowed, not owned: a clock set here must outlive its use by now(). Null selects the system
// clock.
std::atomic<const base::Clock*> g_clock{nullptr};

base::Time now() {
  // The acquire pairs with the release in SetClock, so a thread that sees the new pointer also
  // sees the clock's state as it was before the call.
  const base::Clock* c = g_clock.load(std::memory_order_acquire);
  return (c ? c->Now() : base::Now()).UTC();
}

bool Unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

// Takes an unsigned char because a negative char would make the shift index outside the digit
// table. Byte 0xC3 gives "%C3".
void AppendPercent(std::string& out, unsigned char c) {
  out += '%';
  out += kUpperHex[c >> 4];
  out += kUpperHex[c & 15];
}

std::string Hex(const unsigned char* p, size_t n) {
  std::string out;
  out.reserve(2 * n);
  for (size_t i = 0; i < n; ++i) {
    out += kHex[p[i] >> 4];
    out += kHex[p[i] & 15];
  }
  return out;
}

// Returns lower-case hex, which goes into headers and signed text as it is, unlike HmacSHA256,
// which returns raw bytes.
std::string HashSHA256(std::string_view data) {
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), md);
  return Hex(md, sizeof md);
}

// The raw digest is returned because Sign feeds it back in as the key of the next HMAC; hex here
// would change every later key and the signature.
std::string HmacSHA256(std::string_view key, std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), md, &len);
  return std::string(reinterpret_cast<const char*>(md), len);
}

// The query as a form: key to values in their order; malformed pairs are dropped.
std::map<std::string, std::vector<std::string>> ParseQuery(std::string_view q) {
  std::map<std::string, std::vector<std::string>> values;
  while (!q.empty()) {
    size_t amp = q.find('&');
    std::string_view pair = q.substr(0, amp);
    q = amp == std::string_view::npos ? std::string_view() : q.substr(amp + 1);
    // Skips the empty piece of "a=1&&b=2" and drops a whole pair that holds a semicolon.
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    size_t eq = pair.find('=');
    base::Result<std::string> key = base::QueryUnescape(pair.substr(0, eq));
    // A pair without "=" gets an empty value, so "k" is written back by EncodeQuery as "k=".
    base::Result<std::string> value =
        base::QueryUnescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    if (!key.ok() || !value.ok()) continue;
    values[*key].push_back(std::move(*value));
  }
  return values;
}

// The map's order sorts the keys by bytes, while the values of one key keep their order:
// "b=3&a=2&a=1" comes back as "a=2&a=1&b=3".
std::string EncodeQuery(const std::map<std::string, std::vector<std::string>>& values) {
  std::string out;
  for (const auto& [key, vals] : values) {
    std::string k = detail::QueryEscape(key);
    for (const std::string& v : vals) {
      if (!out.empty()) out += '&';
      out += k;
      out += '=';
      out += detail::QueryEscape(v);
    }
  }
  return out;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// The lookup is exact, so the name must be in canonical spelling. A missing header and one with an
// empty first value both give "", and Sign fills in its default for either.
std::string FirstValue(const sys::http::Header& h, const std::string& canonicalName) {
  auto it = h.find(canonicalName);
  if (it == h.end() || it->second.empty()) return {};
  return it->second.front();
}

// The host as signed: a default port (80 or 443) is left out.
std::string SignedHost(std::string_view host) {
  size_t first = host.find(':');
  if (first == std::string_view::npos) return std::string(host);
  size_t second = host.find(':', first + 1);
  // Without a second colon the count is npos, which takes the rest of the string: "h:8443" gives
  // "8443" and the host is kept whole, "h:443" gives "443" and becomes "h".
  std::string_view port = host.substr(first + 1, second == std::string_view::npos ? second : second - first - 1);
  if (port == "80" || port == "443") return std::string(host.substr(0, first));
  return std::string(host);
}

// Escapes between the slashes and keeps the slashes themselves, including a leading, trailing or
// doubled one: "/dir/a b/" becomes "/dir/a%20b/".
std::string CanonicalURI(std::string_view path) {
  std::string out;
  size_t start = 0;
  for (;;) {
    size_t slash = path.find('/', start);
    out += detail::EscapeSegment(path.substr(start, slash == std::string_view::npos ? slash : slash - start));
    if (slash == std::string_view::npos) break;
    out += '/';
    start = slash + 1;
  }
  return out;
}

// Expects canonical spelling, hence "Content-Md5". Authorization does not match, so a signature
// already on the request never enters the new one.
bool SignedHeaderName(const std::string& canonical) {
  return canonical == "Host" || canonical == "Content-Md5" || canonical == "Content-Type" ||
         canonical.rfind("X-", 0) == 0;
}

std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

}  // namespace

namespace detail {

std::string QueryEscape(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (Unreserved(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      AppendPercent(out, c);
    }
  }
  return out;
}

std::string EscapeSegment(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (Unreserved(c)) {
      out += static_cast<char>(c);
    } else {
      AppendPercent(out, c);
    }
  }
  return out;
}

std::string NormalizeQuery(std::string_view rawQuery) { return EncodeQuery(ParseQuery(rawQuery)); }

std::string CanonicalRequest(const Request& req, std::string_view bodyHash, std::string* signedHeaderList) {
  // lower-case name -> the first value, sorted by name.
  std::map<std::string, std::string> signedHeaders;
  for (const auto& [name, values] : req.Header) {
    std::string canonical = sys::http::CanonicalHeaderKey(name);
    if (!SignedHeaderName(canonical)) continue;
    // emplace keeps the first entry if two spellings of a name fold to the same key. The map's
    // order also fixes the order of the header lines and of the signed list, which must agree.
    signedHeaders.emplace(Lower(canonical), values.empty() ? std::string() : values.front());
  }
  std::string canonicalHeaders;
  signedHeaderList->clear();
  for (const auto& [lower, first] : signedHeaders) {
    std::string value(Trim(first));
    if (lower == "host") value = SignedHost(value);
    canonicalHeaders += lower + ":" + value + "\n";
    if (!signedHeaderList->empty()) *signedHeaderList += ";";
    *signedHeaderList += lower;
  }
  std::string canonicalQuery = req.RawQuery;
  // In a normalised query "+" can only mean a space, since a literal plus is already "%2B". The
  // signed text wants "%20"; only this copy changes, and the step of 3 skips what was just
  // inserted.
  for (size_t pos = 0; (pos = canonicalQuery.find('+', pos)) != std::string::npos; pos += 3) {
    canonicalQuery.replace(pos, 1, "%20");
  }
  return req.Method + "\n" + CanonicalURI(req.Path) + "\n" + canonicalQuery + "\n" + canonicalHeaders + "\n" +
         *signedHeaderList + "\n" + std::string(bodyHash);
}


}  // namespace detail

// Leaves more characters bare than EscapeSegment does: "+" in a path stays "+" here but is "%2B"
// in the canonical text.
std::string Request::URL() const {
  std::string url = Scheme + "://" + Host;
  std::string_view path = Path.empty() ? std::string_view("/") : std::string_view(Path);
  for (unsigned char c : path) {
    if (Unreserved(c) || c == '/' || std::string_view("$&+,:;=@!*'()").find(static_cast<char>(c)) !=
                                         std::string_view::npos) {
      url += static_cast<char>(c);
    } else {
      AppendPercent(url, c);
    }
  }
  if (!RawQuery.empty()) url += "?" + RawQuery;
  return url;
}

void Request::SetHeader(std::string_view name, std::string value) {
  Header[sys::http::CanonicalHeaderKey(name)] = {std::move(value)};
}

Request& Sign(Request& req, const Credentials& cred) {
  // Must come before the canonical text is built and is stored back, so that the query URL() sends
  // is the one that was signed.
  req.RawQuery = detail::NormalizeQuery(req.RawQuery);

  if (FirstValue(req.Header, "Content-Type").empty()) req.SetHeader("Content-Type", std::string(kDefaultContentType));
  if (FirstValue(req.Header, "X-Date").empty()) req.SetHeader("X-Date", now().Format(kTimeFormat));
  if (req.Path.empty()) req.Path = "/";

  // A request without a body is hashed as the empty string, so the hash header is present either
  // way.
  const std::string bodyHash = HashSHA256(req.Body ? std::string_view(*req.Body) : std::string_view());
  req.SetHeader("X-Content-Sha256", bodyHash);
  req.SetHeader("Host", req.Host);

  std::string signedHeaderList;
  const std::string canonicalRequest = detail::CanonicalRequest(req, bodyHash, &signedHeaderList);

  // Read back from the header, so a date given by the caller also decides the scope and the
  // signing key.
  const std::string timestamp = FirstValue(req.Header, "X-Date");
  const std::string date = timestamp.substr(0, std::min<size_t>(8, timestamp.size()));
  const std::string credentialScope = date + "/" + cred.Region + "/" + cred.Service + "/request";
  const std::string stringToSign =
      std::string(kAlgorithm) + "\n" + timestamp + "\n" + credentialScope + "\n" + HashSHA256(canonicalRequest);

  // Each HMAC result is the key of the next: secret, date, region, service, then "request". The
  // inputs match the parts of credentialScope; a change to one side alone would make the two
  // disagree.
  std::string key = HmacSHA256(cred.SecretAccessKey, date);
  key = HmacSHA256(key, cred.Region);
  key = HmacSHA256(key, cred.Service);
  key = HmacSHA256(key, "request");
  const std::string sig = HmacSHA256(key, stringToSign);
  const std::string signature = Hex(reinterpret_cast<const unsigned char*>(sig.data()), sig.size());

  req.SetHeader("Authorization", std::string(kAlgorithm) + " Credential=" + cred.AccessKeyID + "/" +
                                     credentialScope + ", SignedHeaders=" + signedHeaderList +
                                     ", Signature=" + signature);
  // Set after the canonical text was built, so the token is sent but is not in this call's
  // SignedHeaders.
  if (!cred.SessionToken.empty()) req.SetHeader("X-Security-Token", cred.SessionToken);
  return req;
}

void SetClock(const base::Clock* clock) { g_clock.store(clock, std::memory_order_release); }

}  // namespace migrator::zelm
