#include "lib/tamber/pkg/protocol/http1/ext/header_scanner.h"

#include <algorithm>

#include <array>
#include <cstdint>
#include <cstring>

#include "lib/base/fmt.h"
#include "lib/base/io.h"
#include "lib/base/panic.h"
#include "lib/tamber/pkg/common/errors/errors.h"
#include "lib/tamber/pkg/common/utils/utils.h"

namespace tamber::pkg::protocol::http1::ext {

namespace errors = common::errors;

const base::Error& errNeedMore() {
  static const base::Error e(errors::New(errors::ErrNeedMore, errors::ErrorTypePublic,
                                         std::string("cannot find trailing lf")));
  return e;
}

const base::Error& errInvalidName() {
  static const base::Error e(errors::NewPublic("invalid header name"));
  return e;
}

namespace {

constexpr size_t npos = std::string_view::npos;

// The value with its line breaks removed; tabs that begin a continuation
// line become spaces.
void normalizeHeaderValue(std::string& out, std::string_view v) {
  out.clear();
  bool afterNewLine = false;
  for (char c : v) {
    if (c == '\r' || c == '\n') {
      if (c == '\n') afterNewLine = true;
      continue;
    }
    if (c == '\t' && afterNewLine) {
      out.push_back(' ');
      continue;
    }
    afterNewLine = false;
    out.push_back(c);
  }
}

std::string_view stripSpace(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

bool isOnlyCRLF(std::string_view b) {
  for (char c : b) {
    if (c != '\r' && c != '\n') return false;
  }
  return true;
}

base::Error headerErrorMsg(std::string_view typ, const base::Error& err, std::string_view buf) {
  // The cause stays reachable: the serve loop answers some causes with their own status.
  return base::Error(errors::New(
      base::WrapWithMessage(
          err, base::Sprintf("error when reading %s headers: %s. Buffer size=%d, contents: %s", typ,
                             err.Message(), buf.size(), BufferSnippet(buf))),
      errors::ErrorTypePublic));
}

// Byte classes of header keys: token characters, and the letters and the dash that decide
// the canonical form.
enum : uint8_t { kToken = 1, kLower = 2, kUpper = 4, kDash = 8 };

constexpr std::array<uint8_t, 256> MakeKeyClasses() {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 256; c++) {
    bool lower = c >= 'a' && c <= 'z';
    bool upper = c >= 'A' && c <= 'Z';
    bool token = lower || upper || (c >= '0' && c <= '9') ||
                 std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != npos;
    t[c] = static_cast<uint8_t>((token ? kToken : 0) | (lower ? kLower : 0) |
                                (upper ? kUpper : 0) | (c == '-' ? kDash : 0));
  }
  return t;
}
constexpr std::array<uint8_t, 256> kKeyClasses = MakeKeyClasses();

}  // namespace

bool IsToken(std::string_view s) {
  uint8_t all = kToken;
  for (char c : s) all &= kKeyClasses[static_cast<uint8_t>(c)];
  return !s.empty() && (all & kToken) != 0;
}

// One pass over the key: whether it is a token, and whether it is already in the form
// NormalizeHeaderKey gives (the first byte and the byte after a '-' that is itself not in such
// a place upper case, the other letters lower case). Canonical keys (the usual case) stay
// views into the scanned bytes; others are normalised into the scanner's own buffer.
void HeaderScanner::setKey(std::string_view raw) {
  uint8_t all = kToken;
  uint8_t wrongCase = 0;
  bool up = true;
  for (char c : raw) {
    const uint8_t cls = kKeyClasses[static_cast<uint8_t>(c)];
    all &= cls;
    wrongCase |= cls & (up ? kLower : kUpper);
    up = (cls & kDash) != 0 && !up;
  }
  keyToken_ = !raw.empty() && (all & kToken) != 0;
  if (DisableNormalizing || wrongCase == 0) {
    Key = raw;
    return;
  }
  keyBuf_.assign(raw);
  common::utils::NormalizeHeaderKey(keyBuf_, false);
  Key = keyBuf_;
}

bool HeaderScanner::Next() {
  if (!initialized) {
    nextColon = -1;
    nextNewLine = -1;
    initialized = true;
  }
  if (B.substr(0, 2) == "\r\n") {
    B.remove_prefix(2);
    HLen += 2;
    return false;
  }
  if (B.substr(0, 1) == "\n") {
    B.remove_prefix(1);
    HLen += 1;
    return false;
  }

  // The key ends at the colon. The line end found on the way also ends the value (unless
  // the spaces after the colon run past it, which the scan below handles).
  size_t lineEnd = npos;
  size_t n;
  if (nextColon >= 0) {
    n = static_cast<size_t>(nextColon);
    nextColon = -1;
  } else {
    lineEnd = B.find('\n');
    if (lineEnd == npos) {
      Err = errNeedMore();
      return false;
    }
    n = B.substr(0, lineEnd).find(':');
    if (n == npos) {
      // A colon only on a later line, or the head's blank line already here: this line ended
      // with no colon, and no more input can mend it.
      const bool headEnded = B.find("\n\r\n", lineEnd) != npos || B.find("\n\n", lineEnd) != npos;
      Err = B.find(':', lineEnd) != npos || headEnded ? errInvalidName() : errNeedMore();
      return false;
    }
  }
  if (n >= B.size()) {
    Err = errNeedMore();
    return false;
  }
  setKey(B.substr(0, n));
  n++;
  while (n < B.size() && B[n] == ' ') {
    n++;
    nextNewLine--;
  }
  HLen += static_cast<int64_t>(n);
  B.remove_prefix(n);

  // The value ends at the line end, or after its continuation lines.
  if (nextNewLine >= 0) {
    n = static_cast<size_t>(nextNewLine);
    nextNewLine = -1;
  } else if (lineEnd != npos && lineEnd >= n) {
    n = lineEnd - n;
  } else {
    n = B.find('\n');
  }
  if (n == npos || n >= B.size()) {
    Err = errNeedMore();
    return false;
  }
  bool isMultiLine = false;
  for (;;) {
    if (n + 1 >= B.size()) break;
    if (B[n + 1] != ' ' && B[n + 1] != '\t') break;
    size_t d = B.substr(n + 1).find('\n');
    if (d == npos || d == 0) break;
    size_t k = B.substr(n + 1, d).find(':');
    if (k != npos) {
      // The following line is a header of its own.
      nextColon = static_cast<int64_t>(k);
      nextNewLine = static_cast<int64_t>(d - k - 1);
      break;
    }
    isMultiLine = true;
    n = n + 1 + d;
  }
  std::string_view value = B.substr(0, n);
  HLen += static_cast<int64_t>(n + 1);
  B.remove_prefix(n + 1);
  if (!value.empty() && value.back() == '\r') value.remove_suffix(1);
  while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
  if (isMultiLine) {
    normalizeHeaderValue(valueBuf_, value);
    Value = valueBuf_;
  } else {
    Value = value;
  }
  return true;
}

bool HeaderValueScanner::next() {
  if (B.empty()) return false;
  size_t n = B.find(',');
  if (n == npos) {
    Value = stripSpace(B);
    B = {};
    return true;
  }
  Value = stripSpace(B.substr(0, n));
  B.remove_prefix(n + 1);
  return true;
}

bool HasHeaderValue(std::string_view s, std::string_view value) {
  HeaderValueScanner vs{s, {}};
  while (vs.next()) {
    if (common::utils::CaseInsensitiveCompare(vs.Value, value)) return true;
  }
  return false;
}

RawHeaders ReadRawHeaders(std::string* dst, std::string_view buf) {
  RawHeaders r;
  size_t n = buf.find('\n');
  if (n == npos) {
    if (dst != nullptr) dst->clear();
    r.err = errNeedMore();
    return r;
  }
  if (n == 0 || (n == 1 && buf[0] == '\r')) {
    r.len = static_cast<int64_t>(n + 1);
    return r;
  }
  // The block ends with the first empty line after the first: the first line end, from the
  // end of the first line on, followed by "\n" or "\r\n".
  size_t end = npos;  // one past the empty line
  for (size_t i = n; i != npos; i = buf.find('\n', i + 1)) {
    std::string_view after = buf.substr(i + 1);
    if (after.substr(0, 1) == "\n") {
      end = i + 2;
      break;
    }
    if (after.substr(0, 2) == "\r\n") {
      end = i + 3;
      break;
    }
  }
  if (end == npos) {
    r.err = errNeedMore();
    return r;
  }
  r.block = buf.substr(0, end);
  r.len = static_cast<int64_t>(end);
  if (dst != nullptr) dst->append(r.block);
  return r;
}

bool BlockEndScan::ended(std::string_view b) {
  while (!end_ && pos_ < b.size()) {
    const void* nl = std::memchr(b.data() + pos_, '\n', b.size() - pos_);
    if (nl == nullptr) {
      pos_ = b.size();
      break;
    }
    size_t at = static_cast<size_t>(static_cast<const char*>(nl) - b.data());
    size_t len = at - lineStart_;
    if (len > 0 && b[at - 1] == '\r') --len;
    if (len > longest_) longest_ = len;
    if (len == 0 && sawLine_) end_ = true;
    if (len > 0) sawLine_ = true;
    lineStart_ = pos_ = at + 1;
  }
  return end_;
}

size_t BlockEndScan::longestLine(std::string_view b) const {
  return std::max(longest_, b.size() - lineStart_);
}

const base::Error& ErrHeadTooLarge() {
  static const base::Error e(errors::NewPublic("request header fields too large"));
  return e;
}

size_t LongestLine(std::string_view b) {
  size_t longest = 0;
  while (!b.empty()) {
    size_t n = b.find('\n');
    size_t len = n == std::string_view::npos ? b.size() : n;
    if (len > longest) longest = len;
    if (n == std::string_view::npos) break;
    b.remove_prefix(n + 1);
  }
  return longest;
}

std::string_view MustPeekBuffered(network::Reader& r, int64_t limit) {
  int n = static_cast<int>(std::min<int64_t>(r.Len(), limit));
  auto p = r.Peek(n);
  if (!p.ok() || p.value().size() != static_cast<size_t>(n) || n == 0) {
    base::ThrowPanic(base::Sprintf("peek of the buffered bytes returned unexpected data (n=%d, err=%v)",
                                   n, p.ok() ? base::Error() : p.err()));
  }
  return p.value();
}

void MustDiscard(network::Reader& r, int n) {
  base::Error err = r.Skip(n);
  if (err) {
    base::ThrowPanic(base::Sprintf("discarding %d peeked bytes failed: %v", n, err));
  }
}

base::Error HeaderError(std::string_view typ, base::Error peekErr, base::Error parseErr,
                        std::string_view buf) {
  if (!base::Is(parseErr, errors::ErrNeedMore)) return headerErrorMsg(typ, parseErr, buf);
  if (!peekErr) return errNeedMore();
  if (isOnlyCRLF(buf)) return base::ErrEOF;
  return headerErrorMsg(typ, peekErr, buf);
}

std::string BufferSnippet(std::string_view b) {
  if (b.size() <= 40) return base::Sprintf("%q", b);
  return base::Sprintf("%q...%q", b.substr(0, 20), b.substr(b.size() - 20));
}

}  // namespace tamber::pkg::protocol::http1::ext
