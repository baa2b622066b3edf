/*
 * Keeps the request line and headers of one HTTP request, answers lookups by name and writes the
 * block in wire form. Set, SetCanonical and Add go through setSpecialHeader, which takes known
 * names into fields of their own; what it declines goes on the list h_. Cookie entries may sit raw
 * on that list until collectCookies parses them into cookies_, and cookiesCollected_ tells lookups
 * where to search. bufKV_ is scratch shared by many methods, so a view into it lasts only until
 * the next write there.
 */
#include "lib/tamber/pkg/protocol/request_header.h"

#include <charconv>

#include "lib/base/strings.h"
#include "lib/tamber/internal/bytesconv/bytesconv.h"
#include "lib/tamber/internal/bytestr/bytestr.h"
#include "lib/tamber/pkg/common/utils/utils.h"
#include "lib/tamber/pkg/protocol/header_line.h"

namespace tamber::pkg::protocol {

namespace bytesconv = internal::bytesconv;
namespace bytestr = internal::bytestr;
using common::utils::CaseInsensitiveCompare;
using common::utils::NormalizeHeaderKey;

namespace {

// The largest uint64_t has 20 digits, so 24 bytes suffice and to_chars cannot fail. It writes no
// terminator, hence the end taken from r.ptr.
void AppendUint64(std::string& dst, uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof(buf), v);
  dst.append(buf, r.ptr);
}

}  // namespace

std::string_view RequestHeader::Method() const {
  return method_.empty() ? bytestr::StrGet : std::string_view(method_);
}

std::string_view RequestHeader::RequestURI() const {
  return requestURI_.empty() ? bytestr::StrSlash : std::string_view(requestURI_);
}

// True selects HTTP/1.0, false HTTP/1.1. This affects GetProtocol and IsHTTP11; AppendBytes writes
// HTTP/1.1 whatever is stored.
void RequestHeader::SetNoHTTP11(bool b) {
  protocol_.assign(b ? bytestr::StrHTTP10 : bytestr::StrHTTP11);
}

bool RequestHeader::IsHTTP11() const { return protocol_ == bytestr::StrHTTP11; }
bool RequestHeader::IsGet() const { return Method() == bytestr::StrGet; }
bool RequestHeader::IsHead() const { return Method() == bytestr::StrHead; }
bool RequestHeader::IsPost() const { return Method() == bytestr::StrPost; }
bool RequestHeader::IsPut() const { return Method() == bytestr::StrPut; }
bool RequestHeader::IsDelete() const { return Method() == bytestr::StrDelete; }
bool RequestHeader::IsConnect() const { return Method() == bytestr::StrConnect; }
bool RequestHeader::IsOptions() const { return Method() == bytestr::StrOptions; }
bool RequestHeader::IsTrace() const { return Method() == bytestr::StrTrace; }

// Keeps number, text and Transfer-Encoding in step, so this call leaves one kind of framing
// declared. 10 stores "10" and removes Transfer-Encoding; -1 clears the text and sets "chunked",
// straight on the list because setSpecialHeader swallows that name.
void RequestHeader::SetContentLength(int64_t contentLength) {
  contentLength_ = contentLength;
  if (contentLength >= 0) {
    contentLengthBytes_.clear();
    (void)bytesconv::AppendUint(contentLengthBytes_, contentLength);
    delAllArgs(h_, bytestr::StrTransferEncoding);
    return;
  }
  contentLengthBytes_.clear();
  setArg(h_, bytestr::StrTransferEncoding, bytestr::StrChunked, false);
}

void RequestHeader::ResetConnectionClose() {
  if (connectionClose_) {
    connectionClose_ = false;
    delAllArgs(h_, bytestr::StrConnection);
  }
}

// Never null, and the same pointer for the life of the header, as resets empty the trailer and do
// not free it. The type needs its protocol:: prefix because this method hides the plain name.
protocol::Trailer* RequestHeader::Trailer() {
  if (!trailer_) trailer_ = std::make_unique<protocol::Trailer>();
  return trailer_.get();
}

void RequestHeader::DisableNormalizing() {
  disableNormalizing_ = true;
  Trailer()->DisableNormalizing();
}

void RequestHeader::setTrailerValue(std::string_view value) {
  trailerScratch_.assign(value);
  (void)Trailer()->SetTrailers(trailerScratch_);
}

// True means the header is dealt with and must stay off the list, even if its value was discarded.
// Names compare without regard to case, so routing also works with normalising off.
bool RequestHeader::setSpecialHeader(std::string_view key, std::string_view value) {
  if (key.empty()) return false;
  switch (key[0] | 0x20) {
    case 'c':
      if (CaseInsensitiveCompare(bytestr::StrContentType, key)) {
        contentType_.assign(value);
        return true;
      }
      if (CaseInsensitiveCompare(bytestr::StrContentLength, key)) {
        // A value that fails to parse, such as "12x", leaves the earlier length in place and still
        // counts as handled, so it does not land on the list. A good one keeps its text as
        // received: "007" gives the number 7.
        auto n = ParseContentLength(value);
        if (n.ok()) {
          contentLength_ = *n;
          contentLengthBytes_.assign(value);
        }
        return true;
      }
      if (CaseInsensitiveCompare(bytestr::StrConnection, key)) {
        if (value == bytestr::StrClose) {
          connectionClose_ = true;
        } else {
          // The flag has to go off first, since peek looks at it before the list and would still
          // answer "close".
          ResetConnectionClose();
          setArg(h_, key, value, false);
        }
        return true;
      }
      if (CaseInsensitiveCompare(bytestr::StrCookie, key)) {
        // Collecting first puts cookies already on the list ahead of the new ones. The new pairs
        // join those present, so a second Cookie header does not replace the first.
        collectCookies();
        parseRequestCookies(cookies_, value);
        return true;
      }
      return false;
    case 'h':
      if (CaseInsensitiveCompare(bytestr::StrHost, key)) {
        host_.assign(value);
        return true;
      }
      return false;
    case 't':
      // Accepted and dropped: a caller declares chunked framing through SetContentLength, not by
      // setting this name.
      if (CaseInsensitiveCompare(bytestr::StrTransferEncoding, key)) return true;
      if (CaseInsensitiveCompare(bytestr::StrTrailer, key)) {
        setTrailerValue(value);
        return true;
      }
      return false;
    case 'u':
      if (CaseInsensitiveCompare(bytestr::StrUserAgent, key)) {
        userAgent_.assign(value);
        return true;
      }
      return false;
    default:
      return false;
  }
}

// Passes on views of bufKV_, so nothing reached from SetCanonical may write to that buffer, or key
// and value would change while in use.
void RequestHeader::Set(std::string_view key, std::string_view value) {
  initHeaderKV(bufKV_, key, value, disableNormalizing_);
  SetCanonical(bufKV_.key, bufKV_.value);
}

void RequestHeader::SetBytesKV(std::string_view key, std::string_view value) { Set(key, value); }

void RequestHeader::SetCanonical(std::string_view key, std::string_view value) {
  if (setSpecialHeader(key, value)) return;
  setArg(h_, key, value, false);
}

// Special names are routed first, so adding Host twice keeps the last value. Other names get a new
// entry each time.
void RequestHeader::Add(std::string_view key, std::string_view value) {
  if (setSpecialHeader(key, value)) return;
  argsKV& kv = allocArg(h_);
  kv.key.assign(key);
  NormalizeHeaderKey(kv.key, disableNormalizing_);
  kv.value.assign(value);
  kv.noValue = false;
}

void RequestHeader::SetArgBytes(std::string_view key, std::string_view value, bool noValue) {
  setArg(h_, key, value, noValue);
}

void RequestHeader::AddArgBytes(std::string_view key, std::string_view value, bool noValue) {
  appendArg(h_, key, value, noValue);
}

std::string_view RequestHeader::Peek(std::string_view key) {
  initHeaderKV(bufKV_, key, {}, disableNormalizing_);
  return peek(bufKV_.key);
}

// Compares names exactly. With normalising off, Peek("host") therefore does not see host_,
// although Set("host", ...) fills it.
std::string_view RequestHeader::peek(std::string_view key) {
  if (key == bytestr::StrHost) return host_;
  if (key == bytestr::StrContentType) return contentType_;
  if (key == bytestr::StrUserAgent) return userAgent_;
  if (key == bytestr::StrContentLength) return contentLengthBytes_;
  if (key == bytestr::StrConnection) {
    if (connectionClose_) return bytestr::StrClose;
    return peekArgStr(h_, key);
  }
  if (key == bytestr::StrCookie) {
    // Collected cookies are off the list and must be joined again. Before that, the first raw
    // entry is the answer: with "a=1; b=2" and "c=3" on the list it is "a=1; b=2".
    if (cookiesCollected_) {
      cookieScratch_.clear();
      appendRequestCookieBytes(cookieScratch_, cookies_);
      return cookieScratch_;
    }
    return peekArgStr(h_, key);
  }
  if (key == bytestr::StrTrailer) {
    trailerScratch_ = Trailer()->GetBytes();
    return trailerScratch_;
  }
  return peekArgStr(h_, key);
}

const std::vector<std::string_view>& RequestHeader::PeekAll(std::string_view key) {
  initHeaderKV(bufKV_, key, {}, disableNormalizing_);
  return peekAll(bufKV_.key);
}

const std::vector<std::string_view>& RequestHeader::peekAll(std::string_view key) {
  mulHeader_.clear();
  // The parameter is a reference because the stored view must point at the member, not at a copy
  // that ends with the call.
  auto one_if_set = [&](const std::string& v) {
    if (!v.empty()) mulHeader_.push_back(v);
  };
  if (key == bytestr::StrHost) {
    one_if_set(host_);
  } else if (key == bytestr::StrContentType) {
    one_if_set(contentType_);
  } else if (key == bytestr::StrUserAgent) {
    one_if_set(userAgent_);
  } else if (key == bytestr::StrContentLength) {
    // No empty check here: an unset length yields one empty value, while an unset Host yields an
    // empty list.
    mulHeader_.push_back(contentLengthBytes_);
  } else if (key == bytestr::StrConnection) {
    if (connectionClose_) {
      mulHeader_.push_back(bytestr::StrClose);
    } else {
      peekAllArgBytesToDst(mulHeader_, h_, key);
    }
  } else if (key == bytestr::StrCookie) {
    if (cookiesCollected_) {
      cookieScratch_.clear();
      appendRequestCookieBytes(cookieScratch_, cookies_);
      mulHeader_.push_back(cookieScratch_);
    } else {
      peekAllArgBytesToDst(mulHeader_, h_, key);
    }
  } else {
    peekAllArgBytesToDst(mulHeader_, h_, key);
  }
  return mulHeader_;
}

std::vector<std::string> RequestHeader::GetAll(std::string_view key) {
  std::vector<std::string> out;
  for (std::string_view v : PeekAll(key)) out.emplace_back(v);
  return out;
}

void RequestHeader::Del(std::string_view key) {
  initHeaderKV(bufKV_, key, {}, disableNormalizing_);
  del(bufKV_.key);
}

// Clears the list as well as the field, since AddArgBytes can put a special name there. For Cookie
// this removes both parsed pairs and raw entries.
void RequestHeader::del(std::string_view key) {
  if (key == bytestr::StrHost) {
    host_.clear();
  } else if (key == bytestr::StrContentType) {
    contentType_.clear();
  } else if (key == bytestr::StrUserAgent) {
    userAgent_.clear();
  } else if (key == bytestr::StrContentLength) {
    contentLength_ = 0;
    contentLengthBytes_.clear();
  } else if (key == bytestr::StrConnection) {
    connectionClose_ = false;
  } else if (key == bytestr::StrCookie) {
    cookies_.clear();
  } else if (key == bytestr::StrTrailer) {
    Trailer()->ResetSkipNormalize();
  }
  delAllArgs(h_, key);
}

// f gets views into the fields, the list and bufKV_, so it must not call methods that change the
// header or use that buffer.
void RequestHeader::VisitAll(const ArgsVisitor& f) {
  if (!host_.empty()) f(bytestr::StrHost, host_);
  if (!contentLengthBytes_.empty()) f(bytestr::StrContentLength, contentLengthBytes_);
  if (!contentType_.empty()) f(bytestr::StrContentType, contentType_);
  if (!userAgent_.empty()) f(bytestr::StrUserAgent, userAgent_);
  if (!Trailer()->Empty()) {
    std::string names = Trailer()->GetBytes();
    f(bytestr::StrTrailer, names);
  }
  collectCookies();
  if (!cookies_.empty()) {
    bufKV_.value.clear();
    appendRequestCookieBytes(bufKV_.value, cookies_);
    f(bytestr::StrCookie, bufKV_.value);
  }
  visitArgs(h_, f);
  if (connectionClose_) f(bytestr::StrConnection, bytestr::StrClose);
}

int RequestHeader::Len() {
  int n = 0;
  VisitAll([&](std::string_view, std::string_view) { n++; });
  return n;
}

// Moves raw Cookie entries into cookies_ once. They must be on the list before the first call,
// because the flag stops later scans until ResetSkipNormalize clears it.
void RequestHeader::collectCookies() {
  if (cookiesCollected_) return;
  for (size_t i = 0; i < h_.size();) {
    if (h_[i].key == bytestr::StrCookie) {
      parseRequestCookies(cookies_, h_[i].value);
      removeArgAt(h_, i);
      // i stays put, as the next entry now has this index.
      continue;
    }
    i++;
  }
  cookiesCollected_ = true;
}

std::string_view RequestHeader::Cookie(std::string_view key) {
  collectCookies();
  return peekArgStr(cookies_, key);
}

void RequestHeader::SetCookie(std::string_view key, std::string_view value) {
  collectCookies();
  setArg(cookies_, key, value, false);
}

void RequestHeader::DelCookie(std::string_view key) {
  collectCookies();
  delAllArgs(cookies_, key);
}

// Without collecting first, raw entries would stay on the list and the cookies would return at the
// next collection.
void RequestHeader::DelAllCookies() {
  collectCookies();
  cookies_.clear();
}

void RequestHeader::VisitAllCookie(const ArgsVisitor& f) {
  collectCookies();
  visitArgs(cookies_, f);
}

std::vector<CookiePtr> RequestHeader::Cookies() {
  std::vector<CookiePtr> out;
  VisitAllCookie([&](std::string_view key, std::string_view value) {
    CookiePtr c = AcquireCookie();
    c->SetKeyBytes(key);
    c->SetValueBytes(value);
    out.push_back(std::move(c));
  });
  return out;
}

// Judges the first occurrence only: it must end at a comma or the end of the value, and begin at
// the start or after a space. In "deflate, gzip" the match runs from 9 to 13, the end, and byte 8
// is a space, so the answer is true.
bool RequestHeader::HasAcceptEncodingBytes(std::string_view acceptEncoding) {
  std::string_view ae = peek(bytestr::StrAcceptEncoding);
  size_t n = ae.find(acceptEncoding);
  if (n == std::string_view::npos) return false;
  size_t after = n + acceptEncoding.size();
  if (after < ae.size() && ae[after] != ',') return false;
  if (n == 0) return true;
  return ae[n - 1] == ' ';
}

bool RequestHeader::listsContinue(const argsKV& kv) {
  // ExpectsContinue filters by this size before it calls here; a wrong constant would make it pass
  // over real Expect entries.
  static_assert(bytestr::StrExpect.size() == kExpectNameSize);
  if (!CaseInsensitiveCompare(kv.key, bytestr::StrExpect)) return false;
  std::string_view rest = kv.value;
  // Takes one item per round. "foo, 100-Continue" gives "foo", then " 100-Continue", which matches
  // once trimmed.
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    const std::string_view expectation = base::TrimSpace(rest.substr(0, comma));
    if (CaseInsensitiveCompare(expectation, bytestr::Str100Continue)) return true;
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return false;
}

// Returns a view into contentType_, valid until that changes. Type and parameter name are matched
// case-sensitively.
std::string_view RequestHeader::MultipartFormBoundary() const {
  std::string_view b = contentType_;
  if (b.substr(0, bytestr::StrMultipartFormData.size()) != bytestr::StrMultipartFormData) return {};
  b.remove_prefix(bytestr::StrMultipartFormData.size());
  if (b.empty() || b[0] != ';') return {};
  // Each round starts with b at a ';'. For ";charset=utf-8; boundary=xyz; x=1" the first skips
  // charset, the second finds boundary, and the cut at the following ';' leaves "xyz".
  while (!b.empty()) {
    b.remove_prefix(1);  // the ';'
    while (!b.empty() && b[0] == ' ') b.remove_prefix(1);
    if (b.substr(0, bytestr::StrBoundary.size()) == bytestr::StrBoundary) {
      b.remove_prefix(bytestr::StrBoundary.size());
      if (b.empty() || b[0] != '=') return {};
      b.remove_prefix(1);
      size_t semi = b.find(';');
      if (semi != std::string_view::npos) b = b.substr(0, semi);
      // The size test keeps a lone quote from counting as both the opening and the closing one.
      if (b.size() > 1 && b.front() == '"' && b.back() == '"') b = b.substr(1, b.size() - 2);
      return b;
    }
    size_t semi = b.find(';');
    if (semi == std::string_view::npos) return {};
    b.remove_prefix(semi);
  }
  return {};
}

// The text is complete before contentType_ is written, so a view from MultipartFormBoundary may be
// passed in. A view into bufKV_.value may not, as the first assign overwrites it.
void RequestHeader::SetMultipartFormBoundary(std::string_view boundary) {
  bufKV_.value.assign("multipart/form-data; boundary=");
  bufKV_.value.append(boundary);
  SetContentTypeBytes(bufKV_.value);
}

// A negative startPos asks for that many last bytes and endPos is ignored: (-500, 7) gives
// "bytes=-500". A negative endPos leaves the range open: (500, -1) gives "bytes=500-".
void RequestHeader::SetByteRange(int64_t startPos, int64_t endPos) {
  std::string& v = bufKV_.value;
  v.assign("bytes=");
  if (startPos >= 0) {
    AppendUint64(v, static_cast<uint64_t>(startPos));
    v.push_back('-');
    if (endPos >= 0) AppendUint64(v, static_cast<uint64_t>(endPos));
  } else {
    v.push_back('-');
    // Unsigned subtraction wraps, so INT64_MIN gives 9223372036854775808, where negating the
    // signed value would overflow.
    AppendUint64(v, uint64_t{0} - static_cast<uint64_t>(startPos));
  }
  SetCanonical(bytestr::StrRange, v);
}

void RequestHeader::Reset() {
  disableNormalizing_ = false;
  Trailer()->Reset();
  ResetSkipNormalize();
}

// Leaves disableNormalizing_ as it is. cookiesCollected_ must return to false, or the next
// request's Cookie entries would not be scanned, and mulHeader_ is emptied because its views point
// into strings cleared here.
void RequestHeader::ResetSkipNormalize() {
  connectionClose_ = false;
  noDefaultContentType_ = false;
  cookiesCollected_ = false;
  contentLength_ = 0;
  contentLengthBytes_.clear();
  method_.clear();
  requestURI_.clear();
  host_.clear();
  contentType_.clear();
  userAgent_.clear();
  mulHeader_.clear();
  protocol_.clear();
  h_.clear();
  Trailer()->ResetSkipNormalize();
  cookies_.clear();
  rawHeaders_.clear();
}

// dst must be a different header, because its Reset runs before anything is read from this one.
void RequestHeader::CopyTo(RequestHeader* dst) {
  dst->Reset();
  dst->disableNormalizing_ = disableNormalizing_;
  dst->connectionClose_ = connectionClose_;
  dst->noDefaultContentType_ = noDefaultContentType_;
  dst->contentLength_ = contentLength_;
  dst->contentLengthBytes_.assign(contentLengthBytes_);
  dst->method_.assign(method_);
  dst->requestURI_.assign(requestURI_);
  dst->host_.assign(host_);
  dst->contentType_.assign(contentType_);
  dst->userAgent_.assign(userAgent_);
  Trailer()->CopyTo(dst->Trailer());
  copyArgs(dst->h_, h_);
  copyArgs(dst->cookies_, cookies_);
  // Must agree with the lists just copied: a wrong true would leave raw Cookie entries unparsed, a
  // wrong false would make peek search the list for cookies that are not there.
  dst->cookiesCollected_ = cookiesCollected_;
  dst->rawHeaders_.assign(rawHeaders_);
  dst->protocol_.assign(protocol_);
}

// Does not collect cookies. Raw entries go out with the list and parsed ones as one line; as
// collecting moves them, none is sent twice.
void RequestHeader::AppendBytes(std::string& dst) {
  dst.append(Method());
  dst.push_back(' ');
  dst.append(RequestURI());
  dst.push_back(' ');
  dst.append(bytestr::StrHTTP11);
  dst.append(bytestr::StrCRLF);

  if (!userAgent_.empty()) appendHeaderLine(dst, bytestr::StrUserAgent, userAgent_);
  if (!host_.empty()) appendHeaderLine(dst, bytestr::StrHost, host_);
  if (!contentType_.empty()) {
    appendHeaderLine(dst, bytestr::StrContentType, contentType_);
  } else if (!IgnoreBody() && !noDefaultContentType_) {
    appendHeaderLine(dst, bytestr::StrContentType, bytestr::StrPostArgsContentType);
  }
  // The text decides, not contentLength_: a length given only to InitContentLengthWithValue writes
  // no line.
  if (!contentLengthBytes_.empty()) {
    appendHeaderLine(dst, bytestr::StrContentLength, contentLengthBytes_);
  }
  // The line writer drops an entry with a malformed name, such as "X-Weird Key", and turns CR and
  // LF in a value into spaces.
  for (const argsKV& kv : h_) appendHeaderLine(dst, kv.key, kv.value);
  if (!Trailer()->Empty()) appendHeaderLine(dst, bytestr::StrTrailer, Trailer()->GetBytes());
  if (!cookies_.empty()) {
    // Written through the header-line writer so that line breaks inside
    // cookie values cannot start a new header.
    std::string joined;
    appendRequestCookieBytes(joined, cookies_);
    appendHeaderLine(dst, bytestr::StrCookie, joined);
  }
  if (connectionClose_) appendHeaderLine(dst, bytestr::StrConnection, bytestr::StrClose);
  dst.append(bytestr::StrCRLF);
}

// dst is bufKV_.value here, so AppendBytes must not use that buffer as scratch.
std::string_view RequestHeader::Header() {
  bufKV_.value.clear();
  AppendBytes(bufKV_.value);
  return bufKV_.value;
}

// Swapping in an empty string before reserve avoids copying text that is given up anyway. If the
// capacity suffices, the old text stays.
void RequestHeader::InitBufValue(size_t size) {
  if (bufKV_.value.capacity() < size) {
    bufKV_.value = std::string();
    bufKV_.value.reserve(size);
  }
}

}  // namespace tamber::pkg::protocol
