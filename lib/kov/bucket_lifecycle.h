// A bucket's lifecycle rules: put (the caller's dates turned into the store's date texts, the
// overlap switch sent as a header), get and delete. Nothing inside the rules is checked; the store
// judges them. Each call is one exchange; calls may run at once on one client.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/result.h"
#include "lib/base/time.h"
#include "lib/kov/attributes.h"
#include "lib/kov/bucket_basic.h"
#include "lib/kov/builder.h"
#include "lib/kov/client.h"

namespace kov {

struct Transition {
  int64_t Days = 0;
  base::Time Date;
  StorageClassType StorageClass;
};
struct Expiration {
  int64_t Days = 0;
  base::Time Date;
};
struct NonCurrentVersionTransition {
  int64_t NonCurrentDays = 0;                // "NoncurrentDays"
  std::optional<base::Time> NonCurrentDate;  // "NoncurrentDate"
  StorageClassType StorageClass;
};
struct NoCurrentVersionExpiration {
  int64_t NoCurrentDays = 0;                 // "NoncurrentDays"
  std::optional<base::Time> NonCurrentDate;  // "NoncurrentDate"
};
struct AbortInCompleteMultipartUpload {
  int64_t DaysAfterInitiation = 0;
};
struct LifecycleRuleFilter {
  int64_t ObjectSizeGreaterThan = 0;
  StatusType GreaterThanIncludeEqual;
  int64_t ObjectSizeLessThan = 0;
  StatusType LessThanIncludeEqual;
};
struct LifecycleRule {
  std::string ID;
  std::string Prefix;
  StatusType Status;
  std::vector<kov::Transition> Transitions;
  std::optional<kov::Expiration> Expiration;
  std::vector<kov::NonCurrentVersionTransition> NonCurrentVersionTransition;
  std::optional<kov::NoCurrentVersionExpiration> NoCurrentVersionExpiration;
  std::vector<kov::Tag> Tag;  // "Tags"
  std::optional<kov::AbortInCompleteMultipartUpload> AbortInCompleteMultipartUpload;
  std::optional<LifecycleRuleFilter> Filter;
};

struct PutBucketLifecycleInput {
  std::string Bucket;
  std::vector<LifecycleRule> Rules;
  bool AllowSameActionOverlap = false;  // "X-Kov-Allow-Same-Action-Overlap", always sent
  kov::GenericInput GenericInput;
};
void KovParams(ParamWalker& w, const PutBucketLifecycleInput& in);
struct PutLifecycleOutput {
  kov::RequestInfo RequestInfo;
};
struct GetBucketLifecycleInput {
  std::string Bucket;
  kov::GenericInput GenericInput;
};
struct GetBucketLifecycleOutput {
  kov::RequestInfo RequestInfo;
  std::vector<LifecycleRule> Rules;
};
struct DeleteBucketLifecycleInput {
  std::string Bucket;
  kov::GenericInput GenericInput;
};
struct DeleteBucketLifecycleOutput {
  kov::RequestInfo RequestInfo;
};

// PUT "?lifecycle" with {"Rules":[...]} (or {}), 200 expected.
base::Result<PutLifecycleOutput> PutBucketLifecycle(const ClientV2& c, const base::Context& ctx,
                                                    const PutBucketLifecycleInput* input);
// GET "?lifecycle", 200 expected; a date that is not RFC 3339 fails the decode.
base::Result<GetBucketLifecycleOutput> GetBucketLifecycle(const ClientV2& c,
                                                          const base::Context& ctx,
                                                          const GetBucketLifecycleInput* input);
// DELETE "?lifecycle", 204 expected.
base::Result<DeleteBucketLifecycleOutput> DeleteBucketLifecycle(
    const ClientV2& c, const base::Context& ctx, const DeleteBucketLifecycleInput* input);

// The body of the put: the rules with the transition and expiration dates as the store's text
// ("2006-01-02T15:04:05" and "Z" or the time's own offset, fractions cut).
nlohmann::ordered_json lifecycleRulesJson(const std::vector<LifecycleRule>& rules);

}  // namespace kov
