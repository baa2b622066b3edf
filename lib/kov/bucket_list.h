// The older per-bucket listings: ListObjects and ListObjectVersions of a Bucket handle. They
// send every parameter, even empty ones, apply the caller's options to the request builder
// and keep dates as the text the store sent. Calls may run at once on one handle.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/result.h"
#include "lib/kov/bucket_handle.h"
#include "lib/kov/list.h"
#include "lib/kov/list_versions.h"
#include "lib/kov/meta.h"

namespace kov {

struct ListedObject {
  std::string Key;
  std::string LastModified;
  std::string ETag;
  int64_t Size = 0;
  kov::Owner Owner;
  std::string StorageClass;
  std::string Type;
  std::shared_ptr<const Metadata> Meta;
  uint64_t HashCrc64ecma = 0;
  std::string ObjectType;  // a copy of Type
};

struct ListedObjectVersion {
  std::string ETag;
  bool IsLatest = false;
  std::string Key;
  std::string LastModified;
  kov::Owner Owner;
  int64_t Size = 0;
  std::string StorageClass;
  std::string Type;
  std::string VersionID;
  std::shared_ptr<const Metadata> Meta;
  uint64_t HashCrc64ecma = 0;
  std::string ObjectType;  // a copy of Type
};

struct ListedDeleteMarkerEntry {
  bool IsLatest = false;
  std::string Key;
  std::string LastModified;
  kov::Owner Owner;
  std::string VersionID;
};

struct ListObjectsOutput {
  kov::RequestInfo RequestInfo;
  std::string Name;
  std::string Prefix;
  std::string Marker;
  int64_t MaxKeys = 0;
  std::string NextMarker;
  std::string Delimiter;
  bool IsTruncated = false;
  std::string EncodingType;
  std::vector<ListedCommonPrefix> CommonPrefixes;
  std::vector<ListedObject> Contents;
};

struct ListObjectVersionsOutput {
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
  std::vector<ListedObjectVersion> Versions;
  std::vector<ListedDeleteMarkerEntry> DeleteMarkers;
};

// One marker-style page of the handle's bucket (the name is not checked again).
base::Result<ListObjectsOutput> ListObjects(const Bucket& b, const base::Context& ctx,
                                            const ListObjectsInput& input,
                                            const std::vector<Option>& options = {});
// One page of the versions and delete markers of the handle's bucket.
base::Result<ListObjectVersionsOutput> ListObjectVersions(
    const Bucket& b, const base::Context& ctx, const ListObjectVersionsInput& input,
    const std::vector<Option>& options = {});

}  // namespace kov
