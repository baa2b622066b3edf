// Bucket policy put, get and delete, in the input-record and the older
// bucket-name forms.
#include "lib/kov/bucket_policy.h"

#include "lib/base/fmt.h"
#include "lib/kov/bucket_call.h"

namespace kov {

namespace {

base::Error sendPolicyPut(const Client& c, const base::Context& ctx, requestBuilder& rb,
                          const std::string& policy, RequestInfo* info) {
  rb.WithQuery("policy", "");
  auto sent = sendCall(c, ctx, rb, "PUT", callBody{&policy, ""}, true, 204);
  if (!sent.ok()) return sent.err();
  Response& res = **sent;
  responseCloser closing(res);
  *info = res.RequestInfo();
  return {};
}

template <class Out>
base::Result<Out> sendPolicyGet(const Client& c, const base::Context& ctx, requestBuilder& rb) {
  rb.WithQuery("policy", "");
  auto sent = sendCall(c, ctx, rb, "GET", {}, false, 200);
  if (!sent.ok()) return sent.err();
  Response& res = **sent;
  responseCloser closing(res);
  auto policy = readWholeBody(res, kSettingBodyLimit);
  if (!policy.ok()) return policy.err();
  Out out;
  out.RequestInfo = res.RequestInfo();
  out.Policy = std::move(*policy);
  return out;
}

template <class Out>
base::Result<Out> sendPolicyDelete(const Client& c, const base::Context& ctx, requestBuilder& rb) {
  rb.WithQuery("policy", "");
  return requestInfoOutput<Out>(sendCall(c, ctx, rb, "DELETE", {}, false, 204));
}

// The builder of an input-record call: bucket checked, generic input applied.
template <class In>
base::Result<requestBuilder> inputBuilder(const Client& c, const In* input) {
  if (base::Error e = checkBucketInput(c, input)) return e;
  requestBuilder rb = c.newBuilder(input->Bucket, "");
  rb.SetGeneric(input->GenericInput);
  return rb;
}

// The builder of an older call: the bucket name checked with the client's
// custom-domain flag.
base::Result<requestBuilder> nameBuilder(const Client& c, const std::string& bucket) {
  if (base::Error e = isValidBucketName(bucket, c.isCustomDomain)) return e;
  return c.newBuilder(bucket, "");
}

}  // namespace

base::Result<PutBucketPolicyV2Output> PutBucketPolicyV2(const ClientV2& c, const base::Context& ctx,
                                                        const PutBucketPolicyV2Input* input) {
  auto rb = inputBuilder(c, input);
  if (!rb.ok()) return rb.err();
  PutBucketPolicyV2Output out;
  if (base::Error e = sendPolicyPut(c, ctx, *rb, input->Policy, &out.RequestInfo)) return e;
  return out;
}

base::Result<GetBucketPolicyV2Output> GetBucketPolicyV2(const ClientV2& c, const base::Context& ctx,
                                                        const GetBucketPolicyV2Input* input) {
  auto rb = inputBuilder(c, input);
  if (!rb.ok()) return rb.err();
  return sendPolicyGet<GetBucketPolicyV2Output>(c, ctx, *rb);
}

base::Result<DeleteBucketPolicyV2Output> DeleteBucketPolicyV2(
    const ClientV2& c, const base::Context& ctx, const DeleteBucketPolicyV2Input* input) {
  auto rb = inputBuilder(c, input);
  if (!rb.ok()) return rb.err();
  return sendPolicyDelete<DeleteBucketPolicyV2Output>(c, ctx, *rb);
}

base::Result<PutBucketPolicyOutput> PutBucketPolicy(const Client& c, const base::Context& ctx,
                                                    const std::string& bucket,
                                                    const BucketPolicy& policy) {
  auto rb = nameBuilder(c, bucket);
  if (!rb.ok()) return rb.err();
  PutBucketPolicyOutput out;
  if (base::Error e = sendPolicyPut(c, ctx, *rb, policy.Policy, &out.RequestInfo)) return e;
  return out;
}

base::Result<GetBucketPolicyOutput> GetBucketPolicy(const Client& c, const base::Context& ctx,
                                                    const std::string& bucket) {
  auto rb = nameBuilder(c, bucket);
  if (!rb.ok()) return rb.err();
  return sendPolicyGet<GetBucketPolicyOutput>(c, ctx, *rb);
}

base::Result<DeleteBucketPolicyOutput> DeleteBucketPolicy(const Client& c, const base::Context& ctx,
                                                          const std::string& bucket) {
  auto rb = nameBuilder(c, bucket);
  if (!rb.ok()) return rb.err();
  return sendPolicyDelete<DeleteBucketPolicyOutput>(c, ctx, *rb);
}

}  // namespace kov
