// A bucket's mirror-back rules (a condition and a redirect per rule): put, get and delete. The
// rules are sent unchanged and read back as the store returns them. Calls may run at once on one
// client.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/result.h"
#include "lib/kov/builder.h"
#include "lib/kov/client.h"

namespace kov {

using RedirectType = std::string;

// The initial values here are what a rule read from an answer without a Condition object ends up
// with: code 0, empty strings and empty lists.
struct Condition {
  int64_t HttpCode = 0;
  std::string KeyPrefix;
  std::string KeySuffix;
  std::vector<std::string> AllowHost;
  std::vector<std::string> HttpMethod;
};
struct MirrorHeaderKeyValue {
  std::string Key;
  std::string Value;
};
struct MirrorHeader {
  bool PassAll = false;
  std::vector<std::string> Pass;
  std::vector<std::string> Remove;
  std::vector<MirrorHeaderKeyValue> Set;
};
struct SourceEndpoint {
  std::vector<std::string> Primary;
  std::vector<std::string> Follower;
};
struct PublicSource {
  // The type is written with kov:: because the member has the same name. Unqualified, the name
  // would mean the type first and the member afterwards within one class, which compilers may
  // reject. The other members named after their type follow the same pattern.
  kov::SourceEndpoint SourceEndpoint;
  bool FixedEndpoint = false;
};
struct ReplaceKeyPrefix {
  std::string KeyPrefix;
  std::string ReplaceWith;
};
struct Transform {
  std::string WithKeyPrefix;
  std::string WithKeySuffix;
  kov::ReplaceKeyPrefix ReplaceKeyPrefix;
};
struct FetchHeaderToMetaDataRule {
  std::string SourceHeader;
  std::string MetaDataSuffix;
};
struct CredentialProvider {
  std::string Role;
};
struct EndpointCredentialProvider {
  std::string Endpoint;
  std::string BucketName;
  // Optional so that no provider and a provider with an empty Role remain two different states,
  // both when writing and when reading.
  std::optional<kov::CredentialProvider> CredentialProvider;
};
// Has the same two lists as SourceEndpoint, but with records in place of strings. Both types are
// written under the JSON key "SourceEndpoint", one below PrivateSource and the other below
// PublicSource.
struct CommonSourceEndpoint {
  std::vector<EndpointCredentialProvider> Primary;
  std::vector<EndpointCredentialProvider> Follower;
};
struct PrivateSource {
  CommonSourceEndpoint SourceEndpoint;
};
struct Redirect {
  kov::RedirectType RedirectType;
  // A plain bool cannot tell false from not given, unlike the optional flag at the end of this
  // struct. The initializers matter, as a bool without one would be indeterminate in a
  // default-initialized Redirect.
  bool FetchSourceOnRedirect = false;
  bool PassQuery = false;
  bool FollowRedirect = false;
  kov::MirrorHeader MirrorHeader;
  kov::PublicSource PublicSource;
  kov::Transform Transform;
  std::vector<FetchHeaderToMetaDataRule> FetchHeaderToMetaDataRules;
  // Unset means that no PrivateSource key is written. MirrorHeader, PublicSource and Transform are
  // plain members and have no such absent state.
  std::optional<kov::PrivateSource> PrivateSource;
  std::optional<bool> FetchSourceOnRedirectWithQuery;  // a given false is written
};
struct MirrorBackRule {
  std::string ID;
  kov::Condition Condition;
  kov::Redirect Redirect;
};

struct PutBucketMirrorBackInput {
  std::string Bucket;
  std::optional<std::vector<MirrorBackRule>> Rules;  // "Rules": null when absent
  kov::GenericInput GenericInput;
};
struct PutBucketMirrorBackOutput {
  kov::RequestInfo RequestInfo;
};
struct GetBucketMirrorBackInput {
  std::string Bucket;
  kov::GenericInput GenericInput;
};
struct GetBucketMirrorBackOutput {
  kov::RequestInfo RequestInfo;
  // Test this before dereferencing it: it starts out unset, and a successful call does not by
  // itself prove that the answer held a rule list.
  std::optional<std::vector<MirrorBackRule>> Rules;
};
struct DeleteBucketMirrorBackInput {
  std::string Bucket;
  kov::GenericInput GenericInput;
};
struct DeleteBucketMirrorBackOutput {
  kov::RequestInfo RequestInfo;
};

// "?mirror": put 200 ({"Rules":...}), get 200, delete 204.
base::Result<PutBucketMirrorBackOutput> PutBucketMirrorBack(const ClientV2& c,
                                                            const base::Context& ctx,
                                                            const PutBucketMirrorBackInput* input);
base::Result<GetBucketMirrorBackOutput> GetBucketMirrorBack(const ClientV2& c,
                                                            const base::Context& ctx,
                                                            const GetBucketMirrorBackInput* input);
base::Result<DeleteBucketMirrorBackOutput> DeleteBucketMirrorBack(
    const ClientV2& c, const base::Context& ctx, const DeleteBucketMirrorBackInput* input);

}  // namespace kov
