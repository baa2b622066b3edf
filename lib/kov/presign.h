// The records of the presigned operations of the kov client: presigned URLs, POST form policies
// and policy URLs, all computed locally from the client's credentials. Plain values.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/kov/enums.h"

namespace kov {

inline constexpr int64_t defaultPreSignedURLExpires = 3600;

// Input of ClientV2::PreSignedURL, which stores the default in Expires when it finds 0 there.
struct PreSignedURLInput {
  HttpMethodType HTTPMethod;
  std::string Bucket;
  std::string Key;
  int64_t Expires = 0;  // seconds; 0 means 3600
  std::map<std::string, std::string> Header;
  std::map<std::string, std::string> Query;
  // When not empty, its scheme and host replace the client's own for this one URL.
  std::string AlternativeEndpoint;
  std::optional<bool> IsCustomDomain;
};

struct PreSignedURLOutput {
  std::string SignedUrl;
  // Header names with the first value the builder held for them after signing.
  std::map<std::string, std::string> SignedHeader;
};

// One condition of a policy: with an Operator it is written as an array with "$" before Key,
// without one as an object of Key and Value.
struct PostSignatureCondition {
  std::string Key;
  std::string Value;
  std::optional<std::string> Operator;
};
using PolicySignatureCondition = PostSignatureCondition;

struct ContentLengthRange {
  int64_t RangeStart = 0;
  int64_t RangeEnd = 0;
};

struct PreSingedPostSignatureInput {
  std::string Bucket;
  std::string Key;
  int64_t Expires = 0;
  std::vector<PostSignatureCondition> Conditions;
  // When absent, no size condition is written; when set, both ends go into the policy, even if
  // they are 0.
  std::optional<kov::ContentLengthRange> ContentLengthRange;
};

struct PreSingedPostSignatureOutput {
  std::string OriginPolicy;
  // Base64 of OriginPolicy, and the text that Signature is computed over.
  std::string Policy;
  std::string Algorithm;
  std::string Credential;
  std::string Date;
  std::string Signature;
};

struct PreSingedPolicyURLInput {
  std::string Bucket;
  int64_t Expires = 0;
  std::vector<PolicySignatureCondition> Conditions;
  std::string AlternativeEndpoint;
  bool IsCustomDomain = false;
};

// Holds what is needed to build many URLs from one signature: the getters sign nothing and read no
// clock.
struct PreSingedPolicyURLOutput {
  // Already form-encoded; empty when the client had no credentials.
  std::string SignatureQuery;
  std::string bucket;
  std::string host;
  std::string scheme;
  bool isCustomDomain = false;

  std::string GetSignedURLForGetOrHead(const std::string& key,
                                       const std::map<std::string, std::string>& additionalQuery) const;
  std::string GetSignedURLForList(const std::map<std::string, std::string>& additionalQuery) const;
};

}  // namespace kov
