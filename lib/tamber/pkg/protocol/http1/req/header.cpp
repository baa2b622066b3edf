#include "lib/tamber/pkg/protocol/http1/req/header.h"

#include <emmintrin.h>

#include <algorithm>

#include "lib/base/fmt.h"
#include "lib/base/io.h"
#include "lib/tamber/internal/bytescan/bytescan.h"
#include "lib/tamber/pkg/common/errors/errors.h"
#include "lib/tamber/pkg/common/utils/utils.h"
#include "lib/tamber/pkg/protocol/header_line.h"
#include "lib/tamber/pkg/protocol/http1/ext/header_scanner.h"

namespace tamber::pkg::protocol::http1::req {

namespace errors = common::errors;
namespace utils = common::utils;

const base::Error& errEOFReadHeader() {
  static const base::Error e(errors::NewPublic("error when reading request headers: EOF"));
  return e;
}

const base::Error& ErrHeadTooLarge() { return ext::ErrHeadTooLarge(); }

const base::Error& ErrCodingNotImplemented() {
  static const base::Error e = base::New("transfer coding not implemented");
  return e;
}

const base::Error& ErrHeadTimeout() {
  static const base::Error e(errors::New(
      base::Errorf("request head timeout: %w", errors::ErrTimeout), errors::ErrorTypePublic));
  return e;
}

const base::Error& ErrHeadIncomplete() {
  static const base::Error e(errors::New(errors::ErrMovesToTask, errors::ErrorTypePrivate,
                                         std::string("head incomplete")));
  return e;
}

namespace {

constexpr size_t npos = std::string_view::npos;

bool isOnlyCRLF(std::string_view b) {
  for (char c : b) {
    if (c != '\r' && c != '\n') return false;
  }
  return true;
}

// Every byte a tab, 32 to 126, or 128 and above.
bool validHeaderFieldValue(std::string_view v) {
  auto invalid = [](__m128i x) {
    const __m128i ctl = _mm_cmpeq_epi8(_mm_min_epu8(x, _mm_set1_epi8(31)), x);  // x <= 31
    return _mm_or_si128(_mm_andnot_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('\t')), ctl),
                        _mm_cmpeq_epi8(x, _mm_set1_epi8(127)));
  };
  return !internal::bytescan::AnyByte(v, invalid);
}

base::Result<int64_t> parseFirstLine(RequestHeader& h, std::string_view buf) {
  std::string_view b = buf;
  utils::Line l;
  for (;;) {
    l = utils::NextLine(b);
    if (l.err) return l.err;
    b = l.rest;
    if (!l.line.empty()) break;  // empty lines before the request line are skipped
  }
  std::string_view line = l.line;
  size_t n = line.find(' ');
  if (n == npos || n == 0) {
    return base::Error(errors::NewPublicf("cannot find http request method in %q",
                                          ext::BufferSnippet(buf)));
  }
  if (!ext::IsToken(line.substr(0, n))) {
    return base::Error(errors::NewPublicf("invalid http request method in %q",
                                          ext::BufferSnippet(buf)));
  }
  h.SetMethodBytes(line.substr(0, n));
  std::string_view rest = line.substr(n + 1);
  size_t last = rest.rfind(' ');
  std::string_view uri;
  // Anything but a final "HTTP/1.1" is taken as HTTP/1.0. A refused line leaves the protocol
  // "HTTP/1.1", as it was set before the target was looked at.
  std::string_view protocol = "HTTP/1.0";
  if (last == npos) {
    uri = rest;
  } else if (last == 0) {
    h.SetProtocol("HTTP/1.1");
    return base::Error(errors::NewPublicf("requestURI cannot be empty in %q", buf));
  } else {
    uri = rest.substr(0, last);
    std::string_view version = rest.substr(last + 1);
    if (version == "HTTP/1.1") {
      protocol = "HTTP/1.1";
    } else if (version.size() != 8 || version.substr(0, 7) != "HTTP/1." || version[7] < '0' ||
               version[7] > '9') {
      // Only HTTP/1.x is spoken here; a line ending in anything else is no request of it.
      h.SetProtocol("HTTP/1.1");
      return base::Error(
          errors::NewPublicf("unsupported HTTP version in %q", ext::BufferSnippet(buf)));
    }
  }
  h.SetProtocol(protocol);
  h.SetRequestURIBytes(uri);
  return static_cast<int64_t>(buf.size() - b.size());
}

// The last coding of a Transfer-Encoding list.
std::string_view lastCoding(std::string_view v) {
  size_t n = v.rfind(',');
  if (n != npos) v = v.substr(n + 1);
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return v;
}

// The error for a Transfer-Encoding field this server does not read: a coding other than
// chunked is one it does not implement (RFC 9112, 6.1; answered 501); chunked applied twice
// or a list of nothing is a bad request.
base::Error unsupportedCoding(std::string_view v) {
  const std::string text = base::Sprintf("unsupported transfer encoding: %q", std::string(v));
  std::string_view rest = v;
  while (!rest.empty()) {
    size_t comma = rest.find(',');
    std::string_view coding = lastCoding(rest.substr(0, comma));
    rest = comma == npos ? std::string_view() : rest.substr(comma + 1);
    if (!coding.empty() && !utils::CaseInsensitiveCompare(coding, "chunked")) {
      return base::Error(errors::New(base::WrapWithMessage(ErrCodingNotImplemented(), text),
                         errors::ErrorTypePublic));
    }
  }
  return base::Error(errors::NewPublic(text));
}

base::Result<int64_t> parseHeaders(RequestHeader& h, std::string_view buf) {
  h.InitContentLengthWithValue(-2);
  ext::HeaderScanner s;
  s.B = buf;
  s.DisableNormalizing = h.IsDisableNormalizing();
  base::Error pending;
  auto remember = [&pending](base::Error e) {
    if (!pending) pending = std::move(e);
  };
  bool sawContentLength = false;
  bool sawTransferEncoding = false;
  bool sawHost = false;
  int64_t contentLength = -1;
  while (s.Next()) {
    // Header names are tokens; an empty name (a line starting with ':') or
    // one with white space or separators is refused.
    if (!s.KeyIsToken()) {
      return base::Error(errors::NewPublicf("invalid header key %q", s.Key));
    }
    if (!validHeaderFieldValue(s.Value)) {
      return base::Error(errors::NewPublicf("invalid header value %q", s.Value));
    }
    std::string_view k = s.Key;
    std::string_view v = s.Value;
    char first = static_cast<char>(k[0] | 0x20);
    auto is = [&k](std::string_view name) { return utils::CaseInsensitiveCompare(k, name); };
    if (first == 'c' && is("Content-Type")) {
      h.SetContentTypeBytes(v);
    } else if (first == 'c' && is("Content-Length")) {
      if (h.ContentLength() == -1) {  // chunked wins
        sawContentLength = true;
        continue;
      }
      auto cl = ParseContentLength(v);
      if (!cl.ok()) {
        h.InitContentLengthWithValue(-2);
        remember(cl.err());
        continue;
      }
      if (sawContentLength && cl.value() != contentLength) {
        remember(base::Error(errors::NewPublic("conflicting Content-Length headers")));
        continue;
      }
      sawContentLength = true;
      contentLength = cl.value();
      h.InitContentLengthWithValue(cl.value());
      h.SetContentLengthBytes(v);
    } else if (first == 'c' && is("Connection")) {
      if (v == "close") {
        h.SetConnectionClose(true);
      } else {
        h.SetConnectionClose(false);
        h.AddArgBytes(k, v, false);
      }
    } else if (first == 'h' && is("Host")) {
      // Two Host fields leave the target's authority in doubt (RFC 9112, 3.2).
      if (sawHost) remember(base::Error(errors::NewPublic("duplicate Host header")));
      sawHost = true;
      h.SetHostBytes(v);
    } else if (first == 't' && is("Transfer-Encoding")) {
      if (v == "identity") continue;
      // HTTP/1.0 has no transfer codings: the framing cannot be trusted (RFC 9112, 6.1).
      if (!h.IsHTTP11()) {
        remember(base::Error(errors::NewPublic("Transfer-Encoding in an HTTP/1.0 request")));
        continue;
      }
      // Only one "chunked" is read; whatever else (gzip, chunked; a coding this server does
      // not know; codings over several fields) is refused.
      if (sawTransferEncoding || v.find(',') != npos ||
          !utils::CaseInsensitiveCompare(lastCoding(v), "chunked")) {
        remember(unsupportedCoding(v));
        continue;
      }
      sawTransferEncoding = true;
      h.InitContentLengthWithValue(-1);
      h.SetArgBytes("Transfer-Encoding", "chunked", false);
    } else if (first == 't' && is("Trailer")) {
      std::string names(v);
      if (base::Error err = h.Trailer()->SetTrailers(names)) remember(err);
    } else if (first == 'u' && is("User-Agent")) {
      h.SetUserAgentBytes(v);
    } else {
      h.AddArgBytes(k, v, false);
    }
  }
  if (!pending && s.Err) pending = s.Err;
  if (pending) return pending;
  if (h.ContentLength() < 0) h.SetContentLengthBytes({});
  // A length together with a transfer coding cannot both be trusted: the
  // body is read chunked and the connection closes after the reply.
  if (sawContentLength && sawTransferEncoding) h.SetConnectionClose(true);
  if (!h.IsHTTP11() && !h.ConnectionClose()) {
    h.SetConnectionClose(!ext::HasHeaderValue(h.PeekArgBytes("Connection"), "keep-alive"));
  }
  return s.HLen;
}

// Whether the body of the parsed head h (headLen bytes) is all in r's buffer already.
bool bodyBuffered(RequestHeader& h, network::Reader& r, int64_t headLen) {
  const int64_t cl = h.ContentLength();
  if (cl == -1) return false;  // chunked
  if (h.ExpectsContinue()) return false;
  return cl <= 0 || r.Len() - headLen >= cl;
}

// The most a head is looked for in: one byte past the limit, enough to tell a head that is
// too large, or what is buffered when that is less.
int64_t headWindow(network::Reader& r) {
  return std::min<int64_t>(r.Len(), kMaxRequestHeadSize + 1);
}

// The first window a head is looked for in; it grows fourfold up to headWindow. Behind a head
// may lie a deep pipeline: a head costs a peek of about its own size, not of the limit (a
// peek across buffer nodes copies the window).
constexpr int64_t kFirstHeadWindow = 4096;

// The buffered bytes through the end of the head (as far as scan found it), or the whole
// window when the head does not end within it.
std::string_view peekHead(network::Reader& r, ext::BlockEndScan& scan) {
  const int64_t full = headWindow(r);
  int64_t w = std::min(full, kFirstHeadWindow);
  for (;;) {
    std::string_view b = ext::MustPeekBuffered(r, w);
    if (w == full || scan.ended(b)) return b;
    w = std::min(full, w * 4);
  }
}

base::Error tryRead(RequestHeader& h, network::Reader& r, int n, ext::BlockEndScan& scan,
                    bool wholeRequest, bool headOnly) {
  h.ResetSkipNormalize();
  // With n bytes buffered already, the peek would only give them back: it is left out.
  if (r.Len() < n) {
    auto p = r.Peek(n);
    if (!p.ok() || p.value().empty()) {
      base::Error err = p.ok() ? base::ErrEOF : p.err();
      // On the poller thread, which cannot wait for the rest.
      if (wholeRequest && base::Is(err, errors::ErrMovesToTask)) return ErrHeadIncomplete();
      // A peer that sent nothing before the read time-out is left without an answer.
      if (n == 1 && r.Len() == 0 && base::Is(err, errors::ErrTimeout)) {
        return base::Error(
            errors::New(errors::ErrNothingRead, errors::ErrorTypePrivate, err.Message()));
      }
      if (err != base::ErrEOF) return err;
      if (n == 1) {
        return base::Error(
            errors::New(errors::ErrNothingRead, errors::ErrorTypePrivate, err.Message()));
      }
      // Line ends left behind a previous message count as the connection's end.
      int buffered = r.Len();
      if (buffered > 0 && isOnlyCRLF(ext::MustPeekBuffered(r, kMaxRequestHeadSize + 1))) return base::ErrEOF;
      return errEOFReadHeader();
    }
  }
  std::string_view b = peekHead(r, scan);
  if (!scan.ended(b)) {
    if (static_cast<int64_t>(b.size()) > kMaxRequestHeadSize ||
        static_cast<int64_t>(scan.longestLine(b)) > kMaxRequestLineSize) {
      return ErrHeadTooLarge();
    }
    return errors::ErrNeedMore;
  }
  auto parsed = parse(h, b);
  if (!parsed.ok() && static_cast<int64_t>(b.size()) < headWindow(r)) {
    // A head that does not parse is judged and reported with the whole window in view.
    h.ResetSkipNormalize();
    b = ext::MustPeekBuffered(r, headWindow(r));
    parsed = parse(h, b);
  }
  if (!parsed.ok()) {
    base::Error err = ext::HeaderError("request", {}, parsed.err(), b);
    if (base::Is(err, errors::ErrNeedMore) &&
        (static_cast<int64_t>(b.size()) > kMaxRequestHeadSize ||
         static_cast<int64_t>(ext::LongestLine(b)) > kMaxRequestLineSize)) {
      return ErrHeadTooLarge();
    }
    return err;
  }
  std::string_view head = b.substr(0, static_cast<size_t>(parsed.value()));
  // No line is longer than the head, so short heads skip the line scan.
  if (static_cast<int64_t>(head.size()) > kMaxRequestHeadSize ||
      (static_cast<int64_t>(head.size()) > kMaxRequestLineSize &&
       static_cast<int64_t>(ext::LongestLine(head)) > kMaxRequestLineSize)) {
    return ErrHeadTooLarge();
  }
  if (wholeRequest && (headOnly || !bodyBuffered(h, r, parsed.value()))) {
    h.ResetSkipNormalize();
    return errors::ErrMovesToTask;
  }
  ext::MustDiscard(r, static_cast<int>(parsed.value()));
  return {};
}

}  // namespace

base::Result<int64_t> parse(RequestHeader& h, std::string_view buf) {
  auto m = parseFirstLine(h, buf);
  if (!m.ok()) return m.err();
  std::string_view rest = buf.substr(static_cast<size_t>(m.value()));
  ext::RawHeaders raw = ext::ReadRawHeaders(nullptr, rest);
  h.SetRawHeaders(raw.block);
  if (raw.err) return raw.err;
  auto hl = parseHeaders(h, rest);
  if (!hl.ok()) return hl.err();
  return m.value() + hl.value();
}

namespace {

bool pastDeadline(const HeadDeadline& d, base::Time at) {
  return !at.IsZero() && !d.Clock->Now().Before(at);
}

// The growing peek window: each attempt either takes what is buffered or
// waits for one byte more, and the deadline is checked before every attempt
// after the first, so a head trickling in byte by byte ends at the deadline.
// A head that arrives whole never reads the clock. With conn, the deadline
// also bounds each wait for input, from the moment it is known.
base::Error readHead(RequestHeader& h, network::Reader& r, const HeadDeadline& d,
                     network::Conn* conn, bool* bound) {
  const base::Duration timeout = d.Timeout;
  base::Time at = d.At;
  int n = 1;
  // Empty lines before the request line are not the end of its head.
  ext::BlockEndScan scan(/*leadingEmptyLines=*/true);
  for (bool first = true;; first = false) {
    if (!first) {
      if (at.IsZero() && timeout.Nanoseconds() > 0) {
        at = d.Clock->Now().Add(timeout);
        if (conn != nullptr) {
          *bound = true;
          if (base::Error err = conn->SetReadDeadline(at)) return err;
        }
      }
      if (pastDeadline(d, at)) return ErrHeadTimeout();
    }
    base::Error err = tryRead(h, r, n, scan, d.WholeRequest, d.HeadOnly);
    if (!err) return {};
    if (!base::Is(err, errors::ErrNeedMore)) {
      // A wait that failed on the head's own read deadline is the head's
      // time-out; any other failure is reported as it is.
      if (d.BoundConnReads && pastDeadline(d, at) && base::Is(err, errors::ErrTimeout)) {
        return ErrHeadTimeout();
      }
      return err;
    }
    int buffered = r.Len();
    n = buffered == n ? n + 1 : buffered;
  }
}

base::Error readHeader(RequestHeader& h, network::Reader& r, const HeadDeadline& d) {
  network::Conn* conn = d.BoundConnReads ? r.AsConn() : nullptr;
  bool bound = false;
  if (conn != nullptr && !d.At.IsZero()) {
    bound = true;
    if (base::Error err = conn->SetReadDeadline(d.At)) {
      h.ResetSkipNormalize();
      return err;
    }
  }
  base::Error err = readHead(h, r, d, conn, &bound);
  if (err) h.ResetSkipNormalize();
  if (bound) {
    // A connection that cannot take its limit back is reported broken even
    // after a good head.
    base::Error restore = conn->SetReadTimeout(d.ReadTimeout);
    if (!err) err = restore;
  }
  return err;
}

}  // namespace

base::Error ReadHeader(RequestHeader& h, network::Reader& r) {
  HeadDeadline d;
  d.Timeout = kRequestHeadTimeout;
  return readHeader(h, r, d);
}

base::Error ReadHeader(RequestHeader& h, network::Reader& r, const HeadDeadline& d) {
  return readHeader(h, r, d);
}

}  // namespace tamber::pkg::protocol::http1::req
