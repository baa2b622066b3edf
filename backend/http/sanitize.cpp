/*
 * Splits an absolute URL by position into scheme, authority and path, then joins the lowercased
 * scheme, the host and the percent-encoded path. When the scheme, authority or path does not pass
 * its check, the result is instead the raw text up to its first '?' or '#'. The steps share no
 * state.
 */
#include "backend/http/sanitize.h"

namespace backend::http {
namespace {

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool ValidScheme(std::string_view s) {
  if (s.empty()) return false;
  if (!((s[0] >= 'a' && s[0] <= 'z') || (s[0] >= 'A' && s[0] <= 'Z'))) return false;
  for (char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '+' || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

// Bytes a URL path may show unescaped.
bool PathByte(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-': case '.': case '_': case '~': case '!': case '$': case '&': case '\'':
    case '(': case ')': case '*': case '+': case ',': case ';': case '=': case ':':
    case '@': case '/': case '%':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::optional<std::string> escapePath(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < path.size(); ++i) {
    // Unsigned, so that bytes from 0x80 up pass the control check and index kHex correctly: 0xC3
    // becomes "%C3".
    auto c = static_cast<unsigned char>(path[i]);
    if (c < 0x20 || c == 0x7f) return std::nullopt;
    if (c == '%' && (i + 2 >= path.size() || !IsHex(path[i + 1]) || !IsHex(path[i + 2]))) {
      return std::nullopt;
    }
    // A '%' here already has two hex digits after it, so it is copied as it is; encoding it would
    // turn "%20" into "%2520".
    if (PathByte(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

namespace {

std::string CutAtQuery(std::string_view raw) {
  // With neither character present, cut is npos and substr keeps the whole text.
  size_t cut = raw.find_first_of("?#");
  return std::string(raw.substr(0, cut));
}

}  // namespace

std::string sanitizeURLForLog(std::string_view rawURL) {
  size_t colon = rawURL.find("://");
  if (colon == std::string_view::npos || !ValidScheme(rawURL.substr(0, colon))) {
    return CutAtQuery(rawURL);
  }
  std::string_view rest = rawURL.substr(colon + 3);
  size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  // substr(npos) would throw, so a URL that ends with its authority gets an empty path.
  std::string_view path = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  // The last '@' ends the user information: "u:p@x@host" gives "host".
  size_t at = authority.rfind('@');
  std::string_view host = at == std::string_view::npos ? authority : authority.substr(at + 1);
  for (char c : authority) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == ' ') return CutAtQuery(rawURL);
  }
  path = path.substr(0, path.find_first_of("?#"));
  std::optional<std::string> escaped = escapePath(path);
  if (host.empty() || !escaped) return CutAtQuery(rawURL);
  std::string scheme(rawURL.substr(0, colon));
  for (char& c : scheme) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return scheme + "://" + std::string(host) + *escaped;
}

}  // namespace backend::http
