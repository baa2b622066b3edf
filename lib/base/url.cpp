/*
 * Splits a URL reference into its parts and joins them back into text. ParseURL cuts off the
 * fragment, then parseReference peels scheme, query, authority and path from one shrinking
 * string_view, decoding host, user and path only after they are split. Opaque part and query keep
 * their text as written. URL::String goes the other way, encoding user, host, path and fragment by
 * the rules shouldEscape holds for each Mode. The helpers return bare reasons, and ParseURL puts
 * the quoted input in front of them.
 */
#include "lib/base/url.h"

#include <algorithm>
#include <cctype>

#include "lib/base/fmt.h"
#include "lib/base/strconv.h"
#include "lib/base/strings.h"
#include "lib/base/url_escape.h"

namespace base {
namespace {

enum class Mode { Path, Host, UserPassword, Fragment };

// ASCII only and free of the locale, so a byte from 0x80 up is never alphanumeric here.
bool isAlnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Whether c must be percent-encoded in that component (Go's shouldEscape for the modes used).
bool shouldEscape(unsigned char c, Mode mode) {
  if (isAlnum(c)) return false;
  // ":", "[" and "]" must stay bare in a host, since Host holds the port and IPv6 brackets as
  // well.
  if (mode == Mode::Host) {
    switch (c) {
      case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',':
      case ';': case '=': case ':': case '[': case ']': case '<': case '>': case '"':
        return false;
    }
  }
  switch (c) {
    case '-': case '_': case '.': case '~':
      return false;
    case '$': case '&': case '+': case ',': case '/': case ':': case ';': case '=': case '?':
    case '@':
      switch (mode) {
        // A bare "?" in a path would be read back as the start of the query.
        case Mode::Path: return c == '?';
        case Mode::UserPassword: return c == '@' || c == '/' || c == '?' || c == ':';
        case Mode::Fragment: return false;
        // Reached only for "/", "?" and "@", as the Host switch above has already let the others
        // through.
        case Mode::Host: return true;
      }
  }
  if (mode == Mode::Fragment) {
    switch (c) {
      case '!': case '(': case ')': case '*':
        return false;
    }
  }
  // What is left is encoded, including "%", "#", blanks and bytes from 0x80 up; encoding "%" keeps
  // a literal one from reading as an escape.
  return true;
}

std::string escape(std::string_view s, Mode mode) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  // c has to be unsigned: 0xE2 then gives the digit indexes 14 and 2, where a signed char could
  // index below the table.
  for (unsigned char c : s) {
    if (shouldEscape(c, mode)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

bool validOptionalPort(std::string_view port) {
  // No port and a lone ":" both pass, the latter because all_of holds for an empty range. Only
  // digits are checked, not the number's size.
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  return std::all_of(port.begin() + 1, port.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Percent-decoding of a host: besides the escapes, only characters a host may hold.
Result<std::string> unescapeHost(std::string_view s) {
  // This loop only checks; PathUnescape decodes at the end. "%" has to be handled before the
  // shouldEscape test, which would refuse it.
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '%') {
      if (i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
          std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
        int hi = std::isdigit(static_cast<unsigned char>(s[i + 1])) ? s[i + 1] - '0'
                                                                    : (std::tolower(s[i + 1]) - 'a' + 10);
        // A high digit below 8 means an ASCII byte, which a host may not hide in an escape: "%41"
        // fails, "%C3" passes, and "%25" is the one exception.
        if (hi < 8 && s.substr(i, 3) != "%25") {
          return Errorf("invalid URL escape %q", std::string(s.substr(i, 3)));
        }
        i += 2;
        continue;
      }
      return Errorf("invalid URL escape %q", std::string(s.substr(i, 3)));
    }
    // Raw bytes from 0x80 up pass here, although shouldEscape would have them encoded on output.
    if (c < 0x80 && shouldEscape(c, Mode::Host)) {
      return Errorf("invalid character %q in host name", std::string(1, static_cast<char>(c)));
    }
  }
  return PathUnescape(s);
}

Result<std::string> parseHost(std::string_view host) {
  if (!host.empty() && host[0] == '[') {
    // The port is sought after the last "]", so the colons of an address are not taken for it:
    // "[::1]:8081" leaves ":8081" to check.
    size_t close = host.rfind(']');
    if (close == std::string_view::npos) return New("missing ']' in host");
    std::string_view colonPort = host.substr(close + 1);
    if (!validOptionalPort(colonPort)) return Errorf("invalid port %q after host", std::string(colonPort));
  } else if (size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    std::string_view colonPort = host.substr(colon);
    if (!validOptionalPort(colonPort)) return Errorf("invalid port %q after host", std::string(colonPort));
  }
  // The port is only checked, not cut off; the result is still host:port.
  return unescapeHost(host);
}

bool validUserinfo(std::string_view s) {
  // "%" is allowed because the text is checked before decoding, and "@" because parseAuthority
  // splits at the last one.
  static constexpr std::string_view kAllowed = "-._:~!$&'()*+,;=%@";
  return std::all_of(s.begin(), s.end(), [](char c) {
    return isAlnum(static_cast<unsigned char>(c)) || kAllowed.find(c) != std::string_view::npos;
  });
}

// The scheme before the first ":" when the text starts with one; (scheme, rest).
Result<std::pair<std::string, std::string_view>> getScheme(std::string_view raw) {
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      // A scheme starts with a letter, so "1a:b" comes back whole with an empty scheme.
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return New("missing protocol scheme");
      return std::pair<std::string, std::string_view>{std::string(raw.substr(0, i)), raw.substr(i + 1)};
    }
    break;
  }
  return std::pair<std::string, std::string_view>{"", raw};
}

Error parseAuthority(std::string_view authority, URL& u) {
  // With the last "@" as the border, "a@b@td" has the user "a@b" and the host "td".
  size_t at = authority.rfind('@');
  auto host = parseHost(at == std::string_view::npos ? authority : authority.substr(at + 1));
  if (!host.ok()) return host.err();
  u.Host = std::move(host).value();
  if (at == std::string_view::npos) return nullptr;
  // "@td" gives a User that is present but empty, which String still prints as "@".
  std::string_view userinfo = authority.substr(0, at);
  if (!validUserinfo(userinfo)) return New("net/url: invalid userinfo");
  auto user = PathUnescape(userinfo);
  if (!user.ok()) return user.err();
  u.User = std::move(user).value();
  return nullptr;
}

Result<URL> parseReference(std::string_view raw) {
  if (std::any_of(raw.begin(), raw.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; })) {
    return New("net/url: invalid control character in URL");
  }
  URL u;
  auto scheme = getScheme(raw);
  if (!scheme.ok()) return scheme.err();
  u.Scheme = scheme->first;
  u.Scheme = ToLower(u.Scheme);
  std::string_view rest = scheme->second;
  if (!rest.empty() && rest.back() == '?' && std::count(rest.begin(), rest.end(), '?') == 1) {
    u.ForceQuery = true;
    rest.remove_suffix(1);
  } else if (size_t q = rest.find('?'); q != std::string_view::npos) {
    u.RawQuery = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (rest.empty() || rest[0] != '/') {
    // With a scheme and no leading "/", the rest is opaque and is returned undecoded:
    // "unix:relative" gives "relative".
    if (!u.Scheme.empty()) {
      u.Opaque = std::string(rest);
      return u;
    }
    // Without this check "1a:b" would pass as a path. A colon after the first "/" is fine.
    if (rest.substr(0, rest.find('/')).find(':') != std::string_view::npos) {
      return New("first path segment in URL cannot contain colon");
    }
  }
  if ((!u.Scheme.empty() || rest.substr(0, 3) != "///") && rest.substr(0, 2) == "//") {
    std::string_view authority = rest.substr(2);
    rest = {};
    if (size_t slash = authority.find('/'); slash != std::string_view::npos) {
      rest = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    if (Error e = parseAuthority(authority, u)) return e;
  } else if (!u.Scheme.empty() && !rest.empty() && rest[0] == '/') {
    u.OmitHost = true;
  }
  // Decoded last, so an escaped "%3F" or "%2F" cannot act as a separator.
  auto path = PathUnescape(rest);
  if (!path.ok()) return path.err();
  u.Path = std::move(path).value();
  return u;
}

Error parseError(std::string_view text, const Error& cause) {
  return WrapWithMessage(cause, Sprintf("parse %q: %s", std::string(text), cause.Message()));
}

// The host and port of a host[:port] text.
std::pair<std::string_view, std::string_view> splitHostPort(std::string_view hostPort) {
  std::string_view host = hostPort, port;
  // In "[::1]" the last colon is followed by "1]", which is no port, so nothing is cut and only
  // the brackets go. The returned views point into hostPort.
  if (size_t colon = host.rfind(':'); colon != std::string_view::npos && validOptionalPort(host.substr(colon))) {
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return {host, port};
}

}  // namespace

std::string URL::Hostname() const { return std::string(splitHostPort(Host).first); }
std::string URL::Port() const { return std::string(splitHostPort(Host).second); }

std::string EscapePath(std::string_view path) { return escape(path, Mode::Path); }

std::string URL::String() const {
  std::string out;
  if (!Scheme.empty()) out += Scheme + ":";
  if (!Opaque.empty()) {
    out += Opaque;
  } else {
    if ((!Scheme.empty() || !Host.empty() || User) && !(OmitHost && Host.empty() && !User)) {
      if (!Host.empty() || !Path.empty() || User) out += "//";
      if (User) out += escape(*User, Mode::UserPassword) + "@";
      out += escape(Host, Mode::Host);
    }
    std::string path = EscapePath(Path);
    // Keeps a relative path from running into the host: "td" and "a" print as "//td/a".
    if (!path.empty() && path[0] != '/' && !Host.empty()) out += '/';
    // Nothing printed yet means a bare path; "a:b" becomes "./a:b", or "a" would be read back as a
    // scheme.
    if (out.empty()) {
      std::string_view first = std::string_view(path).substr(0, path.find('/'));
      if (first.find(':') != std::string_view::npos) out += "./";
    }
    out += path;
  }
  if (ForceQuery || !RawQuery.empty()) out += "?" + RawQuery;
  if (!Fragment.empty()) out += "#" + escape(Fragment, Mode::Fragment);
  return out;
}

Result<URL> ParseURL(std::string_view text) {
  size_t hash = text.find('#');
  std::string_view ref = text.substr(0, hash);
  auto u = parseReference(ref);
  // Errors in this part quote the text without its fragment; a bad fragment quotes the whole text.
  if (!u.ok()) return parseError(ref, u.err());
  // A "#" with nothing after it leaves no trace in the result.
  if (hash == std::string_view::npos || hash + 1 == text.size()) return u;
  auto fragment = PathUnescape(text.substr(hash + 1));
  if (!fragment.ok()) return parseError(text, fragment.err());
  u->Fragment = std::move(fragment).value();
  return u;
}

}  // namespace base
