// Single-request object operations of ClientV2: upload (PutObjectV2, PutObjectFromFile) with the
// CRC-64 check, download (GetObjectV2, GetObjectToFile) with ranges and the whole-object CRC-64
// check, and HeadObjectV2. Calls may run at once on one client from any number of threads; the
// records of one call belong to its thread (a download body may be read by one other thread).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "lib/base/context.h"
#include "lib/base/result.h"
#include "lib/base/time.h"
#include "lib/kov/body.h"
#include "lib/kov/builder.h"
#include "lib/kov/client.h"
#include "lib/kov/meta.h"

namespace kov {

inline constexpr int DefaultFilePerm = 0644;
// Limit on a callback result read from an upload response.
inline constexpr int64_t kCallbackBodyLimit = 1 << 20;

struct PutObjectBasicInput {
  std::string Bucket;
  std::string Key;
  int64_t ContentLength = 0;
  std::string ContentMD5;
  std::string ContentSHA256;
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
  std::string Callback;
  std::string CallbackVar;
  std::string WebsiteRedirectLocation;
  std::string StorageClass;
  std::string SSECAlgorithm;
  std::string SSECKey;
  std::string SSECKeyMD5;
  std::string ServerSideEncryption;
  std::string ServerSideEncryptionKeyID;
  int64_t TrafficLimit = 0;
  bool ForbidOverwrite = false;
  std::string IfMatch;
  std::string Tagging;
  int64_t ObjectExpires = 0;
  std::map<std::string, std::string> Meta;
  kov::DataTransferListener* DataTransferListener = nullptr;
  kov::RateLimiter* RateLimiter = nullptr;
};
void KovParams(ParamWalker& w, const PutObjectBasicInput& in);

struct PutObjectV2Input {
  PutObjectBasicInput Basic;
  base::Reader* Content = nullptr;  // not owned; may be null
  kov::GenericInput GenericInput;
};
inline void KovParams(ParamWalker& w, const PutObjectV2Input& in) { w.Embedded(in.Basic); }

struct PutObjectFromFileInput {
  PutObjectBasicInput Basic;
  std::string FilePath;
  kov::GenericInput GenericInput;
};

struct PutObjectV2Output {
  kov::RequestInfo RequestInfo;
  std::string ETag;
  std::string SSECAlgorithm;
  std::string SSECKeyMD5;
  std::string VersionID;
  std::string CallbackResult;
  uint64_t HashCrc64ecma = 0;
  std::string ServerSideEncryption;
  std::string ServerSideEncryptionKeyID;
};
struct PutObjectFromFileOutput {
  PutObjectV2Output Output;
};

struct GetObjectV2Input {
  std::string Bucket;
  std::string Key;
  std::string VersionID;
  std::string IfMatch;
  base::Time IfModifiedSince;
  std::string IfNoneMatch;
  base::Time IfUnmodifiedSince;
  std::string SSECAlgorithm;
  std::string SSECKey;
  std::string SSECKeyMD5;
  int64_t TrafficLimit = 0;
  std::string ResponseCacheControl;
  std::string ResponseContentDisposition;
  std::string ResponseContentEncoding;
  std::string ResponseContentLanguage;
  std::string ResponseContentType;
  base::Time ResponseExpires;
  std::string Process;
  std::string SaveBucket;
  std::string SaveObject;
  int DocPage = 0;
  std::string SrcType;
  std::string DstType;
  int64_t RangeStart = 0;
  int64_t RangeEnd = 0;
  std::string Range;
  kov::DataTransferListener* DataTransferListener = nullptr;
  kov::RateLimiter* RateLimiter = nullptr;
  int PartNumber = 0;
  kov::GenericInput GenericInput;
};
void KovParams(ParamWalker& w, const GetObjectV2Input& in);

struct GetObjectBasicOutput {
  kov::RequestInfo RequestInfo;
  std::string ContentRange;
  kov::ObjectMetaV2 ObjectMetaV2;
};
struct GetObjectV2Output {
  GetObjectBasicOutput Basic;
  std::unique_ptr<wrappedBody> Content;  // the caller closes it
};

struct GetObjectToFileInput {
  GetObjectV2Input Input;
  std::string FilePath;
};
struct GetObjectToFileOutput {
  GetObjectBasicOutput Basic;
};

struct HeadObjectV2Input {
  std::string Bucket;
  std::string Key;
  std::string VersionID;
  std::string IfMatch;
  base::Time IfModifiedSince;
  std::string IfNoneMatch;
  base::Time IfUnmodifiedSince;
  std::string SSECAlgorithm;
  std::string SSECKey;
  std::string SSECKeyMD5;
  kov::GenericInput GenericInput;
};
void KovParams(ParamWalker& w, const HeadObjectV2Input& in);

struct HeadObjectV2Output {
  kov::RequestInfo RequestInfo;
  kov::ObjectMetaV2 ObjectMetaV2;
  int64_t SymlinkTargetSize = 0;
};

base::Result<PutObjectV2Output> PutObjectV2(const ClientV2& c, const base::Context& ctx,
                                            const PutObjectV2Input& input);
base::Result<PutObjectFromFileOutput> PutObjectFromFile(const ClientV2& c,
                                                        const base::Context& ctx,
                                                        const PutObjectFromFileInput& input);
base::Result<GetObjectV2Output> GetObjectV2(const ClientV2& c, const base::Context& ctx,
                                            const GetObjectV2Input& input);
base::Result<GetObjectToFileOutput> GetObjectToFile(const ClientV2& c, const base::Context& ctx,
                                                    const GetObjectToFileInput& input);
base::Result<HeadObjectV2Output> HeadObjectV2(const ClientV2& c, const base::Context& ctx,
                                              const HeadObjectV2Input& input);

// Logs one warning through the client's logger (the standard logger when it has none) when a
// download of contentLength bytes started at start was slow for the client's slow-request
// threshold; nothing without a threshold.
void printGetObjectSlowLog(const ClientV2& c, const std::string& requestId,
                           int64_t contentLength, int statusCode,
                           std::chrono::steady_clock::time_point start);

// Compares "X-Kov-Hash-Crc64ecma" of the response with the digest (nothing to check when either
// is absent).
base::Error checkCrc64(const Response& res, const Hash64* checker);
// 206 for a builder with a "Range" header or a "partNumber" query, else 200.
int expectedCode(const requestBuilder& rb);
// A KovServerError made on the client side about a response.
base::Error responseError(const Response& res, std::string message);

}  // namespace kov
