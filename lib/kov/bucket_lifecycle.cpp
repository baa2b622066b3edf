// Bucket lifecycle put, get and delete.
#include "lib/kov/bucket_lifecycle.h"

#include "lib/kov/bucket_call.h"
#include "lib/kov/json_fields.h"

namespace kov {

void KovParams(ParamWalker& w, const PutBucketLifecycleInput& in) {
  w.Field({"header", "X-Kov-Allow-Same-Action-Overlap"}, in.AllowSameActionOverlap);
}

namespace {

// The store's text of a transition or expiration date: seconds, no fraction, the own offset;
// "" for the zero time.
std::string lifecycleDate(const base::Time& t) {
  return t.IsZero() ? std::string() : t.Format(base::RFC3339);
}

void putTimeIfGiven(nlohmann::ordered_json& doc, const char* key,
                    const std::optional<base::Time>& t) {
  if (t) doc[key] = t->Format(base::RFC3339Nano);
}

nlohmann::ordered_json tagJson(const Tag& t) {
  return nlohmann::ordered_json{{"Key", t.Key}, {"Value", t.Value}};
}

nlohmann::ordered_json lifecycleRuleJson(const LifecycleRule& r) {
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  putIfSet(o, "ID", r.ID);
  putIfSet(o, "Prefix", r.Prefix);
  putIfSet(o, "Status", r.Status);
  putListIfSet(o, "Transitions", r.Transitions, [](const Transition& t) {
    nlohmann::ordered_json e = nlohmann::ordered_json::object();
    putIfSet(e, "Days", t.Days);
    putIfSet(e, "Date", lifecycleDate(t.Date));
    putIfSet(e, "StorageClass", t.StorageClass);
    return e;
  });
  if (r.Expiration) {
    nlohmann::ordered_json e = nlohmann::ordered_json::object();
    putIfSet(e, "Days", r.Expiration->Days);
    putIfSet(e, "Date", lifecycleDate(r.Expiration->Date));
    o["Expiration"] = std::move(e);
  }
  putListIfSet(o, "NoncurrentVersionTransitions", r.NonCurrentVersionTransition,
               [](const NonCurrentVersionTransition& t) {
                 nlohmann::ordered_json e = nlohmann::ordered_json::object();
                 putIfSet(e, "NoncurrentDays", t.NonCurrentDays);
                 putTimeIfGiven(e, "NoncurrentDate", t.NonCurrentDate);
                 putIfSet(e, "StorageClass", t.StorageClass);
                 return e;
               });
  if (r.NoCurrentVersionExpiration) {
    nlohmann::ordered_json e = nlohmann::ordered_json::object();
    putIfSet(e, "NoncurrentDays", r.NoCurrentVersionExpiration->NoCurrentDays);
    putTimeIfGiven(e, "NoncurrentDate", r.NoCurrentVersionExpiration->NonCurrentDate);
    o["NoncurrentVersionExpiration"] = std::move(e);
  }
  putListIfSet(o, "Tags", r.Tag, tagJson);
  if (r.AbortInCompleteMultipartUpload) {
    nlohmann::ordered_json e = nlohmann::ordered_json::object();
    putIfSet(e, "DaysAfterInitiation", r.AbortInCompleteMultipartUpload->DaysAfterInitiation);
    o["AbortIncompleteMultipartUpload"] = std::move(e);
  }
  if (r.Filter) {
    o["Filter"] =
        nlohmann::ordered_json{{"ObjectSizeGreaterThan", r.Filter->ObjectSizeGreaterThan},
                               {"GreaterThanIncludeEqual", r.Filter->GreaterThanIncludeEqual},
                               {"ObjectSizeLessThan", r.Filter->ObjectSizeLessThan},
                               {"LessThanIncludeEqual", r.Filter->LessThanIncludeEqual}};
  }
  return o;
}

void readLifecycleRule(const nlohmann::json& o, LifecycleRule* r) {
  jsonGet(o, "ID", &r->ID);
  jsonGet(o, "Prefix", &r->Prefix);
  jsonGet(o, "Status", &r->Status);
  jsonGetList(o, "Transitions", &r->Transitions, [](const nlohmann::json& e, Transition* t) {
    jsonGet(e, "Days", &t->Days);
    jsonGetTime(e, "Date", &t->Date, true);
    jsonGet(e, "StorageClass", &t->StorageClass);
  });
  if (const nlohmann::json* e = jsonObject(o, "Expiration")) {
    r->Expiration.emplace();
    jsonGet(*e, "Days", &r->Expiration->Days);
    jsonGetTime(*e, "Date", &r->Expiration->Date, true);
  }
  jsonGetList(o, "NoncurrentVersionTransitions", &r->NonCurrentVersionTransition,
              [](const nlohmann::json& e, NonCurrentVersionTransition* t) {
                jsonGet(e, "NoncurrentDays", &t->NonCurrentDays);
                jsonGetTime(e, "NoncurrentDate", &t->NonCurrentDate, true);
                jsonGet(e, "StorageClass", &t->StorageClass);
              });
  if (const nlohmann::json* e = jsonObject(o, "NoncurrentVersionExpiration")) {
    r->NoCurrentVersionExpiration.emplace();
    jsonGet(*e, "NoncurrentDays", &r->NoCurrentVersionExpiration->NoCurrentDays);
    jsonGetTime(*e, "NoncurrentDate", &r->NoCurrentVersionExpiration->NonCurrentDate, true);
  }
  jsonGetList(o, "Tags", &r->Tag, [](const nlohmann::json& e, Tag* t) {
    jsonGet(e, "Key", &t->Key);
    jsonGet(e, "Value", &t->Value);
  });
  if (const nlohmann::json* e = jsonObject(o, "AbortIncompleteMultipartUpload")) {
    r->AbortInCompleteMultipartUpload.emplace();
    jsonGet(*e, "DaysAfterInitiation", &r->AbortInCompleteMultipartUpload->DaysAfterInitiation);
  }
  if (const nlohmann::json* e = jsonObject(o, "Filter")) {
    r->Filter.emplace();
    jsonGet(*e, "ObjectSizeGreaterThan", &r->Filter->ObjectSizeGreaterThan);
    jsonGet(*e, "GreaterThanIncludeEqual", &r->Filter->GreaterThanIncludeEqual);
    jsonGet(*e, "ObjectSizeLessThan", &r->Filter->ObjectSizeLessThan);
    jsonGet(*e, "LessThanIncludeEqual", &r->Filter->LessThanIncludeEqual);
  }
}

}  // namespace

nlohmann::ordered_json lifecycleRulesJson(const std::vector<LifecycleRule>& rules) {
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  putListIfSet(doc, "Rules", rules, lifecycleRuleJson);
  return doc;
}

base::Result<PutLifecycleOutput> PutBucketLifecycle(const ClientV2& c, const base::Context& ctx,
                                                    const PutBucketLifecycleInput* input) {
  if (base::Error e = checkBucketInput(c, input)) return e;
  return putSetting<PutLifecycleOutput>(c, ctx, *input, "lifecycle",
                                        lifecycleRulesJson(input->Rules));
}

base::Result<GetBucketLifecycleOutput> GetBucketLifecycle(const ClientV2& c,
                                                          const base::Context& ctx,
                                                          const GetBucketLifecycleInput* input) {
  return getSetting<GetBucketLifecycleOutput>(
      c, ctx, input, "lifecycle", [](const nlohmann::json& o, GetBucketLifecycleOutput* out) {
        jsonGetList(o, "Rules", &out->Rules, readLifecycleRule);
      });
}

base::Result<DeleteBucketLifecycleOutput> DeleteBucketLifecycle(
    const ClientV2& c, const base::Context& ctx, const DeleteBucketLifecycleInput* input) {
  return deleteSetting<DeleteBucketLifecycleOutput>(c, ctx, input, "lifecycle");
}

}  // namespace kov
