// Request: one HTTP request: its header, its URI and urlencoded form
// arguments parsed on first use, its body (a pooled buffer, caller-owned raw
// bytes, or a stream still to be read), its multipart form, and what a client
// records to build one. A Request belongs to one task at a time and is reset
// and reused; the body pool is shared and thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/io.h"
#include "lib/base/result.h"
#include "lib/tamber/internal/multipart/multipart.h"
#include "lib/tamber/internal/nocopy/nocopy.h"
#include "lib/tamber/pkg/common/bytebufferpool/bytebufferpool.h"
#include "lib/tamber/pkg/common/config/config.h"
#include "lib/tamber/pkg/protocol/args.h"
#include "lib/tamber/pkg/protocol/request_header.h"
#include "lib/tamber/pkg/protocol/uri.h"

namespace tamber::pkg::protocol {

using internal::multipart::FileHeader;
using internal::multipart::Form;

// The default largest size a gzip-encoded body may inflate to; more fails
// with errors::ErrBodyTooLarge.
inline constexpr int64_t kMaxGunzippedBodySize = 64 << 20;

// The most of a multipart form's file contents held in memory when the form is read from a
// body, before the handler or when it asks; more goes to temporary files. Text values may take
// this much plus the multipart reader's own margin, and no more.
inline constexpr int64_t kMaxInMemoryFormFileSize = 16 << 20;

// The public error "http: no such file".
const base::Error& ErrMissingFile();

// An empty byte source: reads give end of input, closing succeeds.
std::shared_ptr<base::Reader> NoBody();

// A file recorded for a request being built.
struct File {
  std::string Name;       // file path or name
  std::string ParamName;  // form field name
  std::shared_ptr<base::Reader> Reader;
};

// A multipart field recorded for a request being built.
struct MultipartField {
  std::string Param;
  std::string FileName;
  std::string ContentType;
  std::shared_ptr<base::Reader> Reader;
};

// User and password of a Basic Authorization value.
struct BasicAuthInfo {
  std::string user;
  std::string password;
  bool ok = false;
};

class Request {
 public:
  Request();
  ~Request();
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;

  RequestHeader Header;

  // ---- body ----
  // The body: raw bytes, else a stream read to its end (then closed), else a
  // multipart form encoded with its boundary, else the body buffer.
  base::Result<std::string_view> BodyE();
  // BodyE without the error (no bytes on failure).
  std::string_view Body();
  // Raw bytes or the buffer's content; never reads a stream.
  std::string_view BodyBytes() const;
  // The body buffer, taken from the pool on first use; forgets raw bytes.
  common::bytebufferpool::ByteBuffer* BodyBuffer();
  void SetBody(std::string_view body);
  void SetBodyString(std::string_view body) { SetBody(body); }
  // Appends p to the body, whatever holds it (a raw body, a stream, a form read before the
  // handler). A stream that could not be read whole leaves no body: p alone is kept, and the
  // request is marked (FormIncomplete).
  void AppendBody(std::string_view p);
  void AppendBodyString(std::string_view s) { AppendBody(s); }
  // Keeps a view of the caller's bytes as the body (no copy); they must stay
  // unchanged while the request uses them.
  void SetBodyRaw(std::string_view body);
  // Takes body over as a raw body the request owns until its body is reset, then frees it (a
  // large one): a body read whole that no buffer of the connection's holds.
  void SetBodyOwned(std::string body);
  // Exchanges the body with body and returns the old one (a stream read whole, a form read
  // before the handler written out); a form read before is read again from the new body. A
  // stream that could not be read whole gives an empty old body and marks the request
  // (FormIncomplete).
  std::string SwapBody(std::string body);
  // A sink whose writes append to the body.
  base::Writer& BodyWriter() { return w_; }
  base::Error BodyWriteTo(base::Writer& w);
  void SetBodyStream(std::shared_ptr<base::Reader> stream, int64_t size);
  void ConstructBodyStream(std::unique_ptr<common::bytebufferpool::ByteBuffer> body,
                           std::shared_ptr<base::Reader> stream);
  std::shared_ptr<base::Reader> BodyStream() const;
  bool IsBodyStream() const;
  // Closes the stream (when it can be closed) and forgets it; without one, nothing to do.
  base::Error CloseBodyStream() { return bodyStream_ ? closeBodyStream() : base::Error(); }
  void ResetBody();
  void SetMaxKeepBodySize(int64_t n) { maxKeepBodySize_ = n; }
  // The largest size a gzip-encoded body may inflate to (survives resets).
  void SetMaxGunzippedBodySize(int64_t n) { maxGunzippedBodySize_ = n; }

  // ---- URI and header pass-through ----
  protocol::URI* URI();
  void ParseURI();
  bool IsURIParsed() const { return parsedURI_; }
  std::string_view Host() { return URI()->Host(); }
  std::string_view Path() { return URI()->Path(); }
  std::string_view QueryString() { return URI()->QueryString(); }
  void SetHost(std::string_view host) { URI()->SetHost(host); }
  void SetQueryString(std::string_view q) { URI()->SetQueryString(q); }
  std::string_view Scheme() const { return uri_.Scheme(); }
  std::string_view RequestURI() const { return Header.RequestURI(); }
  void SetRequestURI(std::string_view uri);
  std::string_view Method() const { return Header.Method(); }
  void SetMethod(std::string_view m) { Header.SetMethod(m); }
  void SetHeader(std::string_view k, std::string_view v) { Header.Set(k, v); }
  void SetHeaders(const std::map<std::string, std::string>& h);
  void SetCookie(std::string_view k, std::string_view v) { Header.SetCookie(k, v); }
  void SetCookies(const std::map<std::string, std::string>& c);
  bool ConnectionClose() const { return Header.ConnectionClose(); }
  void SetConnectionClose() { Header.SetConnectionClose(true); }
  // The client waits for "100 Continue" before its body (RequestHeader::ExpectsContinue).
  bool MayContinue();
  void SetIsTLS(bool tls) { isTLS_ = tls; }

  // ---- urlencoded form arguments ----
  Args* PostArgs();
  std::string_view PostArgString() { return postArgs_.QueryString(); }
  void SetFormData(const std::map<std::string, std::string>& data);
  void SetFormDataFromValues(const std::map<std::string, std::vector<std::string>>& data);
  // True when a form was read only in part while its accessors answered as if it were whole:
  // urlencoded arguments past their bound, a multipart form whose read failed behind an
  // accessor that has no error to give, or a streamed body that could not be read whole (by
  // any accessor: what was read of it is no body). The server then refuses the request.
  bool FormIncomplete() const { return formIncomplete_; }
  void MarkFormIncomplete() { formIncomplete_ = true; }

  // ---- multipart form ----
  // The form parsed by the Content-Type boundary (cached).
  base::Result<Form*> MultipartForm();
  // The first file of the field.
  base::Result<const FileHeader*> FormFile(std::string_view name);
  bool HasMultipartForm() const { return multipartForm_ != nullptr; }
  bool OnlyMultipartForm() const;
  std::string_view MultipartFormBoundary() const { return multipartFormBoundary_; }
  void SetMultipartFormBoundary(std::string_view b) { multipartFormBoundary_.assign(b); }
  // Removes the form's temporary files and forgets it, the boundary and the
  // recorded files and fields.
  void RemoveMultipartFormFiles();
  // Stores a parsed form (used by the body reader's pre-parse).
  void setMultipartForm(std::unique_ptr<Form> f) { multipartForm_ = std::move(f); }

  // ---- request building (recorded only) ----
  void SetFile(std::string_view param, std::string_view path);
  void SetFiles(const std::map<std::string, std::string>& files);
  void SetFileReader(std::string_view param, std::string_view fileName,
                     std::shared_ptr<base::Reader> r);
  const std::vector<File>& MultipartFiles() const { return multipartFiles_; }
  void SetMultipartField(std::string_view param, std::string_view fileName,
                         std::string_view contentType, std::shared_ptr<base::Reader> r);
  void SetMultipartFields(const std::vector<MultipartField>& fields);
  const std::vector<MultipartField>& MultipartFields() const { return multipartFields_; }
  void SetMultipartFormData(const std::map<std::string, std::string>& data);
  void SetBasicAuth(std::string_view user, std::string_view password);
  void SetAuthToken(std::string_view token);
  void SetAuthSchemeToken(std::string_view scheme, std::string_view token);
  BasicAuthInfo BasicAuth();
  common::config::RequestOptions* Options();
  void SetOptions(const std::vector<common::config::RequestOption>& opts);

  // ---- copy and reset ----
  void CopyTo(Request* dst);
  void CopyToSkipBody(Request* dst);
  void Reset();
  void ResetWithoutConn();
  void ResetSkipHeader();

 private:
  base::Error closeBodyStream();
  base::Error readBodyStreamWhole(size_t extra);
  // The body's bytes into the body buffer, with room for extra bytes more (see request.cpp);
  // the first failure.
  base::Error holdBodyInBuffer(size_t extra);
  void bodyCut();
  void forgetPostArgs();
  void releaseOwnedBodyRaw();
  class requestBodyWriter final : public base::Writer {
   public:
    using base::Writer::Write;
    explicit requestBodyWriter(Request* r) : r_(r) {}
    base::IoResult Write(const uint8_t* p, size_t n) override {
      r_->AppendBody(std::string_view(reinterpret_cast<const char*>(p), n));
      return {n, {}};
    }

   private:
    Request* r_;
  };

  void parsePostArgs();
  base::Result<std::unique_ptr<Form>> readMultipartForm();

  internal::nocopy::NoCopy noCopy_;
  protocol::URI uri_;
  Args postArgs_;
  std::shared_ptr<base::Reader> bodyStream_;
  requestBodyWriter w_;
  std::unique_ptr<common::bytebufferpool::ByteBuffer> body_;
  std::string_view bodyRaw_;
  bool hasBodyRaw_ = false;
  std::string ownedBodyRaw_;  // a raw body copied by CopyTo, or taken over by SetBodyOwned
  int64_t maxKeepBodySize_ = 0;
  int64_t maxGunzippedBodySize_ = kMaxGunzippedBodySize;
  std::unique_ptr<Form> multipartForm_;
  std::string multipartFormBoundary_;
  bool parsedURI_ = false;
  bool parsedPostArgs_ = false;
  bool formIncomplete_ = false;
  bool isTLS_ = false;
  std::vector<File> multipartFiles_;
  std::vector<MultipartField> multipartFields_;
  std::unique_ptr<common::config::RequestOptions> options_;
  std::string encodedForm_;  // the body made from a multipart form by BodyE
};

// Reads a whole form of at most size bytes; file contents beyond
// maxInMemory bytes go to temporary files.
base::Result<std::unique_ptr<Form>> ReadMultipartForm(base::Reader& r, std::string_view boundary,
                                                      int64_t size, int64_t maxInMemory);
// ReadMultipartForm with the request's boundary; on success the form is
// stored in the request.
base::Error ParseMultipartForm(base::Reader& r, Request* req, int64_t size, int64_t maxInMemory);
// Writes the form's values and files with the boundary (an empty boundary is
// a programming error).
base::Error WriteMultipartForm(base::Writer& w, const Form& f, std::string_view boundary);
base::Result<std::string> MarshalMultipartForm(const Form& f, std::string_view boundary);

}  // namespace tamber::pkg::protocol
