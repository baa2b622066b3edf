// Object ACL put and get.
#include "lib/kov/acl.h"

#include "lib/base/fmt.h"
#include "lib/kov/json_fields.h"
#include "lib/kov/validate.h"

namespace kov {

void KovParams(ParamWalker& w, const PutObjectACLInput& in) {
  w.Field({"query", "versionId"}, in.VersionID);
  w.Field({"header", "X-Kov-Acl"}, in.ACL);
  w.Field({"header", "X-Kov-Grant-Full-Control"}, in.GrantFullControl);
  w.Field({"header", "X-Kov-Grant-Read"}, in.GrantRead);
  w.Field({"header", "X-Kov-Grant-Read-Acp"}, in.GrantReadAcp);
  w.Field({"header", "X-Kov-Grant-Write"}, in.GrantWrite);
  w.Field({"header", "X-Kov-Grant-Write-Acp"}, in.GrantWriteAcp);
}

void KovParams(ParamWalker& w, const GetObjectACLInput& in) {
  w.Field({"query", "versionId"}, in.VersionID);
}

namespace {

void putIfSet(nlohmann::ordered_json& doc, const char* key, const std::string& v) {
  if (!v.empty()) doc[key] = v;
}

base::Error checkGrants(const std::vector<GrantV2>& grants) {
  for (const GrantV2& g : grants) {
    if (!g.GranteeV2.Type.empty()) {
      if (base::Error e = isValidGrantee(g.GranteeV2.Type)) return e;
    }
    if (!g.GranteeV2.Canned.empty()) {
      if (base::Error e = isValidCannedType(g.GranteeV2.Canned)) return e;
    }
    if (!g.Permission.empty()) {
      if (base::Error e = isValidPermission(g.Permission)) return e;
    }
  }
  return {};
}

void readOwner(const nlohmann::json& o, Owner* out) {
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

}  // namespace

nlohmann::ordered_json accessControlListJson(const Owner& owner,
                                             const std::vector<GrantV2>& grants,
                                             bool bucketOwnerEntrusted, bool isDefault) {
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  putIfSet(o, "ID", owner.ID);
  putIfSet(o, "DisplayName", owner.DisplayName);
  doc["Owner"] = std::move(o);
  if (!grants.empty()) {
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
  }
  if (bucketOwnerEntrusted) doc["BucketOwnerEntrusted"] = true;
  if (isDefault) doc["IsDefault"] = true;
  return doc;
}

base::Result<PutObjectACLOutput> PutObjectACL(const ClientV2& c, const base::Context& ctx,
                                              const PutObjectACLInput& input) {
  if (base::Error e = isValidKey(input.Key)) return e;
  if (!input.ACL.empty()) {
    if (base::Error e = isValidACL(input.ACL)) return e;
  }
  std::optional<MarshalledInput> body;
  if (!input.Grants.empty() || input.IsDefault) {
    if (base::Error e = checkGrants(input.Grants)) return e;
    auto m = marshalInputJson(accessControlListJson(input.Owner, input.Grants,
                                                    input.BucketOwnerEntrusted, input.IsDefault));
    if (!m.ok()) return m.err();
    body = std::move(*m);
  }
  std::unique_ptr<base::StringReader> content;
  requestBuilder rb = c.newBuilder(input.Bucket, input.Key);
  rb.SetGeneric(input.GenericInput);
  rb.WithQuery("acl", "");
  rb.WithParams(input);
  if (body) {
    content = std::make_unique<base::StringReader>(body->body);
    rb.WithHeader("Content-MD5", body->contentMD5);
  }
  rb.WithRetry(OnRetryFromStart, std::make_shared<StatusCodeClassifier>());
  auto sent = rb.Request(ctx, "PUT", content.get(), c.roundTripper(200));
  if (!sent.ok()) return sent.err();
  Response& res = **sent;
  PutObjectACLOutput out;
  out.PutObjectAclOutput.RequestInfo = res.RequestInfo();
  res.Close();
  return out;
}

base::Result<GetObjectACLOutput> GetObjectACL(const ClientV2& c, const base::Context& ctx,
                                              const GetObjectACLInput& input) {
  if (base::Error e = isValidBucketName(input.Bucket, c.isCustomDomain)) return e;
  if (base::Error e = isValidKey(input.Key)) return e;
  requestBuilder rb = c.newBuilder(input.Bucket, input.Key);
  rb.SetGeneric(input.GenericInput);
  rb.WithQuery("acl", "");
  rb.WithParams(input);
  rb.WithRetry(nullptr, std::make_shared<StatusCodeClassifier>());
  auto sent = rb.Request(ctx, "GET", nullptr, c.roundTripper(200));
  if (!sent.ok()) return sent.err();
  Response& res = **sent;
  GetObjectACLOutput out;
  out.RequestInfo = res.RequestInfo();
  base::Error err = marshalOutputJson(&res, [&out](const nlohmann::json& doc) {
    return jsonDecode(doc, [&out](const nlohmann::json& o) {
      readOwner(o, &out.Owner);
      readGrants(o, &out.Grants);
      jsonGet(o, "BucketOwnerEntrusted", &out.BucketOwnerEntrusted);
      jsonGet(o, "IsDefault", &out.IsDefault);
    });
  });
  res.Close();
  if (err) return err;
  out.VersionID = HeaderGet(res.Header, "X-Kov-Version-Id");
  return out;
}

nlohmann::ordered_json objectAclRulesJson(const ObjectAclRules& rules) {
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  putIfSet(o, "ID", rules.Owner.ID);
  putIfSet(o, "DisplayName", rules.Owner.DisplayName);
  doc["Owner"] = std::move(o);
  if (!rules.Grants.empty()) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const Grant& g : rules.Grants) {
      nlohmann::ordered_json grantee = nlohmann::ordered_json::object();
      putIfSet(grantee, "ID", g.Grantee.ID);
      putIfSet(grantee, "DisplayName", g.Grantee.DisplayName);
      putIfSet(grantee, "Type", g.Grantee.Type);
      putIfSet(grantee, "Canned", g.Grantee.URI);
      nlohmann::ordered_json e = nlohmann::ordered_json::object();
      e["Grantee"] = std::move(grantee);
      putIfSet(e, "Permission", g.Permission);
      list.push_back(std::move(e));
    }
    doc["Grants"] = std::move(list);
  }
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
      return base::New(base::Sprintf("kov: marshal BucketAcl Ruels err: %s", e.what()));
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
  rb.WithRetry(OnRetryFromStart, std::make_shared<StatusCodeClassifier>());
  auto sent = rb.Request(ctx, "PUT", content.get(), b.client->roundTripper(200));
  if (!sent.ok()) return sent.err();
  Response& res = **sent;
  PutObjectAclOutput out{res.RequestInfo()};
  res.Close();
  return out;
}

base::Result<GetObjectAclOutput> GetObjectAcl(const Bucket& b, const base::Context& ctx,
                                              const std::string& objectKey,
                                              const std::vector<Option>& options) {
  if (base::Error e = isValidKey(objectKey)) return e;
  requestBuilder rb = b.client->newBuilder(b.name, objectKey, options);
  rb.WithQuery("acl", "");
  rb.WithRetry(OnRetryFromStart, std::make_shared<StatusCodeClassifier>());
  auto sent = rb.Request(ctx, "GET", nullptr, b.client->roundTripper(200));
  if (!sent.ok()) return sent.err();
  Response& res = **sent;
  GetObjectAclOutput out;
  out.RequestInfo = res.RequestInfo();
  base::Error err = marshalOutputJson(&res, [&out](const nlohmann::json& doc) {
    return jsonDecode(doc, [&out](const nlohmann::json& o) {
      jsonGet(o, "VersionId", &out.VersionID);
      readOwner(o, &out.Owner);
      if (const nlohmann::json* a = jsonArray(o, "Grants")) {
        for (const auto& e : *a) {
          Grant g;
          const nlohmann::json* grantee = FindMember(e, "Grantee");
          if (grantee != nullptr && grantee->is_object()) {
            jsonGet(*grantee, "ID", &g.Grantee.ID);
            jsonGet(*grantee, "DisplayName", &g.Grantee.DisplayName);
            jsonGet(*grantee, "Type", &g.Grantee.Type);
            jsonGet(*grantee, "Canned", &g.Grantee.URI);
          }
          jsonGet(e, "Permission", &g.Permission);
          out.Grants.push_back(std::move(g));
        }
      }
      jsonGet(o, "BucketOwnerEntrusted", &out.BucketOwnerEntrusted);
      jsonGet(o, "IsDefault", &out.IsDefault);
    });
  });
  res.Close();
  if (err) return err;
  out.VersionID = HeaderGet(res.Header, "X-Kov-Version-Id");
  return out;
}

}  // namespace kov
