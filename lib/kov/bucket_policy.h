// A bucket's access policy as opaque text: the put sends the caller's text
// unchanged (no Content-MD5, 204 expected), the get hands back the whole answer
// body unchanged. Each call is one exchange; calls may run at once on one
// client.
#pragma once

#include <string>

#include "lib/base/context.h"
#include "lib/base/result.h"
#include "lib/kov/builder.h"
#include "lib/kov/client.h"

namespace kov {

struct PutBucketPolicyV2Input {
  std::string Bucket;
  std::string Policy;
  kov::GenericInput GenericInput;
};
struct PutBucketPolicyV2Output {
  kov::RequestInfo RequestInfo;
};
struct GetBucketPolicyV2Input {
  std::string Bucket;
  kov::GenericInput GenericInput;
};
struct GetBucketPolicyV2Output {
  kov::RequestInfo RequestInfo;
  std::string Policy;
};
struct DeleteBucketPolicyV2Input {
  std::string Bucket;
  kov::GenericInput GenericInput;
};
struct DeleteBucketPolicyV2Output {
  kov::RequestInfo RequestInfo;
};

base::Result<PutBucketPolicyV2Output> PutBucketPolicyV2(const ClientV2& c, const base::Context& ctx,
                                                        const PutBucketPolicyV2Input* input);
base::Result<GetBucketPolicyV2Output> GetBucketPolicyV2(const ClientV2& c, const base::Context& ctx,
                                                        const GetBucketPolicyV2Input* input);
base::Result<DeleteBucketPolicyV2Output> DeleteBucketPolicyV2(
    const ClientV2& c, const base::Context& ctx, const DeleteBucketPolicyV2Input* input);

// ---- The older forms on Client (bucket name, no generic input) ----

struct BucketPolicy {
  std::string Policy;
};
struct PutBucketPolicyOutput {
  kov::RequestInfo RequestInfo;
};
struct GetBucketPolicyOutput {
  kov::RequestInfo RequestInfo;
  std::string Policy;
};
struct DeleteBucketPolicyOutput {
  kov::RequestInfo RequestInfo;
};

base::Result<PutBucketPolicyOutput> PutBucketPolicy(const Client& c, const base::Context& ctx,
                                                    const std::string& bucket,
                                                    const BucketPolicy& policy);
base::Result<GetBucketPolicyOutput> GetBucketPolicy(const Client& c, const base::Context& ctx,
                                                    const std::string& bucket);
base::Result<DeleteBucketPolicyOutput> DeleteBucketPolicy(const Client& c, const base::Context& ctx,
                                                          const std::string& bucket);

}  // namespace kov
