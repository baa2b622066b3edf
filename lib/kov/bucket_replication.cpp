// Bucket replication and inventory calls.
#include "lib/kov/bucket_replication.h"

#include "lib/kov/bucket_call.h"
#include "lib/kov/json_fields.h"

namespace kov {

void KovParams(ParamWalker& w, const GetBucketReplicationInput& in) {
  w.Field({"query", "rule-id"}, in.RuleID);
}

namespace {

using ojson = nlohmann::ordered_json;

ojson replicationRuleJson(const ReplicationRule& r) {
  ojson o = ojson::object();
  o["ID"] = r.ID;
  o["Status"] = r.Status;
  putIfSet(o, "PrefixSet", r.PrefixSet);
  ojson d = ojson::object();
  d["Bucket"] = r.Destination.Bucket;
  d["Location"] = r.Destination.Location;
  putIfSet(d, "StorageClass", r.Destination.StorageClass);
  putIfSet(d, "StorageClassInheritDirective", r.Destination.StorageClassInheritDirective);
  o["Destination"] = std::move(d);
  o["HistoricalObjectReplication"] = r.HistoricalObjectReplication;
  return o;
}

void readReplicationRule(const nlohmann::json& o, ReplicationRuleWithProgress* out) {
  ReplicationRule& r = out->ReplicationRule;
  jsonGet(o, "ID", &r.ID);
  jsonGet(o, "Status", &r.Status);
  jsonGetStrings(o, "PrefixSet", &r.PrefixSet);
  if (const nlohmann::json* d = jsonObject(o, "Destination")) {
    jsonGet(*d, "Bucket", &r.Destination.Bucket);
    jsonGet(*d, "Location", &r.Destination.Location);
    jsonGet(*d, "StorageClass", &r.Destination.StorageClass);
    jsonGet(*d, "StorageClassInheritDirective", &r.Destination.StorageClassInheritDirective);
  }
  jsonGet(o, "HistoricalObjectReplication", &r.HistoricalObjectReplication);
  if (const nlohmann::json* p = jsonObject(o, "Progress")) {
    out->Progress.emplace();
    jsonGet(*p, "HistoricalObject", &out->Progress->HistoricalObject);
    jsonGet(*p, "NewObject", &out->Progress->NewObject);
  }
}

ojson inventoryJson(const BucketInventoryConfiguration& c) {
  ojson o = ojson::object();
  o["Id"] = c.ID;
  o["IsEnabled"] = c.IsEnabled;
  if (c.Filter) o["Filter"] = ojson{{"Prefix", c.Filter->Prefix}};
  if (c.Destination) {
    ojson d = ojson::object();
    if (const auto& b = c.Destination->KOVBucketDestination) {
      d["KOVBucketDestination"] = ojson{{"Format", b->Format},
                                        {"AccountID", b->AccountID},
                                        {"Role", b->Role},
                                        {"Bucket", b->Bucket},
                                        {"Prefix", b->Prefix}};
    }
    o["Destination"] = std::move(d);
  }
  if (c.Schedule) {
    ojson s = ojson::object();
    putIfSet(s, "Frequency", c.Schedule->Frequency);
    o["Schedule"] = std::move(s);
  }
  o["IncludedObjectVersions"] = c.IncludedObjectVersions;
  if (c.OptionalFields) {
    ojson f = ojson::object();
    putIfSet(f, "Field", c.OptionalFields->Field);
    o["OptionalFields"] = std::move(f);
  }
  o["IsUnCompressed"] = c.IsUnCompressed;
  return o;
}

void readInventory(const nlohmann::json& o, BucketInventoryConfiguration* c) {
  jsonGet(o, "Id", &c->ID);
  jsonGet(o, "IsEnabled", &c->IsEnabled);
  if (const nlohmann::json* f = jsonObject(o, "Filter")) {
    c->Filter.emplace();
    jsonGet(*f, "Prefix", &c->Filter->Prefix);
  }
  if (const nlohmann::json* d = jsonObject(o, "Destination")) {
    c->Destination.emplace();
    if (const nlohmann::json* b = jsonObject(*d, "KOVBucketDestination")) {
      KOVBucketDestination& k = c->Destination->KOVBucketDestination.emplace();
      jsonGet(*b, "Format", &k.Format);
      jsonGet(*b, "AccountID", &k.AccountID);
      jsonGet(*b, "Role", &k.Role);
      jsonGet(*b, "Bucket", &k.Bucket);
      jsonGet(*b, "Prefix", &k.Prefix);
    }
  }
  if (const nlohmann::json* s = jsonObject(o, "Schedule")) {
    c->Schedule.emplace();
    jsonGet(*s, "Frequency", &c->Schedule->Frequency);
  }
  jsonGet(o, "IncludedObjectVersions", &c->IncludedObjectVersions);
  if (const nlohmann::json* f = jsonObject(o, "OptionalFields")) {
    c->OptionalFields.emplace();
    jsonGetStrings(*f, "Field", &c->OptionalFields->Field);
  }
  jsonGet(o, "IsUnCompressed", &c->IsUnCompressed);
}

}  // namespace

base::Result<PutBucketReplicationOutput> PutBucketReplication(
    const ClientV2& c, const base::Context& ctx, const PutBucketReplicationInput* input) {
  if (base::Error e = checkBucketInput(c, input)) return e;
  ojson doc = ojson::object();
  doc["Role"] = input->Role;
  putList(doc, "Rules", input->Rules, replicationRuleJson);
  return putSetting<PutBucketReplicationOutput>(c, ctx, *input, "replication", doc);
}

base::Result<GetBucketReplicationOutput> GetBucketReplication(
    const ClientV2& c, const base::Context& ctx, const GetBucketReplicationInput* input) {
  if (base::Error e = checkBucketInput(c, input)) return e;
  requestBuilder rb = settingBuilder(c, *input, "replication");
  rb.WithQuery("progress", "");
  return documentOutput<GetBucketReplicationOutput>(
      sendCall(c, ctx, rb, "GET", {}, false, 200),
      [](const nlohmann::json& o, GetBucketReplicationOutput* out) {
        jsonGet(o, "Role", &out->Role);
        jsonGetList(o, "Rules", &out->Rules, readReplicationRule);
      });
}

base::Result<DeleteBucketReplicationOutput> DeleteBucketReplication(
    const ClientV2& c, const base::Context& ctx, const DeleteBucketReplicationInput* input) {
  return deleteSetting<DeleteBucketReplicationOutput>(c, ctx, input, "replication");
}

base::Result<PutBucketInventoryOutput> PutBucketInventory(const ClientV2& c,
                                                          const base::Context& ctx,
                                                          const PutBucketInventoryInput* input) {
  if (base::Error e = checkBucketInput(c, input)) return e;
  BucketInventoryConfiguration body{input->ID,
                                    input->IsEnabled,
                                    input->Filter,
                                    input->Destination,
                                    input->Schedule,
                                    input->IncludedObjectVersions,
                                    input->OptionalFields,
                                    input->IsUnCompressed};
  auto m = marshalInputJson(inventoryJson(body));
  if (!m.ok()) return m.err();
  requestBuilder rb = settingBuilder(c, *input, "inventory");
  rb.WithQuery("id", input->ID);
  return requestInfoOutput<PutBucketInventoryOutput>(
      sendCall(c, ctx, rb, "PUT", jsonCallBody(*m), true, 200));
}

base::Result<GetBucketInventoryOutput> GetBucketInventory(const ClientV2& c,
                                                          const base::Context& ctx,
                                                          const GetBucketInventoryInput* input) {
  if (base::Error e = checkBucketInput(c, input)) return e;
  requestBuilder rb = settingBuilder(c, *input, "inventory");
  rb.WithQuery("id", input->ID);
  return documentOutput<GetBucketInventoryOutput>(
      sendCall(c, ctx, rb, "GET", {}, false, 200),
      [](const nlohmann::json& o, GetBucketInventoryOutput* out) {
        readInventory(o, &out->BucketInventoryConfiguration);
      });
}

base::Result<DeleteBucketInventoryOutput> DeleteBucketInventory(
    const ClientV2& c, const base::Context& ctx, const DeleteBucketInventoryInput* input) {
  if (base::Error e = checkBucketInput(c, input)) return e;
  requestBuilder rb = settingBuilder(c, *input, "inventory");
  rb.WithQuery("id", input->ID);
  return requestInfoOutput<DeleteBucketInventoryOutput>(
      sendCall(c, ctx, rb, "DELETE", {}, false, 204));
}

base::Result<ListBucketInventoryOutput> ListBucketInventory(const ClientV2& c,
                                                            const base::Context& ctx,
                                                            const ListBucketInventoryInput* input) {
  if (base::Error e = checkBucketInput(c, input)) return e;
  requestBuilder rb = settingBuilder(c, *input, "inventory");
  rb.WithQuery("continuation-token", input->ContinuationToken);
  return documentOutput<ListBucketInventoryOutput>(
      sendCall(c, ctx, rb, "GET", {}, false, 200),
      [](const nlohmann::json& o, ListBucketInventoryOutput* out) {
        jsonGetList(o, "InventoryConfigurations", &out->Configurations, readInventory);
        jsonGet(o, "IsTruncated", &out->IsTruncated);
        jsonGet(o, "NextContinuationToken", &out->NextContinuationToken);
      });
}

}  // namespace kov
