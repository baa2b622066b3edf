// Multipart upload of ClientV2: create, upload part (with the CRC-64 check), complete (parts
// sorted by number), abort, and the two listings. The client keeps nothing between calls; any
// number of threads may run them at once, several parts of one upload included.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/result.h"
#include "lib/base/time.h"
#include "lib/kov/body.h"
#include "lib/kov/builder.h"
#include "lib/kov/client.h"
#include "lib/kov/list.h"

namespace kov {

struct CreateMultipartUploadV2Input {
  std::string Bucket;
  std::string Key;
  std::string EncodingType;
  std::string CacheControl;
  std::string ContentDisposition;
  std::string ContentEncoding;
  std::string ContentLanguage;
  std::string ContentType;
  base::Time Expires;
  std::string ACL;
  std::string GrantFullControl;
  std::string GrantRead;
  std::string GrantReadAcp;
  std::string GrantWriteAcp;
  std::string WebsiteRedirectLocation;
  std::string StorageClass;
  std::string SSECAlgorithm;
  std::string SSECKey;
  std::string SSECKeyMD5;
  std::string ServerSideEncryption;
  std::string ServerSideEncryptionKeyID;
  bool ForbidOverwrite = false;
  std::string Tagging;
  int64_t ObjectExpires = 0;
  std::map<std::string, std::string> Meta;
  kov::GenericInput GenericInput;
};
void KovParams(ParamWalker& w, const CreateMultipartUploadV2Input& in);

struct CreateMultipartUploadV2Output {
  kov::RequestInfo RequestInfo;
  std::string Bucket;
  std::string Key;
  std::string UploadID;
  std::string SSECAlgorithm;
  std::string SSECKeyMD5;
  std::string EncodingType;
  std::string ServerSideEncryption;
  std::string ServerSideEncryptionKeyID;
};

struct UploadPartBasicInput {
  std::string Bucket;
  std::string Key;
  std::string UploadID;
  int PartNumber = 0;
  std::string ContentMD5;
  std::string SSECAlgorithm;
  std::string SSECKey;
  std::string SSECKeyMD5;
  std::string ServerSideEncryptionKeyID;
  int64_t TrafficLimit = 0;
  kov::DataTransferListener* DataTransferListener = nullptr;
  kov::RateLimiter* RateLimiter = nullptr;
  std::string ServerSideEncryption;  // not sent
};
void KovParams(ParamWalker& w, const UploadPartBasicInput& in);

struct UploadPartV2Input {
  UploadPartBasicInput Basic;
  base::Reader* Content = nullptr;  // not owned; may be null
  int64_t ContentLength = 0;        // 0: the caller gives none
  kov::GenericInput GenericInput;
};

struct UploadPartV2Output {
  kov::RequestInfo RequestInfo;
  int PartNumber = 0;
  std::string ETag;
  std::string SSECAlgorithm;
  std::string SSECKeyMD5;
  uint64_t HashCrc64ecma = 0;
  std::string ServerSideEncryption;
  std::string ServerSideEncryptionKeyID;

  // The part number and ETag the older completion takes.
  std::pair<int, std::string> uploadedPart() const { return {PartNumber, ETag}; }
};

struct UploadPartFromFileInput {
  UploadPartBasicInput Basic;
  std::string FilePath;
  uint64_t Offset = 0;
  int64_t PartSize = 0;  // 0 or less: to the end of the file
  kov::GenericInput GenericInput;
};
struct UploadPartFromFileOutput {
  UploadPartV2Output Output;

  std::pair<int, std::string> uploadedPart() const { return Output.uploadedPart(); }
};

struct UploadedPartV2 {
  int PartNumber = 0;
  std::string ETag;
  base::Time LastModified;
  int64_t Size = 0;

  std::pair<int, std::string> uploadedPart() const { return {PartNumber, ETag}; }
};

struct CompleteMultipartUploadV2Input {
  std::string Bucket;
  std::string Key;
  bool CompleteAll = false;
  std::string UploadID;
  std::string Callback;
  std::string CallbackVar;
  bool ForbidOverwrite = false;
  std::vector<UploadedPartV2> Parts;
  kov::GenericInput GenericInput;
};
void KovParams(ParamWalker& w, const CompleteMultipartUploadV2Input& in);

struct CompleteMultipartUploadV2Output {
  kov::RequestInfo RequestInfo;
  std::string Bucket;
  std::string Key;
  std::string ETag;
  std::string Location;
  std::vector<UploadedPartV2> CompletedParts;
  std::string VersionID;
  uint64_t HashCrc64ecma = 0;
  std::string CallbackResult;
  std::string ServerSideEncryption;
  std::string ServerSideEncryptionKeyID;
};

struct AbortMultipartUploadInput {
  std::string Bucket;
  std::string Key;
  std::string UploadID;
  kov::GenericInput GenericInput;
};
struct AbortMultipartUploadOutput {
  kov::RequestInfo RequestInfo;
};

struct ListPartsInput {
  std::string Bucket;
  std::string Key;
  std::string UploadID;
  int PartNumberMarker = 0;
  int MaxParts = 0;
  std::string EncodingType;
  kov::GenericInput GenericInput;
};
void KovParams(ParamWalker& w, const ListPartsInput& in);

struct ListPartsOutput {
  kov::RequestInfo RequestInfo;
  std::string Bucket;
  std::string Key;
  std::string UploadID;
  int PartNumberMarker = 0;
  int MaxParts = 0;
  bool IsTruncated = false;
  std::string EncodingType;
  int NextPartNumberMarker = 0;
  std::string StorageClass;
  kov::Owner Owner;
  std::vector<UploadedPartV2> Parts;
};

struct ListMultipartUploadsV2Input {
  std::string Bucket;
  std::string Prefix;
  std::string Delimiter;
  std::string KeyMarker;
  std::string UploadIDMarker;
  int MaxUploads = 0;
  std::string EncodingType;
  kov::GenericInput GenericInput;
};
void KovParams(ParamWalker& w, const ListMultipartUploadsV2Input& in);

struct ListedUpload {
  std::string Key;
  std::string UploadID;
  kov::Owner Owner;
  std::string StorageClass;
  base::Time Initiated;
};

struct ListMultipartUploadsV2Output {
  kov::RequestInfo RequestInfo;
  std::string Bucket;
  std::string Prefix;
  std::string KeyMarker;
  std::string UploadIDMarker;
  int MaxUploads = 0;
  std::string Delimiter;
  bool IsTruncated = false;
  std::string EncodingType;
  std::string NextKeyMarker;
  std::string NextUploadIDMarker;
  std::vector<ListedCommonPrefix> CommonPrefixes;
  std::vector<ListedUpload> Uploads;
};

base::Result<CreateMultipartUploadV2Output> CreateMultipartUploadV2(
    const ClientV2& c, const base::Context& ctx, const CreateMultipartUploadV2Input& input);
// A null input fails with InputInvalidClientError.
base::Result<UploadPartV2Output> UploadPartV2(const ClientV2& c, const base::Context& ctx,
                                              const UploadPartV2Input* input);
base::Result<UploadPartFromFileOutput> UploadPartFromFile(const ClientV2& c,
                                                          const base::Context& ctx,
                                                          const UploadPartFromFileInput& input);
base::Result<CompleteMultipartUploadV2Output> CompleteMultipartUploadV2(
    const ClientV2& c, const base::Context& ctx, const CompleteMultipartUploadV2Input& input);
base::Result<AbortMultipartUploadOutput> AbortMultipartUpload(
    const ClientV2& c, const base::Context& ctx, const AbortMultipartUploadInput& input);
base::Result<ListPartsOutput> ListParts(const ClientV2& c, const base::Context& ctx,
                                        const ListPartsInput& input);
base::Result<ListMultipartUploadsV2Output> ListMultipartUploadsV2(
    const ClientV2& c, const base::Context& ctx, const ListMultipartUploadsV2Input& input);

// The completion document: {"Parts":[{"PartNumber":n,"ETag":"..."},...]} sorted by number.
std::string partsToCompleteJson(std::vector<std::pair<int, std::string>> parts);

}  // namespace kov
