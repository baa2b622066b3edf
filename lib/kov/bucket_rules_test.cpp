// Mirror-back, notification, replication, inventory, website and object-lock calls against the
// fake store: the exact bodies (always-written, left-out and null members), the query parameters
// of the id and paging calls, and round trips.
#include "lib/kov/bucket_calls_fixture_test.h"
#include "lib/kov/bucket_mirror.h"
#include "lib/kov/bucket_notification.h"
#include "lib/kov/bucket_replication.h"
#include "lib/kov/bucket_website.h"

namespace kov {
namespace {

using bucket_test::Err;
using bucket_test::KovBucketCalls;
using bucket_test::ServerStatus;
using bucket_test::WireCase;
using periph_test::kBucket;

TEST_F(KovBucketCalls, MirrorBackBodies) {
  auto put = [&](std::optional<std::vector<MirrorBackRule>> rules) {
    PutBucketMirrorBackInput in{kBucket, std::move(rules), {}};
    return Err(PutBucketMirrorBack(*client_, ctx(), &in));
  };
  MirrorBackRule given;
  given.ID = "m1";
  given.Condition.HttpCode = 404;
  given.Redirect.PassQuery = false;
  given.Redirect.FetchSourceOnRedirectWithQuery = false;
  given.Redirect.PrivateSource = PrivateSource{};
  given.Redirect.MirrorHeader.Set = {{"h", "v"}};
  const std::string emptyRedirect =
      R"("MirrorHeader":{},"PublicSource":{"SourceEndpoint":{}},"Transform":{"ReplaceKeyPrefix":{}})";
  std::vector<WireCase> cases = {
      {"no list", [&] { return put(std::nullopt); }, "PUT", "mirror=", R"({"Rules":null})", {}},
      {"empty list",
       [&] { return put(std::vector<MirrorBackRule>{}); },
       "PUT",
       "mirror=",
       R"({"Rules":[]})",
       {}},
      {"rule with nothing set",
       [&] { return put(std::vector<MirrorBackRule>{{}}); },
       "PUT",
       "mirror=",
       R"({"Rules":[{"Condition":{},"Redirect":{)" + emptyRedirect + "}}]}",
       {}},
      {"given false and empty private source",
       [&] { return put(std::vector{given}); },
       "PUT",
       "mirror=",
       R"({"Rules":[{"ID":"m1","Condition":{"HttpCode":404},"Redirect":{"MirrorHeader":{"Set":)"
       R"([{"Key":"h","Value":"v"}]},"PublicSource":{"SourceEndpoint":{}},"Transform":)"
       R"({"ReplaceKeyPrefix":{}},"PrivateSource":{"SourceEndpoint":{}},)"
       R"("FetchSourceOnRedirectWithQuery":false}}]})",
       {}},
  };
  ExpectOnTheWire(cases);
  GetBucketMirrorBackInput get{kBucket, {}};
  auto got = GetBucketMirrorBack(*client_, ctx(), &get);
  ASSERT_TRUE(got.ok()) << got.err().Message();
  ASSERT_TRUE(got->Rules.has_value());
  ASSERT_EQ(got->Rules->size(), 1u);
  const Redirect& r = (*got->Rules)[0].Redirect;
  EXPECT_EQ((*got->Rules)[0].Condition.HttpCode, 404);
  ASSERT_TRUE(r.FetchSourceOnRedirectWithQuery.has_value());
  EXPECT_FALSE(*r.FetchSourceOnRedirectWithQuery);
  EXPECT_TRUE(r.PrivateSource.has_value());
  ASSERT_EQ(r.MirrorHeader.Set.size(), 1u);
  EXPECT_EQ(r.MirrorHeader.Set[0].Value, "v");
  DeleteBucketMirrorBackInput del{kBucket, {}};
  AnswerOnce("DELETE", 200);
  EXPECT_EQ(ServerStatus(DeleteBucketMirrorBack(*client_, ctx(), &del).err()), 200);
  EXPECT_TRUE(DeleteBucketMirrorBack(*client_, ctx(), &del).ok());
}

TEST_F(KovBucketCalls, NotificationBodies) {
  NotificationRule rule;
  rule.RuleID = "n1";
  rule.Destination.Kafka = std::vector<DestinationKafka>{{"r", "inst", "t", "u", "reg"}};
  std::vector<WireCase> cases = {
      {"first generation, no lists",
       [&] {
         PutBucketNotificationInput in{kBucket, std::nullopt, std::nullopt, {}};
         return Err(PutBucketNotification(*client_, ctx(), &in));
       },
       "PUT",
       "notification=",
       R"({"CloudFunctionConfigurations":null,"RocketMQConfigurations":null})",
       {}},
      {"first generation, one of each",
       [&] {
         PutBucketNotificationInput in{kBucket,
                                       std::vector<CloudFunctionConfiguration>{{}},
                                       std::vector<RocketMQConfiguration>{{}},
                                       {}};
         return Err(PutBucketNotification(*client_, ctx(), &in));
       },
       "PUT",
       "notification=",
       R"({"CloudFunctionConfigurations":[{"RuleId":"","Events":null,"Filter":{"KOVKey":)"
       R"({"FilterRules":null}},"CloudFunction":""}],"RocketMQConfigurations":[{"RuleId":"",)"
       R"("Role":"","Events":null,"Filter":{"KOVKey":{"FilterRules":null}},"RocketMQ":)"
       R"({"InstanceId":"","Topic":"","AccessKeyId":""}}]})",
       {}},
      {"second generation, nothing",
       [&] {
         PutBucketNotificationType2Input in{kBucket, std::nullopt, "", {}};
         return Err(PutBucketNotificationType2(*client_, ctx(), &in));
       },
       "PUT",
       "notification_v2=",
       R"({"Rules":null,"Version":""})",
       {}},
      {"second generation, kafka target",
       [&] {
         PutBucketNotificationType2Input in{kBucket, std::vector{rule}, "1", {}};
         return Err(PutBucketNotificationType2(*client_, ctx(), &in));
       },
       "PUT",
       "notification_v2=",
       R"({"Rules":[{"RuleId":"n1","Events":null,"Filter":{"KOVKey":{"FilterRules":null}},)"
       R"("Destination":{"RocketMQ":null,"ZuFaaS":null,"Kafka":[{"Role":"r","InstanceId":"inst",)"
       R"("Topic":"t","User":"u","Region":"reg"}]}}],"Version":"1"})",
       {}},
  };
  ExpectOnTheWire(cases);
  GetBucketNotificationType2Input get{kBucket, {}};
  auto got = GetBucketNotificationType2(*client_, ctx(), &get);
  ASSERT_TRUE(got.ok()) << got.err().Message();
  EXPECT_EQ(got->Version, "1");
  ASSERT_TRUE(got->Rules && got->Rules->size() == 1);
  ASSERT_TRUE((*got->Rules)[0].Destination.Kafka.has_value());
  EXPECT_EQ((*(*got->Rules)[0].Destination.Kafka)[0].Instance, "inst");
  EXPECT_FALSE((*got->Rules)[0].Destination.RocketMQ.has_value());
  GetBucketNotificationInput getV1{kBucket, {}};
  auto gotV1 = GetBucketNotification(*client_, ctx(), &getV1);
  ASSERT_TRUE(gotV1.ok()) << gotV1.err().Message();
  ASSERT_TRUE(gotV1->RocketMQConfigurations.has_value());
  EXPECT_EQ(gotV1->RocketMQConfigurations->size(), 1u);
}

TEST_F(KovBucketCalls, ReplicationAndInventory) {
  ReplicationRule rule;
  rule.ID = "r1";
  rule.Destination.Bucket = "dst";
  BucketInventoryConfiguration stored;
  std::vector<WireCase> cases = {
      {"replication, no rules",
       [&] {
         PutBucketReplicationInput in{kBucket, "role", std::nullopt, {}};
         return Err(PutBucketReplication(*client_, ctx(), &in));
       },
       "PUT",
       "replication=",
       R"({"Role":"role","Rules":null})",
       {}},
      {"replication, rule without prefixes or class",
       [&] {
         PutBucketReplicationInput in{kBucket, "", std::vector{rule}, {}};
         return Err(PutBucketReplication(*client_, ctx(), &in));
       },
       "PUT",
       "replication=",
       R"({"Role":"","Rules":[{"ID":"r1","Status":"","Destination":{"Bucket":"dst","Location":""},)"
       R"("HistoricalObjectReplication":""}]})",
       {}},
      {"replication get without rule id",
       [&] {
         GetBucketReplicationInput in{kBucket, "", {}};
         return Err(GetBucketReplication(*client_, ctx(), &in));
       },
       "GET",
       "progress=&replication=",
       "",
       {}},
      {"inventory put, disabled, no filter, empty id",
       [&] {
         PutBucketInventoryInput in;
         in.Bucket = kBucket;
         return Err(PutBucketInventory(*client_, ctx(), &in));
       },
       "PUT",
       "id=&inventory=",
       R"({"Id":"","IsEnabled":false,"IncludedObjectVersions":"","IsUnCompressed":false})",
       {}},
      {"inventory get with empty id",
       [&] {
         GetBucketInventoryInput in{kBucket, "", {}};
         return Err(GetBucketInventory(*client_, ctx(), &in));
       },
       "GET",
       "id=&inventory=",
       "",
       {}},
      {"inventory put, full",
       [&] {
         PutBucketInventoryInput in;
         in.Bucket = kBucket;
         in.ID = "inv1";
         in.IsEnabled = true;
         in.Filter = InventoryFilter{""};
         in.Destination = InventoryDestination{KOVBucketDestination{"CSV", "a", "r", "b", "p"}};
         in.Schedule = InventorySchedule{};
         in.OptionalFields = InventoryOptionalFields{{"Size"}};
         return Err(PutBucketInventory(*client_, ctx(), &in));
       },
       "PUT",
       "id=inv1&inventory=",
       R"({"Id":"inv1","IsEnabled":true,"Filter":{"Prefix":""},"Destination":{"KOVBucketDestination":)"
       R"({"Format":"CSV","AccountID":"a","Role":"r","Bucket":"b","Prefix":"p"}},"Schedule":{},)"
       R"("IncludedObjectVersions":"","OptionalFields":{"Field":["Size"]},"IsUnCompressed":false})",
       {}},
      {"inventory delete",
       [&] {
         DeleteBucketInventoryInput in{kBucket, "inv1", {}};
         return Err(DeleteBucketInventory(*client_, ctx(), &in));
       },
       "DELETE",
       "id=inv1&inventory=",
       "",
       {}},
  };
  ExpectOnTheWire(cases);

  GetBucketReplicationInput withId{kBucket, "r1", {}};
  fake_->ClearJournal();
  auto got = GetBucketReplication(*client_, ctx(), &withId);
  ASSERT_TRUE(got.ok()) << got.err().Message();
  EXPECT_EQ(Requests()[0]["query"], "progress=&replication=&rule-id=r1");
  ASSERT_EQ(got->Rules.size(), 1u);
  EXPECT_EQ(got->Rules[0].ReplicationRule.Destination.Bucket, "dst");
  EXPECT_FALSE(got->Rules[0].Progress.has_value());

  AnswerOnce("GET", 200,
             R"({"Rules":[{"ID":"r2","Progress":{"HistoricalObject":0.5,"NewObject":"2024"}}]})");
  auto progress = GetBucketReplication(*client_, ctx(), &withId);
  ASSERT_TRUE(progress.ok()) << progress.err().Message();
  ASSERT_TRUE(progress->Rules[0].Progress.has_value());
  EXPECT_DOUBLE_EQ(progress->Rules[0].Progress->HistoricalObject, 0.5);

  ListBucketInventoryInput list{kBucket, "", {}};
  fake_->ClearJournal();
  AnswerOnce("GET", 200, R"({"InventoryConfigurations":[{"Id":"a"},{"Id":"b"}]})");
  auto page = ListBucketInventory(*client_, ctx(), &list);
  ASSERT_TRUE(page.ok()) << page.err().Message();
  EXPECT_EQ(Requests()[0]["query"], "continuation-token=&inventory=");
  ASSERT_EQ(page->Configurations.size(), 2u);
  EXPECT_EQ(page->Configurations[1].ID, "b");
  EXPECT_FALSE(page->IsTruncated);
  EXPECT_EQ(page->NextContinuationToken, "");
}

TEST_F(KovBucketCalls, WebsiteAndObjectLock) {
  RoutingRule rule;
  rule.Condition.KeyPrefixEquals = "docs/";
  rule.Redirect.HostName = "example.com";
  std::vector<WireCase> cases = {
      {"website, nothing",
       [&] {
         PutBucketWebsiteInput in{kBucket, {}, {}, {}, {}, {}};
         return Err(PutBucketWebsite(*client_, ctx(), &in));
       },
       "PUT",
       "website=",
       "{}",
       {}},
      {"website, empty rules record and plain documents",
       [&] {
         PutBucketWebsiteInput in{kBucket,
                                  RedirectAllRequestsTo{"h", ""},
                                  IndexDocument{"index.html", false},
                                  ErrorDocument{""},
                                  RoutingRules{},
                                  {}};
         return Err(PutBucketWebsite(*client_, ctx(), &in));
       },
       "PUT",
       "website=",
       R"({"RedirectAllRequestsTo":{"HostName":"h"},"IndexDocument":{"Suffix":"index.html"},)"
       R"("ErrorDocument":{"Key":""}})",
       {}},
      {"website, one routing rule",
       [&] {
         PutBucketWebsiteInput in{kBucket, {}, {}, {}, RoutingRules{{rule}}, {}};
         return Err(PutBucketWebsite(*client_, ctx(), &in));
       },
       "PUT",
       "website=",
       R"({"RoutingRules":[{"Condition":{"KeyPrefixEquals":"docs/"},"Redirect":{"HostName":"example.com"}}]})",
       {}},
      {"object lock, no rule, empty status",
       [&] {
         PutBucketObjectLockInput in{kBucket, {}, {}};
         return Err(PutBucketObjectLock(*client_, ctx(), &in));
       },
       "PUT",
       "object-lock=",
       R"({"ObjectLockEnabled":""})",
       {}},
      {"object lock, rule of zeros",
       [&] {
         PutBucketObjectLockInput in{kBucket, {"Enabled", RetentionRule{}}, {}};
         return Err(PutBucketObjectLock(*client_, ctx(), &in));
       },
       "PUT",
       "object-lock=",
       R"({"ObjectLockEnabled":"Enabled","Rule":{"DefaultRetention":{"Mode":""}}})",
       {}},
  };
  ExpectOnTheWire(cases);
  GetBucketObjectLockInput getLock{kBucket, {}};
  auto lock = GetBucketObjectLock(*client_, ctx(), &getLock);
  ASSERT_TRUE(lock.ok()) << lock.err().Message();
  EXPECT_EQ(lock->Configuration.ObjectLockEnabled, "Enabled");
  EXPECT_TRUE(lock->Configuration.Rule.has_value());

  GetBucketWebsiteInput getSite{kBucket, {}};
  auto site = GetBucketWebsite(*client_, ctx(), &getSite);
  ASSERT_TRUE(site.ok()) << site.err().Message();
  ASSERT_EQ(site->RoutingRules.size(), 1u);
  EXPECT_EQ(site->RoutingRules[0].Redirect.HostName, "example.com");
  EXPECT_FALSE(site->IndexDocument.has_value());
  DeleteBucketWebsiteInput delSite{kBucket, {}};
  AnswerOnce("DELETE", 200);
  EXPECT_EQ(ServerStatus(DeleteBucketWebsite(*client_, ctx(), &delSite).err()), 200);
}

}  // namespace
}  // namespace kov
