// ResponseHeader: the header half of a response. Status, content length,
// content type and encoding, server, connection close, cookies and trailer
// names live in fields of their own; other headers stay in an ordered list.
// It writes the complete HTTP/1 header block. One header belongs to one
// request and one task; only the shared Date value is process-wide.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "lib/tamber/internal/bytesconv/bytesconv.h"
#include "lib/tamber/internal/nocopy/nocopy.h"
#include "lib/tamber/pkg/protocol/args.h"
#include "lib/tamber/pkg/protocol/cookie.h"
#include "lib/tamber/pkg/protocol/header_line.h"
#include "lib/tamber/pkg/protocol/trailer.h"

namespace tamber::pkg::protocol {

// Warns through the system logger about a status code outside 100..599.
void checkWriteHeaderCode(int64_t code);

class ResponseHeader {
 public:
  ResponseHeader() = default;

  // ---- status, protocol and flags ----
  // The status code, 200 when unset.
  int64_t StatusCode() const { return statusCode_ == 0 ? 200 : statusCode_; }
  // Stores the code whatever it is; codes outside 100..599 are warned about.
  void SetStatusCode(int64_t statusCode);
  // The status (as StatusCode reads it) carries no body: 1xx, 204, 304.
  bool MustSkipContentLength() const;
  std::string_view GetProtocol() const { return protocol_; }
  void SetProtocol(std::string_view p) { protocol_.assign(p); }
  void SetNoHTTP11(bool b);
  bool IsHTTP11() const;
  bool ConnectionClose() const { return connectionClose_; }
  void SetConnectionClose(bool close) { connectionClose_ = close; }
  void ResetConnectionClose();
  bool NoDefaultContentType() const { return noDefaultContentType_; }
  void SetNoDefaultContentType(bool b) { noDefaultContentType_ = b; }
  void SetNoDefaultDate(bool b) { noDefaultDate_ = b; }
  void DisableNormalizing();
  bool IsDisableNormalizing() const { return disableNormalizing_; }
  void SetHeaderLength(int64_t n) { headerLength_ = n; }
  int64_t GetHeaderLength() const { return headerLength_; }

  // ---- special fields ----
  int64_t ContentLength() const { return contentLength_; }
  // Does nothing for a status without body. 0 or more: a fixed length (any
  // Transfer-Encoding removed); -2: identity coding and connection close;
  // other negative values: chunked.
  void SetContentLength(int64_t contentLength);
  void InitContentLengthWithValue(int64_t contentLength) { contentLength_ = contentLength; }
  std::string_view ContentLengthBytes() const { return contentLengthBytes_; }
  void SetContentLengthBytes(std::string_view b) { contentLengthBytes_.assign(b); }
  // The content type, or "text/plain; charset=utf-8" when none is set and
  // the default is not switched off.
  std::string_view ContentType() const;
  void SetContentType(std::string_view ct) { contentType_.assign(ct); }
  void SetContentTypeBytes(std::string_view ct) { contentType_.assign(ct); }
  std::string_view ContentEncoding() const { return contentEncoding_; }
  void SetContentEncoding(std::string_view ce) { contentEncoding_.assign(ce); }
  void SetContentEncodingBytes(std::string_view ce) { contentEncoding_.assign(ce); }
  std::string_view Server() const { return server_; }
  void SetServerBytes(std::string_view s) { internal::bytesconv::AssignBytes(server_, s); }
  // Content-Range "bytes start-end/length"; a negative number is refused.
  base::Error SetContentRange(int64_t startPos, int64_t endPos, int64_t contentLength);

  // ---- generic headers ----
  void Set(std::string_view key, std::string_view value);
  void SetBytesV(std::string_view key, std::string_view value);
  void SetCanonical(std::string_view key, std::string_view value);
  void Add(std::string_view key, std::string_view value);
  void SetArgBytes(std::string_view key, std::string_view value, bool noValue);
  void AddArgBytes(std::string_view key, std::string_view value, bool noValue);
  // The value; a null view when absent. A joined Set-Cookie or Trailer value
  // is built in scratch storage that the next Peek of the same key reuses.
  std::string_view Peek(std::string_view key);
  std::string_view peek(std::string_view key);
  std::string_view PeekArgBytes(std::string_view key) const { return peekArgStr(h_, key); }
  std::string_view PeekLocation() { return peek("Location"); }
  const std::vector<std::string_view>& PeekAll(std::string_view key);
  const std::vector<std::string_view>& peekAll(std::string_view key);
  std::string Get(std::string_view key) { return std::string(Peek(key)); }
  std::vector<std::string> GetAll(std::string_view key);
  void Del(std::string_view key);
  void DelBytes(std::string_view key) { Del(key); }
  void del(std::string_view key);
  ArgsList& GetHeaders() { return h_; }
  void VisitAll(const ArgsVisitor& f);
  int64_t Len();

  // ---- cookies ----
  // Stores the cookie's Set-Cookie text under its name (replacing).
  void SetCookie(protocol::Cookie* cookie);
  // Fills cookie from the stored Set-Cookie of its name; false when none.
  bool Cookie(protocol::Cookie* cookie);
  std::string_view FullCookie() { return Peek("Set-Cookie"); }
  void ParseSetCookie(std::string_view value);
  void VisitAllCookie(const ArgsVisitor& f) const { visitArgs(cookies_, f); }
  ArgsList& GetCookies() { return cookies_; }
  void DelAllCookies() { cookies_.clear(); }
  void DelCookie(std::string_view key) { delAllArgs(cookies_, key); }
  void DelCookieBytes(std::string_view key) { delAllArgs(cookies_, key); }
  // Sends a Set-Cookie that makes the client drop the cookie.
  void DelClientCookie(std::string_view key);
  void DelClientCookieBytes(std::string_view key) { DelClientCookie(key); }

  // ---- life cycle and wire form ----
  void Reset();
  void ResetSkipNormalize();
  void CopyTo(ResponseHeader* dst);
  protocol::Trailer* Trailer();
  // Appends the header block from the status line to the closing CR LF.
  void AppendBytes(std::string& dst);
  // The header block in the scratch buffer, valid until the next Header,
  // Set, SetContentRange or Trailer routing.
  std::string_view Header();
  // The whole head as one block of trusted lines, when there is no header but the fields of
  // their own, no cookie and no trailer (most responses); false otherwise.
  bool SimpleHead(trustedHeadBlock* out);
  // Header followed by body in the same scratch buffer, so that both go out in one write.
  // Valid as Header's view.
  std::string_view HeaderWithBody(std::string_view body);

 private:
  bool setSpecialHeader(std::string_view key, std::string_view value);
  // The status line and the lines of the fields of their own; for a simple head also the
  // Connection line and the block's end.
  void headBlock(bool simple, trustedHeadBlock* b);

  [[maybe_unused]] internal::nocopy::NoCopy noCopy_;
  bool disableNormalizing_ = false;
  bool connectionClose_ = false;
  bool noDefaultContentType_ = false;
  bool noDefaultDate_ = false;
  int64_t statusCode_ = 0;
  int64_t contentLength_ = 0;
  std::string contentLengthBytes_;
  std::string contentEncoding_;
  std::string contentType_;
  std::string server_;
  std::vector<std::string_view> mulHeader_;
  std::string protocol_;
  ArgsList h_;
  argsKV bufKV_;
  std::unique_ptr<protocol::Trailer> trailer_;
  ArgsList cookies_;
  int64_t headerLength_ = 0;
  // Scratch storage for joined Set-Cookie and Trailer values.
  std::string cookieScratch_;
  std::string trailerScratch_;
};

}  // namespace tamber::pkg::protocol
