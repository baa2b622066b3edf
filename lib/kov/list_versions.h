// Listing the versions and delete markers of a bucket's objects, one page a call
// (ListObjectVersionsV2). Calls keep no state and may run at once on one client.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/result.h"
#include "lib/base/time.h"
#include "lib/kov/builder.h"
#include "lib/kov/client.h"
#include "lib/kov/list.h"
#include "lib/kov/meta.h"

namespace kov {

struct ListedObjectVersionV2 {
  std::string Key;
  base::Time LastModified;
  std::string ETag;
  bool IsLatest = false;
  int64_t Size = 0;
  kov::Owner Owner;
  std::string StorageClass;
  std::string VersionID;
  uint64_t HashCrc64ecma = 0;
  std::shared_ptr<const Metadata> Meta;  // null when the entry has no user metadata
  std::string ObjectType;
};

struct ListedDeleteMarker {
  std::string Key;
  base::Time LastModified;
  bool IsLatest = false;
  kov::Owner Owner;
  std::string VersionID;
};

struct ListObjectVersionsInput {
  std::string Prefix;
  std::string Delimiter;
  std::string KeyMarker;
  std::string VersionIDMarker;
  int64_t MaxKeys = 0;
  std::string EncodingType;
  bool FetchMeta = false;
};
void KovParams(ParamWalker& w, const ListObjectVersionsInput& in);

struct ListObjectVersionsV2Input {
  std::string Bucket;
  ListObjectVersionsInput Input;
};

struct ListObjectVersionsV2Output {
  kov::RequestInfo RequestInfo;
  std::string Name;
  std::string Prefix;
  std::string KeyMarker;
  std::string VersionIDMarker;
  std::string Delimiter;
  std::string EncodingType;
  int64_t MaxKeys = 0;
  std::string NextKeyMarker;
  std::string NextVersionIDMarker;
  bool IsTruncated = false;
  std::vector<ListedCommonPrefix> CommonPrefixes;
  std::vector<ListedObjectVersionV2> Versions;
  std::vector<ListedDeleteMarker> DeleteMarkers;
};

// One page of versions and delete markers; the bucket name is checked first.
base::Result<ListObjectVersionsV2Output> ListObjectVersionsV2(
    const ClientV2& c, const base::Context& ctx, const ListObjectVersionsV2Input& input);

}  // namespace kov
