// Server-side copy of whole objects and of parts.
#include "lib/kov/copy.h"

#include "lib/base/fmt.h"
#include "lib/kov/answer_error.h"
#include "lib/kov/json_fields.h"
#include "lib/kov/meta.h"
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
  w.Field({"header", "Cache-Control"}, in.CacheControl);
  w.Field({"header", "Content-Disposition", "", true}, in.ContentDisposition);
  w.Field({"header", "Content-Encoding"}, in.ContentEncoding);
  w.Field({"header", "Content-Language"}, in.ContentLanguage);
  w.Field({"header", "Content-Type"}, in.ContentType);
  w.Field({"header", "Expires"}, in.Expires);
  w.Field({"header", "X-Kov-Acl"}, in.ACL);
  w.Field({"header", "X-Kov-Grant-Full-Control"}, in.GrantFullControl);
  w.Field({"header", "X-Kov-Grant-Read"}, in.GrantRead);
  w.Field({"header", "X-Kov-Grant-Read-Acp"}, in.GrantReadAcp);
  w.Field({"header", "X-Kov-Grant-Write-Acp"}, in.GrantWriteAcp);
  w.Field({"header", "X-Kov-Website-Redirect-Location"}, in.WebsiteRedirectLocation);
  w.Field({"header", "X-Kov-Storage-Class"}, in.StorageClass);
  copySourceConditions(w, in);
  w.Field({"header", "X-Kov-Server-Side-Encryption"}, in.ServerSideEncryption);
  w.Field({"header", "X-Kov-Server-Side-Encryption-Kms-Key-Id"}, in.ServerSideEncryptionKeyID);
  w.Field({"header", "X-Kov-Server-Side-Encryption-Customer-Key"}, in.SSECKey);
  w.Field({"header", "X-Kov-Server-Side-Encryption-Customer-Key-MD5"}, in.SSECKeyMD5);
  w.Field({"header", "X-Kov-Server-Side-Encryption-Customer-Algorithm"}, in.SSECAlgorithm);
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
  w.Field({"header", "X-Kov-Server-Side-Encryption-Customer-Key"}, in.SSECKey);
  w.Field({"header", "X-Kov-Server-Side-Encryption-Customer-Key-MD5"}, in.SSECKeyMD5);
  w.Field({"header", "X-Kov-Server-Side-Encryption-Customer-Algorithm"}, in.SSECAlgorithm);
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

struct copyAnswer {
  std::string ETag;
  std::string LastModified;
  ::kov::Error Error;
};

// Reads the JSON answer of a copy; an answer without ETag becomes the unfinished-copy error.
base::Result<copyAnswer> readCopyAnswer(Response& res) {
  copyAnswer a;
  base::Error err = marshalOutputJson(&res, [&a](const nlohmann::json& doc) {
    return jsonDecode(doc, [&a](const nlohmann::json& o) {
      jsonGet(o, "ETag", &a.ETag);
      jsonGet(o, "LastModified", &a.LastModified);
      readAnswerError(o, &a.Error);
    });
  });
  if (err) return err;
  if (a.ETag.empty()) return unfinishedError(res, a.Error);
  return a;
}

struct Closing {
  Response* res;
  ~Closing() { res->Close(); }
};

}  // namespace

base::Result<CopyObjectOutput> CopyObject(const ClientV2& c, const base::Context& ctx,
                                          const CopyObjectInput& input) {
  if (base::Error e = isValidBucketName(input.SrcBucket, false)) return e;
  if (base::Error e = isValidBucketName(input.Bucket, c.isCustomDomain)) return e;
  if (base::Error e = isValidKey(input.Key)) return e;
  if (base::Error e = isValidKey(input.SrcKey)) return e;
  if (!input.MetadataDirective.empty()) {
    if (base::Error e = isValidMetadataDirective(input.MetadataDirective)) return e;
  }
  requestBuilder rb = c.newBuilder(input.Bucket, input.Key);
  rb.SetGeneric(input.GenericInput);
  rb.WithParams(input);
  rb.WithCopySource(input.SrcBucket, input.SrcKey);
  rb.WithRetry(nullptr, std::make_shared<ServerErrorClassifier>());
  auto sent = rb.Request(ctx, "PUT", nullptr, c.roundTripper(200));
  if (!sent.ok()) return sent.err();
  Response& res = **sent;
  Closing closing{&res};
  auto answer = readCopyAnswer(res);
  if (!answer.ok()) return answer.err();
  CopyObjectOutput out;
  out.RequestInfo = res.RequestInfo();
  out.ETag = answer->ETag;
  out.LastModified = answer->LastModified;
  out.VersionID = HeaderGet(res.Header, "X-Kov-Version-Id");
  out.SourceVersionID = HeaderGet(res.Header, "X-Kov-Copy-Source-Version-Id");
  return out;
}

base::Result<CopyObjectOutput> copyObject(const Client& c, const base::Context& ctx,
                                          const std::string& dstBucket,
                                          const std::string& dstObject,
                                          const std::string& srcBucket,
                                          const std::string& srcObject,
                                          const std::vector<Option>& options) {
  requestBuilder rb = c.newBuilder(dstBucket, dstObject, options);
  rb.WithCopySource(srcBucket, srcObject);
  rb.WithRetry(nullptr, std::make_shared<ServerErrorClassifier>());
  auto sent = rb.Request(ctx, "PUT", nullptr, c.roundTripper(200));
  if (!sent.ok()) return sent.err();
  Response& res = **sent;
  Closing closing{&res};
  auto answer = readCopyAnswer(res);
  if (!answer.ok()) return answer.err();
  CopyObjectOutput out;
  out.RequestInfo = res.RequestInfo();
  out.ETag = answer->ETag;
  out.LastModified = answer->LastModified;
  out.VersionID = HeaderGet(res.Header, "X-Kov-Version-Id");
  out.SourceVersionID = HeaderGet(res.Header, "X-Kov-Copy-Source-Version-Id");
  out.SSECAlgorithm = HeaderGet(res.Header, "X-Kov-Server-Side-Encryption-Customer-Algorithm");
  out.SSECKeyMD5 = HeaderGet(res.Header, "X-Kov-Server-Side-Encryption-Customer-Key-MD5");
  out.ServerSideEncryption = HeaderGet(res.Header, "X-Kov-Server-Side-Encryption");
  out.ServerSideEncryptionKeyID = HeaderGet(res.Header, "X-Kov-Server-Side-Encryption-Kms-Key-Id");
  return out;
}

base::Result<UploadPartCopyV2Output> UploadPartCopyV2(const ClientV2& c, const base::Context& ctx,
                                                      const UploadPartCopyV2Input& input) {
  if (base::Error e = isValidBucketName(input.Bucket, c.isCustomDomain)) return e;
  if (base::Error e = isValidBucketName(input.SrcBucket, false)) return e;
  if (base::Error e = isValidKey(input.SrcKey)) return e;
  if (base::Error e = isValidKey(input.Key)) return e;
  requestBuilder rb = c.newBuilder(input.Bucket, input.Key);
  rb.SetGeneric(input.GenericInput);
  rb.WithParams(input);
  if (!input.CopySourceRange.empty()) {
    rb.WithHeader("X-Kov-Copy-Source-Range", input.CopySourceRange);
  } else if (input.CopySourceRangeEnd != 0) {
    rb.WithHeader("X-Kov-Copy-Source-Range",
                  copyRangeV2(input.CopySourceRangeStart, input.CopySourceRangeEnd));
  }
  rb.WithCopySource(input.SrcBucket, input.SrcKey);
  rb.WithRetry(nullptr, std::make_shared<ServerErrorClassifier>());
  auto sent = rb.Request(ctx, "PUT", nullptr, c.roundTripper(200));
  if (!sent.ok()) return sent.err();
  Response& res = **sent;
  Closing closing{&res};
  auto answer = readCopyAnswer(res);
  if (!answer.ok()) return answer.err();
  UploadPartCopyV2Output out;
  out.RequestInfo = res.RequestInfo();
  out.PartNumber = input.PartNumber;
  out.ETag = answer->ETag;
  out.LastModified = parseHttpDate(HeaderGet(res.Header, "Last-Modified"));
  out.CopySourceVersionID = HeaderGet(res.Header, "X-Kov-Copy-Source-Version-Id");
  out.ServerSideEncryption = HeaderGet(res.Header, "X-Kov-Server-Side-Encryption");
  out.ServerSideEncryptionKeyID = HeaderGet(res.Header, "X-Kov-Server-Side-Encryption-Kms-Key-Id");
  out.SSECAlgorithm = HeaderGet(res.Header, "X-Kov-Server-Side-Encryption-Customer-Algorithm");
  out.SSECKeyMD5 = HeaderGet(res.Header, "X-Kov-Server-Side-Encryption-Customer-Key-MD5");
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
  rb.WithCopySource(input.SourceBucket, input.SourceKey);
  rb.WithRetry(nullptr, std::make_shared<ServerErrorClassifier>());
  auto sent = rb.Request(ctx, "PUT", nullptr, b.client->roundTripper(200));
  if (!sent.ok()) return sent.err();
  Response& res = **sent;
  Closing closing{&res};
  auto answer = readCopyAnswer(res);
  if (!answer.ok()) return answer.err();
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
