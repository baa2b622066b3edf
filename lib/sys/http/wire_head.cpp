// The request side of the client's own framing: which URLs it frames, and the request head
// written as libcurl writes it. Pure functions, safe from any thread.
#include "lib/sys/http/wire.h"

#include <arpa/inet.h>

#include <charconv>

#include "lib/sys/http/ascii.h"

namespace sys::http::wire {
namespace {

constexpr std::string_view kScheme = "http://";
// A port written with more leading zeros than this is refused.
constexpr size_t kMaxPortText = 8;

// The names the client writes itself and skips in a request's header.
bool WrittenByClient(std::string_view name) {
  return EqualFold(name, "Host") || EqualFold(name, "Content-Length") ||
         EqualFold(name, "Transfer-Encoding");
}

// libcurl leaves out a header line whose value holds only these.
bool BlankOnly(std::string_view value) {
  for (char c : value) {
    if (c != ' ' && c != '\t' && c != '\v' && c != '\f') return false;
  }
  return true;
}

// An IPv6 literal (without its brackets) libcurl keeps as written: the shortest form, which is
// the one inet_ntop writes. libcurl replaces a longer form by the shortest and drops a zone.
bool CanonicalIPv6(std::string_view text) {
  char in[INET6_ADDRSTRLEN];
  if (text.empty() || text.size() >= sizeof(in)) return false;
  text.copy(in, text.size());
  in[text.size()] = '\0';
  unsigned char addr[16];
  char out[INET6_ADDRSTRLEN];
  if (inet_pton(AF_INET6, in, addr) != 1) return false;
  if (inet_ntop(AF_INET6, addr, out, sizeof(out)) == nullptr) return false;
  return text == out;
}

// A dotted quad of decimal numbers 0 to 255 without leading zeros.
bool CanonicalIPv4(std::string_view text) {
  int parts = 0;
  while (true) {
    const size_t dot = text.find('.');
    const std::string_view part = text.substr(0, dot);
    if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0')) return false;
    int value = 0;
    for (char c : part) {
      if (!IsDigit(c)) return false;
      value = value * 10 + (c - '0');
    }
    if (value > 255) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return parts == 4;
}

// Whether every dot-separated part of name is non-empty and starts with a digit: libcurl reads
// such a name as an IPv4 address in any of the forms inet_aton takes (127.1, 0x7f.0.0.1, 012...)
// and sends it as a dotted quad.
bool NumberLike(std::string_view name) {
  while (true) {
    const size_t dot = name.find('.');
    if (name.empty() || !IsDigit(name[0])) return false;
    if (dot == std::string_view::npos) return true;
    name.remove_prefix(dot + 1);
  }
}

// A host name libcurl sends as written: letters (in any case, kept), digits, '-', '.' and '_'
// (a trailing dot kept), and not one it reads as a number unless that is a canonical quad.
bool PlainName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsDigit(c) || c == '-' ||
                    c == '.' || c == '_';
    if (!ok) return false;
  }
  return !NumberLike(name) || CanonicalIPv4(name);
}

// The port of an authority ("" when none is written) as libcurl writes it in "Host": the number
// without leading zeros, or "" for the default port 80 (written or not). False for a port
// outside 1 to 65535 or not all digits.
bool PortText(std::string_view port, std::string_view* out) {
  if (port.empty()) {
    *out = {};
    return true;
  }
  if (port.size() > kMaxPortText) return false;
  int value = 0;
  for (char c : port) {
    if (!IsDigit(c)) return false;
    value = value * 10 + (c - '0');
  }
  if (value < 1 || value > 65535) return false;
  while (port.size() > 1 && port[0] == '0') port.remove_prefix(1);
  *out = value == 80 ? std::string_view() : port;
  return true;
}

// Splits an authority into the host as written (brackets kept) and its port text (after the
// ':', possibly empty); false when the host is neither a plain name nor an IPv6 literal.
bool SplitAuthority(std::string_view authority, std::string_view* host, std::string_view* port) {
  size_t host_end;
  if (!authority.empty() && authority[0] == '[') {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos || !CanonicalIPv6(authority.substr(1, close - 1))) {
      return false;
    }
    host_end = close + 1;
  } else {
    host_end = authority.find(':');
    if (host_end == std::string_view::npos) host_end = authority.size();
    if (!PlainName(authority.substr(0, host_end))) return false;
  }
  *host = authority.substr(0, host_end);
  const std::string_view rest = authority.substr(host_end);
  if (rest.empty()) {
    *port = {};
    return true;
  }
  if (rest[0] != ':') return false;
  *port = rest.substr(1);
  return true;
}

void AppendDecimal(int64_t v, std::string* out) {
  char digits[24];
  const auto r = std::to_chars(digits, digits + sizeof(digits), v);
  out->append(digits, static_cast<size_t>(r.ptr - digits));
}

}  // namespace

bool PlainTarget(std::string_view target) {
  if (target.empty() || target[0] != '/') return false;
  for (size_t i = 0; i < target.size(); ++i) {
    const auto c = static_cast<unsigned char>(target[i]);
    if (c <= ' ' || c >= 0x7f || c == '#') return false;
    // libcurl writes the hex digits of escapes it makes in lower case; a URL with upper-case
    // ones stays with libcurl, so that both forms never meet on one connection.
    if (c == '%') {
      for (size_t j = i + 1; j < target.size() && j <= i + 2; ++j) {
        if (target[j] >= 'A' && target[j] <= 'F') return false;
      }
    }
  }
  const size_t q = target.find('?');
  return q == std::string_view::npos || q + 1 < target.size();
}

bool RequestTarget(std::string_view url, std::string* host, std::string_view* target) {
  if (!url.starts_with(kScheme)) return false;
  const size_t slash = url.find('/', kScheme.size());
  if (slash == std::string_view::npos || slash == kScheme.size()) return false;
  const std::string_view authority = url.substr(kScheme.size(), slash - kScheme.size());
  if (authority.find_first_of("@?#") != std::string_view::npos) return false;
  const std::string_view path = url.substr(slash);
  if (!PlainTarget(path)) return false;
  std::string_view name, port_written, port;
  if (!SplitAuthority(authority, &name, &port_written)) return false;
  if (!PortText(port_written, &port)) return false;
  host->assign(name);
  if (!port.empty()) {
    host->push_back(':');
    host->append(port);
  }
  *target = path;
  return true;
}

void AppendRequestHead(std::string_view method, std::string_view target, std::string_view host,
                       const sys::http::Header& header, int64_t content_length, std::string* out) {
  size_t size = method.size() + target.size() + host.size() + 64;
  for (const auto& [name, values] : header) {
    for (const std::string& v : values) size += name.size() + v.size() + 4;
  }
  out->reserve(out->size() + size);
  out->append(method);
  out->push_back(' ');
  out->append(target);
  out->append(" HTTP/1.1\r\nHost: ");
  out->append(host);
  out->append("\r\n");
  for (const auto& [name, values] : header) {
    if (WrittenByClient(name)) continue;
    for (const std::string& v : values) {
      if (v.empty()) {
        out->append(name);
        out->append(":\r\n");
      } else if (!BlankOnly(v)) {
        out->append(name);
        out->append(": ");
        out->append(v);
        out->append("\r\n");
      }
    }
  }
  if (content_length >= 0) {
    out->append("Content-Length: ");
    AppendDecimal(content_length, out);
    out->append("\r\n");
  }
  out->append("\r\n");
}

}  // namespace sys::http::wire
