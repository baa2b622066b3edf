// Lifecycle, encryption, custom-domain, rename and real-time-log calls against the fake store:
// the exact bodies (dates in both of their forms, always-written and left-out keys), the
// departures of the custom-domain delete, and round trips.
#include "lib/kov/bucket_settings.h"

#include "lib/kov/bucket_calls_fixture_test.h"
#include "lib/kov/bucket_lifecycle.h"

namespace kov {
namespace {

using bucket_test::Err;
using bucket_test::KovBucketCalls;
using bucket_test::ServerStatus;
using bucket_test::WireCase;
using periph_test::kBucket;

// 12:30:45.5 UTC on 1 March 2024.
base::Time HalfSecond() { return base::Time::Unix(1709296245, 500000000).UTC(); }

// The parts of this test depend on their order: the read-back near the end sees the rule stored by
// the last put, not one built for the read, so a new put placed in between changes what the read
// must expect.
TEST_F(KovBucketCalls, LifecycleBodies) {
  // Takes the rules by value and moves them into a fresh input on each call, so one rule object
  // can serve several cases. Only the error is returned, which gives every case of the table the
  // same shape.
  auto put = [&](std::vector<LifecycleRule> rules, bool overlap) {
    PutBucketLifecycleInput in{kBucket, std::move(rules), overlap, {}};
    return Err(PutBucketLifecycle(*client_, ctx(), &in));
  };
  LifecycleRule dated;
  dated.ID = "r1";
  // Three forms of one field. The first date loses its half second: 12:30:45.5 becomes 12:30:45Z.
  // The second is the same instant eight hours east, written 20:30:45+08:00, and its empty storage
  // class is left out. The third has Days 30 and a zero date, so only "Days" appears.
  dated.Transitions = {Transition{0, HalfSecond(), "IA"},
                       Transition{0, HalfSecond().In(8 * 3600, ""), ""}, Transition{30, {}, ""}};
  LifecycleRule emptyExpiration;
  // An engaged but empty optional must be written as "Expiration":{}. The rule above leaves the
  // optional disengaged, and there the key must not appear at all.
  emptyExpiration.Expiration = Expiration{};
  LifecycleRule noncurrent;
  // This date keeps its fraction, unlike the one in Transitions: 500000000 nanoseconds become
  // ".5", with no trailing zeros.
  noncurrent.NonCurrentVersionTransition = {
      NonCurrentVersionTransition{0, HalfSecond(), "ARCHIVE"}};
  // Only the day count is set, so the object must hold NoncurrentDays and no date key.
  noncurrent.NoCurrentVersionExpiration = NoCurrentVersionExpiration{7, std::nullopt};
  // A filter at its defaults still writes all four of its keys, with 0 and "", although zero and
  // empty values are dropped elsewhere in the rule.
  noncurrent.Filter = LifecycleRuleFilter{};
  // The empty tag value has to appear as "Value":"", so that a tag with no value still carries
  // both keys.
  noncurrent.Tag = {Tag{"k", ""}};
  noncurrent.AbortInCompleteMultipartUpload = AbortInCompleteMultipartUpload{};
  // Each case gives a name, the call, the method, the query, the body and headers. Adjacent raw
  // strings join into one body without blanks, so a key that moves or a space that creeps in shows
  // up as a difference.
  std::vector<WireCase> cases = {
      {"no rules, flag unset",
       [&] { return put({}, false); },
       "PUT",
       "lifecycle=",
       "{}",
       {{"X-Kov-Allow-Same-Action-Overlap", "false"}}},
      {"dates cut and in their own offset",
       [&] { return put({dated}, true); },
       "PUT",
       "lifecycle=",
       R"({"Rules":[{"ID":"r1","Transitions":[{"Date":"2024-03-01T12:30:45Z","StorageClass":"IA"},)"
       R"({"Date":"2024-03-01T20:30:45+08:00"},{"Days":30}]}]})",
       {{"X-Kov-Allow-Same-Action-Overlap", "true"}}},
      {"expiration given empty",
       [&] { return put({emptyExpiration}, false); },
       "PUT",
       "lifecycle=",
       R"({"Rules":[{"Expiration":{}}]})",
       {}},
      {"noncurrent dates keep fractions, filter always full",
       [&] { return put({noncurrent}, false); },
       "PUT",
       "lifecycle=",
       R"({"Rules":[{"NoncurrentVersionTransitions":[{"NoncurrentDate":"2024-03-01T12:30:45.5Z",)"
       R"("StorageClass":"ARCHIVE"}],"NoncurrentVersionExpiration":{"NoncurrentDays":7},)"
       R"("Tags":[{"Key":"k","Value":""}],"AbortIncompleteMultipartUpload":{},)"
       R"("Filter":{"ObjectSizeGreaterThan":0,"GreaterThanIncludeEqual":"","ObjectSizeLessThan":0,)"
       R"("LessThanIncludeEqual":""}}]})",
       {}},
  };
  // The lambdas hold put and the rules by reference, so those locals must stay in scope until the
  // table has been run here.
  ExpectOnTheWire(cases);

  // The header field wins over a generic header of the same name.
  PutBucketLifecycleInput in{kBucket, {dated}, false, {}};
  in.GenericInput.RequestHeader = {{"X-Kov-Allow-Same-Action-Overlap", "true"}};
  // Without this, Requests()[0] below would be a request from the table and not the put that
  // follows.
  fake_->ClearJournal();
  ASSERT_TRUE(PutBucketLifecycle(*client_, ctx(), &in).ok());
  EXPECT_EQ(periph_test::JournalHeader(Requests()[0], "X-Kov-Allow-Same-Action-Overlap"), "false");

  // No reply is queued for this read, so the fake answers with the dated rule stored by the put
  // just above.
  GetBucketLifecycleInput get{kBucket, {}};
  auto got = GetBucketLifecycle(*client_, ctx(), &get);
  ASSERT_TRUE(got.ok()) << got.err().Message();
  // The size checks are ASSERTs because the lines below index into the vectors; going on after a
  // mismatch would read past the end.
  ASSERT_EQ(got->Rules.size(), 1u);
  ASSERT_EQ(got->Rules[0].Transitions.size(), 3u);
  EXPECT_EQ(got->Rules[0].Transitions[0].Date.Unix(), 1709296245);
  // The offset has to survive the round trip: +08:00 is read back as 28800 seconds and not turned
  // into UTC.
  EXPECT_EQ(got->Rules[0].Transitions[1].Date.ZoneOffset(), 8 * 3600);
  EXPECT_EQ(got->Rules[0].Transitions[2].Days, 30);
  // The third transition was sent without a date, and a missing date must read back as the zero
  // time.
  EXPECT_TRUE(got->Rules[0].Transitions[2].Date.IsZero());
  EXPECT_FALSE(got->Rules[0].Expiration.has_value());

  DeleteBucketLifecycleInput del{kBucket, {}};
  // The queued 200 serves the first delete only and must surface as an error that carries status
  // 200. The second delete gets the fake's own answer and succeeds.
  AnswerOnce("DELETE", 200);
  EXPECT_EQ(ServerStatus(DeleteBucketLifecycle(*client_, ctx(), &del).err()), 200);
  EXPECT_TRUE(DeleteBucketLifecycle(*client_, ctx(), &del).ok());

  // A date without a time, an empty string and a bare number. The replies themselves have status
  // 200, and the expected value is 0, unlike the checks where the store's status is the problem
  // and is reported.
  for (const char* date : {R"("2024-03-01")", R"("")", "17"}) {
    SCOPED_TRACE(date);
    // Starts each pass with nothing left over from the one before, so the reply queued next is the
    // one being read.
    fake_->ClearFaults();
    AnswerOnce("GET", 200, std::string(R"({"Rules":[{"Transitions":[{"Date":)") + date + "}]}]}");
    EXPECT_EQ(ServerStatus(GetBucketLifecycle(*client_, ctx(), &get).err()), 0);
  }
}

TEST_F(KovBucketCalls, SmallSettingsBodies) {
  std::vector<WireCase> cases = {
      {"encryption without key id",
       [&] {
         PutBucketEncryptionInput in;
         in.Bucket = kBucket;
         in.Rule.ApplyServerSideEncryptionByDefault.SSEAlgorithm = "AES256";
         // A wrong name on purpose: the put must go to in.Bucket, while the query pair set on the
         // next line must still be taken from this same nested input.
         in.GetBucketEncryptionInput.Bucket = "ignored-bucket";
         in.GetBucketEncryptionInput.GenericInput.RequestQuery = {{"from", "embedded"}};
         return Err(PutBucketEncryption(*client_, ctx(), &in));
       },
       "PUT",
       "encryption=&from=embedded",
       R"({"Rule":{"ApplyServerSideEncryptionByDefault":{"SSEAlgorithm":"AES256"}}})",
       {}},
      {"encryption with key id",
       [&] {
         PutBucketEncryptionInput in;
         in.Bucket = kBucket;
         // Positional: the algorithm first, then the key id. With the id filled in,
         // "KMSMasterKeyID" must appear after "SSEAlgorithm".
         in.Rule.ApplyServerSideEncryptionByDefault = {"kms", "key-1"};
         return Err(PutBucketEncryption(*client_, ctx(), &in));
       },
       "PUT",
       "encryption=",
       R"({"Rule":{"ApplyServerSideEncryptionByDefault":{"SSEAlgorithm":"kms","KMSMasterKeyID":"key-1"}}})",
       {}},
      {"custom domain, empty rule",
       [&] {
         PutBucketCustomDomainInput in{kBucket, {}, {}};
         return Err(PutBucketCustomDomain(*client_, ctx(), &in));
       },
       "PUT",
       "customdomain=",
       R"({"CustomDomainRule":{"CertId":"","CertStatus":"","Domain":"","Forbidden":false,)"
       R"("ForbiddenReason":"","Cname":""}})",
       {}},
      {"custom domain delete names the domain",
       [&] {
         DeleteBucketCustomDomainInput in{kBucket, "www.example.com", {}};
         return Err(DeleteBucketCustomDomain(*client_, ctx(), &in));
       },
       "DELETE",
       "customdomain=www.example.com",
       "",
       {}},
      {"rename off",
       [&] {
         // Guards against treating false as "not set": dropping the key would send {} and no
         // longer switch anything off.
         PutBucketRenameInput in{kBucket, false, {}};
         return Err(PutBucketRename(*client_, ctx(), &in));
       },
       "PUT",
       "rename=",
       R"({"RenameEnable":false})",
       {}},
      {"real-time log, nothing set",
       [&] {
         PutBucketRealTimeLogInput in{kBucket, {}, {}};
         return Err(PutBucketRealTimeLog(*client_, ctx(), &in));
       },
       "PUT",
       "realtimeLog=",
       R"({"RealTimeLogConfiguration":{"Role":"","AccessLogConfiguration":{"UseServiceTopic":false,)"
       R"("LumoProjectID":"","LumoTopicID":""}}})",
       {}},
  };
  ExpectOnTheWire(cases);

  // The custom-domain delete expects 200: a 204 is an unexpected status.
  AnswerOnce("DELETE", 204);
  DeleteBucketCustomDomainInput del{kBucket, "d", {}};
  EXPECT_EQ(ServerStatus(DeleteBucketCustomDomain(*client_, ctx(), &del).err()), 204);
  // The other deletes expect 204.
  DeleteBucketRenameInput delRename{kBucket, {}};
  // The queued 204 was used up by the custom-domain delete, so these three run against the fake's
  // own answers.
  EXPECT_TRUE(DeleteBucketRename(*client_, ctx(), &delRename).ok());
  DeleteBucketEncryptionInput delEnc{kBucket, {}};
  EXPECT_TRUE(DeleteBucketEncryption(*client_, ctx(), &delEnc).ok());
  DeleteBucketRealTimeLogInput delLog{kBucket, {}};
  EXPECT_TRUE(DeleteBucketRealTimeLog(*client_, ctx(), &delLog).ok());
}

// Checks the reading side: values that were put must come back through the matching read, with
// queued replies where the fake's own would not show the point.
TEST_F(KovBucketCalls, SmallSettingsRoundTrips) {
  PutBucketEncryptionInput enc;
  enc.Bucket = kBucket;
  enc.Rule.ApplyServerSideEncryptionByDefault = {"kms", "key-1"};
  ASSERT_TRUE(PutBucketEncryption(*client_, ctx(), &enc).ok());
  GetBucketEncryptionInput getEnc{kBucket, {}};
  auto gotEnc = GetBucketEncryption(*client_, ctx(), &getEnc);
  ASSERT_TRUE(gotEnc.ok()) << gotEnc.err().Message();
  EXPECT_EQ(gotEnc->Rule.ApplyServerSideEncryptionByDefault.KMSMasterKeyID, "key-1");

  // The fake keeps one rule per bucket and answers it back as the listing document.
  AnswerOnce("GET", 200,
             R"({"CustomDomainRules":[{"Domain":"a.example","Forbidden":true,"CertId":"c1"},)"
             R"({"domain":"b.example"}]})");
  ListBucketCustomDomainInput list{kBucket, {}};
  auto domains = ListBucketCustomDomain(*client_, ctx(), &list);
  ASSERT_TRUE(domains.ok()) << domains.err().Message();
  ASSERT_EQ(domains->Rules.size(), 2u);
  EXPECT_TRUE(domains->Rules[0].Forbidden);
  EXPECT_EQ(domains->Rules[0].CertID, "c1");
  EXPECT_EQ(domains->Rules[1].Domain, "b.example");  // keys matched without regard to case

  PutBucketRenameInput rename{kBucket, true, {}};
  ASSERT_TRUE(PutBucketRename(*client_, ctx(), &rename).ok());
  GetBucketRenameInput getRename{kBucket, {}};
  auto gotRename = GetBucketRename(*client_, ctx(), &getRename);
  ASSERT_TRUE(gotRename.ok()) << gotRename.err().Message();
  EXPECT_TRUE(gotRename->RenameEnable);
  // The stored switch is still true, so the false expected below can only come from the output's
  // default when the key is missing.
  AnswerOnce("GET", 200, "{}");
  auto lacking = GetBucketRename(*client_, ctx(), &getRename);
  ASSERT_TRUE(lacking.ok()) << lacking.err().Message();
  EXPECT_FALSE(lacking->RenameEnable);

  PutBucketRealTimeLogInput log{kBucket, {"role-1", {true, "p1", "t1"}}, {}};
  ASSERT_TRUE(PutBucketRealTimeLog(*client_, ctx(), &log).ok());
  GetBucketRealTimeLogInput getLog{kBucket, {}};
  auto gotLog = GetBucketRealTimeLog(*client_, ctx(), &getLog);
  ASSERT_TRUE(gotLog.ok()) << gotLog.err().Message();
  EXPECT_EQ(gotLog->Configuration.Role, "role-1");
  // The outer Configuration is the output's member, the inner one the access-log part of it.
  EXPECT_TRUE(gotLog->Configuration.Configuration.UseServiceTopic);
  EXPECT_EQ(gotLog->Configuration.Configuration.LumoTopicID, "t1");
}

}  // namespace
}  // namespace kov
