// A bucket's access-control list, tag set and cross-origin (CORS) rules: put,
// get and (tagging, CORS) delete. The documents are passed through unchecked;
// the store judges them. Each call is one exchange; calls may run at once on
// one client.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/result.h"
#include "lib/kov/acl.h"
#include "lib/kov/attributes.h"
#include "lib/kov/builder.h"
#include "lib/kov/client.h"

namespace kov {

struct GetBucketACLInput {
  std::string Bucket;
  kov::GenericInput GenericInput;
};
struct GetBucketACLOutput {
  kov::RequestInfo RequestInfo;
  kov::Owner Owner;
  std::vector<GrantV2> Grants;
  bool BucketAclDelivered = false;
};

struct PutBucketACLInput {
  std::string Bucket;
  kov::ACLType ACLType;          // "X-Kov-Acl"
  std::string GrantFullControl;  // "X-Kov-Grant-Full-Control"
  std::string GrantRead;         // "X-Kov-Grant-Read"
  std::string GrantReadAcp;      // "X-Kov-Grant-Read-Acp"
  std::string GrantWrite;        // "X-Kov-Grant-Write"
  std::string GrantWriteAcp;     // "X-Kov-Grant-Write-Acp"
  kov::Owner Owner;
  std::vector<GrantV2> Grants;
  bool BucketAclDelivered = false;
  kov::GenericInput GenericInput;
};
void KovParams(ParamWalker& w, const PutBucketACLInput& in);
struct PutBucketACLOutput {
  kov::RequestInfo RequestInfo;
};

struct PutBucketTaggingInput {
  std::string Bucket;
  kov::TagSet TagSet;
  kov::GenericInput GenericInput;
};
struct PutBucketTaggingOutput {
  kov::RequestInfo RequestInfo;
};
struct GetBucketTaggingInput {
  std::string Bucket;
  kov::GenericInput GenericInput;
};
struct GetBucketTaggingOutput {
  kov::RequestInfo RequestInfo;
  kov::TagSet TagSet;
};
struct DeleteBucketTaggingInput {
  std::string Bucket;
  kov::GenericInput GenericInput;
};
struct DeleteBucketTaggingOutput {
  kov::RequestInfo RequestInfo;
};

struct CorsRule {
  std::vector<std::string> AllowedOrigin;  // "AllowedOrigins"
  std::vector<std::string> AllowedMethod;  // "AllowedMethods"
  std::vector<std::string> AllowedHeader;  // "AllowedHeaders"
  std::vector<std::string> ExposeHeader;   // "ExposeHeaders"
  int64_t MaxAgeSeconds = 0;
  bool ResponseVary = false;
};
struct PutBucketCORSInput {
  std::string Bucket;
  std::vector<CorsRule> CORSRules;
  kov::GenericInput GenericInput;
};
struct PutBucketCORSOutput {
  kov::RequestInfo RequestInfo;
};
struct GetBucketCORSInput {
  std::string Bucket;
  kov::GenericInput GenericInput;
};
struct GetBucketCORSOutput {
  kov::RequestInfo RequestInfo;
  std::vector<CorsRule> CORSRules;
};
struct DeleteBucketCORSInput {
  std::string Bucket;
  kov::GenericInput GenericInput;
};
struct DeleteBucketCORSOutput {
  kov::RequestInfo RequestInfo;
};

// GET "?acl", 200 expected.
base::Result<GetBucketACLOutput> GetBucketACL(const Client& c, const base::Context& ctx,
                                              const GetBucketACLInput* input,
                                              const std::vector<Option>& options = {});
// PUT "?acl" (the key before the generic input), 200 expected, the body rewound
// before retries. The document {"Owner","Grants","BucketAclDelivered"} is sent
// only with an owner id and grants, or with BucketAclDelivered; otherwise the
// headers alone set the ACL.
base::Result<PutBucketACLOutput> PutBucketACL(const Client& c, const base::Context& ctx,
                                              const PutBucketACLInput* input,
                                              const std::vector<Option>& options = {});

base::Result<PutBucketTaggingOutput> PutBucketTagging(const ClientV2& c, const base::Context& ctx,
                                                      const PutBucketTaggingInput* input);
base::Result<GetBucketTaggingOutput> GetBucketTagging(const ClientV2& c, const base::Context& ctx,
                                                      const GetBucketTaggingInput* input);
base::Result<DeleteBucketTaggingOutput> DeleteBucketTagging(const ClientV2& c,
                                                            const base::Context& ctx,
                                                            const DeleteBucketTaggingInput* input);

// The body is {"CORSRules":[...]} or {} without rules; empty members of a rule
// are left out.
base::Result<PutBucketCORSOutput> PutBucketCORS(const ClientV2& c, const base::Context& ctx,
                                                const PutBucketCORSInput* input);
base::Result<GetBucketCORSOutput> GetBucketCORS(const ClientV2& c, const base::Context& ctx,
                                                const GetBucketCORSInput* input);
base::Result<DeleteBucketCORSOutput> DeleteBucketCORS(const ClientV2& c, const base::Context& ctx,
                                                      const DeleteBucketCORSInput* input);

// The CORS body of the rules (exposed for the tests of exact bytes).
nlohmann::ordered_json corsRulesJson(const std::vector<CorsRule>& rules);

}  // namespace kov
