#include "lib/tamber/pkg/protocol/response.h"

#include "lib/tamber/pkg/common/compress/compress.h"
#include "lib/tamber/pkg/common/errors/errors.h"
#include "lib/tamber/pkg/common/utils/utils.h"
#include "lib/tamber/pkg/protocol/request.h"

namespace tamber::pkg::protocol {

namespace bytebufferpool = common::bytebufferpool;
namespace compress = common::compress;

namespace {

bytebufferpool::Pool& responseBodyPool() {
  static auto* pool = new bytebufferpool::Pool();
  return *pool;
}

// A sink appending to a caller's string.
class stringWriter final : public base::Writer {
 public:
  using base::Writer::Write;
  explicit stringWriter(std::string& s) : s_(&s) {}
  base::IoResult Write(const uint8_t* p, size_t n) override {
    s_->append(reinterpret_cast<const char*>(p), n);
    return {n, {}};
  }

 private:
  std::string* s_;
};

}  // namespace

Response::Response() : w_(this), maxGunzippedBodySize_(kMaxGunzippedBodySize) {}

Response::~Response() {
  (void)CloseBodyStream();
  if (body_) responseBodyPool().Put(std::move(body_));
}

std::string_view Response::BodyBytes() const {
  if (hasBodyRaw_) return bodyRaw_;
  if (!body_) return {};
  return body_->Bytes();
}

bytebufferpool::ByteBuffer* Response::BodyBuffer() {
  if (!body_) body_ = responseBodyPool().Get();
  hasBodyRaw_ = false;
  bodyRaw_ = {};
  return body_.get();
}

void Response::SetBody(std::string_view body) {
  (void)CloseBodyStream();
  if (!hijackWriter_) {
    BodyBuffer()->Set(body);
    return;
  }
  if (auto* setter = dynamic_cast<BodySetter*>(hijackWriter_.get())) {
    setter->SetBody(body);
    return;
  }
  (void)hijackWriter_->Write(body);
}

void Response::SetBodyString(std::string_view body) {
  (void)CloseBodyStream();
  BodyBuffer()->SetString(body);
}

void Response::AppendBody(std::string_view p) {
  (void)CloseBodyStream();
  if (hijackWriter_) {
    (void)hijackWriter_->Write(p);
    return;
  }
  BodyBuffer()->WriteString(p);
}

void Response::SetBodyRaw(std::string_view body) {
  ResetBody();
  bodyRaw_ = body;
  hasBodyRaw_ = true;
}

base::Result<std::string_view> Response::BodyE() {
  if (bodyStream_) {
    bytebufferpool::ByteBuffer* b = BodyBuffer();
    b->Reset();
    network::BatchWriter w(*b);
    base::CopyResult res = common::utils::CopyZeroAlloc(w, *bodyStream_);
    (void)CloseBodyStream();
    if (res.err) return res.err;
  }
  return BodyBytes();
}

std::string_view Response::Body() {
  auto b = BodyE();
  return b.ok() ? *b : std::string_view();
}

base::Result<std::string> Response::BodyGunzip() {
  std::string out;
  stringWriter w(out);
  base::IoResult r = compress::WriteGunzip(w, Body(), maxGunzippedBodySize_);
  if (r.err) return r.err;
  return out;
}

base::Error Response::BodyWriteTo(base::Writer& w) {
  network::BatchWriter nw(w);
  if (bodyStream_) {
    base::CopyResult res = common::utils::CopyZeroAlloc(nw, *bodyStream_);
    (void)CloseBodyStream();
    return res.err;
  }
  (void)nw.WriteBinary(BodyBytes());
  return nw.Flush();
}

void Response::ResetBody() {
  hasBodyRaw_ = false;
  bodyRaw_ = {};
  ownedBodyRaw_.clear();
  (void)CloseBodyStream();
  if (body_) {
    if (static_cast<int64_t>(body_->Cap()) > maxKeepBodySize_) {
      responseBodyPool().Put(std::move(body_));
    } else {
      body_->Reset();
    }
  }
}

void Response::SetBodyStream(std::shared_ptr<base::Reader> stream, int64_t size) {
  ResetBody();
  SetBodyStreamNoReset(std::move(stream), size);
}

void Response::SetBodyStreamNoReset(std::shared_ptr<base::Reader> stream, int64_t size) {
  bodyStream_ = std::move(stream);
  Header.SetContentLength(size);
}

void Response::ConstructBodyStream(std::unique_ptr<bytebufferpool::ByteBuffer> body,
                                   std::shared_ptr<base::Reader> stream) {
  if (body_ && body_ != body) responseBodyPool().Put(std::move(body_));
  body_ = std::move(body);
  bodyStream_ = std::move(stream);
}

std::shared_ptr<base::Reader> Response::BodyStream() const {
  return bodyStream_ ? bodyStream_ : NoBody();
}

base::Error Response::closeBodyStream() {
  base::Error err;
  if (auto* c = dynamic_cast<base::Closer*>(bodyStream_.get())) err = c->Close();
  bodyStream_.reset();
  return err;
}

base::Result<std::shared_ptr<network::Conn>> Response::Hijack() {
  if (auto* h = dynamic_cast<Hijacker*>(bodyStream_.get())) return h->Hijack();
  return base::New("not available");
}

void Response::ParseNetAddr(network::Conn& conn) {
  raddr_ = conn.RemoteAddr();
  laddr_ = conn.LocalAddr();
}

void Response::CopyToSkipBody(Response* dst) {
  dst->Reset();
  Header.CopyTo(&dst->Header);
  dst->SkipBody = SkipBody;
  dst->raddr_ = raddr_;
  dst->laddr_ = laddr_;
}

void Response::CopyTo(Response* dst) {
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

void Response::Reset() {
  Header.Reset();
  ResetBody();
  SkipBody = false;
  raddr_.reset();
  laddr_.reset();
  ImmediateHeaderFlush = false;
  hijackWriter_.reset();
}

}  // namespace tamber::pkg::protocol
