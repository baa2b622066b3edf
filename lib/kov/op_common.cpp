// The shared steps of the object operations.
#include "lib/kov/op_common.h"

#include "lib/base/fmt.h"
#include "lib/base/strconv.h"
#include "lib/kov/object.h"

namespace kov {

base::Result<ResponsePtr> sendGet(const Client& c, const base::Context& ctx, requestBuilder& rb) {
  rb.WithRetry(nullptr, SharedStatusCodeClassifier());
  return rb.Request(ctx, "GET", nullptr, c.roundTripper(200));
}

uploadBody newUploadBody(const Client& c, const base::Context& ctx, base::Reader* content,
                         int64_t length, DataTransferListener* listener, RateLimiter* limiter,
                         uint64_t preCrc) {
  uploadBody ub;
  if (c.enableCRC) ub.checker = NewCRC(DefaultCrcTable(), preCrc);
  if (content != nullptr) {
    crcChecker chk{ub.checker, 0};
    ub.body = wrapReader(content, length, listener, limiter, &chk,
                         std::make_unique<nopCloser>(content), ctx);
  }
  return ub;
}

base::Result<ResponsePtr> sendUpload(const Client& c, const base::Context& ctx,
                                     requestBuilder& rb, const uploadBody& body,
                                     bool hasContentMD5, int64_t length) {
  BodyRetry br = body.body ? retryForBody(body.body.get())
                           : BodyRetry{nullptr, SharedNoRetryClassifier()};
  rb.WithEnableTrailer(!hasContentMD5 && !c.disableTrailerHeader);
  rb.WithRetry(std::move(br.hook), std::move(br.cls));
  c.setExpectHeader(rb, length);
  auto sent = rb.RequestLast(ctx, "PUT", body.body.get(), c.roundTripperWithSlowLog(200));
  if (!sent.ok()) return sent.err();
  if (base::Error e = checkCrc64(**sent, body.checker.get())) {
    (*sent)->Close();
    return e;
  }
  return sent;
}

const HeaderKey kHashCrc64ecma("X-Kov-Hash-Crc64ecma");

uint64_t headerUint(const Response& res, const HeaderKey& name) {
  auto r = base::ParseUint(HeaderValue(res.Header, name), 10, 64);
  return r.ok() ? *r : 0;
}

base::Result<std::string> readCallbackResult(Response& res) {
  std::string out;
  if (!res.Body) return out;
  base::LimitedReader lr(*res.Body, kCallbackBodyLimit + 1);
  base::Error e = base::ReadAllTo(lr, &out);
  if (!e && static_cast<int64_t>(out.size()) > kCallbackBodyLimit) {
    e = base::New("callback result larger than the limit");
  }
  if (e) return responseError(res, base::Sprintf("kov: read callback result err:%s", e.Message()));
  return out;
}

ListedCommonPrefix readCommonPrefix(const nlohmann::json& entry) {
  ListedCommonPrefix p;
  jsonGet(entry, "Prefix", &p.Prefix);
  jsonGetTime(entry, "LastModified", &p.LastModified);
  return p;
}

void readOwner(const nlohmann::json& entry, Owner* out) {
  const nlohmann::json* m = FindMember(entry, "Owner");
  if (m == nullptr || !m->is_object()) return;
  jsonGet(*m, "ID", &out->ID);
  jsonGet(*m, "DisplayName", &out->DisplayName);
}

}  // namespace kov
