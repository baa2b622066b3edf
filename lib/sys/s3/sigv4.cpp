/*
 * Computes an AWS Signature Version 4 and writes it into the request's headers. SignV4 splits the
 * URL, sets the date, payload hash and token headers, writes the request as one canonical text,
 * hashes that into the string to sign and signs it with a key derived by a chain of HMACs. The
 * receiver rebuilds the same text, so the URL and the signed headers must not change afterwards,
 * and other headers to be signed must be in the map before the call.
 */
#include "lib/sys/s3/sigv4.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "lib/base/fmt.h"

namespace sys::s3 {
namespace {

// The digits must be lower case: the payload and request hashes become part of text that is itself
// hashed or signed, where "AB" and "ab" differ.
std::string Hex(const unsigned char* p, size_t n) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    out.push_back(kHex[p[i] >> 4]);
    out.push_back(kHex[p[i] & 15]);
  }
  return out;
}

// Returns the 32 raw bytes, not hex, because each result serves as the key of the next step. They
// may include zero bytes, so the string is built with an explicit length.
std::string Hmac(std::string_view key, std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), md, &len);
  return std::string(reinterpret_cast<const char*>(md), len);
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Leading and trailing white space removed, inner runs collapsed to one blank.
std::string CollapseSpaces(std::string_view v) {
  std::string out;
  bool pending = false;
  for (char c : v) {
    bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    if (space) {
      // Blanks before the first visible byte leave this false, and trailing ones are never written
      // out: "  a   b  " becomes "a b".
      pending = !out.empty();
      continue;
    }
    if (pending) out.push_back(' ');
    pending = false;
    out.push_back(c);
  }
  return out;
}

struct UrlParts {
  std::string scheme;
  std::string host;  // without user information and default port
  std::string path;
  std::string query;
};

// On false, out may already hold the scheme and must not be used.
bool SplitUrl(std::string_view url, UrlParts* out) {
  size_t p = url.find("://");
  if (p == std::string_view::npos || p == 0) return false;
  out->scheme = Lower(url.substr(0, p));
  std::string_view rest = url.substr(p + 3);
  size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority = authority.substr(at + 1);
  if (authority.empty()) return false;
  std::string host(authority);
  size_t close = host.rfind(']');
  size_t colon = host.rfind(':');
  // A colon starts a port only after a closing bracket, so the colons inside an IPv6 host such as
  // [::1] stay. With http, "h:80" becomes "h", while "h:9000" is kept.
  if (colon != std::string::npos && (close == std::string::npos || colon > close)) {
    std::string_view port = std::string_view(host).substr(colon + 1);
    if ((out->scheme == "http" && port == "80") || (out->scheme == "https" && port == "443") ||
        port.empty()) {
      host.resize(colon);
    }
  }
  out->host = Lower(host);
  // The fragment goes first, so that a "?" inside it is not taken for the start of a query.
  size_t hash = rest.find('#');
  if (hash != std::string_view::npos) rest = rest.substr(0, hash);
  size_t q = rest.find('?');
  out->path = std::string(rest.substr(0, q));
  if (q != std::string_view::npos) out->query = std::string(rest.substr(q + 1));
  if (out->path.empty()) out->path = "/";
  return true;
}

// The query as sent, pairs sorted by key and then value; a key without "=" gets an empty value.
std::string CanonicalQuery(std::string_view query) {
  if (query.empty()) return {};
  std::vector<std::pair<std::string, std::string>> pairs;
  size_t start = 0;
  while (start <= query.size()) {
    size_t amp = query.find('&', start);
    std::string_view item = query.substr(start, amp == std::string_view::npos ? query.npos
                                                                               : amp - start);
    // Only the first "=" separates: "a=b=c" has the value "b=c".
    size_t eq = item.find('=');
    if (eq == std::string_view::npos) {
      pairs.emplace_back(std::string(item), std::string());
    } else {
      pairs.emplace_back(std::string(item.substr(0, eq)), std::string(item.substr(eq + 1)));
    }
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  // Sorting split pairs differs from sorting the raw text: "-" comes before "=", so raw "a-b=1"
  // would precede "a=1", whereas the key "a" must come before "a-b".
  std::sort(pairs.begin(), pairs.end());
  std::string out;
  for (const auto& [k, v] : pairs) {
    if (!out.empty()) out.push_back('&');
    out += k;
    out.push_back('=');
    out += v;
  }
  return out;
}

// Expects a name already in lower case. Authorization cannot be covered because it holds the
// signature itself; the other names listed may change after signing without invalidating it.
bool Unsigned(const std::string& lower) {
  return lower == "authorization" || lower == "user-agent" || lower == "expect" ||
         lower == "x-amzn-trace-id" || lower == "content-length" ||
         lower == "transfer-encoding";
}

// Erases the name in any letter case first, so an "x-amz-date" set earlier cannot remain beside
// the new "X-Amz-Date" and be signed as well.
void SetHeader(sys::http::Header* header, std::string_view name, std::string value) {
  for (auto it = header->begin(); it != header->end();) {
    if (Lower(it->first) == Lower(name)) {
      it = header->erase(it);
    } else {
      ++it;
    }
  }
  (*header)[sys::http::CanonicalHeaderKey(name)] = {std::move(value)};
}

}  // namespace

std::string Sha256Hex(std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
  return Hex(md, len);
}

base::Error SignV4(const Credentials& creds, std::string_view region, std::string_view service,
                   const base::Time& when, std::string_view method, std::string_view url,
                   std::string_view payloadHash, sys::http::Header* header,
                   Signature* details) {
  UrlParts parts;
  // Returns before the first change to header, so a refused URL leaves it as it was.
  if (!SplitUrl(url, &parts)) return base::New("s3: cannot sign a URL without scheme and host");
  base::Time utc = when.UTC();
  // The time stamp and the day come from the same UTC instant, so the day in the scope agrees with
  // X-Amz-Date even near midnight.
  std::string amzDate = utc.Format("20060102T150405Z");
  std::string day = utc.Format("20060102");

  SetHeader(header, "X-Amz-Date", amzDate);
  SetHeader(header, "X-Amz-Content-Sha256", std::string(payloadHash));
  if (!creds.SessionToken.empty()) {
    SetHeader(header, "X-Amz-Security-Token", creds.SessionToken);
  }
  header->erase("Authorization");

  // Lower-case names to their values joined by ",", host first unless given.
  std::vector<std::pair<std::string, std::string>> signed_headers;
  bool has_host = false;
  // Runs after the headers above are set, so date, payload hash and token are signed too.
  for (const auto& [name, values] : *header) {
    std::string lower = Lower(name);
    if (Unsigned(lower)) continue;
    if (lower == "host") has_host = true;
    std::string joined;
    for (size_t i = 0; i < values.size(); ++i) {
      if (i > 0) joined.push_back(',');
      joined += CollapseSpaces(values[i]);
    }
    signed_headers.emplace_back(lower, joined);
  }
  // A Host header given by the caller wins over the host of the URL. The sort below moves the
  // appended entry to its place.
  if (!has_host) signed_headers.emplace_back("host", parts.host);
  std::sort(signed_headers.begin(), signed_headers.end());

  std::string canonical_headers;
  std::string names;
  for (const auto& [name, value] : signed_headers) {
    canonical_headers += name + ":" + value + "\n";
    if (!names.empty()) names.push_back(';');
    names += name;
  }

  // canonical_headers already ends in a line feed, so the one added after it makes the blank line
  // required before the list of names.
  std::string canonical = std::string(method) + "\n" + parts.path + "\n" +
                          CanonicalQuery(parts.query) + "\n" + canonical_headers + "\n" + names +
                          "\n" + std::string(payloadHash);
  std::string scope = day + "/" + std::string(region) + "/" + std::string(service) +
                      "/aws4_request";
  std::string to_sign = "AWS4-HMAC-SHA256\n" + amzDate + "\n" + scope + "\n" +
                        Sha256Hex(canonical);
  // The chain follows the order of the scope: day, region, service, "aws4_request". Another order
  // gives another key, and the result fits only that one scope.
  std::string key = Hmac("AWS4" + creds.SecretAccessKey, day);
  key = Hmac(key, region);
  key = Hmac(key, service);
  key = Hmac(key, "aws4_request");
  std::string sig = Hmac(key, to_sign);
  std::string auth = "AWS4-HMAC-SHA256 Credential=" + creds.AccessKeyID + "/" + scope +
                     ", SignedHeaders=" + names + ", Signature=" +
                     Hex(reinterpret_cast<const unsigned char*>(sig.data()), sig.size());
  (*header)["Authorization"] = {auth};
  // Filled on success only; after an error the caller's Signature is unchanged.
  if (details != nullptr) {
    details->CanonicalRequest = canonical;
    details->StringToSign = to_sign;
    details->SignedHeaders = names;
    details->Authorization = auth;
  }
  return {};
}

}  // namespace sys::s3
