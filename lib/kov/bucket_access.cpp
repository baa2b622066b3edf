// Bucket ACL, tagging and CORS calls.
#include "lib/kov/bucket_access.h"

#include "lib/kov/bucket_call.h"
#include "lib/kov/json_fields.h"
#include "lib/kov/op_common.h"

namespace kov {

// Carries each ACL, tagging and CORS call from its input struct to an HTTP request and back to an
// output struct. The tagging and CORS calls and the ACL get hand a query key to the shared setting
// helpers, plus a JSON document for a put or a lambda that fills the output for a get. The ACL put
// builds its request step by step, because an ACL can travel in headers, in a JSON body or in
// both. The puts check the input before they read it, since their bodies are made from it.
void KovParams(ParamWalker& w, const PutBucketACLInput& in) {
  w.Field({"header", "X-Kov-Acl"}, in.ACLType);
  grantHeaders(w, in);
}

namespace {

// The JSON names are plural where the fields are singular. They have to match the names in
// corsRulesJson, or a rule that was put would not come back from a get.
void readCorsRule(const nlohmann::json& e, CorsRule* r) {
  jsonGetStrings(e, "AllowedOrigins", &r->AllowedOrigin);
  jsonGetStrings(e, "AllowedMethods", &r->AllowedMethod);
  jsonGetStrings(e, "AllowedHeaders", &r->AllowedHeader);
  jsonGetStrings(e, "ExposeHeaders", &r->ExposeHeader);
  jsonGet(e, "MaxAgeSeconds", &r->MaxAgeSeconds);
  jsonGet(e, "ResponseVary", &r->ResponseVary);
}

}  // namespace

// An ordered_json keeps the order of insertion, so the order of the calls below is the byte order
// of the body. Origins {"*"} with methods {"GET","PUT"} give
// {"CORSRules":[{"AllowedOrigins":["*"],"AllowedMethods":["GET","PUT"]}]}.
nlohmann::ordered_json corsRulesJson(const std::vector<CorsRule>& rules) {
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  putListIfSet(doc, "CORSRules", rules, [](const CorsRule& r) {
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    putIfSet(o, "AllowedOrigins", r.AllowedOrigin);
    putIfSet(o, "AllowedMethods", r.AllowedMethod);
    putIfSet(o, "AllowedHeaders", r.AllowedHeader);
    putIfSet(o, "ExposeHeaders", r.ExposeHeader);
    // Zero counts as unset, so an explicit age of 0 goes out like no age at all.
    putIfSet(o, "MaxAgeSeconds", r.MaxAgeSeconds);
    putIfSet(o, "ResponseVary", r.ResponseVary);
    return o;
  });
  return doc;
}

base::Result<GetBucketACLOutput> GetBucketACL(const Client& c, const base::Context& ctx,
                                              const GetBucketACLInput* input,
                                              const std::vector<Option>& /*options*/) {
  return getSetting<GetBucketACLOutput>(
      c, ctx, input, "acl", [](const nlohmann::json& o, GetBucketACLOutput* out) {
        readAclOwner(o, &out->Owner);
        readGrants(o, &out->Grants);
        jsonGet(o, "BucketAclDelivered", &out->BucketAclDelivered);
      });
}

base::Result<PutBucketACLOutput> PutBucketACL(const Client& c, const base::Context& ctx,
                                              const PutBucketACLInput* input,
                                              const std::vector<Option>& /*options*/) {
  // Must come first: the lines below read through the pointer.
  if (base::Error e = checkBucketInput(c, input)) return e;
  std::optional<MarshalledInput> body;
  // Grants without an owner id give no body, while BucketAclDelivered alone gives
  // {"Owner":{},"BucketAclDelivered":true}.
  if ((!input->Owner.ID.empty() && !input->Grants.empty()) || input->BucketAclDelivered) {
    nlohmann::ordered_json doc = ownerAndGrantsJson(input->Owner, input->Grants);
    // Assigned directly, so false is written too once there is a document.
    doc["BucketAclDelivered"] = input->BucketAclDelivered;
    // A document that can't be marshalled ends the call before a request is built.
    auto m = marshalInputJson(doc);
    if (!m.ok()) return m.err();
    body = std::move(*m);
  }
  requestBuilder rb = c.newBuilder(input->Bucket, "");
  // A generic pair {"acl","y"} set by the next line replaces this one and the query becomes acl=y.
  rb.WithQuery("acl", "");
  rb.SetGeneric(input->GenericInput);
  rb.WithParams(*input);
  return requestInfoOutput<PutBucketACLOutput>(
      sendCall(c, ctx, rb, "PUT", body ? jsonCallBody(*body) : callBody{}, true, 200));
}

base::Result<PutBucketTaggingOutput> PutBucketTagging(const ClientV2& c, const base::Context& ctx,
                                                      const PutBucketTaggingInput* input) {
  if (base::Error e = checkBucketInput(c, input)) return e;
  // An absent tag list is sent as "Tags":null and an empty one as "Tags":[].
  return putSetting<PutBucketTaggingOutput>(c, ctx, *input, "tagging", tagSetJson(input->TagSet));
}

base::Result<GetBucketTaggingOutput> GetBucketTagging(const ClientV2& c, const base::Context& ctx,
                                                      const GetBucketTaggingInput* input) {
  return getSetting<GetBucketTaggingOutput>(
      c, ctx, input, "tagging",
      [](const nlohmann::json& o, GetBucketTaggingOutput* out) { readTagSet(o, &out->TagSet); });
}

base::Result<DeleteBucketTaggingOutput> DeleteBucketTagging(const ClientV2& c,
                                                            const base::Context& ctx,
                                                            const DeleteBucketTaggingInput* input) {
  return deleteSetting<DeleteBucketTaggingOutput>(c, ctx, input, "tagging");
}

base::Result<PutBucketCORSOutput> PutBucketCORS(const ClientV2& c, const base::Context& ctx,
                                                const PutBucketCORSInput* input) {
  if (base::Error e = checkBucketInput(c, input)) return e;
  return putSetting<PutBucketCORSOutput>(c, ctx, *input, "cors", corsRulesJson(input->CORSRules));
}

base::Result<GetBucketCORSOutput> GetBucketCORS(const ClientV2& c, const base::Context& ctx,
                                                const GetBucketCORSInput* input) {
  return getSetting<GetBucketCORSOutput>(
      c, ctx, input, "cors", [](const nlohmann::json& o, GetBucketCORSOutput* out) {
        // An element that is not a rule object, such as the 7 in [7], fails the whole get.
        jsonGetList(o, "CORSRules", &out->CORSRules, readCorsRule);
      });
}

base::Result<DeleteBucketCORSOutput> DeleteBucketCORS(const ClientV2& c, const base::Context& ctx,
                                                      const DeleteBucketCORSInput* input) {
  // Success is 204; a 200 comes back as an error with status 200.
  return deleteSetting<DeleteBucketCORSOutput>(c, ctx, input, "cors");
}

}  // namespace kov
