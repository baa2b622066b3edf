// The bucket HEAD (HeadBucket) and the per-client cache of bucket types built on it
// (getBucketType), which tells "hns" buckets (writes at an offset through "modify") from the
// others. Both may be called from any number of threads on one client; the cache locks itself.
#pragma once

#include <string>

#include "lib/base/context.h"
#include "lib/base/duration.h"
#include "lib/base/result.h"
#include "lib/kov/client.h"

namespace kov {

using BucketType = std::string;
// The bucket type of a hierarchical-namespace bucket (compared exactly).
inline constexpr std::string_view BucketTypeHNS = "hns";
// How long a cached bucket type is trusted.
inline constexpr base::Duration kBucketTypeCacheTTL = 15 * base::Minute;

struct HeadBucketInput {
  std::string Bucket;
};

struct HeadBucketOutput {
  kov::RequestInfo RequestInfo;
  std::string Region;
  StorageClassType StorageClass;
  AzRedundancyType AzRedundancy;
  std::string ProjectName;
  kov::BucketType BucketType;
};

// HEAD on the bucket, 200 expected; a missing bucket is a KovServerError with status 404 (no
// body is read).
base::Result<HeadBucketOutput> HeadBucket(const Client& c, const base::Context& ctx,
                                          const HeadBucketInput& input,
                                          const std::vector<Option>& options = {});

// The bucket's type from the client's cache, asking the store with HeadBucket when the entry is
// missing or expired; errors are returned and never cached.
base::Result<BucketType> getBucketType(const ClientV2& c, const base::Context& ctx,
                                       const std::string& bucket);

}  // namespace kov
