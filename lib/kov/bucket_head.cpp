// The bucket HEAD and the bucket-type cache.
#include "lib/kov/bucket_head.h"

#include "lib/kov/validate.h"

namespace kov {

base::Result<HeadBucketOutput> HeadBucket(const Client& c, const base::Context& ctx,
                                          const HeadBucketInput& input,
                                          const std::vector<Option>& options) {
  if (base::Error e = isValidBucketName(input.Bucket, c.isCustomDomain)) return e;
  requestBuilder rb = c.newBuilder(input.Bucket, "", options);
  rb.WithRetry(nullptr, SharedStatusCodeClassifier());
  auto sent = rb.Request(ctx, "HEAD", nullptr, c.roundTripper(200));
  if (!sent.ok()) return sent.err();
  Response& res = **sent;
  HeadBucketOutput out;
  out.RequestInfo = res.RequestInfo();
  out.Region = HeaderGet(res.Header, "X-Kov-Bucket-Region");
  out.StorageClass = HeaderGet(res.Header, "X-Kov-Storage-Class");
  out.AzRedundancy = HeaderGet(res.Header, "X-Kov-Az-Redundancy");
  out.ProjectName = HeaderGet(res.Header, "X-Kov-Project-Name");
  out.BucketType = HeaderGet(res.Header, "X-Kov-Bucket-Type");
  res.Close();
  return out;
}

base::Result<BucketType> getBucketType(const ClientV2& c, const base::Context& ctx,
                                       const std::string& bucket) {
  bucketTypeCache entry;
  if (c.bucketTypeCache->Load(bucket, &entry) && base::Now().Before(entry.expiresTime)) {
    return entry.bucketType;
  }
  auto head = HeadBucket(c, ctx, HeadBucketInput{bucket});
  if (!head.ok()) return head.err();
  c.bucketTypeCache->Store(bucket, {head->BucketType, base::Now().Add(kBucketTypeCacheTTL)});
  return head->BucketType;
}

}  // namespace kov
