// The older per-bucket multipart family of a Bucket handle: create, part upload, complete,
// abort and the two listings. Each checks only the key, takes no generic input and applies the
// caller's options to the request builder; bodies go unwrapped (no CRC-64, trailer or
// "Expect"). Calls may run at once on one handle.
#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/io.h"
#include "lib/base/result.h"
#include "lib/kov/bucket_handle.h"
#include "lib/kov/builder.h"
#include "lib/kov/list.h"
#include "lib/kov/multipart.h"

namespace kov {

struct CreateMultipartUploadOutput {
  kov::RequestInfo RequestInfo;
  std::string Bucket;
  std::string Key;
  std::string UploadID;
  std::string SSECustomerAlgorithm;
  std::string SSECustomerKeyMD5;
};

struct UploadPartInput {
  std::string Key;
  std::string UploadID;
  int PartNumber = 0;
  base::Reader* Content = nullptr;  // not owned; may be null
};
struct UploadPartOutput {
  kov::RequestInfo RequestInfo;
  int PartNumber = 0;
  std::string ETag;
  std::string SSECustomerAlgorithm;
  std::string SSECustomerKeyMD5;

  std::pair<int, std::string> uploadedPart() const { return {PartNumber, ETag}; }
};

struct UploadedPart {
  int32_t PartNumber = 0;
  std::string ETag;
  std::string LastModified;
  int64_t Size = 0;

  std::pair<int, std::string> uploadedPart() const { return {PartNumber, ETag}; }
};

// Anything a completion of the older family can name: the part number and ETag of an upload
// output, an uploaded part or a part copy (any record with uploadedPart()).
class MultipartUploadedPart {
 public:
  template <class P>
    requires requires(const P& p) {
      { p.uploadedPart() } -> std::convertible_to<std::pair<int, std::string>>;
    }
  MultipartUploadedPart(const P& part) : part_(part.uploadedPart()) {}  // NOLINT: implicit
  std::pair<int, std::string> uploadedPart() const { return part_; }

 private:
  std::pair<int, std::string> part_;
};

struct CompleteMultipartUploadInput {
  std::string Key;
  std::string UploadID;
  std::vector<MultipartUploadedPart> UploadedParts;
};
struct CompleteMultipartUploadOutput {
  kov::RequestInfo RequestInfo;
  std::string VersionID;
  std::string Bucket;
  std::string Key;
  std::string ETag;
  std::string Location;
  std::string ServerSideEncryption;
  std::string ServerSideEncryptionKeyID;
};

struct ListUploadedPartsInput {
  std::string Key;
  std::string UploadID;
  int MaxParts = 0;
  int PartNumberMarker = 0;
};
struct ListUploadedPartsOutput {
  kov::RequestInfo RequestInfo;
  std::string Bucket;
  std::string Key;
  std::string UploadID;
  int PartNumberMarker = 0;
  int NextPartNumberMarker = 0;
  int MaxParts = 0;
  bool IsTruncated = false;
  std::string StorageClass;
  kov::Owner Owner;
  std::vector<UploadedPart> UploadedParts;
};

struct ListMultipartUploadsInput {
  std::string Prefix;
  std::string Delimiter;
  std::string KeyMarker;
  std::string UploadIDMarker;
  int MaxUploads = 0;
};
struct UploadInfo {
  std::string Key;
  std::string UploadID;
  kov::Owner Owner;
  std::string StorageClass;
  std::string Initiated;
};
struct UploadCommonPrefix {
  std::string Prefix;
};
struct ListMultipartUploadsOutput {
  kov::RequestInfo RequestInfo;
  std::string Bucket;
  std::string KeyMarker;
  std::string UploadIDMarker;
  std::string NextKeyMarker;
  std::string NextUploadIDMarker;
  std::string Delimiter;
  std::string Prefix;
  int32_t MaxUploads = 0;
  bool IsTruncated = false;
  std::vector<UploadInfo> Upload;
  std::vector<UploadCommonPrefix> CommonPrefixes;
};

base::Result<CreateMultipartUploadOutput> CreateMultipartUpload(
    const Bucket& b, const base::Context& ctx, const std::string& objectKey,
    const std::vector<Option>& options = {});
// A body that can seek is sought back to where it started before each retry; any other body is
// sent once.
base::Result<UploadPartOutput> UploadPart(const Bucket& b, const base::Context& ctx,
                                          const UploadPartInput& input,
                                          const std::vector<Option>& options = {});
// The parts are sent sorted by number ("Parts" is an empty list when there are none).
base::Result<CompleteMultipartUploadOutput> CompleteMultipartUpload(
    const Bucket& b, const base::Context& ctx, const CompleteMultipartUploadInput& input,
    const std::vector<Option>& options = {});
// Only the input's Key and UploadID are used.
base::Result<AbortMultipartUploadOutput> AbortMultipartUpload(
    const Bucket& b, const base::Context& ctx, const AbortMultipartUploadInput& input,
    const std::vector<Option>& options = {});
base::Result<ListUploadedPartsOutput> ListUploadedParts(const Bucket& b,
                                                        const base::Context& ctx,
                                                        const ListUploadedPartsInput& input,
                                                        const std::vector<Option>& options = {});
base::Result<ListMultipartUploadsOutput> ListMultipartUploads(
    const Bucket& b, const base::Context& ctx, const ListMultipartUploadsInput& input,
    const std::vector<Option>& options = {});

}  // namespace kov
