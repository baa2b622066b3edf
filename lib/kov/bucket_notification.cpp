// Bucket event-notification puts and gets of both generations.
#include "lib/kov/bucket_notification.h"

#include "lib/kov/bucket_call.h"
#include "lib/kov/json_fields.h"

namespace kov {

namespace {

using ojson = nlohmann::ordered_json;

// {"KOVKey":{"FilterRules":[{"Name","Value"}...]}} of either generation's filter.
template <class Rule>
ojson filterJson(const std::optional<std::vector<Rule>>& rules) {
  ojson key = ojson::object();
  putList(key, "FilterRules", rules, [](const Rule& r) {
    return ojson{{"Name", r.Name}, {"Value", r.Value}};
  });
  ojson filter = ojson::object();
  filter["KOVKey"] = std::move(key);
  return filter;
}

template <class Rule>
void readFilter(const nlohmann::json& o, std::optional<std::vector<Rule>>* rules) {
  const nlohmann::json* filter = jsonObject(o, "Filter");
  const nlohmann::json* key = filter != nullptr ? jsonObject(*filter, "KOVKey") : nullptr;
  if (key == nullptr) return;
  jsonGetList(*key, "FilterRules", rules, [](const nlohmann::json& e, Rule* r) {
    jsonGet(e, "Name", &r->Name);
    jsonGet(e, "Value", &r->Value);
  });
}

ojson cloudFunctionJson(const CloudFunctionConfiguration& c) {
  ojson o = ojson::object();
  o["RuleId"] = c.ID;
  putStrings(o, "Events", c.Events);
  o["Filter"] = filterJson(c.Filter.Key.Rules);
  o["CloudFunction"] = c.CloudFunction;
  return o;
}

void readCloudFunction(const nlohmann::json& o, CloudFunctionConfiguration* c) {
  jsonGet(o, "RuleId", &c->ID);
  jsonGetStrings(o, "Events", &c->Events);
  readFilter(o, &c->Filter.Key.Rules);
  jsonGet(o, "CloudFunction", &c->CloudFunction);
}

ojson rocketMQJson(const RocketMQConfiguration& c) {
  ojson o = ojson::object();
  o["RuleId"] = c.ID;
  o["Role"] = c.Role;
  putStrings(o, "Events", c.Events);
  o["Filter"] = filterJson(c.Filter.Key.Rules);
  o["RocketMQ"] = ojson{{"InstanceId", c.RocketMQ.InstanceID},
                        {"Topic", c.RocketMQ.Topic},
                        {"AccessKeyId", c.RocketMQ.AccessKeyID}};
  return o;
}

void readRocketMQ(const nlohmann::json& o, RocketMQConfiguration* c) {
  jsonGet(o, "RuleId", &c->ID);
  jsonGet(o, "Role", &c->Role);
  jsonGetStrings(o, "Events", &c->Events);
  readFilter(o, &c->Filter.Key.Rules);
  if (const nlohmann::json* m = jsonObject(o, "RocketMQ")) {
    jsonGet(*m, "InstanceId", &c->RocketMQ.InstanceID);
    jsonGet(*m, "Topic", &c->RocketMQ.Topic);
    jsonGet(*m, "AccessKeyId", &c->RocketMQ.AccessKeyID);
  }
}

ojson destinationJson(const NotificationDestination& d) {
  ojson o = ojson::object();
  putList(o, "RocketMQ", d.RocketMQ, [](const DestinationRocketMQ& r) {
    return ojson{{"Role", r.Role},
                 {"InstanceId", r.InstanceID},
                 {"Topic", r.Topic},
                 {"AccessKeyId", r.AccessKeyID}};
  });
  putList(o, "ZuFaaS", d.ZuFaaS, [](const DestinationZuFaaS& z) {
    return ojson{{"FunctionId", z.FunctionID}};
  });
  putList(o, "Kafka", d.Kafka, [](const DestinationKafka& k) {
    return ojson{{"Role", k.Role},
                 {"InstanceId", k.Instance},
                 {"Topic", k.Topic},
                 {"User", k.User},
                 {"Region", k.Region}};
  });
  return o;
}

void readDestination(const nlohmann::json& o, NotificationDestination* d) {
  jsonGetList(o, "RocketMQ", &d->RocketMQ, [](const nlohmann::json& e, DestinationRocketMQ* r) {
    jsonGet(e, "Role", &r->Role);
    jsonGet(e, "InstanceId", &r->InstanceID);
    jsonGet(e, "Topic", &r->Topic);
    jsonGet(e, "AccessKeyId", &r->AccessKeyID);
  });
  jsonGetList(o, "ZuFaaS", &d->ZuFaaS, [](const nlohmann::json& e, DestinationZuFaaS* z) {
    jsonGet(e, "FunctionId", &z->FunctionID);
  });
  jsonGetList(o, "Kafka", &d->Kafka, [](const nlohmann::json& e, DestinationKafka* k) {
    jsonGet(e, "Role", &k->Role);
    jsonGet(e, "InstanceId", &k->Instance);
    jsonGet(e, "Topic", &k->Topic);
    jsonGet(e, "User", &k->User);
    jsonGet(e, "Region", &k->Region);
  });
}

ojson notificationRuleJson(const NotificationRule& r) {
  ojson o = ojson::object();
  o["RuleId"] = r.RuleID;
  putStrings(o, "Events", r.Events);
  o["Filter"] = filterJson(r.Filter.KOVKey.FilterRules);
  o["Destination"] = destinationJson(r.Destination);
  return o;
}

void readNotificationRule(const nlohmann::json& o, NotificationRule* r) {
  jsonGet(o, "RuleId", &r->RuleID);
  jsonGetStrings(o, "Events", &r->Events);
  readFilter(o, &r->Filter.KOVKey.FilterRules);
  if (const nlohmann::json* d = jsonObject(o, "Destination")) readDestination(*d, &r->Destination);
}

}  // namespace

base::Result<PutBucketNotificationOutput> PutBucketNotification(
    const ClientV2& c, const base::Context& ctx, const PutBucketNotificationInput* input) {
  if (base::Error e = checkBucketInput(c, input)) return e;
  ojson doc = ojson::object();
  putList(doc, "CloudFunctionConfigurations", input->CloudFunctionConfigurations,
          cloudFunctionJson);
  putList(doc, "RocketMQConfigurations", input->RocketMQConfigurations, rocketMQJson);
  return putSetting<PutBucketNotificationOutput>(c, ctx, *input, "notification", doc);
}

base::Result<GetBucketNotificationOutput> GetBucketNotification(
    const ClientV2& c, const base::Context& ctx, const GetBucketNotificationInput* input) {
  return getSetting<GetBucketNotificationOutput>(
      c, ctx, input, "notification", [](const nlohmann::json& o, GetBucketNotificationOutput* out) {
        jsonGetList(o, "CloudFunctionConfigurations", &out->CloudFunctionConfigurations,
                    readCloudFunction);
        jsonGetList(o, "RocketMQConfigurations", &out->RocketMQConfigurations, readRocketMQ);
      });
}

base::Result<PutBucketNotificationType2Output> PutBucketNotificationType2(
    const ClientV2& c, const base::Context& ctx, const PutBucketNotificationType2Input* input) {
  if (base::Error e = checkBucketInput(c, input)) return e;
  ojson doc = ojson::object();
  putList(doc, "Rules", input->Rules, notificationRuleJson);
  doc["Version"] = input->Version;
  return putSetting<PutBucketNotificationType2Output>(c, ctx, *input, "notification_v2", doc);
}

base::Result<GetBucketNotificationType2Output> GetBucketNotificationType2(
    const ClientV2& c, const base::Context& ctx, const GetBucketNotificationType2Input* input) {
  return getSetting<GetBucketNotificationType2Output>(
      c, ctx, input, "notification_v2",
      [](const nlohmann::json& o, GetBucketNotificationType2Output* out) {
        jsonGetList(o, "Rules", &out->Rules, readNotificationRule);
        jsonGet(o, "Version", &out->Version);
      });
}

}  // namespace kov
