#include "lib/kov/bucket_object.h"

#include "lib/base/strconv.h"
#include "lib/kov/object.h"
#include "lib/kov/op_common.h"
#include "lib/kov/validate.h"

namespace kov {

void ObjectMeta::fromResponse(const Response& res, bool disableEncodingMeta) {
  const Header& h = res.Header;
  ETag = HeaderGet(h, "ETag");
  LastModified = HeaderGet(h, "Last-Modified");
  auto dm = base::ParseBool(HeaderGet(h, "X-Kov-Delete-Marker"));
  DeleteMarker = dm.ok() && *dm;
  SSECustomerAlgorithm = HeaderGet(h, "X-Kov-Server-Side-Encryption-Customer-Algorithm");
  SSECustomerKeyMD5 = HeaderGet(h, "X-Kov-Server-Side-Encryption-Customer-Key-MD5");
  VersionID = HeaderGet(h, "X-Kov-Version-Id");
  ObjectType = HeaderGet(h, "X-Kov-Object-Type");
  StorageClass = HeaderGet(h, "X-Kov-Storage-Class");
  Metadata.clear();
  for (auto& [k, v] : userMetadata(h, disableEncodingMeta)) Metadata.emplace(k, std::move(v));
  ContentLength = res.ContentLength;
  ContentType = HeaderGet(h, "Content-Type");
  CacheControl = HeaderGet(h, "Cache-Control");
  std::string cd = HeaderGet(h, "Content-Disposition");
  ContentDisposition = disableEncodingMeta ? cd : queryUnescape(cd).value_or(cd);
  ContentEncoding = HeaderGet(h, "Content-Encoding");
  ContentLanguage = HeaderGet(h, "Content-Language");
  Expires = HeaderGet(h, "Expires");
  ContentMD5 = HeaderGet(h, "Content-MD5");
  Tag = HeaderGet(h, "X-Kov-Tag");
  CSType = HeaderGet(h, "X-Kov-Cs-Type");
  RestoreInfo = parseRestoreInfo(res);
  IsDirectory = HeaderGet(h, "X-Kov-Directory") == "true";
}

namespace {

// The answer's "X-Kov-Symlink-Target-Size" as a signed decimal; 0 when absent or malformed.
int64_t symlinkTargetSize(const Response& res) {
  std::string sts = HeaderGet(res.Header, "X-Kov-Symlink-Target-Size");
  if (sts.empty()) return 0;
  auto n = base::ParseInt(sts, 10, 64);
  return n.ok() ? *n : 0;
}

// The GET or HEAD of the key, retried on failing statuses; 200 or 206 as the options ask.
base::Result<ResponsePtr> sendRead(const Bucket& b, const base::Context& ctx,
                                   const std::string& method, const std::string& objectKey,
                                   const std::vector<Option>& options) {
  if (base::Error e = isValidKey(objectKey)) return e;
  requestBuilder rb = b.client->newBuilder(b.name, objectKey, options);
  rb.WithRetry(nullptr, SharedStatusCodeClassifier());
  int expected = expectedCode(rb);
  return rb.Request(ctx, method, nullptr, b.client->roundTripper(expected));
}

}  // namespace

base::Result<PutObjectOutput> PutObject(const Bucket& b, const base::Context& ctx,
                                        const std::string& objectKey, base::Reader* content,
                                        const std::vector<Option>& options) {
  if (base::Error e = isValidKey(objectKey)) return e;
  BodyRetry br = content != nullptr ? retryForBody(content)
                                    : BodyRetry{nullptr, SharedNoRetryClassifier()};
  requestBuilder rb = b.client->newBuilder(b.name, objectKey, options);
  rb.WithRetry(std::move(br.hook), std::move(br.cls));
  auto sent = rb.Request(ctx, "PUT", content, b.client->roundTripper(200));
  if (!sent.ok()) return sent.err();
  Response& res = **sent;
  responseCloser closing(res);
  PutObjectOutput out;
  out.ETag = HeaderGet(res.Header, "ETag");
  out.VersionID = HeaderGet(res.Header, "X-Kov-Version-Id");
  out.SSECustomerAlgorithm =
      HeaderGet(res.Header, "X-Kov-Server-Side-Encryption-Customer-Algorithm");
  out.SSECustomerKeyMD5 = HeaderGet(res.Header, "X-Kov-Server-Side-Encryption-Customer-Key-MD5");
  out.RequestInfo = res.RequestInfo();
  return out;
}

base::Result<GetObjectOutput> GetObject(const Bucket& b, const base::Context& ctx,
                                        const std::string& objectKey,
                                        const std::vector<Option>& options) {
  auto sent = sendRead(b, ctx, "GET", objectKey, options);
  if (!sent.ok()) return sent.err();
  Response& res = **sent;
  GetObjectOutput out;
  out.RequestInfo = res.RequestInfo();
  out.ContentRange = HeaderGet(res.Header, "Content-Range");
  out.ObjectMeta.fromResponse(res, b.client->disableEncodingMeta);
  out.Content = std::move(res.Body);
  return out;
}

base::Result<HeadObjectOutput> HeadObject(const Bucket& b, const base::Context& ctx,
                                          const std::string& objectKey,
                                          const std::vector<Option>& options) {
  auto sent = sendRead(b, ctx, "HEAD", objectKey, options);
  if (!sent.ok()) return sent.err();
  Response& res = **sent;
  responseCloser closing(res);
  HeadObjectOutput out;
  out.RequestInfo = res.RequestInfo();
  out.ContentRange = HeaderGet(res.Header, "Content-Range");
  out.ObjectMeta.fromResponse(res, b.client->disableEncodingMeta);
  out.SymlinkTargetSize = symlinkTargetSize(res);
  return out;
}

}  // namespace kov
