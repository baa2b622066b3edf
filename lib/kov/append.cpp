// Append and modify roads with the CRC-64 chain.
#include "lib/kov/append.h"

#include "lib/base/fmt.h"
#include "lib/base/strconv.h"
#include "lib/kov/bucket_head.h"
#include "lib/kov/crc.h"
#include "lib/kov/error.h"
#include "lib/kov/object.h"
#include "lib/kov/op_common.h"
#include "lib/kov/validate.h"

namespace kov {

void KovParams(ParamWalker& w, const AppendObjectV2Input& in) {
  w.Field({"query", "offset", "0"}, in.Offset);
  w.Field({"header", "Content-MD5"}, in.ContentMD5);
  w.Field({"header", "X-Kov-Content-Sha256"}, in.ContentSHA256);
  newObjectHeaders(w, in);
  w.Field({"header", "X-Kov-Traffic-Limit"}, in.TrafficLimit);
  w.Field({"header", "X-Kov-If-Match"}, in.IfMatch);
  w.Field({"header", "X-Kov-Object-Expires"}, in.ObjectExpires);
  w.Field({"headers"}, in.Meta);
}

void KovParams(ParamWalker& w, const modifyObjectInput& in) {
  w.Field({"query", "offset", "0"}, in.Offset);
  w.Field({"header", "X-Kov-Traffic-Limit"}, in.TrafficLimit);
}

namespace {

// The next offset the store names in the header, or the KovServerError about it.
base::Result<int64_t> nextOffset(const Response& res, std::string_view header,
                                 std::string_view what) {
  std::string text = HeaderGet(res.Header, header);
  auto n = base::ParseInt(text, 10, 64);
  if (n.ok()) return *n;
  return responseError(res, base::Sprintf("kov: server return unexpected %s header %q",
                                          std::string(what), text));
}

// Sends a write of length bytes as a POST, 200 expected, never retried.
base::Result<ResponsePtr> sendWrite(const ClientV2& c, const base::Context& ctx,
                                    requestBuilder& rb, const uploadBody& body, int64_t length) {
  rb.WithContentLength(length);
  rb.WithRetry(nullptr, SharedNoRetryClassifier());
  c.setExpectHeader(rb, length);
  return rb.Request(ctx, "POST", body.body.get(), c.roundTripperWithSlowLog(200));
}

}  // namespace

base::Result<AppendObjectV2Output> AppendObjectV2(const ClientV2& c, const base::Context& ctx,
                                                  const AppendObjectV2Input& input) {
  if (base::Error e = isValidNames(input.Bucket, input.Key, c.isCustomDomain)) return e;
  auto type = getBucketType(c, ctx, input.Bucket);
  if (!type.ok()) return type.err();
  if (*type == BucketTypeHNS) return hnsAppendObject(c, ctx, input);
  return fnsAppendObject(c, ctx, input);
}

base::Result<AppendObjectV2Output> fnsAppendObject(const ClientV2& c, const base::Context& ctx,
                                                   const AppendObjectV2Input& input) {
  int64_t length = input.ContentLength > 0 ? input.ContentLength : tryResolveLength(input.Content);
  uploadBody body = newUploadBody(c, ctx, input.Content, length, input.DataTransferListener,
                                  input.RateLimiter, input.PreHashCrc64ecma);
  requestBuilder rb = objectBuilder(c, input, "append");
  auto sent = sendWrite(c, ctx, rb, body, length);
  if (!sent.ok()) return sent.err();
  Response& res = **sent;
  responseCloser closing(res);
  auto next = nextOffset(res, "X-Kov-Next-Append-Offset", "Next-Append-Offset");
  if (!next.ok()) return next.err();
  if (base::Error e = checkCrc64(res, body.checker.get())) return e;
  AppendObjectV2Output out;
  out.RequestInfo = res.RequestInfo();
  out.VersionID = HeaderGet(res.Header, "X-Kov-Version-Id");
  out.NextAppendOffset = *next;
  out.HashCrc64ecma = headerUint(res, kHashCrc64ecma);
  return out;
}

base::Result<AppendObjectV2Output> hnsAppendObject(const ClientV2& c, const base::Context& ctx,
                                                   const AppendObjectV2Input& input) {
  auto m = modifyObjectWithInitCrc64(c, ctx, input);
  if (!m.ok()) return m.err();
  AppendObjectV2Output out;
  out.RequestInfo = std::move(m->RequestInfo);
  out.NextAppendOffset = m->NextModifyOffset;
  out.HashCrc64ecma = m->HashCrc64ecma;
  return out;
}

namespace {

// The first write of a missing object in an "hns" bucket: an upload that refuses to overwrite.
base::Result<modifyObjectOutput> createByUpload(const ClientV2& c, const base::Context& ctx,
                                                const AppendObjectV2Input& in, int64_t length) {
  PutObjectV2Input put;
  PutObjectBasicInput& b = put.Basic;
  b.Bucket = in.Bucket;
  b.Key = in.Key;
  b.ContentLength = length;
  b.ContentMD5 = in.ContentMD5;
  b.ContentSHA256 = in.ContentSHA256;
  b.CacheControl = in.CacheControl;
  b.ContentDisposition = in.ContentDisposition;
  b.ContentEncoding = in.ContentEncoding;
  b.ContentLanguage = in.ContentLanguage;
  b.ContentType = in.ContentType;
  b.Expires = in.Expires;
  b.ACL = in.ACL;
  b.GrantFullControl = in.GrantFullControl;
  b.GrantRead = in.GrantRead;
  b.GrantReadAcp = in.GrantReadAcp;
  b.GrantWriteAcp = in.GrantWriteAcp;
  b.WebsiteRedirectLocation = in.WebsiteRedirectLocation;
  b.StorageClass = in.StorageClass;
  b.TrafficLimit = in.TrafficLimit;
  b.Meta = in.Meta;
  b.DataTransferListener = in.DataTransferListener;
  b.RateLimiter = in.RateLimiter;
  b.ForbidOverwrite = true;
  put.Content = in.Content;
  put.GenericInput = in.GenericInput;
  auto r = PutObjectV2(c, ctx, put);
  if (!r.ok()) return r.err();
  modifyObjectOutput out;
  out.RequestInfo = std::move(r->RequestInfo);
  out.HashCrc64ecma = r->HashCrc64ecma;
  out.NextModifyOffset = length;
  return out;
}

}  // namespace

base::Result<modifyObjectOutput> modifyObjectWithInitCrc64(const ClientV2& c,
                                                           const base::Context& ctx,
                                                           const AppendObjectV2Input& input) {
  if (base::Error e = isValidNames(input.Bucket, input.Key, c.isCustomDomain)) return e;
  int64_t length = input.ContentLength >= 1 ? input.ContentLength : tryResolveLength(input.Content);
  if (input.Offset == 0 && length >= 0) {
    HeadObjectV2Input head;
    head.Bucket = input.Bucket;
    head.Key = input.Key;
    head.GenericInput = input.GenericInput;
    auto h = HeadObjectV2(c, ctx, head);
    if (h.ok()) {
      if (h->ObjectMetaV2.ContentLength > 0) {
        return newKovClientError("kov: The object offset of this modify not matched.");
      }
    } else {
      base::Error herr = h.err();
      const auto* se = base::As<KovServerError>(herr);
      if (se == nullptr) return herr;
      if (se->RequestInfo.StatusCode == 404 && se->RequestInfo.EcCode == kNoSuchKeyEC) {
        return createByUpload(c, ctx, input, length);
      }
    }
  }
  modifyObjectInput mi{input.Bucket, input.Key, input.Offset, input.Content, length,
                       input.DataTransferListener, input.RateLimiter, input.TrafficLimit};
  uploadBody body = newUploadBody(c, ctx, mi.Content, length, mi.DataTransferListener,
                                  mi.RateLimiter, input.PreHashCrc64ecma);
  requestBuilder rb = c.newBuilder(input.Bucket, input.Key);
  rb.SetGeneric(input.GenericInput);
  rb.WithQuery("modify", "");
  rb.WithParams(mi);
  auto sent = sendWrite(c, ctx, rb, body, length);
  if (!sent.ok()) return sent.err();
  Response& res = **sent;
  responseCloser closing(res);
  auto next = nextOffset(res, "X-Kov-Next-Modify-Offset", "Next-Modify-Offset");
  if (!next.ok()) return next.err();
  modifyObjectOutput out;
  out.HashCrc64ecma = headerUint(res, kHashCrc64ecma);
  if (base::Error e = checkCrc64(res, body.checker.get())) return e;
  out.RequestInfo = res.RequestInfo();
  out.NextModifyOffset = *next;
  return out;
}

base::Result<AppendObjectOutput> AppendObject(const Bucket& b, const base::Context& ctx,
                                              const std::string& objectKey, base::Reader* reader,
                                              int64_t offset,
                                              const std::vector<Option>& options) {
  if (base::Error e = isValidKey(objectKey)) return e;
  requestBuilder rb = b.client->newBuilder(b.name, objectKey, options);
  rb.WithQuery("append", "");
  rb.WithQuery("offset", std::to_string(offset));
  rb.WithRetry(nullptr, SharedNoRetryClassifier());
  auto sent = rb.Request(ctx, "POST", reader, b.client->roundTripperWithSlowLog(200));
  if (!sent.ok()) return sent.err();
  Response& res = **sent;
  responseCloser closing(res);
  std::string text = HeaderGet(res.Header, "X-Kov-Next-Append-Offset");
  auto next = base::ParseInt(text, 10, 64);
  if (!next.ok()) {
    return base::New(base::Sprintf("kov: server return unexpected Next-Append-Offset header %q",
                                   text));
  }
  AppendObjectOutput out;
  out.RequestInfo = res.RequestInfo();
  out.ETag = HeaderGet(res.Header, "ETag");
  out.NextAppendOffset = *next;
  return out;
}

}  // namespace kov
