#include "lib/tamber/pkg/protocol/http1/ext/header_scanner.h"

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
  return base::Error(errors::NewPublic(
      base::Sprintf("error when reading %s headers: %s. Buffer size=%d, contents: %s", typ,
                    err.Message(), buf.size(), BufferSnippet(buf))));
}

}  // namespace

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

  // The key ends at the colon.
  size_t n;
  if (nextColon >= 0) {
    n = static_cast<size_t>(nextColon);
    nextColon = -1;
  } else {
    n = B.find(':');
    size_t x = B.find('\n');
    if (x == npos) {
      Err = errNeedMore();
      return false;
    }
    if (n != npos && x < n) {
      Err = errInvalidName();
      return false;
    }
  }
  if (n == npos || n >= B.size()) {
    Err = errNeedMore();
    return false;
  }
  if (DisableNormalizing) {
    Key = B.substr(0, n);
  } else {
    // The scanned bytes are the connection's; the canonical key is kept here.
    keyBuf_.assign(B.substr(0, n));
    common::utils::NormalizeHeaderKey(keyBuf_, false);
    Key = keyBuf_;
  }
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
  size_t total = n + 1;
  for (;;) {
    std::string_view rest = buf.substr(total);
    size_t m = rest.find('\n');
    if (m == npos) {
      r.err = errNeedMore();
      return r;
    }
    total += m + 1;
    if (m == 0 || (m == 1 && rest[0] == '\r')) {
      r.block = buf.substr(0, total);
      r.len = static_cast<int64_t>(total);
      if (dst != nullptr) dst->append(r.block);
      return r;
    }
  }
}

std::string_view MustPeekBuffered(network::Reader& r) {
  int n = r.Len();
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
