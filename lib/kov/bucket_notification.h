// A bucket's event notifications in their two generations ("notification" and
// "notification_v2"): put and get each, no delete. Every key is always written (an absent list as
// null). Calls may run at once on one client.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/result.h"
#include "lib/kov/builder.h"
#include "lib/kov/client.h"

namespace kov {

using StringList = std::optional<std::vector<std::string>>;

// ---- First generation ----

struct FilterRule {
  std::string Name;
  std::string Value;
};
struct FilterKey {
  std::optional<std::vector<FilterRule>> Rules;  // "FilterRules"
};
struct Filter {
  FilterKey Key;  // "KOVKey"
};
struct CloudFunctionConfiguration {
  std::string ID;  // "RuleId"
  StringList Events;
  kov::Filter Filter;
  std::string CloudFunction;
};
struct RocketMQConf {
  std::string InstanceID;  // "InstanceId"
  std::string Topic;
  std::string AccessKeyID;  // "AccessKeyId"
};
struct RocketMQConfiguration {
  std::string ID;  // "RuleId"
  std::string Role;
  StringList Events;
  kov::Filter Filter;
  RocketMQConf RocketMQ;
};
struct PutBucketNotificationInput {
  std::string Bucket;
  std::optional<std::vector<CloudFunctionConfiguration>> CloudFunctionConfigurations;
  std::optional<std::vector<RocketMQConfiguration>> RocketMQConfigurations;
  kov::GenericInput GenericInput;
};
struct PutBucketNotificationOutput {
  kov::RequestInfo RequestInfo;
};
struct GetBucketNotificationInput {
  std::string Bucket;
  kov::GenericInput GenericInput;
};
struct GetBucketNotificationOutput {
  kov::RequestInfo RequestInfo;
  std::optional<std::vector<CloudFunctionConfiguration>> CloudFunctionConfigurations;
  std::optional<std::vector<RocketMQConfiguration>> RocketMQConfigurations;
};

// ---- Second generation ----

struct NotificationFilterRule {
  std::string Name;
  std::string Value;
};
struct NotificationFilterKey {
  std::optional<std::vector<NotificationFilterRule>> FilterRules;
};
struct NotificationFilter {
  NotificationFilterKey KOVKey;
};
struct DestinationRocketMQ {
  std::string Role;
  std::string InstanceID;  // "InstanceId"
  std::string Topic;
  std::string AccessKeyID;  // "AccessKeyId"
};
struct DestinationZuFaaS {
  std::string FunctionID;  // "FunctionId"
};
struct DestinationKafka {
  std::string Role;
  std::string Instance;  // "InstanceId"
  std::string Topic;
  std::string User;
  std::string Region;
};
struct NotificationDestination {
  std::optional<std::vector<DestinationRocketMQ>> RocketMQ;
  std::optional<std::vector<DestinationZuFaaS>> ZuFaaS;
  std::optional<std::vector<DestinationKafka>> Kafka;
};
struct NotificationRule {
  std::string RuleID;  // "RuleId"
  StringList Events;
  NotificationFilter Filter;
  NotificationDestination Destination;
};
struct PutBucketNotificationType2Input {
  std::string Bucket;
  std::optional<std::vector<NotificationRule>> Rules;
  std::string Version;
  kov::GenericInput GenericInput;
};
struct PutBucketNotificationType2Output {
  kov::RequestInfo RequestInfo;
};
struct GetBucketNotificationType2Input {
  std::string Bucket;
  kov::GenericInput GenericInput;
};
struct GetBucketNotificationType2Output {
  kov::RequestInfo RequestInfo;
  std::optional<std::vector<NotificationRule>> Rules;
  std::string Version;
};

base::Result<PutBucketNotificationOutput> PutBucketNotification(
    const ClientV2& c, const base::Context& ctx, const PutBucketNotificationInput* input);
base::Result<GetBucketNotificationOutput> GetBucketNotification(
    const ClientV2& c, const base::Context& ctx, const GetBucketNotificationInput* input);
base::Result<PutBucketNotificationType2Output> PutBucketNotificationType2(
    const ClientV2& c, const base::Context& ctx, const PutBucketNotificationType2Input* input);
base::Result<GetBucketNotificationType2Output> GetBucketNotificationType2(
    const ClientV2& c, const base::Context& ctx, const GetBucketNotificationType2Input* input);

}  // namespace kov
