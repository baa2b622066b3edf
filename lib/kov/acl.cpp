// Object ACL put and get.
#include "lib/kov/acl.h"

#include "lib/base/fmt.h"
#include "lib/kov/json_fields.h"
#include "lib/kov/op_common.h"
#include "lib/kov/validate.h"

namespace kov {

void KovParams(ParamWalker& w, const PutObjectACLInput& in) {
  w.Field({"query", "versionId"}, in.VersionID);
  w.Field({"header", "X-Kov-Acl"}, in.ACL);
  grantHeaders(w, in);
}

void KovParams(ParamWalker& w, const GetObjectACLInput& in) {
  w.Field({"query", "versionId"}, in.VersionID);
}

namespace {

base::Error checkGrants(const std::vector<GrantV2>& grants) {
  for (const GrantV2& g : grants) {
    if (base::Error e = checkIfSet(g.GranteeV2.Type, isValidGrantee)) return e;
    if (base::Error e = checkIfSet(g.GranteeV2.Canned, isValidCannedType)) return e;
    if (base::Error e = checkIfSet(g.Permission, isValidPermission)) return e;
  }
  return {};
}

// The older grant records carry the same members under other names.
GrantV2 toGrantV2(const Grant& g) {
  return GrantV2{GranteeV2{g.Grantee.ID, g.Grantee.DisplayName, g.Grantee.Type, g.Grantee.URI},
                 g.Permission};
}
Grant fromGrantV2(const GrantV2& g) {
  return Grant{Grantee{g.GranteeV2.ID, g.GranteeV2.DisplayName, g.GranteeV2.Type,
                       g.GranteeV2.Canned},
               g.Permission};
}

// An object's ACL as both forms read it.
struct objectAcl {
  RequestInfo requestInfo;
  std::string versionId;  // from the header "X-Kov-Version-Id"
  Owner owner;
  std::vector<GrantV2> grants;
  bool bucketOwnerEntrusted = false;
  bool isDefault = false;
};

// GET "?acl" on the builder's object, retried on any failing status, 200 expected. The older form
// also reads the document's "VersionId": the version comes from the header in both forms, but a
// member of the wrong kind fails the older decode.
base::Result<objectAcl> getObjectAcl(const Client& c, const base::Context& ctx,
                                     requestBuilder& rb, bool olderForm) {
  rb.WithQuery("acl", "");
  auto sent = sendGet(c, ctx, rb);
  if (!sent.ok()) return sent.err();
  Response& res = **sent;
  responseCloser closing(res);
  objectAcl acl;
  base::Error err = decodeJsonAnswer(res, [&](const nlohmann::json& o) {
    std::string documentVersion;
    if (olderForm) jsonGet(o, "VersionId", &documentVersion);
    readAclOwner(o, &acl.owner);
    readGrants(o, &acl.grants);
    jsonGet(o, "BucketOwnerEntrusted", &acl.bucketOwnerEntrusted);
    jsonGet(o, "IsDefault", &acl.isDefault);
  });
  if (err) return err;
  acl.requestInfo = res.RequestInfo();
  acl.versionId = HeaderGet(res.Header, "X-Kov-Version-Id");
  return acl;
}

}  // namespace

// {"Owner":{...},"Grants":[...]}: Owner always, Grants when there are any, empty members left
// out.
nlohmann::ordered_json ownerAndGrantsJson(const Owner& owner, const std::vector<GrantV2>& grants) {
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  putIfSet(o, "ID", owner.ID);
  putIfSet(o, "DisplayName", owner.DisplayName);
  doc["Owner"] = std::move(o);
  if (grants.empty()) return doc;
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const GrantV2& g : grants) {
    nlohmann::ordered_json grantee = nlohmann::ordered_json::object();
    putIfSet(grantee, "ID", g.GranteeV2.ID);
    putIfSet(grantee, "DisplayName", g.GranteeV2.DisplayName);
    putIfSet(grantee, "Type", g.GranteeV2.Type);
    putIfSet(grantee, "Canned", g.GranteeV2.Canned);
    nlohmann::ordered_json e = nlohmann::ordered_json::object();
    e["Grantee"] = std::move(grantee);
    putIfSet(e, "Permission", g.Permission);
    list.push_back(std::move(e));
  }
  doc["Grants"] = std::move(list);
  return doc;
}

// The ACL document's owner: null or absent leaves out alone, another kind fails the decode.
void readAclOwner(const nlohmann::json& o, Owner* out) {
  const nlohmann::json* m = FindMember(o, "Owner");
  if (m == nullptr || m->is_null()) return;
  if (!m->is_object()) throw jsonFieldError{"json: cannot unmarshal into Owner"};
  jsonGet(*m, "ID", &out->ID);
  jsonGet(*m, "DisplayName", &out->DisplayName);
}

void readGrants(const nlohmann::json& o, std::vector<GrantV2>* out) {
  const nlohmann::json* a = jsonArray(o, "Grants");
  if (a == nullptr) return;
  out->clear();
  for (const auto& e : *a) {
    GrantV2 g;
    const nlohmann::json* grantee = FindMember(e, "Grantee");
    if (grantee != nullptr && grantee->is_object()) {
      jsonGet(*grantee, "ID", &g.GranteeV2.ID);
      jsonGet(*grantee, "DisplayName", &g.GranteeV2.DisplayName);
      jsonGet(*grantee, "Type", &g.GranteeV2.Type);
      jsonGet(*grantee, "Canned", &g.GranteeV2.Canned);
    }
    jsonGet(e, "Permission", &g.Permission);
    out->push_back(std::move(g));
  }
}

nlohmann::ordered_json accessControlListJson(const Owner& owner,
                                             const std::vector<GrantV2>& grants,
                                             bool bucketOwnerEntrusted, bool isDefault) {
  nlohmann::ordered_json doc = ownerAndGrantsJson(owner, grants);
  if (bucketOwnerEntrusted) doc["BucketOwnerEntrusted"] = true;
  if (isDefault) doc["IsDefault"] = true;
  return doc;
}

base::Result<PutObjectACLOutput> PutObjectACL(const ClientV2& c, const base::Context& ctx,
                                              const PutObjectACLInput& input) {
  if (base::Error e = isValidKey(input.Key)) return e;
  if (base::Error e = checkIfSet(input.ACL, isValidACL)) return e;
  std::optional<MarshalledInput> body;
  if (!input.Grants.empty() || input.IsDefault) {
    if (base::Error e = checkGrants(input.Grants)) return e;
    auto m = marshalInputJson(accessControlListJson(input.Owner, input.Grants,
                                                    input.BucketOwnerEntrusted, input.IsDefault));
    if (!m.ok()) return m.err();
    body = std::move(*m);
  }
  std::unique_ptr<base::StringReader> content;
  requestBuilder rb = objectBuilder(c, input, "acl");
  if (body) {
    content = std::make_unique<base::StringReader>(body->body);
    rb.WithHeader("Content-MD5", body->contentMD5);
  }
  rb.WithRetry(OnRetryFromStart, SharedStatusCodeClassifier());
  auto sent = rb.Request(ctx, "PUT", content.get(), c.roundTripper(200));
  if (!sent.ok()) return sent.err();
  Response& res = **sent;
  responseCloser closing(res);
  PutObjectACLOutput out;
  out.PutObjectAclOutput.RequestInfo = res.RequestInfo();
  return out;
}

base::Result<GetObjectACLOutput> GetObjectACL(const ClientV2& c, const base::Context& ctx,
                                              const GetObjectACLInput& input) {
  if (base::Error e = isValidBucketName(input.Bucket, c.isCustomDomain)) return e;
  if (base::Error e = isValidKey(input.Key)) return e;
  requestBuilder rb = objectBuilder(c, input);
  auto acl = getObjectAcl(c, ctx, rb, false);
  if (!acl.ok()) return acl.err();
  return GetObjectACLOutput{std::move(acl->requestInfo), std::move(acl->versionId),
                            std::move(acl->owner), std::move(acl->grants),
                            acl->bucketOwnerEntrusted, acl->isDefault};
}

nlohmann::ordered_json objectAclRulesJson(const ObjectAclRules& rules) {
  std::vector<GrantV2> grants;
  grants.reserve(rules.Grants.size());
  for (const Grant& g : rules.Grants) grants.push_back(toGrantV2(g));
  nlohmann::ordered_json doc = ownerAndGrantsJson(rules.Owner, grants);
  if (rules.IsDefault) doc["IsDefault"] = true;
  if (rules.BucketOwnerEntrusted) doc["BucketOwnerEntrusted"] = true;
  return doc;
}

base::Result<PutObjectAclOutput> PutObjectAcl(const Bucket& b, const base::Context& ctx,
                                              const PutObjectAclInput& input,
                                              const std::vector<Option>& options) {
  if (base::Error e = isValidKey(input.Key)) return e;
  std::unique_ptr<base::StringReader> content;
  if (input.AclRules) {
    nlohmann::ordered_json doc = objectAclRulesJson(*input.AclRules);
    try {
      (void)doc.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
    } catch (const nlohmann::json::exception& e) {
      return base::New(base::Sprintf("kov: marshal BucketAcl Ruels err: %s", jsonFault(e)));
    }
    auto body = marshalInputJson(doc);
    if (!body.ok()) return body.err();
    content = std::make_unique<base::StringReader>(std::move(body->body));
  }
  requestBuilder rb = b.client->newBuilder(b.name, input.Key, options);
  rb.WithQuery("acl", "");
  rb.WithQuery("versionId", input.VersionID);
  if (input.AclGrant) {
    const ObjectAclGrant& g = *input.AclGrant;
    rb.WithHeader("X-Kov-Acl", g.ACL);
    rb.WithHeader("X-Kov-Grant-Full-Control", g.GrantFullControl);
    rb.WithHeader("X-Kov-Grant-Read", g.GrantRead);
    rb.WithHeader("X-Kov-Grant-Read-Acp", g.GrantReadAcp);
    rb.WithHeader("X-Kov-Grant-Write", g.GrantWrite);
    rb.WithHeader("X-Kov-Grant-Write-Acp", g.GrantWriteAcp);
  }
  rb.WithRetry(OnRetryFromStart, SharedStatusCodeClassifier());
  auto sent = rb.Request(ctx, "PUT", content.get(), b.client->roundTripper(200));
  if (!sent.ok()) return sent.err();
  Response& res = **sent;
  responseCloser closing(res);
  return PutObjectAclOutput{res.RequestInfo()};
}

base::Result<GetObjectAclOutput> GetObjectAcl(const Bucket& b, const base::Context& ctx,
                                              const std::string& objectKey,
                                              const std::vector<Option>& options) {
  if (base::Error e = isValidKey(objectKey)) return e;
  requestBuilder rb = b.client->newBuilder(b.name, objectKey, options);
  auto acl = getObjectAcl(*b.client, ctx, rb, true);
  if (!acl.ok()) return acl.err();
  GetObjectAclOutput out{std::move(acl->requestInfo), std::move(acl->versionId),
                         std::move(acl->owner), {}, acl->bucketOwnerEntrusted, acl->isDefault};
  for (const GrantV2& g : acl->grants) out.Grants.push_back(fromGrantV2(g));
  return out;
}

}  // namespace kov
