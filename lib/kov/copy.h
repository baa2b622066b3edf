// Server-side copy: CopyObject writes a new object from a source object, UploadPartCopyV2 fills
// one part of a multipart upload from a byte range of a source object. The source travels in
// "X-Kov-Copy-Source"; a 200 answer without an ETag is an unfinished copy and fails (never
// retried). No state of its own; any number of copies may run at once on one client.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/result.h"
#include "lib/base/time.h"
#include "lib/kov/bucket_handle.h"
#include "lib/kov/builder.h"
#include "lib/kov/client.h"
#include "lib/kov/enums.h"

namespace kov {

struct CopyObjectInput {
  std::string Bucket;
  std::string Key;
  std::string SrcBucket;
  std::string SrcKey;
  std::string SrcVersionID;  // moved into the copy source
  std::string CacheControl;
  std::string ContentDisposition;
  std::string ContentEncoding;
  std::string ContentLanguage;
  std::string ContentType;
  base::Time Expires;
  ACLType ACL;
  std::string GrantFullControl;
  std::string GrantRead;
  std::string GrantReadAcp;
  std::string GrantWriteAcp;
  std::string WebsiteRedirectLocation;
  StorageClassType StorageClass;
  std::string CopySourceIfMatch;
  base::Time CopySourceIfModifiedSince;
  std::string CopySourceIfNoneMatch;
  base::Time CopySourceIfUnmodifiedSince;
  std::string CopySourceSSECAlgorithm;
  std::string CopySourceSSECKey;
  std::string CopySourceSSECKeyMD5;
  std::string ServerSideEncryption;
  std::string ServerSideEncryptionKeyID;
  std::string SSECKey;
  std::string SSECKeyMD5;
  std::string SSECAlgorithm;
  int64_t TrafficLimit = 0;
  bool ForbidOverwrite = false;
  std::string IfMatch;
  MetadataDirectiveType MetadataDirective;
  std::string Tagging;
  int64_t ObjectExpires = 0;
  TaggingDirectiveType TaggingDirective;
  std::map<std::string, std::string> Meta;
  kov::GenericInput GenericInput;
};
void KovParams(ParamWalker& w, const CopyObjectInput& in);

struct CopyObjectOutput {
  kov::RequestInfo RequestInfo;
  std::string VersionID;
  std::string SourceVersionID;
  std::string ETag;
  std::string LastModified;
  std::string SSECAlgorithm;
  std::string SSECKeyMD5;
  std::string ServerSideEncryption;
  std::string ServerSideEncryptionKeyID;
};

struct UploadPartCopyV2Input {
  std::string Bucket;
  std::string Key;
  std::string UploadID;
  int PartNumber = 0;
  std::string SrcBucket;
  std::string SrcKey;
  std::string SrcVersionID;
  int64_t CopySourceRangeStart = 0;
  int64_t CopySourceRangeEnd = 0;
  std::string CopySourceRange;  // wins over start and end
  std::string CopySourceIfMatch;
  base::Time CopySourceIfModifiedSince;
  std::string CopySourceIfNoneMatch;
  base::Time CopySourceIfUnmodifiedSince;
  std::string CopySourceSSECAlgorithm;
  std::string CopySourceSSECKey;
  std::string CopySourceSSECKeyMD5;
  std::string SSECKey;
  std::string SSECKeyMD5;
  std::string SSECAlgorithm;
  int64_t TrafficLimit = 0;
  kov::GenericInput GenericInput;
};
void KovParams(ParamWalker& w, const UploadPartCopyV2Input& in);

struct UploadPartCopyV2Output {
  kov::RequestInfo RequestInfo;
  int PartNumber = 0;
  std::string ETag;
  base::Time LastModified;
  std::string CopySourceVersionID;
  std::string ServerSideEncryption;
  std::string ServerSideEncryptionKeyID;
  std::string SSECAlgorithm;
  std::string SSECKeyMD5;
};

// PUT on the target with the copy source, 200 expected.
base::Result<CopyObjectOutput> CopyObject(const ClientV2& c, const base::Context& ctx,
                                          const CopyObjectInput& input);
base::Result<UploadPartCopyV2Output> UploadPartCopyV2(const ClientV2& c, const base::Context& ctx,
                                                      const UploadPartCopyV2Input& input);
// The whole-object copy without checks, parameters or generic input, the caller's options
// applied; the output also takes the four encryption headers.
base::Result<CopyObjectOutput> copyObject(const Client& c, const base::Context& ctx,
                                          const std::string& dstBucket,
                                          const std::string& dstObject,
                                          const std::string& srcBucket,
                                          const std::string& srcObject,
                                          const std::vector<Option>& options = {});

// The older forms on a bucket handle.
struct UploadPartCopyInput {
  std::string UploadID;
  std::string DestinationKey;
  std::string SourceBucket;
  std::string SourceKey;
  std::string SourceVersionID;
  std::optional<int64_t> StartOffset;
  std::optional<int64_t> PartSize;
  int PartNumber = 0;
};
struct UploadPartCopyOutput {
  kov::RequestInfo RequestInfo;
  std::string VersionID;
  std::string SourceVersionID;
  int PartNumber = 0;
  std::string ETag;
  std::string LastModified;

  // The part number and ETag the older completion takes.
  std::pair<int, std::string> uploadedPart() const { return {PartNumber, ETag}; }
};

// Within the handle's bucket.
base::Result<CopyObjectOutput> CopyObject(const Bucket& b, const base::Context& ctx,
                                          const std::string& srcObjectKey,
                                          const std::string& dstObjectKey,
                                          const std::vector<Option>& options = {});
// From the handle's bucket into another.
base::Result<CopyObjectOutput> CopyObjectTo(const Bucket& b, const base::Context& ctx,
                                            const std::string& dstBucket,
                                            const std::string& dstObjectKey,
                                            const std::string& srcObjectKey,
                                            const std::vector<Option>& options = {});
// From another bucket into the handle's bucket.
base::Result<CopyObjectOutput> CopyObjectFrom(const Bucket& b, const base::Context& ctx,
                                              const std::string& srcBucket,
                                              const std::string& srcObjectKey,
                                              const std::string& dstObjectKey,
                                              const std::vector<Option>& options = {});
// "partNumber" and "uploadId" are always sent.
base::Result<UploadPartCopyOutput> UploadPartCopy(const Bucket& b, const base::Context& ctx,
                                                  const UploadPartCopyInput& input,
                                                  const std::vector<Option>& options = {});

// "bytes=start-end" of the optional start offset and part size; "" when neither is given.
std::string copyRange(std::optional<int64_t> offset, std::optional<int64_t> partSize);
// "bytes=start-end" (inclusive); "" when both are 0 or end is below start.
std::string copyRangeV2(int64_t start, int64_t end);

}  // namespace kov
