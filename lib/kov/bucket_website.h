// A bucket's static-website configuration (put, get, delete) and its object-lock configuration
// (put, get). The documents are passed through unchecked. Calls may run at once on one client.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/result.h"
#include "lib/kov/bucket_basic.h"
#include "lib/kov/builder.h"
#include "lib/kov/client.h"

namespace kov {

using RetentionMode = std::string;
using ProtocolType = std::string;

// ---- Website ----

struct RedirectAllRequestsTo {
  // Sent even when empty once the section is engaged, so engaging the section without a host still
  // produces a "HostName" key.
  std::string HostName;
  std::string Protocol;
};
struct IndexDocument {
  std::string Suffix;
  bool ForbiddenSubDir = false;
};
struct ErrorDocument {
  std::string Key;
};
struct RoutingRuleCondition {
  std::string KeyPrefixEquals;
  // A plain integer and not an optional, so 0 is the value that stands for no condition on the
  // code. HttpRedirectCode below works the same way.
  int64_t HttpErrorCodeReturnedEquals = 0;
};
struct RoutingRuleRedirect {
  ProtocolType Protocol;
  std::string HostName;
  // This and ReplaceKeyWith are written independently of each other; nothing here picks one if a
  // caller fills in both.
  std::string ReplaceKeyPrefixWith;
  std::string ReplaceKeyWith;
  int64_t HttpRedirectCode = 0;
};
struct RoutingRule {
  RoutingRuleCondition Condition;
  RoutingRuleRedirect Redirect;
};
struct RoutingRules {
  // The struct exists so that the put input can hold the list in an optional. The read returns the
  // bare vector, so sending back rules that were read means wrapping them in this type first.
  std::vector<RoutingRule> Rules;
};
struct PutBucketWebsiteInput {
  std::string Bucket;
  // The four sections are independent: each engaged one is written, including this one next to the
  // others, and a disengaged one leaves no key in the body. The type is qualified with kov::
  // because the member has the same name.
  std::optional<kov::RedirectAllRequestsTo> RedirectAllRequestsTo;
  std::optional<kov::IndexDocument> IndexDocument;
  std::optional<kov::ErrorDocument> ErrorDocument;
  std::optional<kov::RoutingRules> RoutingRules;
  kov::GenericInput GenericInput;
};
struct PutBucketWebsiteOutput {
  kov::RequestInfo RequestInfo;
};
struct GetBucketWebsiteInput {
  std::string Bucket;
  kov::GenericInput GenericInput;
};
struct GetBucketWebsiteOutput {
  kov::RequestInfo RequestInfo;
  // Engaged only if the reply holds the section as an object, so test it before reading through
  // it.
  std::optional<kov::RedirectAllRequestsTo> RedirectAllRequestsTo;
  std::optional<kov::IndexDocument> IndexDocument;
  std::optional<kov::ErrorDocument> ErrorDocument;
  std::vector<RoutingRule> RoutingRules;
};
struct DeleteBucketWebsiteInput {
  std::string Bucket;
  kov::GenericInput GenericInput;
};
struct DeleteBucketWebsiteOutput {
  kov::RequestInfo RequestInfo;
};

// ---- Object lock ----

struct DefaultRetention {
  // Days and Years are separate fields that the code neither converts nor weighs against each
  // other; if both are non-zero, both are sent.
  int64_t Days = 0;
  RetentionMode Mode;
  int64_t Years = 0;
};
struct RetentionRule {
  kov::DefaultRetention DefaultRetention;
};
struct ObjectLockConfiguration {
  StatusType ObjectLockEnabled;  // always written
  // Disengaged, the body has no "Rule" key. Engaged with nothing filled in, it still sends a
  // DefaultRetention object holding an empty Mode.
  std::optional<RetentionRule> Rule;
};
struct PutBucketObjectLockInput {
  std::string Bucket;
  ObjectLockConfiguration Configuration;
  kov::GenericInput GenericInput;
};
struct PutBucketObjectLockOutput {
  kov::RequestInfo RequestInfo;
};
struct GetBucketObjectLockInput {
  std::string Bucket;
  kov::GenericInput GenericInput;
};
struct GetBucketObjectLockOutput {
  kov::RequestInfo RequestInfo;
  // Has the same type as the put's Configuration, so a caller can read it, change a field and put
  // it back without converting anything.
  ObjectLockConfiguration Configuration;
};

// "?website": put 200, get 200, delete 204.
base::Result<PutBucketWebsiteOutput> PutBucketWebsite(const ClientV2& c, const base::Context& ctx,
                                                      const PutBucketWebsiteInput* input);
base::Result<GetBucketWebsiteOutput> GetBucketWebsite(const ClientV2& c, const base::Context& ctx,
                                                      const GetBucketWebsiteInput* input);
base::Result<DeleteBucketWebsiteOutput> DeleteBucketWebsite(const ClientV2& c,
                                                            const base::Context& ctx,
                                                            const DeleteBucketWebsiteInput* input);
// "?object-lock": put 200 (the bare configuration), get 200.
base::Result<PutBucketObjectLockOutput> PutBucketObjectLock(const ClientV2& c,
                                                            const base::Context& ctx,
                                                            const PutBucketObjectLockInput* input);
base::Result<GetBucketObjectLockOutput> GetBucketObjectLock(const ClientV2& c,
                                                            const base::Context& ctx,
                                                            const GetBucketObjectLockInput* input);

}  // namespace kov
