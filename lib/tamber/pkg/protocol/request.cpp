#include "lib/tamber/pkg/protocol/request.h"

#include <cstring>
#include <functional>

#include "lib/base/fmt.h"
#include "lib/base/panic.h"
#include "lib/tamber/internal/bytestr/bytestr.h"
#include "lib/tamber/pkg/common/compress/compress.h"
#include "lib/tamber/pkg/common/errors/errors.h"
#include "lib/tamber/pkg/common/utils/utils.h"
#include "lib/tamber/pkg/network/network.h"

namespace tamber::pkg::protocol {

namespace bytebufferpool = common::bytebufferpool;
namespace bytestr = internal::bytestr;
namespace compress = common::compress;
namespace errors = common::errors;
namespace multipart = internal::multipart;

namespace {

bytebufferpool::Pool& requestBodyPool() {
  static auto* pool = new bytebufferpool::Pool();
  return *pool;
}

// The largest body buffer kept idle for a later request. One grown past it (for a body read
// whole past the connection's buffer, say) is freed: the pool keeps what it is given for good,
// and it would hold the largest bodies' memory long after they went.
constexpr size_t kMostPooledBody = 4 << 20;

void giveBack(std::unique_ptr<bytebufferpool::ByteBuffer> b) {
  if (b && b->Cap() <= kMostPooledBody) requestBodyPool().Put(std::move(b));
}

// The largest copy of a raw body the request keeps for the next one (a copy CopyTo made, say);
// a larger one (a body read whole past the connection's buffer) is freed with its body.
constexpr size_t kMostKeptOwnedBody = 1 << 20;

// Whether part lies within whole's bytes.
bool liesWithin(std::string_view part, std::string_view whole) {
  return !part.empty() && std::less_equal<>()(whole.data(), part.data()) &&
         std::less_equal<>()(part.data() + part.size(), whole.data() + whole.size());
}

class noBody final : public base::ReadCloser {
 public:
  base::IoResult Read(uint8_t*, size_t) override { return {0, base::ErrEOF}; }
  base::Error Close() override { return {}; }
};

constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string Base64Encode(std::string_view in) {
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    uint32_t v = static_cast<uint8_t>(in[i]) << 16 | static_cast<uint8_t>(in[i + 1]) << 8 |
                 static_cast<uint8_t>(in[i + 2]);
    out.push_back(kB64[v >> 18]);
    out.push_back(kB64[(v >> 12) & 63]);
    out.push_back(kB64[(v >> 6) & 63]);
    out.push_back(kB64[v & 63]);
  }
  size_t rest = in.size() - i;
  if (rest > 0) {
    uint32_t v = static_cast<uint8_t>(in[i]) << 16;
    if (rest == 2) v |= static_cast<uint8_t>(in[i + 1]) << 8;
    out.push_back(kB64[v >> 18]);
    out.push_back(kB64[(v >> 12) & 63]);
    out.push_back(rest == 2 ? kB64[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

// Standard padded base64; false on any malformed input.
bool Base64Decode(std::string_view in, std::string* out) {
  if (in.size() % 4 != 0) return false;
  out->clear();
  auto val = [](char c) -> int {
    const char* p = std::strchr(kB64, c);
    return c != '\0' && p != nullptr ? static_cast<int>(p - kB64) : -1;
  };
  for (size_t i = 0; i < in.size(); i += 4) {
    int a = val(in[i]), b = val(in[i + 1]);
    if (a < 0 || b < 0) return false;
    bool last = i + 4 == in.size();
    char c3 = in[i + 2], c4 = in[i + 3];
    if (last && c3 == '=' && c4 == '=') {
      if ((b & 15) != 0) return false;
      out->push_back(static_cast<char>(a << 2 | b >> 4));
      break;
    }
    int c = val(c3);
    if (c < 0) return false;
    if (last && c4 == '=') {
      if ((c & 3) != 0) return false;
      out->push_back(static_cast<char>(a << 2 | b >> 4));
      out->push_back(static_cast<char>((b & 15) << 4 | c >> 2));
      break;
    }
    int d = val(c4);
    if (d < 0) return false;
    out->push_back(static_cast<char>(a << 2 | b >> 4));
    out->push_back(static_cast<char>((b & 15) << 4 | c >> 2));
    out->push_back(static_cast<char>((c & 3) << 6 | d));
  }
  return true;
}

BasicAuthInfo parseBasicAuth(std::string_view auth) {
  if (auth.size() < bytestr::StrBasicSpace.size() ||
      !common::utils::CaseInsensitiveCompare(auth.substr(0, 6), bytestr::StrBasicSpace)) {
    return {};
  }
  std::string decoded;
  if (!Base64Decode(auth.substr(6), &decoded)) return {};
  size_t colon = decoded.find(':');
  if (colon == std::string::npos) return {};
  return {decoded.substr(0, colon), decoded.substr(colon + 1), true};
}

// A byte source over a view.
class viewReader final : public base::Reader {
 public:
  explicit viewReader(std::string_view v) : v_(v) {}
  base::IoResult Read(uint8_t* p, size_t n) override {
    if (v_.empty()) return {0, base::ErrEOF};
    size_t k = std::min(n, v_.size());
    std::memcpy(p, v_.data(), k);
    v_.remove_prefix(k);
    return {k, {}};
  }

 private:
  std::string_view v_;
};

}  // namespace

const base::Error& ErrMissingFile() {
  static const base::Error e(errors::NewPublic("http: no such file"));
  return e;
}

std::shared_ptr<base::Reader> NoBody() {
  static const std::shared_ptr<base::Reader>* r =
      new std::shared_ptr<base::Reader>(std::make_shared<noBody>());
  return *r;
}

Request::Request() : w_(this) {}

Request::~Request() {
  RemoveMultipartFormFiles();
  (void)CloseBodyStream();
  if (body_) giveBack(std::move(body_));
}

// ---- body ----

base::Result<std::string_view> Request::BodyE() {
  if (hasBodyRaw_) return bodyRaw_;
  if (IsBodyStream()) {
    if (base::Error err = readBodyStreamWhole(0)) return err;
  } else if (OnlyMultipartForm()) {
    auto encoded = MarshalMultipartForm(*multipartForm_, multipartFormBoundary_);
    if (!encoded.ok()) return encoded.err();
    encodedForm_ = std::move(*encoded);
    return std::string_view(encodedForm_);
  }
  return BodyBytes();
}

std::string_view Request::Body() {
  auto b = BodyE();
  return b.ok() ? *b : std::string_view();
}

std::string_view Request::BodyBytes() const {
  if (hasBodyRaw_) return bodyRaw_;
  if (!body_) return {};
  return body_->Bytes();
}

bytebufferpool::ByteBuffer* Request::BodyBuffer() {
  if (!body_) body_ = requestBodyPool().Get();
  hasBodyRaw_ = false;
  bodyRaw_ = {};
  return body_.get();
}

void Request::SetBody(std::string_view body) {
  RemoveMultipartFormFiles();
  (void)CloseBodyStream();
  forgetPostArgs();
  BodyBuffer()->Set(body);
}

void Request::AppendBody(std::string_view p) {
  // Bytes of the raw body's own (the body appended to itself, say) are copied first: taking the
  // body over into the body buffer frees or moves what they view.
  std::string own;
  if (hasBodyRaw_ && (liesWithin(p, ownedBodyRaw_) || (body_ && liesWithin(p, body_->Bytes())))) {
    own.assign(p);
    p = own;
  }
  if (holdBodyInBuffer(p.size())) bodyCut();
  RemoveMultipartFormFiles();
  (void)CloseBodyStream();
  forgetPostArgs();
  BodyBuffer()->WriteString(p);
}

void Request::SetBodyRaw(std::string_view body) {
  // A view of the request's own bytes (a body read whole with a prefix cut off, say) keeps
  // them as they are: let go or reused, they would leave the view dangling.
  std::unique_ptr<bytebufferpool::ByteBuffer> viewed;
  if (body_ && liesWithin(body, body_->Bytes())) viewed = std::move(body_);
  std::string owned;
  if (liesWithin(body, ownedBodyRaw_)) owned = std::move(ownedBodyRaw_);
  ResetBody();
  if (viewed) body_ = std::move(viewed);
  if (!owned.empty()) ownedBodyRaw_ = std::move(owned);
  bodyRaw_ = body;
  hasBodyRaw_ = true;
}

void Request::SetBodyOwned(std::string body) {
  ResetBody();
  ownedBodyRaw_ = std::move(body);
  bodyRaw_ = ownedBodyRaw_;
  hasBodyRaw_ = true;
}

std::string Request::SwapBody(std::string body) {
  if (holdBodyInBuffer(0)) bodyCut();
  // A form read before the handler is the old body now: the new one is read when asked.
  RemoveMultipartFormFiles();
  forgetPostArgs();
  bytebufferpool::ByteBuffer* b = BodyBuffer();
  std::string old = std::move(b->B);
  b->B = std::move(body);
  return old;
}

base::Error Request::BodyWriteTo(base::Writer& w) {
  if (IsBodyStream()) {
    network::BatchWriter nw(w);
    base::CopyResult res = common::utils::CopyZeroAlloc(nw, *bodyStream_);
    (void)CloseBodyStream();
    return res.err;
  }
  if (OnlyMultipartForm()) return WriteMultipartForm(w, *multipartForm_, multipartFormBoundary_);
  std::string_view b = BodyBytes();
  return w.Write(b).err;
}

// A body read whole by the server is a view into the connection's buffer (a raw body), and a
// multipart form read before the handler has no bytes left: both are moved into the body
// buffer first, as a stream is read into it, so that an append extends the body sent and a
// swap hands it back. The buffer is sized once for the body and the extra bytes an append
// adds: a large body is copied once, not again as the append grows it.
base::Error Request::holdBodyInBuffer(size_t extra) {
  if (hasBodyRaw_) {
    std::string held;
    if (bodyRaw_.data() == ownedBodyRaw_.data() && bodyRaw_.size() == ownedBodyRaw_.size()) {
      // The request's own copy (a large body read whole) is taken over, grown once for extra.
      held = std::move(ownedBodyRaw_);
      if (extra > 0) held.reserve(held.size() + extra);
    } else {
      // The raw body may view ownedBodyRaw_ or the body buffer itself: it is copied out
      // before either changes.
      held.reserve(bodyRaw_.size() + extra);
      held.append(bodyRaw_);
    }
    releaseOwnedBodyRaw();
    BodyBuffer()->B = std::move(held);
    return {};
  }
  if (IsBodyStream()) return readBodyStreamWhole(extra);
  if (OnlyMultipartForm()) {
    auto encoded = MarshalMultipartForm(*multipartForm_, multipartFormBoundary_);
    if (!encoded.ok()) return encoded.err();
    RemoveMultipartFormFiles();
    encoded->reserve(encoded->size() + extra);
    BodyBuffer()->B = std::move(*encoded);
  }
  return {};
}

// A body that could not be read whole is no body: what was read of it is dropped, and the
// request is marked, so that a handler's success built on it is refused.
void Request::bodyCut() {
  BodyBuffer()->Reset();
  formIncomplete_ = true;
}

// Parsed urlencoded arguments belong to the body they were parsed from: a body replaced or
// extended is parsed again when they are next asked for.
void Request::forgetPostArgs() {
  if (!parsedPostArgs_) return;
  parsedPostArgs_ = false;
  postArgs_.Reset();
}

// The stream's first bytes may be a view into the buffer that came with it (the body's own):
// they are read into a buffer of their own, which becomes the body once the stream is done (what
// was read before a failure included), with room for extra bytes more. A stream that fails
// marks the request, whoever asked: what was read of it stays behind as a body that later reads
// give without an error (Body, an append, a swap), and a success built on it is refused.
base::Error Request::readBodyStreamWhole(size_t extra) {
  std::unique_ptr<bytebufferpool::ByteBuffer> whole = requestBodyPool().Get();
  whole->Reset();
  base::CopyResult res;
  {
    network::BatchWriter w(*whole);
    res = common::utils::CopyZeroAlloc(w, *bodyStream_);
  }
  if (extra > 0 && !res.err) whole->B.reserve(whole->B.size() + extra);
  (void)CloseBodyStream();
  if (body_) giveBack(std::move(body_));
  body_ = std::move(whole);
  hasBodyRaw_ = false;
  bodyRaw_ = {};
  if (res.err) formIncomplete_ = true;
  return res.err;
}

void Request::SetBodyStream(std::shared_ptr<base::Reader> stream, int64_t size) {
  ResetBody();
  bodyStream_ = std::move(stream);
  Header.SetContentLength(size);
}

void Request::ConstructBodyStream(std::unique_ptr<bytebufferpool::ByteBuffer> body,
                                  std::shared_ptr<base::Reader> stream) {
  if (body_ && body_ != body) giveBack(std::move(body_));
  body_ = std::move(body);
  bodyStream_ = std::move(stream);
}

std::shared_ptr<base::Reader> Request::BodyStream() const {
  return bodyStream_ ? bodyStream_ : NoBody();
}

bool Request::IsBodyStream() const { return bodyStream_ != nullptr && bodyStream_ != NoBody(); }

base::Error Request::closeBodyStream() {
  base::Error err;
  if (auto* c = dynamic_cast<base::Closer*>(bodyStream_.get())) err = c->Close();
  bodyStream_.reset();
  return err;
}

void Request::releaseOwnedBodyRaw() {
  if (ownedBodyRaw_.capacity() > kMostKeptOwnedBody) {
    std::string().swap(ownedBodyRaw_);
  } else {
    ownedBodyRaw_.clear();
  }
}

void Request::ResetBody() {
  hasBodyRaw_ = false;
  bodyRaw_ = {};
  releaseOwnedBodyRaw();
  RemoveMultipartFormFiles();
  (void)CloseBodyStream();
  forgetPostArgs();
  if (body_) {
    if (static_cast<int64_t>(body_->Cap()) > maxKeepBodySize_) {
      giveBack(std::move(body_));
    } else {
      body_->Reset();
    }
  }
}

// ---- URI and header ----

protocol::URI* Request::URI() {
  ParseURI();
  return &uri_;
}

void Request::ParseURI() {
  if (parsedURI_) return;
  parsedURI_ = true;
  uri_.parse(Header.Host(), Header.RequestURI(), isTLS_);
}

void Request::SetRequestURI(std::string_view uri) {
  Header.SetRequestURI(uri);
  parsedURI_ = false;
}

void Request::SetHeaders(const std::map<std::string, std::string>& h) {
  for (const auto& [k, v] : h) Header.Set(k, v);
}

void Request::SetCookies(const std::map<std::string, std::string>& c) {
  for (const auto& [k, v] : c) Header.SetCookie(k, v);
}

bool Request::MayContinue() { return Header.ExpectsContinue(); }

// ---- urlencoded arguments ----

Args* Request::PostArgs() {
  parsePostArgs();
  return &postArgs_;
}

void Request::parsePostArgs() {
  if (parsedPostArgs_) return;
  parsedPostArgs_ = true;
  std::string_view ct = Header.ContentType();
  if (ct.substr(0, bytestr::StrPostArgsContentType.size()) != bytestr::StrPostArgsContentType) {
    return;
  }
  // A body that could not be read whole (a stream the client cut or stopped sending) holds no
  // form to give: the request is marked, and the server refuses it.
  auto body = BodyE();
  if (!body.ok()) {
    formIncomplete_ = true;
    return;
  }
  postArgs_.ParseBytes(*body);
  if (postArgs_.Cut()) formIncomplete_ = true;
}

void Request::SetFormData(const std::map<std::string, std::string>& data) {
  for (const auto& [k, v] : data) postArgs_.Add(k, v);
  parsedPostArgs_ = true;
  Header.SetContentTypeBytes(bytestr::StrPostArgsContentType);
}

void Request::SetFormDataFromValues(const std::map<std::string, std::vector<std::string>>& data) {
  for (const auto& [k, vs] : data) {
    for (const std::string& v : vs) postArgs_.Add(k, v);
  }
  parsedPostArgs_ = true;
  Header.SetContentTypeBytes(bytestr::StrPostArgsContentType);
}

// ---- multipart ----

bool Request::OnlyMultipartForm() const {
  return multipartForm_ != nullptr && (!body_ || body_->Len() == 0);
}

void Request::RemoveMultipartFormFiles() {
  // The usual request has no form and recorded nothing: nothing to remove or clear.
  if (!multipartForm_ && multipartFormBoundary_.empty() && multipartFiles_.empty() &&
      multipartFields_.empty()) {
    return;
  }
  if (multipartForm_) {
    (void)multipartForm_->RemoveAll();
    multipartForm_.reset();
  }
  multipartFormBoundary_.clear();
  multipartFiles_.clear();
  multipartFields_.clear();
}

base::Result<std::unique_ptr<Form>> Request::readMultipartForm() {
  std::string_view encoding = Header.peek("Content-Encoding");
  if (IsBodyStream()) {
    base::Reader* src = bodyStream_.get();
    std::optional<base::LimitedReader> limited;
    if (Header.ContentLength() > 0) {
      limited.emplace(*src, Header.ContentLength());
      src = &*limited;
    }
    std::unique_ptr<compress::GzipReader> zr;
    std::optional<compress::CapReader> capped;
    if (encoding == bytestr::StrGzip) {
      auto r = compress::AcquireGzipReader(*src);
      if (!r.ok()) return base::Errorf("cannot gunzip request body: %w", r.err());
      zr = std::move(*r);
      capped.emplace(*zr, maxGunzippedBodySize_);
      src = &*capped;
    } else if (!encoding.empty()) {
      return base::Errorf("unsupported Content-Encoding: %q", encoding);
    }
    auto form = multipart::ReadForm(*src, multipartFormBoundary_, 8 * 1024);
    if (zr) compress::ReleaseGzipReader(std::move(zr));
    return form;
  }
  std::string_view data = BodyBytes();
  std::string inflated;
  if (encoding == bytestr::StrGzip) {
    base::Error err = compress::AppendGunzipBytes(inflated, data, maxGunzippedBodySize_);
    if (err) {
      if (base::Is(err, errors::ErrBodyTooLarge)) return errors::ErrBodyTooLarge;
      return base::Errorf("cannot gunzip request body: %s", err);
    }
    data = inflated;
  } else if (!encoding.empty()) {
    return base::Errorf("unsupported Content-Encoding: %q", encoding);
  }
  viewReader r(data);
  // The bounds of a form read before the handler: files past them are spooled, and text
  // values past them refuse the form.
  return ReadMultipartForm(r, multipartFormBoundary_, static_cast<int64_t>(data.size()),
                           kMaxInMemoryFormFileSize);
}

base::Result<Form*> Request::MultipartForm() {
  if (multipartForm_) return multipartForm_.get();
  multipartFormBoundary_.assign(Header.MultipartFormBoundary());
  if (multipartFormBoundary_.empty()) return errors::ErrNoMultipartForm;
  auto form = readMultipartForm();
  if (!form.ok()) return form.err();
  multipartForm_ = std::move(*form);
  return multipartForm_.get();
}

base::Result<const FileHeader*> Request::FormFile(std::string_view name) {
  auto form = MultipartForm();
  if (!form.ok()) return form.err();
  auto it = (*form)->File.find(std::string(name));
  if (it == (*form)->File.end() || it->second.empty()) return ErrMissingFile();
  return static_cast<const FileHeader*>(it->second.front().get());
}

// ---- building ----

void Request::SetFile(std::string_view param, std::string_view path) {
  multipartFiles_.push_back(File{std::string(path), std::string(param), nullptr});
}

void Request::SetFiles(const std::map<std::string, std::string>& files) {
  for (const auto& [param, path] : files) SetFile(param, path);
}

void Request::SetFileReader(std::string_view param, std::string_view fileName,
                            std::shared_ptr<base::Reader> r) {
  multipartFiles_.push_back(File{std::string(fileName), std::string(param), std::move(r)});
}

void Request::SetMultipartField(std::string_view param, std::string_view fileName,
                                std::string_view contentType, std::shared_ptr<base::Reader> r) {
  multipartFields_.push_back(MultipartField{std::string(param), std::string(fileName),
                                            std::string(contentType), std::move(r)});
}

void Request::SetMultipartFields(const std::vector<MultipartField>& fields) {
  multipartFields_.insert(multipartFields_.end(), fields.begin(), fields.end());
}

void Request::SetMultipartFormData(const std::map<std::string, std::string>& data) {
  for (const auto& [k, v] : data) {
    SetMultipartField(k, "", "", std::make_shared<base::StringReader>(v));
  }
}

void Request::SetBasicAuth(std::string_view user, std::string_view password) {
  std::string cred(user);
  cred.push_back(':');
  cred.append(password);
  Header.Set(bytestr::StrAuthorization, std::string(bytestr::StrBasicSpace) + Base64Encode(cred));
}

void Request::SetAuthToken(std::string_view token) {
  Header.Set(bytestr::StrAuthorization, std::string(bytestr::StrBearerSpace) + std::string(token));
}

void Request::SetAuthSchemeToken(std::string_view scheme, std::string_view token) {
  Header.Set(bytestr::StrAuthorization, std::string(scheme) + " " + std::string(token));
}

BasicAuthInfo Request::BasicAuth() {
  std::string_view auth = Header.Peek(bytestr::StrAuthorization);
  if (auth.empty()) return {};
  return parseBasicAuth(auth);
}

common::config::RequestOptions* Request::Options() {
  if (!options_) options_ = common::config::NewRequestOptions({});
  return options_.get();
}

void Request::SetOptions(const std::vector<common::config::RequestOption>& opts) {
  Options()->Apply(opts);
}

// ---- copy and reset ----

void Request::CopyToSkipBody(Request* dst) {
  dst->Reset();
  Header.CopyTo(&dst->Header);
  uri_.CopyTo(&dst->uri_);
  dst->parsedURI_ = parsedURI_;
  postArgs_.CopyTo(&dst->postArgs_);
  dst->parsedPostArgs_ = parsedPostArgs_;
  dst->formIncomplete_ = formIncomplete_;
  dst->isTLS_ = isTLS_;
  if (options_) {
    dst->options_ = std::make_unique<common::config::RequestOptions>();
    options_->CopyTo(dst->options_.get());
  }
}

void Request::CopyTo(Request* dst) {
  CopyToSkipBody(dst);
  if (hasBodyRaw_) {
    dst->ownedBodyRaw_.assign(bodyRaw_);
    dst->bodyRaw_ = dst->ownedBodyRaw_;
    dst->hasBodyRaw_ = true;
    if (dst->body_) dst->body_->Reset();
  } else if (body_) {
    dst->BodyBuffer()->Set(body_->Bytes());
  } else if (dst->body_) {
    dst->body_->Reset();
  }
}

void Request::Reset() {
  Header.Reset();
  ResetSkipHeader();
  (void)CloseBodyStream();
  options_.reset();
}

void Request::ResetWithoutConn() {
  bool tls = isTLS_;
  Reset();
  isTLS_ = tls;
}

void Request::ResetSkipHeader() {
  ResetBody();
  uri_.Reset();
  parsedURI_ = false;
  parsedPostArgs_ = false;
  formIncomplete_ = false;
  postArgs_.Reset();
  isTLS_ = false;
}

// ---- file-level multipart functions ----

base::Result<std::unique_ptr<Form>> ReadMultipartForm(base::Reader& r, std::string_view boundary,
                                                      int64_t size, int64_t maxInMemory) {
  if (size <= 0) return base::Errorf("form size must be greater than 0. Given %d", size);
  base::LimitedReader lr(r, size);
  auto form = multipart::ReadForm(lr, boundary, maxInMemory);
  if (!form.ok()) return base::Errorf("cannot read multipart/form-data body: %s", form.err());
  return form;
}

base::Error ParseMultipartForm(base::Reader& r, Request* req, int64_t size, int64_t maxInMemory) {
  auto form = ReadMultipartForm(r, req->MultipartFormBoundary(), size, maxInMemory);
  if (!form.ok()) return form.err();
  req->setMultipartForm(std::move(*form));
  return {};
}

base::Error WriteMultipartForm(base::Writer& w, const Form& f, std::string_view boundary) {
  if (boundary.empty()) base::ThrowPanic("BUG: form boundary cannot be empty");
  multipart::Writer mw(w);
  if (base::Error err = mw.SetBoundary(boundary)) {
    return base::Errorf("cannot use form boundary %q: %s", boundary, err);
  }
  for (const auto& [name, values] : f.Value) {
    for (const std::string& v : values) {
      if (base::Error err = mw.WriteField(name, v)) {
        return base::Errorf("cannot write form field %q value %q: %s", name, v, err);
      }
    }
  }
  for (const auto& [name, files] : f.File) {
    for (const auto& fh : files) {
      auto part = mw.CreatePart(fh->Header);
      if (!part.ok()) {
        return base::Errorf("cannot create form file %q (%q): %s", name, fh->Filename, part.err());
      }
      auto content = fh->Open();
      if (!content.ok()) {
        return base::Errorf("cannot open form file %q (%q): %s", name, fh->Filename, content.err());
      }
      network::BatchWriter nw(**part);
      base::CopyResult res = common::utils::CopyZeroAlloc(nw, **content);
      if (res.err) {
        (void)(*content)->Close();
        return base::Errorf("error when copying form file %q (%q): %s", name, fh->Filename,
                            res.err);
      }
      if (base::Error err = (*content)->Close()) {
        return base::Errorf("cannot close form file %q (%q): %s", name, fh->Filename, err);
      }
    }
  }
  if (base::Error err = mw.Close()) {
    return base::Errorf("error when closing multipart form writer: %s", err);
  }
  return {};
}

base::Result<std::string> MarshalMultipartForm(const Form& f, std::string_view boundary) {
  base::Buffer buf;
  if (base::Error err = WriteMultipartForm(buf, f, boundary)) return err;
  return buf.String();
}

}  // namespace tamber::pkg::protocol
