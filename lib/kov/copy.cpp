// Server-side copy of whole objects and of parts.
#include "lib/kov/copy.h"

#include "lib/base/fmt.h"
#include "lib/kov/answer_error.h"
#include "lib/kov/json_fields.h"
#include "lib/kov/meta.h"
#include "lib/kov/op_common.h"
#include "lib/kov/validate.h"

namespace kov {

namespace {

template <class In>
void copySourceConditions(ParamWalker& w, const In& in) {
  w.Field({"header", "X-Kov-Copy-Source-If-Match"}, in.CopySourceIfMatch);
  w.Field({"header", "X-Kov-Copy-Source-If-Modified-Since"}, in.CopySourceIfModifiedSince);
  w.Field({"header", "X-Kov-Copy-Source-If-None-Match"}, in.CopySourceIfNoneMatch);
  w.Field({"header", "X-Kov-Copy-Source-If-Unmodified-Since"}, in.CopySourceIfUnmodifiedSince);
  w.Field({"header", "X-Kov-Copy-Source-Server-Side-Encryption-Customer-Algorithm"},
          in.CopySourceSSECAlgorithm);
  w.Field({"header", "X-Kov-Copy-Source-Server-Side-Encryption-Customer-Key"},
          in.CopySourceSSECKey);
  w.Field({"header", "X-Kov-Copy-Source-Server-Side-Encryption-Customer-Key-MD5"},
          in.CopySourceSSECKeyMD5);
}

}  // namespace

void KovParams(ParamWalker& w, const CopyObjectInput& in) {
  w.Field({"query", "versionId"}, in.SrcVersionID);
  newObjectHeaders(w, in);
  copySourceConditions(w, in);
  serverEncryptionHeaders(w, in);
  customerKeyHeaders(w, in);
  w.Field({"header", "X-Kov-Traffic-Limit"}, in.TrafficLimit);
  w.Field({"header", "X-Kov-Forbid-Overwrite"}, in.ForbidOverwrite);
  w.Field({"header", "X-Kov-If-Match"}, in.IfMatch);
  w.Field({"header", "X-Kov-Metadata-Directive"}, in.MetadataDirective);
  w.Field({"header", "X-Kov-Tagging"}, in.Tagging);
  w.Field({"header", "X-Kov-Object-Expires"}, in.ObjectExpires);
  w.Field({"header", "X-Kov-Tagging-Directive"}, in.TaggingDirective);
  w.Field({"headers"}, in.Meta);
}

void KovParams(ParamWalker& w, const UploadPartCopyV2Input& in) {
  w.Field({"query", "uploadId"}, in.UploadID);
  w.Field({"query", "partNumber"}, in.PartNumber);
  w.Field({"query", "versionId"}, in.SrcVersionID);
  copySourceConditions(w, in);
  customerKeyHeaders(w, in);
  w.Field({"header", "X-Kov-Traffic-Limit"}, in.TrafficLimit);
}

std::string copyRange(std::optional<int64_t> offset, std::optional<int64_t> partSize) {
  if (offset && partSize) return base::Sprintf("bytes=%d-%d", *offset, *offset + *partSize - 1);
  if (offset) return base::Sprintf("bytes=%d-", *offset);
  if (partSize) return base::Sprintf("bytes=0-%d", *partSize - 1);
  return "";
}

std::string copyRangeV2(int64_t start, int64_t end) {
  if ((start == 0 && end == 0) || end < start) return "";
  return base::Sprintf("bytes=%d-%d", start, end);
}

namespace {

// The answer of a copy: the response (closed; its headers stay readable) and the ETag and
// LastModified of its document.
struct copyAnswer {
  ResponsePtr res;
  std::string ETag;
  std::string LastModified;
};

// Sends the builder's copy from the source as a PUT, 200 expected, retried on server errors,
// and reads the answer; an answer without ETag becomes the unfinished-copy error.
base::Result<copyAnswer> sendCopy(const Client& c, const base::Context& ctx, requestBuilder& rb,
                                  const std::string& srcBucket, const std::string& srcKey) {
  rb.WithCopySource(srcBucket, srcKey);
  rb.WithRetry(nullptr, std::make_shared<ServerErrorClassifier>());
  auto sent = rb.Request(ctx, "PUT", nullptr, c.roundTripper(200));
  if (!sent.ok()) return sent.err();
  copyAnswer a;
  a.res = std::move(*sent);
  ::kov::Error unfinished;
  base::Error err = decodeJsonAnswer(*a.res, [&](const nlohmann::json& o) {
    jsonGet(o, "ETag", &a.ETag);
    jsonGet(o, "LastModified", &a.LastModified);
    readAnswerError(o, &unfinished);
  });
  a.res->Close();
  if (err) return err;
  if (a.ETag.empty()) return unfinishedError(*a.res, unfinished);
  return a;
}

// What both forms of the whole-object copy answer.
CopyObjectOutput copyObjectOutput(const copyAnswer& a) {
  CopyObjectOutput out;
  out.RequestInfo = a.res->RequestInfo();
  out.ETag = a.ETag;
  out.LastModified = a.LastModified;
  out.VersionID = HeaderGet(a.res->Header, "X-Kov-Version-Id");
  out.SourceVersionID = HeaderGet(a.res->Header, "X-Kov-Copy-Source-Version-Id");
  return out;
}

}  // namespace

base::Result<CopyObjectOutput> CopyObject(const ClientV2& c, const base::Context& ctx,
                                          const CopyObjectInput& input) {
  if (base::Error e = isValidBucketName(input.SrcBucket, false)) return e;
  if (base::Error e = isValidBucketName(input.Bucket, c.isCustomDomain)) return e;
  if (base::Error e = isValidKey(input.Key)) return e;
  if (base::Error e = isValidKey(input.SrcKey)) return e;
  if (base::Error e = checkIfSet(input.MetadataDirective, isValidMetadataDirective)) return e;
  requestBuilder rb = objectBuilder(c, input);
  auto answer = sendCopy(c, ctx, rb, input.SrcBucket, input.SrcKey);
  if (!answer.ok()) return answer.err();
  return copyObjectOutput(*answer);
}

base::Result<CopyObjectOutput> copyObject(const Client& c, const base::Context& ctx,
                                          const std::string& dstBucket,
                                          const std::string& dstObject,
                                          const std::string& srcBucket,
                                          const std::string& srcObject,
                                          const std::vector<Option>& options) {
  requestBuilder rb = c.newBuilder(dstBucket, dstObject, options);
  auto answer = sendCopy(c, ctx, rb, srcBucket, srcObject);
  if (!answer.ok()) return answer.err();
  CopyObjectOutput out = copyObjectOutput(*answer);
  readCustomerKeyHeaders(*answer->res, &out);
  readServerEncryptionHeaders(*answer->res, &out);
  return out;
}

base::Result<UploadPartCopyV2Output> UploadPartCopyV2(const ClientV2& c, const base::Context& ctx,
                                                      const UploadPartCopyV2Input& input) {
  if (base::Error e = isValidBucketName(input.Bucket, c.isCustomDomain)) return e;
  if (base::Error e = isValidBucketName(input.SrcBucket, false)) return e;
  if (base::Error e = isValidKey(input.SrcKey)) return e;
  if (base::Error e = isValidKey(input.Key)) return e;
  requestBuilder rb = objectBuilder(c, input);
  if (!input.CopySourceRange.empty()) {
    rb.WithHeader("X-Kov-Copy-Source-Range", input.CopySourceRange);
  } else if (input.CopySourceRangeEnd != 0) {
    rb.WithHeader("X-Kov-Copy-Source-Range",
                  copyRangeV2(input.CopySourceRangeStart, input.CopySourceRangeEnd));
  }
  auto answer = sendCopy(c, ctx, rb, input.SrcBucket, input.SrcKey);
  if (!answer.ok()) return answer.err();
  const Response& res = *answer->res;
  UploadPartCopyV2Output out;
  out.RequestInfo = res.RequestInfo();
  out.PartNumber = input.PartNumber;
  out.ETag = answer->ETag;
  out.LastModified = parseHttpDate(HeaderGet(res.Header, "Last-Modified"));
  out.CopySourceVersionID = HeaderGet(res.Header, "X-Kov-Copy-Source-Version-Id");
  readServerEncryptionHeaders(res, &out);
  readCustomerKeyHeaders(res, &out);
  return out;
}

base::Result<CopyObjectOutput> CopyObject(const Bucket& b, const base::Context& ctx,
                                          const std::string& srcObjectKey,
                                          const std::string& dstObjectKey,
                                          const std::vector<Option>& options) {
  if (base::Error e = isValidKey(srcObjectKey, {dstObjectKey})) return e;
  return copyObject(*b.client, ctx, b.name, dstObjectKey, b.name, srcObjectKey, options);
}

base::Result<CopyObjectOutput> CopyObjectTo(const Bucket& b, const base::Context& ctx,
                                            const std::string& dstBucket,
                                            const std::string& dstObjectKey,
                                            const std::string& srcObjectKey,
                                            const std::vector<Option>& options) {
  if (base::Error e = isValidBucketName(dstBucket, false)) return e;
  if (base::Error e = isValidKey(dstObjectKey, {srcObjectKey})) return e;
  return copyObject(*b.client, ctx, dstBucket, dstObjectKey, b.name, srcObjectKey, options);
}

base::Result<CopyObjectOutput> CopyObjectFrom(const Bucket& b, const base::Context& ctx,
                                              const std::string& srcBucket,
                                              const std::string& srcObjectKey,
                                              const std::string& dstObjectKey,
                                              const std::vector<Option>& options) {
  if (base::Error e = isValidBucketName(srcBucket, false)) return e;
  if (base::Error e = isValidKey(srcObjectKey, {dstObjectKey})) return e;
  return copyObject(*b.client, ctx, b.name, dstObjectKey, srcBucket, srcObjectKey, options);
}

base::Result<UploadPartCopyOutput> UploadPartCopy(const Bucket& b, const base::Context& ctx,
                                                  const UploadPartCopyInput& input,
                                                  const std::vector<Option>& options) {
  if (base::Error e = isValidBucketName(input.SourceBucket, false)) return e;
  if (base::Error e = isValidKey(input.DestinationKey)) return e;
  requestBuilder rb = b.client->newBuilder(b.name, input.DestinationKey, options);
  rb.WithQuery("partNumber", std::to_string(input.PartNumber));
  rb.WithQuery("uploadId", input.UploadID);
  rb.WithQuery("versionId", input.SourceVersionID);
  rb.WithHeader("X-Kov-Copy-Source-Range", copyRange(input.StartOffset, input.PartSize));
  auto answer = sendCopy(*b.client, ctx, rb, input.SourceBucket, input.SourceKey);
  if (!answer.ok()) return answer.err();
  const Response& res = *answer->res;
  UploadPartCopyOutput out;
  out.RequestInfo = res.RequestInfo();
  out.VersionID = HeaderGet(res.Header, "X-Kov-Version-Id");
  out.SourceVersionID = HeaderGet(res.Header, "X-Kov-Copy-Source-Version-Id");
  out.PartNumber = input.PartNumber;
  out.ETag = answer->ETag;
  out.LastModified = answer->LastModified;
  return out;
}

}  // namespace kov
