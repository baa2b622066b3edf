// RequestHeader: everything of an HTTP request but its body. The headers the
// framework acts on (Host, Content-Type, User-Agent, Content-Length,
// Connection, Cookie, Trailer) live in fields of their own; all others stay
// in an ordered list. Storage is owned and reused across resets. One header
// belongs to one request and one task; even lookups change scratch state.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/tamber/internal/bytesconv/bytesconv.h"
#include "lib/tamber/internal/nocopy/nocopy.h"
#include "lib/tamber/pkg/protocol/args.h"
#include "lib/tamber/pkg/protocol/cookie.h"
#include "lib/tamber/pkg/protocol/trailer.h"

namespace tamber::pkg::protocol {

class RequestHeader {
 public:
  RequestHeader() = default;

  // ---- request line ----
  // The method, "GET" when unset.
  std::string_view Method() const;
  void SetMethod(std::string_view method) { internal::bytesconv::AssignBytes(method_, method); }
  void SetMethodBytes(std::string_view method) {
    internal::bytesconv::AssignBytes(method_, method);
  }
  // The request target as received, "/" when unset.
  std::string_view RequestURI() const;
  void SetRequestURI(std::string_view uri) { internal::bytesconv::AssignBytes(requestURI_, uri); }
  void SetRequestURIBytes(std::string_view uri) {
    internal::bytesconv::AssignBytes(requestURI_, uri);
  }
  std::string_view GetProtocol() const { return protocol_; }
  void SetProtocol(std::string_view p) { internal::bytesconv::AssignBytes(protocol_, p); }
  void SetNoHTTP11(bool b);
  // The protocol is exactly "HTTP/1.1" (an empty one is not).
  bool IsHTTP11() const;
  bool IsGet() const;
  bool IsHead() const;
  bool IsPost() const;
  bool IsPut() const;
  bool IsDelete() const;
  bool IsConnect() const;
  bool IsOptions() const;
  bool IsTrace() const;
  bool IgnoreBody() const { return IsGet() || IsHead(); }

  // ---- special fields ----
  std::string_view Host() const { return host_; }
  void SetHost(std::string_view host) { internal::bytesconv::AssignBytes(host_, host); }
  void SetHostBytes(std::string_view host) { internal::bytesconv::AssignBytes(host_, host); }
  std::string_view ContentType() const { return contentType_; }
  void SetContentTypeBytes(std::string_view ct) {
    internal::bytesconv::AssignBytes(contentType_, ct);
  }
  std::string_view UserAgent() const { return userAgent_; }
  void SetUserAgentBytes(std::string_view ua) { internal::bytesconv::AssignBytes(userAgent_, ua); }
  // 0 or more: a fixed length; -1 chunked; -2 none declared.
  int64_t ContentLength() const { return contentLength_; }
  std::string_view ContentLengthBytes() const { return contentLengthBytes_; }
  // A length of 0 or more removes Transfer-Encoding; a negative one declares
  // "Transfer-Encoding: chunked".
  void SetContentLength(int64_t contentLength);
  void SetContentLengthBytes(std::string_view b) {
    internal::bytesconv::AssignBytes(contentLengthBytes_, b);
  }
  void InitContentLengthWithValue(int64_t contentLength) { contentLength_ = contentLength; }
  bool ConnectionClose() const { return connectionClose_; }
  void SetConnectionClose(bool close) { connectionClose_ = close; }
  // Clears the close flag and the Connection entries when the flag is set.
  void ResetConnectionClose();
  void SetNoDefaultContentType(bool b) { noDefaultContentType_ = b; }
  // The declared trailer, made on first use.
  protocol::Trailer* Trailer();
  std::string_view RawHeaders() const { return rawHeaders_; }
  void SetRawHeaders(std::string_view r) { internal::bytesconv::AssignBytes(rawHeaders_, r); }
  void DisableNormalizing();
  bool IsDisableNormalizing() const { return disableNormalizing_; }

  // ---- headers by name ----
  void Set(std::string_view key, std::string_view value);
  void SetBytesKV(std::string_view key, std::string_view value);
  // Key taken as passed.
  void SetCanonical(std::string_view key, std::string_view value);
  // Appends another value (special keys are routed as by Set).
  void Add(std::string_view key, std::string_view value);
  // Straight on the generic list: no normalising, no routing.
  void SetArgBytes(std::string_view key, std::string_view value, bool noValue);
  void AddArgBytes(std::string_view key, std::string_view value, bool noValue);
  // The value (key normalised unless disabled); empty when absent. A joined
  // Cookie or Trailer value is built in scratch storage that the next Peek
  // of the same key reuses.
  std::string_view Peek(std::string_view key);
  std::string_view peek(std::string_view key);
  std::string Get(std::string_view key) { return std::string(Peek(key)); }
  // Every value; the list is overwritten by the next PeekAll.
  const std::vector<std::string_view>& PeekAll(std::string_view key);
  const std::vector<std::string_view>& peekAll(std::string_view key);
  std::vector<std::string> GetAll(std::string_view key);
  // The first generic entry with exactly this key.
  std::string_view PeekArgBytes(std::string_view key) const { return peekArgStr(h_, key); }
  // Whether the client waits for "100 Continue" before it sends the body: "100-continue" is one
  // of the comma-separated expectations of an "Expect" entry, any of them, name and value in
  // any letter case. Other expectations are ignored. Inline: most lists hold no such entry.
  bool ExpectsContinue() const {
    for (const argsKV& kv : h_) {
      if (kv.key.size() == kExpectNameSize && listsContinue(kv)) return true;
    }
    return false;
  }
  void Del(std::string_view key);
  void DelBytes(std::string_view key) { Del(key); }
  void del(std::string_view key);
  // Every header, special ones included (collects the cookies).
  void VisitAll(const ArgsVisitor& f);
  // Only the generic entries (does not collect the cookies).
  void VisitAllCustomHeader(const ArgsVisitor& f) const { visitArgs(h_, f); }
  int Len();

  // ---- cookies (collected from the Cookie headers on first use) ----
  std::string_view Cookie(std::string_view key);
  void SetCookie(std::string_view key, std::string_view value);
  void DelCookie(std::string_view key);
  void DelAllCookies();
  void VisitAllCookie(const ArgsVisitor& f);
  // Pooled copies of the cookies; the caller owns them.
  std::vector<CookiePtr> Cookies();
  std::string_view FullCookie() { return Peek("Cookie"); }

  // ---- particular headers ----
  bool HasAcceptEncodingBytes(std::string_view acceptEncoding);
  std::string_view PeekIfModifiedSinceBytes() { return peek("If-Modified-Since"); }
  std::string_view PeekRange() { return peek("Range"); }
  std::string_view PeekContentEncoding() { return peek("Content-Encoding"); }
  // The boundary of a "multipart/form-data;" content type, empty otherwise.
  std::string_view MultipartFormBoundary() const;
  void SetMultipartFormBoundary(std::string_view boundary);
  // "bytes=start-end", "bytes=start-" or the suffix range "bytes=-n".
  void SetByteRange(int64_t startPos, int64_t endPos);

  // ---- life cycle and wire form ----
  void Reset();
  void ResetSkipNormalize();
  void CopyTo(RequestHeader* dst);
  // Appends the request header block.
  void AppendBytes(std::string& dst);
  // The header block in the scratch buffer, valid until the next scratch use.
  std::string_view Header();
  std::string String() { return std::string(Header()); }
  void InitBufValue(size_t size);
  std::string& GetBufValue() { return bufKV_.value; }

  // The generic list (for the HTTP/1 codec).
  const ArgsList& GetHeaders() const { return h_; }

 private:
  static constexpr size_t kExpectNameSize = 6;  // "Expect"
  // kv is an "Expect" entry that lists "100-continue" (see ExpectsContinue).
  static bool listsContinue(const argsKV& kv);
  bool setSpecialHeader(std::string_view key, std::string_view value);
  void collectCookies();
  void setTrailerValue(std::string_view value);

  internal::nocopy::NoCopy noCopy_;
  bool disableNormalizing_ = false;
  bool connectionClose_ = false;
  bool noDefaultContentType_ = false;
  bool cookiesCollected_ = false;
  int64_t contentLength_ = 0;
  std::string contentLengthBytes_;
  std::string method_;
  std::string requestURI_;
  std::string host_;
  std::string contentType_;
  std::string userAgent_;
  std::vector<std::string_view> mulHeader_;
  std::string protocol_;
  ArgsList h_;
  argsKV bufKV_;
  std::unique_ptr<protocol::Trailer> trailer_;
  ArgsList cookies_;
  std::string rawHeaders_;
  // Scratch storage for joined Cookie and Trailer values.
  std::string cookieScratch_;
  std::string trailerScratch_;
};

}  // namespace tamber::pkg::protocol
