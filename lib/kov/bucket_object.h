// The older per-bucket object calls: PutObject, GetObject and HeadObject of a Bucket handle,
// with the older object description ObjectMeta (dates as the store's text). No input checks
// beyond the key, no body wrapping, no CRC-64 check. Calls may run at once on one handle.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/io.h"
#include "lib/base/result.h"
#include "lib/kov/bucket_handle.h"
#include "lib/kov/builder.h"
#include "lib/kov/meta.h"

namespace kov {

struct ObjectMeta {
  int64_t ContentLength = 0;
  std::string ContentType;
  std::string ContentMD5;
  std::string ContentLanguage;
  std::string ContentEncoding;
  std::string ContentDisposition;
  std::string LastModified;  // the "Last-Modified" text, not parsed
  std::string CacheControl;
  std::string Expires;  // the "Expires" text
  std::string ETag;
  std::string VersionID;
  bool DeleteMarker = false;
  std::string ObjectType;
  std::string StorageClass;
  std::shared_ptr<kov::RestoreInfo> RestoreInfo;
  std::map<std::string, std::string> Metadata;
  std::string Tag;
  std::string SSECustomerAlgorithm;
  std::string SSECustomerKeyMD5;
  std::string CSType;
  bool IsDirectory = false;

  // Fills the record from a GET or HEAD answer; disableEncodingMeta keeps user metadata and the
  // content disposition as sent instead of percent-decoding them.
  void fromResponse(const Response& res, bool disableEncodingMeta);
};

struct PutObjectOutput {
  kov::RequestInfo RequestInfo;
  std::string ETag;
  std::string VersionID;
  std::string SSECustomerAlgorithm;
  std::string SSECustomerKeyMD5;
};

struct GetObjectOutput {
  kov::RequestInfo RequestInfo;
  std::string ContentRange;
  // The raw answer body, neither wrapped nor checked; the caller closes it.
  std::unique_ptr<base::ReadCloser> Content;
  kov::ObjectMeta ObjectMeta;
};

struct HeadObjectOutput {
  kov::RequestInfo RequestInfo;
  std::string ContentRange;
  kov::ObjectMeta ObjectMeta;
  int64_t SymlinkTargetSize = 0;
};

// Stores the body under objectKey with one PUT; a body that can seek is sought back to where it
// started before each retry, any other is sent once.
base::Result<PutObjectOutput> PutObject(const Bucket& b, const base::Context& ctx,
                                        const std::string& objectKey, base::Reader* content,
                                        const std::vector<Option>& options = {});
// Opens the object; 206 is expected when the options ask for a range or a part.
base::Result<GetObjectOutput> GetObject(const Bucket& b, const base::Context& ctx,
                                        const std::string& objectKey,
                                        const std::vector<Option>& options = {});
// The object's description without its body.
base::Result<HeadObjectOutput> HeadObject(const Bucket& b, const base::Context& ctx,
                                          const std::string& objectKey,
                                          const std::vector<Option>& options = {});

}  // namespace kov
