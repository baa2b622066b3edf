// Bucket encryption, custom domain, rename and real-time log calls.
#include "lib/kov/bucket_settings.h"

#include "lib/kov/bucket_call.h"
#include "lib/kov/json_fields.h"

namespace kov {

namespace {

nlohmann::ordered_json encryptionRuleJson(const BucketEncryptionRule& rule) {
  const ApplyServerSideEncryptionByDefault& d = rule.ApplyServerSideEncryptionByDefault;
  nlohmann::ordered_json byDefault = nlohmann::ordered_json::object();
  byDefault["SSEAlgorithm"] = d.SSEAlgorithm;
  putIfSet(byDefault, "KMSMasterKeyID", d.KMSMasterKeyID);
  nlohmann::ordered_json r = nlohmann::ordered_json::object();
  r["ApplyServerSideEncryptionByDefault"] = std::move(byDefault);
  return r;
}

void readEncryptionRule(const nlohmann::json& o, BucketEncryptionRule* rule) {
  const nlohmann::json* d = jsonObject(o, "ApplyServerSideEncryptionByDefault");
  if (d == nullptr) return;
  jsonGet(*d, "SSEAlgorithm", &rule->ApplyServerSideEncryptionByDefault.SSEAlgorithm);
  jsonGet(*d, "KMSMasterKeyID", &rule->ApplyServerSideEncryptionByDefault.KMSMasterKeyID);
}

nlohmann::ordered_json customDomainJson(const CustomDomainRule& r) {
  return nlohmann::ordered_json{
      {"CertId", r.CertID},       {"CertStatus", r.CertStatus},           {"Domain", r.Domain},
      {"Forbidden", r.Forbidden}, {"ForbiddenReason", r.ForbiddenReason}, {"Cname", r.Cname}};
}

void readCustomDomain(const nlohmann::json& o, CustomDomainRule* r) {
  jsonGet(o, "CertId", &r->CertID);
  jsonGet(o, "CertStatus", &r->CertStatus);
  jsonGet(o, "Domain", &r->Domain);
  jsonGet(o, "Forbidden", &r->Forbidden);
  jsonGet(o, "ForbiddenReason", &r->ForbiddenReason);
  jsonGet(o, "Cname", &r->Cname);
}

nlohmann::ordered_json realTimeLogJson(const RealTimeLogConfiguration& c) {
  nlohmann::ordered_json access =
      nlohmann::ordered_json{{"UseServiceTopic", c.Configuration.UseServiceTopic},
                             {"LumoProjectID", c.Configuration.LumoProjectID},
                             {"LumoTopicID", c.Configuration.LumoTopicID}};
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  o["Role"] = c.Role;
  o["AccessLogConfiguration"] = std::move(access);
  return o;
}

void readRealTimeLog(const nlohmann::json& o, RealTimeLogConfiguration* c) {
  jsonGet(o, "Role", &c->Role);
  const nlohmann::json* a = jsonObject(o, "AccessLogConfiguration");
  if (a == nullptr) return;
  jsonGet(*a, "UseServiceTopic", &c->Configuration.UseServiceTopic);
  jsonGet(*a, "LumoProjectID", &c->Configuration.LumoProjectID);
  jsonGet(*a, "LumoTopicID", &c->Configuration.LumoTopicID);
}

// The document {key: inner}.
nlohmann::ordered_json wrap(const char* key, nlohmann::ordered_json inner) {
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  doc[key] = std::move(inner);
  return doc;
}

}  // namespace

base::Result<PutBucketEncryptionOutput> PutBucketEncryption(const ClientV2& c,
                                                            const base::Context& ctx,
                                                            const PutBucketEncryptionInput* input) {
  if (base::Error e = checkBucketInput(c, input)) return e;
  // The bucket is the input's own; the embedded record lends only its generic settings.
  GetBucketEncryptionInput target{input->Bucket, input->GetBucketEncryptionInput.GenericInput};
  return putSetting<PutBucketEncryptionOutput>(c, ctx, target, "encryption",
                                               wrap("Rule", encryptionRuleJson(input->Rule)));
}

base::Result<GetBucketEncryptionOutput> GetBucketEncryption(const ClientV2& c,
                                                            const base::Context& ctx,
                                                            const GetBucketEncryptionInput* input) {
  return getSetting<GetBucketEncryptionOutput>(
      c, ctx, input, "encryption", [](const nlohmann::json& o, GetBucketEncryptionOutput* out) {
        if (const nlohmann::json* r = jsonObject(o, "Rule")) readEncryptionRule(*r, &out->Rule);
      });
}

base::Result<DeleteBucketEncryptionOutput> DeleteBucketEncryption(
    const ClientV2& c, const base::Context& ctx, const DeleteBucketEncryptionInput* input) {
  return deleteSetting<DeleteBucketEncryptionOutput>(c, ctx, input, "encryption");
}

base::Result<PutBucketCustomDomainOutput> PutBucketCustomDomain(
    const ClientV2& c, const base::Context& ctx, const PutBucketCustomDomainInput* input) {
  if (base::Error e = checkBucketInput(c, input)) return e;
  return putSetting<PutBucketCustomDomainOutput>(
      c, ctx, *input, "customdomain", wrap("CustomDomainRule", customDomainJson(input->Rule)));
}

base::Result<ListBucketCustomDomainOutput> ListBucketCustomDomain(
    const ClientV2& c, const base::Context& ctx, const ListBucketCustomDomainInput* input) {
  return getSetting<ListBucketCustomDomainOutput>(
      c, ctx, input, "customdomain",
      [](const nlohmann::json& o, ListBucketCustomDomainOutput* out) {
        jsonGetList(o, "CustomDomainRules", &out->Rules, readCustomDomain);
      });
}

base::Result<DeleteBucketCustomDomainOutput> DeleteBucketCustomDomain(
    const ClientV2& c, const base::Context& ctx, const DeleteBucketCustomDomainInput* input) {
  if (base::Error e = checkBucketInput(c, input)) return e;
  requestBuilder rb = settingBuilder(c, *input, "");
  rb.WithQuery("customdomain", input->Domain);
  return requestInfoOutput<DeleteBucketCustomDomainOutput>(
      sendCall(c, ctx, rb, "DELETE", {}, false, 200));
}

base::Result<PutBucketRenameOutput> PutBucketRename(const ClientV2& c, const base::Context& ctx,
                                                    const PutBucketRenameInput* input) {
  if (base::Error e = checkBucketInput(c, input)) return e;
  return putSetting<PutBucketRenameOutput>(
      c, ctx, *input, "rename", nlohmann::ordered_json{{"RenameEnable", input->RenameEnable}});
}

base::Result<GetBucketRenameOutput> GetBucketRename(const ClientV2& c, const base::Context& ctx,
                                                    const GetBucketRenameInput* input) {
  return getSetting<GetBucketRenameOutput>(c, ctx, input, "rename",
                                           [](const nlohmann::json& o, GetBucketRenameOutput* out) {
                                             jsonGet(o, "RenameEnable", &out->RenameEnable);
                                           });
}

base::Result<DeleteBucketRenameOutput> DeleteBucketRename(const ClientV2& c,
                                                          const base::Context& ctx,
                                                          const DeleteBucketRenameInput* input) {
  return deleteSetting<DeleteBucketRenameOutput>(c, ctx, input, "rename");
}

base::Result<PutBucketRealTimeLogOutput> PutBucketRealTimeLog(
    const ClientV2& c, const base::Context& ctx, const PutBucketRealTimeLogInput* input) {
  if (base::Error e = checkBucketInput(c, input)) return e;
  return putSetting<PutBucketRealTimeLogOutput>(
      c, ctx, *input, "realtimeLog",
      wrap("RealTimeLogConfiguration", realTimeLogJson(input->Configuration)));
}

base::Result<GetBucketRealTimeLogOutput> GetBucketRealTimeLog(
    const ClientV2& c, const base::Context& ctx, const GetBucketRealTimeLogInput* input) {
  return getSetting<GetBucketRealTimeLogOutput>(
      c, ctx, input, "realtimeLog", [](const nlohmann::json& o, GetBucketRealTimeLogOutput* out) {
        if (const nlohmann::json* r = jsonObject(o, "RealTimeLogConfiguration")) {
          readRealTimeLog(*r, &out->Configuration);
        }
      });
}

base::Result<DeleteBucketRealTimeLogOutput> DeleteBucketRealTimeLog(
    const ClientV2& c, const base::Context& ctx, const DeleteBucketRealTimeLogInput* input) {
  return deleteSetting<DeleteBucketRealTimeLogOutput>(c, ctx, input, "realtimeLog");
}

}  // namespace kov
