/*
 * Splits headers set by name between members of their own and the ordered list h_, reads them back
 * through the same split, and writes the result as an HTTP/1 head. Set, SetCanonical and Add ask
 * setSpecialHeader first, while peek, peekAll, del and VisitAll repeat the split by hand, so a new
 * special field has to be added to them, to the resets, to CopyTo and to headBlock as well. Set,
 * Peek, Del and Header share the scratch pair bufKV_, so a view into it is short-lived. The status
 * has to be set before the content length, because SetContentLength looks at it.
 */
#include "lib/tamber/pkg/protocol/response_header.h"

#include <mutex>

#include "lib/tamber/internal/bytesconv/bytesconv.h"
#include "lib/tamber/internal/bytestr/bytestr.h"
#include "lib/tamber/pkg/common/tlog/tlog.h"
#include "lib/tamber/pkg/common/utils/utils.h"
#include "lib/tamber/pkg/protocol/consts/status.h"
#include "lib/tamber/pkg/protocol/header_line.h"
#include "lib/tamber/pkg/protocol/server_date.h"

namespace tamber::pkg::protocol {

namespace bytesconv = internal::bytesconv;
namespace bytestr = internal::bytestr;
using common::utils::CaseInsensitiveCompare;
using common::utils::NormalizeHeaderKey;

// A code out of range is logged and nothing more: SetStatusCode still stores it. 100 and 599 are
// both accepted.
void checkWriteHeaderCode(int64_t code) {
  if (code >= 100 && code <= 599) return;
  common::tlog::SystemLogger().Warnf(
      "Invalid StatusCode code %v, status code should not be under 100 or over 599.\n"
      "For more info: https://www.rfc-editor.org/rfc/rfc9110.html#name-status-codes",
      code);
}

void ResponseHeader::SetStatusCode(int64_t statusCode) {
  checkWriteHeaderCode(statusCode);
  statusCode_ = statusCode;
}

// Codes below 100, negative ones included, count as having a body, and so does an unset status,
// which reads as 200.
bool ResponseHeader::MustSkipContentLength() const {
  int64_t code = StatusCode();
  if (code < 100) return false;
  if (code < 200) return true;
  return code == 204 || code == 304;
}

void ResponseHeader::SetNoHTTP11(bool b) {
  protocol_.assign(b ? bytestr::StrHTTP10 : bytestr::StrHTTP11);
}

// protocol_ is empty until it is set and again after a reset, and an empty one gives false here.
bool ResponseHeader::IsHTTP11() const { return protocol_ == bytestr::StrHTTP11; }

// Does nothing while the flag is off, so a stored value such as keep-alive survives the call.
void ResponseHeader::ResetConnectionClose() {
  if (connectionClose_) {
    connectionClose_ = false;
    delAllArgs(h_, bytestr::StrConnection);
  }
}

void ResponseHeader::DisableNormalizing() {
  disableNormalizing_ = true;
  // The trailer has its own switch, so both have to be turned for trailer names to keep their
  // spelling too.
  Trailer()->DisableNormalizing();
}

// Keeps the number, its text and Transfer-Encoding in step. 7 stores the text "7" and removes the
// coding; -1 leaves the text empty and stores chunked; -2 stores identity and sets the close flag,
// which stays set if a fixed length follows. With status 204 the call returns before it changes
// anything.
void ResponseHeader::SetContentLength(int64_t contentLength) {
  if (MustSkipContentLength()) return;
  contentLength_ = contentLength;
  contentLengthBytes_.clear();
  if (contentLength >= 0) {
    (void)bytesconv::AppendUint(contentLengthBytes_, contentLength);
    delAllArgs(h_, bytestr::StrTransferEncoding);
    return;
  }
  std::string_view coding = bytestr::StrChunked;
  if (contentLength == -2) {
    connectionClose_ = true;
    coding = bytestr::StrIdentity;
  }
  setArg(h_, bytestr::StrTransferEncoding, coding, false);
}

std::string_view ResponseHeader::ContentType() const {
  if (contentType_.empty() && !noDefaultContentType_) return bytestr::StrDefaultContentType;
  return contentType_;
}

base::Error ResponseHeader::SetContentRange(int64_t startPos, int64_t endPos,
                                            int64_t contentLength) {
  if (startPos < 0 || endPos < 0 || contentLength < 0) {
    return base::Errorf("invalid content range: bytes %d-%d/%d", startPos, endPos, contentLength);
  }
  std::string& v = bufKV_.value;
  v.assign(bytestr::StrBytes);
  v.push_back(' ');
  (void)bytesconv::AppendUint(v, startPos);
  v.push_back('-');
  (void)bytesconv::AppendUint(v, endPos);
  v.push_back('/');
  (void)bytesconv::AppendUint(v, contentLength);
  // SetCanonical and not Set, because v lives in bufKV_, which Set would refill from a view of
  // itself. 0, 99 and 1000 give "bytes 0-99/1000".
  SetCanonical(bytestr::StrContentRange, v);
  return {};
}

// True means the key has been dealt with, which includes dropping it; false leaves it to the
// caller to store in h_. Names compare without regard to case, so the routing also works with
// normalizing off.
bool ResponseHeader::setSpecialHeader(std::string_view key, std::string_view value) {
  if (key.empty()) return false;
  // OR with 0x20 turns an upper-case ASCII letter into lower case ('C', 0x43, becomes 'c', 0x63),
  // so one switch on the first letter narrows the comparisons. The empty key has to be turned away
  // before key[0] is read.
  switch (key[0] | 0x20) {
    case 'c':
      if (CaseInsensitiveCompare(bytestr::StrContentType, key)) {
        contentType_.assign(value);
        return true;
      }
      if (CaseInsensitiveCompare(bytestr::StrContentLength, key)) {
        // A value that does not parse is swallowed: the old length and text stay and nothing
        // reaches h_. A good one keeps its spelling, so "0009" gives the number 9 and the text
        // "0009".
        auto n = ParseContentLength(value);
        if (n.ok()) {
          contentLength_ = *n;
          contentLengthBytes_.assign(value);
        }
        return true;
      }
      if (CaseInsensitiveCompare(bytestr::StrContentEncoding, key)) {
        contentEncoding_.assign(value);
        return true;
      }
      if (CaseInsensitiveCompare(bytestr::StrConnection, key)) {
        // The match is exact, so "CLOSE" is an ordinary value. Such a value clears the flag before
        // it is stored, since a set flag would hide it from peek and add a second Connection line
        // to the head.
        if (value == bytestr::StrClose) {
          connectionClose_ = true;
        } else {
          ResetConnectionClose();
          setArg(h_, key, value, false);
        }
        return true;
      }
      return false;
    case 'd':
      // Date is dropped here, as the head takes its own from ServerDateNow. SetArgBytes is the way
      // to store one in h_.
      return CaseInsensitiveCompare(bytestr::StrDate, key);
    case 's':
      if (CaseInsensitiveCompare(bytestr::StrServer, key)) {
        server_.assign(value);
        return true;
      }
      if (CaseInsensitiveCompare(bytestr::StrSetCookie, key)) {
        ParseSetCookie(value);
        return true;
      }
      return false;
    case 't':
      // Dropped, because SetContentLength decides the coding.
      if (CaseInsensitiveCompare(bytestr::StrTransferEncoding, key)) return true;
      if (CaseInsensitiveCompare(bytestr::StrTrailer, key)) {
        // This is also the storage behind Peek("Trailer"), so a view from that call changes here.
        trailerScratch_.assign(value);
        (void)Trailer()->SetTrailers(trailerScratch_);
        return true;
      }
      return false;
    default:
      return false;
  }
}

void ResponseHeader::Set(std::string_view key, std::string_view value) {
  // Overwrites the buffer that Header returns a view of.
  initHeaderKV(bufKV_, key, value, disableNormalizing_);
  SetCanonical(bufKV_.key, bufKV_.value);
}

void ResponseHeader::SetBytesV(std::string_view key, std::string_view value) { Set(key, value); }

// Takes the key as spelled and replaces the stored value, so the key has to be in canonical form
// already for peek to find a special field's usual name.
void ResponseHeader::SetCanonical(std::string_view key, std::string_view value) {
  if (setSpecialHeader(key, value)) return;
  setArg(h_, key, value, false);
}

// Appends even when the name is present, so X-A can occur twice. A Content-Type is still replaced,
// while each Set-Cookie adds an entry.
void ResponseHeader::Add(std::string_view key, std::string_view value) {
  if (setSpecialHeader(key, value)) return;
  argsKV& kv = allocArg(h_);
  kv.key.assign(key);
  NormalizeHeaderKey(kv.key, disableNormalizing_);
  kv.value.assign(value);
  kv.noValue = false;
}

// Goes round setSpecialHeader, so even a Date or a Content-Type ends up in h_.
void ResponseHeader::SetArgBytes(std::string_view key, std::string_view value, bool noValue) {
  setArg(h_, key, value, noValue);
}

void ResponseHeader::AddArgBytes(std::string_view key, std::string_view value, bool noValue) {
  appendArg(h_, key, value, noValue);
}

std::string_view ResponseHeader::Peek(std::string_view key) {
  initHeaderKV(bufKV_, key, {}, disableNormalizing_);
  return peek(bufKV_.key);
}

// Compares exact spelling, so the key has to be canonical: with normalizing off, "content-type"
// does not find the content type.
std::string_view ResponseHeader::peek(std::string_view key) {
  if (key == bytestr::StrContentType) return ContentType();
  if (key == bytestr::StrContentLength) return contentLengthBytes_;
  if (key == bytestr::StrContentEncoding) return contentEncoding_;
  if (key == bytestr::StrServer) return server_;
  if (key == bytestr::StrConnection) {
    // The flag wins over a Connection value that is still in h_.
    if (connectionClose_) return bytestr::StrClose;
    return peekArgStr(h_, key);
  }
  if (key == bytestr::StrSetCookie) {
    cookieScratch_.clear();
    appendResponseCookieBytes(cookieScratch_, cookies_);
    return cookieScratch_;
  }
  if (key == bytestr::StrTrailer) {
    trailerScratch_ = Trailer()->GetBytes();
    return trailerScratch_;
  }
  return peekArgStr(h_, key);
}

const std::vector<std::string_view>& ResponseHeader::PeekAll(std::string_view key) {
  initHeaderKV(bufKV_, key, {}, disableNormalizing_);
  return peekAll(bufKV_.key);
}

const std::vector<std::string_view>& ResponseHeader::peekAll(std::string_view key) {
  // The result is a member that the next call empties, and its views point into this header.
  // GetAll makes copies that outlast both.
  mulHeader_.clear();
  auto one_if_set = [&](std::string_view v) {
    if (!v.empty()) mulHeader_.push_back(v);
  };
  if (key == bytestr::StrContentType) {
    one_if_set(ContentType());
  } else if (key == bytestr::StrContentLength) {
    // Content-Length, like Set-Cookie below, gives one element even when it is empty, unlike the
    // fields that go through one_if_set.
    mulHeader_.push_back(contentLengthBytes_);
  } else if (key == bytestr::StrContentEncoding) {
    one_if_set(contentEncoding_);
  } else if (key == bytestr::StrServer) {
    one_if_set(server_);
  } else if (key == bytestr::StrConnection) {
    if (connectionClose_) {
      mulHeader_.push_back(bytestr::StrClose);
    } else {
      peekAllArgBytesToDst(mulHeader_, h_, key);
    }
  } else if (key == bytestr::StrSetCookie) {
    cookieScratch_.clear();
    appendResponseCookieBytes(cookieScratch_, cookies_);
    mulHeader_.push_back(cookieScratch_);
  } else {
    peekAllArgBytesToDst(mulHeader_, h_, key);
  }
  return mulHeader_;
}

std::vector<std::string> ResponseHeader::GetAll(std::string_view key) {
  std::vector<std::string> out;
  for (std::string_view v : PeekAll(key)) out.emplace_back(v);
  return out;
}

void ResponseHeader::Del(std::string_view key) {
  initHeaderKV(bufKV_, key, {}, disableNormalizing_);
  del(bufKV_.key);
}

void ResponseHeader::del(std::string_view key) {
  if (key == bytestr::StrContentType) {
    contentType_.clear();
  } else if (key == bytestr::StrContentLength) {
    contentLength_ = 0;
    contentLengthBytes_.clear();
  } else if (key == bytestr::StrContentEncoding) {
    contentEncoding_.clear();
  } else if (key == bytestr::StrServer) {
    server_.clear();
  } else if (key == bytestr::StrConnection) {
    connectionClose_ = false;
  } else if (key == bytestr::StrSetCookie) {
    cookies_.clear();
  } else if (key == bytestr::StrTrailer) {
    Trailer()->ResetSkipNormalize();
  }
  // Runs for special names too: h_ holds Connection values other than close, and SetArgBytes can
  // put any name there.
  delAllArgs(h_, key);
}

// The order is not that of the written head, and the default content type is reported even where
// headBlock leaves it out. The generated Date is not visited. The trailer view points to a local
// string, so the callback has to copy what it wants to keep.
void ResponseHeader::VisitAll(const ArgsVisitor& f) {
  if (!contentLengthBytes_.empty()) f(bytestr::StrContentLength, contentLengthBytes_);
  std::string_view ct = ContentType();
  if (!ct.empty()) f(bytestr::StrContentType, ct);
  if (!contentEncoding_.empty()) f(bytestr::StrContentEncoding, contentEncoding_);
  if (!server_.empty()) f(bytestr::StrServer, server_);
  for (const argsKV& kv : cookies_) f(bytestr::StrSetCookie, kv.value);
  if (!Trailer()->Empty()) {
    std::string names = Trailer()->GetBytes();
    f(bytestr::StrTrailer, names);
  }
  visitArgs(h_, f);
  if (connectionClose_) f(bytestr::StrConnection, bytestr::StrClose);
}

int64_t ResponseHeader::Len() {
  int64_t n = 0;
  VisitAll([&](std::string_view, std::string_view) { n++; });
  return n;
}

void ResponseHeader::SetCookie(protocol::Cookie* cookie) {
  setArg(cookies_, cookie->Key(), cookie->Bytes(), false);
}

bool ResponseHeader::Cookie(protocol::Cookie* cookie) {
  std::string_view v = peekArgStr(cookies_, cookie->Key());
  // A null pointer tells a missing cookie from one stored with empty text. The parse result is not
  // passed on, so true means that an entry was found.
  if (v.data() == nullptr) return false;
  (void)cookie->ParseBytes(v);
  return true;
}

// Appends without looking for the same name, where SetCookie replaces. The key serves lookups; the
// value is the whole text that goes out.
void ResponseHeader::ParseSetCookie(std::string_view value) {
  argsKV& kv = allocArg(cookies_);
  getCookieKey(kv.key, value);
  kv.value.assign(value);
  kv.noValue = false;
}

void ResponseHeader::DelClientCookie(std::string_view key) {
  // Clears every entry of that name first, duplicates from ParseSetCookie included, so that the
  // expired cookie is the one left.
  DelCookie(key);
  CookiePtr c = AcquireCookie();
  c->SetKey(key);
  c->SetExpire(CookieExpireDelete());
  SetCookie(c.get());
}

// Beyond ResetSkipNormalize, this turns normalizing and the default Content-Type and Date back on.
// headerLength_ survives both resets.
void ResponseHeader::Reset() {
  disableNormalizing_ = false;
  Trailer()->Reset();
  noDefaultContentType_ = false;
  noDefaultDate_ = false;
  ResetSkipNormalize();
}

void ResponseHeader::ResetSkipNormalize() {
  protocol_.clear();
  connectionClose_ = false;
  statusCode_ = 0;
  contentLength_ = 0;
  contentLengthBytes_.clear();
  contentEncoding_.clear();
  contentType_.clear();
  server_.clear();
  h_.clear();
  cookies_.clear();
  mulHeader_.clear();
  Trailer()->ResetSkipNormalize();
}

void ResponseHeader::CopyTo(ResponseHeader* dst) {
  // dst is emptied first, so it has to be another header: copying onto itself would wipe the
  // source. mulHeader_ is left out because its views point into the source.
  dst->Reset();
  dst->disableNormalizing_ = disableNormalizing_;
  dst->connectionClose_ = connectionClose_;
  dst->noDefaultContentType_ = noDefaultContentType_;
  dst->noDefaultDate_ = noDefaultDate_;
  dst->statusCode_ = statusCode_;
  dst->contentLength_ = contentLength_;
  dst->contentLengthBytes_.assign(contentLengthBytes_);
  dst->contentEncoding_.assign(contentEncoding_);
  dst->contentType_.assign(contentType_);
  dst->server_.assign(server_);
  copyArgs(dst->h_, h_);
  copyArgs(dst->cookies_, cookies_);
  dst->protocol_.assign(protocol_);
  dst->headerLength_ = headerLength_;
  Trailer()->CopyTo(dst->Trailer());
}

// Created on first use and kept through resets, so the pointer stays good for the life of the
// header.
protocol::Trailer* ResponseHeader::Trailer() {
  if (!trailer_) trailer_ = std::make_unique<protocol::Trailer>();
  return trailer_.get();
}

namespace {

// The start most heads of a thread share: the status line, the Server line and the Date line,
// made again when the code, the server name or the second changes. Written by the same line
// writer as the rest of the head, so the bytes are those it would write. One per thread.
class headStart {
 public:
  // The returned view lasts until the next rebuild on this thread, so it has to be used before
  // another head is built. Without a date the second is fixed at -1, and the text then does not
  // age.
  std::string_view get(int64_t code, std::string_view server, bool date) {
    const ServerDateText now = date ? ServerDateNow() : ServerDateText{{}, -1};
    if (code != code_ || now.second != second_ || date != date_ || server != server_) {
      make(code, server, date, now);
    }
    return text_;
  }

 private:
  void make(int64_t code, std::string_view server, bool date, const ServerDateText& now) {
    code_ = code;
    server_.assign(server);
    date_ = date;
    second_ = now.second;
    trustedHeaderLine lines[2];
    size_t n = 0;
    if (!server.empty()) lines[n++] = {bytestr::StrServer, server};
    if (date) lines[n++] = {bytestr::StrDate, now.text};
    text_.clear();
    appendTrustedHeaderLines(text_, consts::StatusLine(code), std::span(lines, n), {});
  }

  // headBlock turns negative codes into 200, so -1 matches no call and the first get builds the
  // text.
  int64_t code_ = -1;
  int64_t second_ = -1;
  bool date_ = false;
  std::string server_;
  std::string text_;
};

}  // namespace

// Fills b with views, not copies: they point into this header and the thread's headStart, and b
// has to be used before either changes. b->lines takes at most four entries: type, encoding,
// length and close.
void ResponseHeader::headBlock(bool simple, trustedHeadBlock* b) {
  int64_t code = StatusCode();
  // StatusCode still reports the negative code; just the status line falls back to 200.
  if (code < 0) code = 200;
  thread_local headStart start;
  b->first = start.get(code, server_, !noDefaultDate_);
  b->n = 0;
  // An unset type is left out when the length is 0, so an empty reply has no Content-Type. With
  // length -1 or 4 the default is written.
  if (ContentLength() != 0 || !contentType_.empty()) {
    std::string_view ct = ContentType();
    if (!ct.empty()) b->lines[b->n++] = {bytestr::StrContentType, ct};
  }
  if (!contentEncoding_.empty()) b->lines[b->n++] = {bytestr::StrContentEncoding, contentEncoding_};
  if (!contentLengthBytes_.empty()) {
    b->lines[b->n++] = {bytestr::StrContentLength, contentLengthBytes_};
  }
  b->last = {};
  if (simple) {
    if (connectionClose_) b->lines[b->n++] = {bytestr::StrConnection, bytestr::StrClose};
    b->last = bytestr::StrCRLF;
  }
}

bool ResponseHeader::SimpleHead(trustedHeadBlock* out) {
  // A chunked response fails this test, because its Transfer-Encoding sits in h_. out is then left
  // untouched.
  if (!h_.empty() || !Trailer()->Empty() || !cookies_.empty()) return false;
  headBlock(true, out);
  return true;
}

void ResponseHeader::AppendBytes(std::string& dst) {
  // The status line and the lines of the fields of their own, written with one growth of dst;
  // with no other header, the Connection line and the block's end go with them.
  trustedHeadBlock b;
  const bool simple = SimpleHead(&b);
  if (!simple) headBlock(false, &b);
  appendTrustedHeaderLines(dst, b.first, std::span(b.lines, b.n), b.last);
  if (simple) return;
  for (const argsKV& kv : h_) {
    // With the default date on, b.first already holds a Date line, and a stored one would be a
    // second.
    if (!noDefaultDate_ && kv.key == bytestr::StrDate) continue;
    // Names and values in h_ come from callers, so they go through the checking writer: a bad name
    // is left out and line breaks become spaces.
    appendHeaderLine(dst, kv.key, kv.value);
  }
  if (!Trailer()->Empty()) appendTrustedHeaderLine(dst, bytestr::StrTrailer, Trailer()->GetBytes());
  for (const argsKV& kv : cookies_) appendTrustedHeaderLine(dst, bytestr::StrSetCookie, kv.value);
  if (connectionClose_) appendTrustedHeaderLine(dst, bytestr::StrConnection, bytestr::StrClose);
  dst.append(bytestr::StrCRLF);
}

std::string_view ResponseHeader::Header() {
  bufKV_.value.clear();
  AppendBytes(bufKV_.value);
  return bufKV_.value;
}

// body must not be a view from Header, since the same buffer is cleared before body is appended.
std::string_view ResponseHeader::HeaderWithBody(std::string_view body) {
  std::string& out = bufKV_.value;
  out.clear();
  AppendBytes(out);
  out.append(body);
  return out;
}

}  // namespace tamber::pkg::protocol
