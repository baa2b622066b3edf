// Writes at the end of an appendable object with the CRC-64 chain: AppendObjectV2 asks the
// bucket type (cached per client for 15 minutes) and takes the "append" road for ordinary
// buckets or the "modify" road for "hns" buckets, where the first write of a missing object is
// an ordinary upload that refuses to overwrite. Calls may run at once on one client from any
// number of threads; writes are never retried.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "lib/base/context.h"
#include "lib/base/result.h"
#include "lib/base/time.h"
#include "lib/kov/body.h"
#include "lib/kov/bucket_handle.h"
#include "lib/kov/builder.h"
#include "lib/kov/client.h"
#include "lib/kov/enums.h"

namespace kov {

struct AppendObjectV2Input {
  std::string Bucket;
  std::string Key;
  int64_t Offset = 0;              // query "offset", always sent
  base::Reader* Content = nullptr;  // not owned; may be null
  int64_t ContentLength = 0;        // 0 or less: taken from the reader when it tells
  std::string ContentMD5;
  std::string ContentSHA256;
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
  int64_t TrafficLimit = 0;
  std::string IfMatch;
  int64_t ObjectExpires = 0;
  std::map<std::string, std::string> Meta;
  kov::DataTransferListener* DataTransferListener = nullptr;
  kov::RateLimiter* RateLimiter = nullptr;
  uint64_t PreHashCrc64ecma = 0;  // CRC-64 of the object's current content
  kov::GenericInput GenericInput;
};
void KovParams(ParamWalker& w, const AppendObjectV2Input& in);

struct AppendObjectV2Output {
  kov::RequestInfo RequestInfo;
  std::string VersionID;  // append road only
  int64_t NextAppendOffset = 0;
  uint64_t HashCrc64ecma = 0;
};

struct modifyObjectInput {
  std::string Bucket;
  std::string Key;
  int64_t Offset = 0;
  base::Reader* Content = nullptr;
  int64_t ContentLength = 0;
  kov::DataTransferListener* DataTransferListener = nullptr;
  kov::RateLimiter* RateLimiter = nullptr;
  int64_t TrafficLimit = 0;
};
void KovParams(ParamWalker& w, const modifyObjectInput& in);

struct modifyObjectOutput {
  kov::RequestInfo RequestInfo;
  int64_t NextModifyOffset = 0;
  uint64_t HashCrc64ecma = 0;
};

// The text of the missing-object EC of an "hns" HEAD that makes the first write an upload.
inline constexpr std::string_view kNoSuchKeyEC = "0017-00000003";

base::Result<AppendObjectV2Output> AppendObjectV2(const ClientV2& c, const base::Context& ctx,
                                                  const AppendObjectV2Input& input);
// The two roads, called by AppendObjectV2 after the bucket-type lookup.
base::Result<AppendObjectV2Output> fnsAppendObject(const ClientV2& c, const base::Context& ctx,
                                                   const AppendObjectV2Input& input);
base::Result<AppendObjectV2Output> hnsAppendObject(const ClientV2& c, const base::Context& ctx,
                                                   const AppendObjectV2Input& input);
base::Result<modifyObjectOutput> modifyObjectWithInitCrc64(const ClientV2& c,
                                                           const base::Context& ctx,
                                                           const AppendObjectV2Input& input);

// The older form on a bucket handle: always "append", the reader sent as given (no listener,
// limiter or CRC check); a missing next offset is a plain error.
struct AppendObjectOutput {
  kov::RequestInfo RequestInfo;
  std::string ETag;
  int64_t NextAppendOffset = 0;
};
base::Result<AppendObjectOutput> AppendObject(const Bucket& b, const base::Context& ctx,
                                              const std::string& objectKey, base::Reader* reader,
                                              int64_t offset,
                                              const std::vector<Option>& options = {});

}  // namespace kov
