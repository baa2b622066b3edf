// Bucket calls against the fake store: the common shape (checks, retried
// bodies, empty and unexpected answers), the exact requests of each call read
// from the store's journal, round trips through the store, and hostile answers.
#include "lib/base/fmt.h"
#include "lib/kov/bucket_access.h"
#include "lib/kov/bucket_basic.h"
#include "lib/kov/bucket_calls_fixture_test.h"
#include "lib/kov/bucket_handle.h"
#include "lib/kov/bucket_policy.h"
#include "lib/kov/error.h"
#include "testing/peak_memory.h"

namespace kov {
namespace {

using bucket_test::Err;
using bucket_test::KovBucketCalls;
using bucket_test::ServerStatus;
using bucket_test::WireCase;
using periph_test::JournalHeader;
using periph_test::kBucket;

// Runs the bucket calls through client_ against fake_ and judges them by the error, the output or
// the requests that fake_ recorded. The journal keeps what earlier calls sent, so tests that count
// requests clear it first. AddFault scripts an answer for a number of requests of one method,
// which lets a test force a retry or feed the client a broken document. ServerStatus gives the
// HTTP status an error carries, and 0 where a 200 answer arrived but its document could not be
// used. Steps inside a test often build on earlier ones, so their order matters.
TEST_F(KovBucketCalls, ChecksComeFirstAndSendNothing) {
  fake_->ClearJournal();
  EXPECT_TRUE(base::Is(GetBucketCORS(*client_, ctx(), nullptr).err(), InputIsNilClientError));
  EXPECT_TRUE(base::Is(PutBucketTagging(*client_, ctx(), nullptr).err(), InputIsNilClientError));
  // A bare nullptr fits any pointer type; the cast settles which parameter type is meant.
  EXPECT_TRUE(
      base::Is(DeleteBucket(*client_, ctx(), static_cast<const DeleteBucketInput*>(nullptr)).err(),
               InputIsNilClientError));
  struct NameCase {
    std::string bucket;
    base::Error want;
  };
  // Each name breaks a single rule, so the error shows which check caught it: "ab" has two
  // characters, "Abc" has a capital, and the last two have a hyphen at one end.
  std::vector<NameCase> names = {{"ab", InvalidBucketNameLength},
                                 {"Abc", InvalidBucketNameCharacter},
                                 {"-abc", InvalidBucketNameStartingOrEnding},
                                 {"abc-", InvalidBucketNameStartingOrEnding}};
  for (const NameCase& n : names) {
    SCOPED_TRACE(n.bucket);
    GetBucketCORSInput in{n.bucket, {}};
    EXPECT_TRUE(base::Is(GetBucketCORS(*client_, ctx(), &in).err(), n.want));
    PutBucketPolicyV2Input pol{n.bucket, "{}", {}};
    EXPECT_TRUE(base::Is(PutBucketPolicyV2(*client_, ctx(), &pol).err(), n.want));
    EXPECT_TRUE(base::Is(GetBucketPolicy(*client_, ctx(), n.bucket).err(), n.want));
    // The older create checks the plain rule even on a custom-domain client.
    ClientV2 custom = *client_;
    // Set on a copy, so that *client_ keeps the plain name rule for the next name in the loop.
    custom.isCustomDomain = true;
    // Only the absence of the name error is checked here; the call may still fail for another
    // reason.
    EXPECT_FALSE(base::Is(GetBucketCORS(custom, ctx(), &in).err(), n.want));
    CreateBucketInput older;
    older.Bucket = n.bucket;
    EXPECT_TRUE(base::Is(CreateBucket(custom, ctx(), older).err(), n.want));
    EXPECT_TRUE(base::Is(NewBucket(custom, n.bucket).err(), n.want));
  }
  // The custom-domain gets above pass the name check and may reach the store, so the journal is
  // emptied again. The check for no requests at the end counts from here.
  fake_->ClearJournal();
  struct EnumCase {
    CreateBucketV2Input in;
    base::Error want;
  };
  // Each entry gets one bad field, so only the check of that field can produce the wanted error.
  std::vector<EnumCase> enums(3, {{}, {}});
  enums[0].in.ACL = "nope";
  enums[0].want = InvalidACL;
  enums[1].in.StorageClass = "COLD";
  enums[1].want = InvalidStorageClass;
  enums[2].in.AzRedundancy = "three-az";
  enums[2].want = InvalidAzRedundancy;
  // With a valid bucket name the name check passes and can't hide the error under test.
  for (EnumCase& e : enums) e.in.Bucket = kBucket;
  for (const EnumCase& e : enums) {
    EXPECT_TRUE(base::Is(CreateBucketV2(*client_, ctx(), &e.in).err(), e.want));
  }
  // This call needs a class and refuses an empty one, whereas CreateBucketV2 accepts an empty
  // class and sends no header for it.
  PutBucketStorageClassInput noClass{kBucket, "", {}};
  EXPECT_TRUE(
      base::Is(PutBucketStorageClass(*client_, ctx(), &noClass).err(), InvalidStorageClass));
  // An empty journal shows that the errors since the last clearing were raised by the client
  // before it sent anything.
  EXPECT_TRUE(Requests().empty());
}

// Each case gives a name, a call, and the method, query, body and headers wanted on the wire. A
// key with an empty value is written with its equals sign, as in "acl=", and "<absent>" marks a
// header that must not be sent at all.
TEST_F(KovBucketCalls, RequestsOnTheWire) {
  Tag t{"k", "v"};
  GrantV2 grant;
  grant.GranteeV2.ID = "u1";
  grant.GranteeV2.Type = "CanonicalUser";
  grant.Permission = "READ";
  CorsRule rule;
  rule.AllowedOrigin = {"*"};
  rule.AllowedMethod = {"GET", "PUT"};
  std::vector<WireCase> cases = {
      {"versioning, empty status",
       [&] {
         // An empty status is neither refused nor left out; it goes to the store as an empty
         // string.
         PutBucketVersioningInput in{kBucket, "", {}};
         return Err(PutBucketVersioning(*client_, ctx(), &in));
       },
       "PUT",
       "versioning=",
       R"({"Status":""})",
       {}},
      {"storage class",
       [&] {
         // The class travels in a header alone, so the wanted body is empty.
         PutBucketStorageClassInput in{kBucket, "IA", {}};
         return Err(PutBucketStorageClass(*client_, ctx(), &in));
       },
       "PUT",
       "storageClass=",
       "",
       {{"X-Kov-Storage-Class", "IA"}}},
      {"acl by header only",
       [&] {
         PutBucketACLInput in;
         in.Bucket = kBucket;
         in.ACLType = "private";
         in.Grants = {grant};  // without an owner id the grants are not sent
         return Err(PutBucketACL(*client_, ctx(), &in));
       },
       "PUT",
       "acl=",
       "",
       {{"X-Kov-Acl", "private"}}},
      {"acl with owner and grant",
       [&] {
         PutBucketACLInput in;
         in.Bucket = kBucket;
         // An owner id together with a grant is what brings the document into the request. The
         // unset display name is left out of it, but the false BucketAclDelivered is written.
         in.Owner.ID = "o1";
         in.Grants = {grant};
         return Err(PutBucketACL(*client_, ctx(), &in));
       },
       "PUT",
       "acl=",
       R"({"Owner":{"ID":"o1"},"Grants":[{"Grantee":{"ID":"u1","Type":"CanonicalUser"},)"
       R"("Permission":"READ"}],"BucketAclDelivered":false})",
       {}},
      {"acl delivered only",
       [&] {
         PutBucketACLInput in;
         in.Bucket = kBucket;
         // The flag is enough to send a document. The unset owner becomes an empty object, while
         // the empty grant list drops its key.
         in.BucketAclDelivered = true;
         return Err(PutBucketACL(*client_, ctx(), &in));
       },
       "PUT",
       "acl=",
       R"({"Owner":{},"BucketAclDelivered":true})",
       {}},
      {"tagging, absent list",
       [&] {
         // The inner braces leave the optional tag list without a value, which is written as null.
         // The next case holds a list with no elements, which is written as [].
         PutBucketTaggingInput in{kBucket, {}, {}};
         return Err(PutBucketTagging(*client_, ctx(), &in));
       },
       "PUT",
       "tagging=",
       R"({"TagSet":{"Tags":null}})",
       {}},
      {"tagging, empty list",
       [&] {
         PutBucketTaggingInput in{kBucket, {std::vector<Tag>{}}, {}};
         return Err(PutBucketTagging(*client_, ctx(), &in));
       },
       "PUT",
       "tagging=",
       R"({"TagSet":{"Tags":[]}})",
       {}},
      {"tagging, one tag",
       [&] {
         PutBucketTaggingInput in{kBucket, {std::vector<Tag>{t}}, {}};
         return Err(PutBucketTagging(*client_, ctx(), &in));
       },
       "PUT",
       "tagging=",
       R"({"TagSet":{"Tags":[{"Key":"k","Value":"v"}]}})",
       {}},
      {"cors, no rules",
       [&] {
         // With no rules the body is still the two bytes {} and not an empty body.
         PutBucketCORSInput in{kBucket, {}, {}};
         return Err(PutBucketCORS(*client_, ctx(), &in));
       },
       "PUT",
       "cors=",
       "{}",
       {}},
      {"cors, zero age and no vary left out",
       [&] {
         // The shared rule sets only origins and methods, so no other member may appear. The
         // members come in the order in which corsRulesJson adds them.
         PutBucketCORSInput in{kBucket, {rule}, {}};
         return Err(PutBucketCORS(*client_, ctx(), &in));
       },
       "PUT",
       "cors=",
       R"({"CORSRules":[{"AllowedOrigins":["*"],"AllowedMethods":["GET","PUT"]}]})",
       {}},
      {"policy text unchanged",
       [&] {
         // The leading spaces and the final newline would be lost if the policy were parsed and
         // written again, so they show that the text is passed on as it is.
         PutBucketPolicyV2Input in{kBucket, "  {\"Statement\":[]}\n", {}};
         return Err(PutBucketPolicyV2(*client_, ctx(), &in));
       },
       "PUT",
       "policy=",
       "  {\"Statement\":[]}\n",
       {}},
      {"older policy put",
       [&] { return Err(PutBucketPolicy(*client_, ctx(), kBucket, BucketPolicy{"p"})); },
       "PUT",
       "policy=",
       "p",
       {}},
      {"create with redundancy",
       [&] {
         CreateBucketV2Input in;
         // The name must be new to the store, because creating an existing bucket is answered with
         // 409.
         in.Bucket = "fresh-bucket";
         in.AzRedundancy = "multi-az";
         in.ProjectName = "proj";
         return Err(CreateBucketV2(*client_, ctx(), &in));
       },
       "PUT",
       "",
       "",
       {{"X-Kov-Az-Redundancy", "multi-az"},
        {"X-Kov-Project-Name", "proj"},
        {"X-Kov-Acl", "<absent>"},
        {"X-Kov-Storage-Class", "<absent>"}}},
      {"delete tagging",
       [&] {
         DeleteBucketTaggingInput in{kBucket, {}};
         return Err(DeleteBucketTagging(*client_, ctx(), &in));
       },
       "DELETE",
       "tagging=",
       "",
       {}},
      {"delete cors",
       [&] {
         DeleteBucketCORSInput in{kBucket, {}};
         return Err(DeleteBucketCORS(*client_, ctx(), &in));
       },
       "DELETE",
       "cors=",
       "",
       {}},
      {"delete policy",
       [&] {
         DeleteBucketPolicyV2Input in{kBucket, {}};
         return Err(DeleteBucketPolicyV2(*client_, ctx(), &in));
       },
       "DELETE",
       "policy=",
       "",
       {}},
      {"list buckets with headers",
       [&] {
         // The first value becomes the project header and the second the bucket type header.
         ListBucketsInput in{"proj", "hns", {}};
         return Err(ListBuckets(*client_, ctx(), &in));
       },
       "GET",
       "",
       "",
       {{"X-Kov-Project-Name", "proj"}, {"X-Kov-Bucket-Type", "hns"}}},
      {"older list buckets sends no header",
       [&] {
         ListBucketsInput in{"proj", "hns", {}};
         // The cast picks the overload that takes a Client. The input is the same as in the case
         // before, but its project name must not reach the wire.
         return Err(ListBuckets(static_cast<const Client&>(*client_), ctx(), &in));
       },
       "GET",
       "",
       "",
       {{"X-Kov-Project-Name", "<absent>"}}},
  };
  // The lambdas capture the locals above by reference, so the cases have to run before this test
  // returns.
  ExpectOnTheWire(cases);
}

// Each put is read back with the matching get, so a field name that differs between writing and
// reading shows up here even where both look right alone.
TEST_F(KovBucketCalls, RoundTripsThroughTheStore) {
  PutBucketTaggingInput tags{kBucket, {std::vector<Tag>{{"a", "1"}, {"b", "2"}}}, {}};
  ASSERT_TRUE(PutBucketTagging(*client_, ctx(), &tags).ok());
  GetBucketTaggingInput getTags{kBucket, {}};
  auto gotTags = GetBucketTagging(*client_, ctx(), &getTags);
  ASSERT_TRUE(gotTags.ok()) << gotTags.err().Message();
  // The list is optional, so this has to stop the test before the lines below dereference it.
  ASSERT_TRUE(gotTags->TagSet.Tags.has_value());
  ASSERT_EQ(gotTags->TagSet.Tags->size(), 2u);
  EXPECT_EQ((*gotTags->TagSet.Tags)[1].Value, "2");
  EXPECT_EQ(gotTags->RequestInfo.StatusCode, 200);
  EXPECT_FALSE(gotTags->RequestInfo.RequestID.empty());

  CorsRule rule;
  rule.AllowedOrigin = {"https://a"};
  // Age and vary differ from their defaults; with 0 and false the result would look the same if
  // they were never sent or never read.
  rule.MaxAgeSeconds = 60;
  rule.ResponseVary = true;
  PutBucketCORSInput cors{kBucket, {rule}, {}};
  ASSERT_TRUE(PutBucketCORS(*client_, ctx(), &cors).ok());
  GetBucketCORSInput getCors{kBucket, {}};
  auto gotCors = GetBucketCORS(*client_, ctx(), &getCors);
  ASSERT_TRUE(gotCors.ok()) << gotCors.err().Message();
  ASSERT_EQ(gotCors->CORSRules.size(), 1u);
  EXPECT_EQ(gotCors->CORSRules[0].AllowedOrigin, std::vector<std::string>{"https://a"});
  EXPECT_EQ(gotCors->CORSRules[0].MaxAgeSeconds, 60);
  EXPECT_TRUE(gotCors->CORSRules[0].ResponseVary);
  DeleteBucketCORSInput delCors{kBucket, {}};
  ASSERT_TRUE(DeleteBucketCORS(*client_, ctx(), &delCors).ok());
  // Once the rules are deleted, a get is an error with 404 and not a success with an empty list.
  EXPECT_EQ(ServerStatus(GetBucketCORS(*client_, ctx(), &getCors).err()), 404);

  PutBucketACLInput acl;
  acl.Bucket = kBucket;
  // The owner id is needed here: without it the grants would not be sent and the get below would
  // have none to return.
  acl.Owner = {"o1", "owner"};
  GrantV2 g;
  g.GranteeV2.Type = "Group";
  g.GranteeV2.Canned = "AllUsers";
  g.Permission = "READ";
  acl.Grants = {g};
  ASSERT_TRUE(PutBucketACL(*client_, ctx(), &acl).ok());
  GetBucketACLInput getAcl{kBucket, {}};
  auto gotAcl = GetBucketACL(*client_, ctx(), &getAcl);
  ASSERT_TRUE(gotAcl.ok()) << gotAcl.err().Message();
  EXPECT_EQ(gotAcl->Owner.DisplayName, "owner");
  ASSERT_EQ(gotAcl->Grants.size(), 1u);
  EXPECT_EQ(gotAcl->Grants[0].GranteeV2.Canned, "AllUsers");
  // The put sent an explicit false in its document, and that has to read back as false.
  EXPECT_FALSE(gotAcl->BucketAclDelivered);

  // The policy comes back byte for byte, whatever its form.
  PutBucketPolicyV2Input pol{kBucket, " not json \n", {}};
  ASSERT_TRUE(PutBucketPolicyV2(*client_, ctx(), &pol).ok());
  auto gotPol = GetBucketPolicy(*client_, ctx(), kBucket);
  ASSERT_TRUE(gotPol.ok()) << gotPol.err().Message();
  EXPECT_EQ(gotPol->Policy, " not json \n");

  PutBucketVersioningInput ver{kBucket, "Enabled", {}};
  ASSERT_TRUE(PutBucketVersioning(*client_, ctx(), &ver).ok());
  GetBucketVersioningInput getVer{kBucket, {}};
  auto gotVer = GetBucketVersioning(*client_, ctx(), &getVer);
  ASSERT_TRUE(gotVer.ok()) << gotVer.err().Message();
  EXPECT_EQ(gotVer->Status, "Enabled");
  // The explicit std::string selects the overload that takes a bucket name instead of an input
  // struct.
  auto olderVer = GetBucketVersioning(*client_, ctx(), std::string(kBucket));
  ASSERT_TRUE(olderVer.ok()) << olderVer.err().Message();
  EXPECT_EQ(olderVer->Status, "Enabled");

  CreateBucketV2Input create;
  // This bucket is created, listed, located, described and at last deleted, so the steps below
  // depend on one another.
  create.Bucket = "made-here";
  auto made = CreateBucketV2(*client_, ctx(), &create);
  ASSERT_TRUE(made.ok()) << made.err().Message();
  EXPECT_EQ(made->CreateBucketOutput.Location, "/made-here");
  // The same input a second time must fail, as the bucket now exists.
  EXPECT_EQ(ServerStatus(CreateBucketV2(*client_, ctx(), &create).err()), 409);
  ListBucketsInput list{};
  auto listed = ListBuckets(*client_, ctx(), &list);
  ASSERT_TRUE(listed.ok()) << listed.err().Message();
  std::vector<std::string> names;
  for (const ListedBucket& b : listed->Buckets) names.push_back(b.Name);
  // The comparison depends on order, so the new bucket has to be listed between the two that this
  // test did not make.
  EXPECT_EQ(names, (std::vector<std::string>{"bkt", "made-here", "src"}));
  EXPECT_EQ(listed->Owner.ID, "owner-1");
  GetBucketLocationInput loc{"made-here", {}};
  auto where = GetBucketLocation(*client_, ctx(), &loc);
  ASSERT_TRUE(where.ok()) << where.err().Message();
  EXPECT_EQ(where->Region, "cn-test-1");
  GetBucketInfoInput info{"made-here", {}};
  auto described = GetBucketInfo(*client_, ctx(), &info);
  ASSERT_TRUE(described.ok()) << described.err().Message();
  EXPECT_EQ(described->Bucket.Name, "made-here");
  EXPECT_EQ(described->Bucket.Owner.ID, "owner-1");
  EXPECT_EQ(described->Bucket.CreationDate.Unix(), 0);
  DeleteBucketInput del{"made-here"};
  ASSERT_TRUE(DeleteBucket(*client_, ctx(), &del).ok());
  // no
  EXPECT_EQ(ServerStatus(DeleteBucket(*client_, ctx(), &del).err()), 404);
}

// A fault with count 1 answers the first attempt with 503 and lets the retry through. Two calls
// with two attempts each make the four recorded puts: 0 and 1 for CORS, 2 and 3 for the policy.
TEST_F(KovBucketCalls, RetriedPutsSendTheSameBytes) {
  fake_->ClearJournal();
  fake_->AddFault({{"method", "PUT"}, {"count", 1}, {"action", {{"status", 503}}}});
  // The rule is filled by position: origins, methods, two empty header lists, an age of 5 and no
  // vary.
  PutBucketCORSInput cors{kBucket, {CorsRule{{"*"}, {"GET"}, {}, {}, 5, false}}, {}};
  ASSERT_TRUE(PutBucketCORS(*client_, ctx(), &cors).ok());
  // Added only after the CORS put is done, so that it meets the first attempt of the policy put.
  fake_->AddFault({{"method", "PUT"}, {"count", 1}, {"action", {{"status", 503}}}});
  PutBucketPolicyV2Input pol{kBucket, "policy text", {}};
  ASSERT_TRUE(PutBucketPolicyV2(*client_, ctx(), &pol).ok());
  auto puts = Requests("PUT");
  // Stops the test before the indexing below if a retry did not happen.
  ASSERT_EQ(puts.size(), 4u);
  // A body that is not rewound before the retry would arrive empty or cut short the second time.
  EXPECT_EQ(puts[0]["body_text"], puts[1]["body_text"]);
  EXPECT_EQ(JournalHeader(puts[0], "Content-MD5"), JournalHeader(puts[1], "Content-MD5"));
  // Equality alone would also hold for two empty bodies, so the retried one is compared with the
  // full text as well.
  EXPECT_EQ(
      puts[1]["body_text"],
      R"({"CORSRules":[{"AllowedOrigins":["*"],"AllowedMethods":["GET"],"MaxAgeSeconds":5}]})");
  EXPECT_EQ(puts[2]["body_text"], "policy text");
  EXPECT_EQ(puts[3]["body_text"], "policy text");
}

TEST_F(KovBucketCalls, GenericQueryOfTheSameKeyIsReplaced) {
  fake_->ClearJournal();
  GetBucketCORSInput in{kBucket, {}};
  // One pair collides with the call's own key and one does not. The call's empty value replaces
  // "x" and the other pair is kept, which gives cors=&extra=1.
  in.GenericInput.RequestQuery = {{"cors", "x"}, {"extra", "1"}};
  (void)GetBucketCORS(*client_, ctx(), &in);
  // The bucket ACL put adds its key first, so the generic pair wins there.
  PutBucketACLInput acl;
  acl.Bucket = kBucket;
  acl.GenericInput.RequestQuery = {{"acl", "y"}};
  (void)PutBucketACL(*client_, ctx(), &acl);
  auto sent = Requests();
  // The results of both calls are dropped, since only the recorded queries matter. The count
  // guards the indexing that follows.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["query"], "cors=&extra=1");
  EXPECT_EQ(sent[1]["query"], "acl=y");
}

TEST_F(KovBucketCalls, UnexpectedAndHostileAnswers) {
  // Clears what is left of an earlier script before adding one answer, so each scripted answer
  // belongs to the call that comes right after it.
  auto answer = [&](const std::string& method, nlohmann::json action) {
    fake_->ClearFaults();
    fake_->AddFault({{"method", method}, {"count", 1}, {"action", std::move(action)}});
  };
  GetBucketCORSInput cors{kBucket, {}};
  // 200 with only white space: "server returns empty result", status 0.
  answer("GET", {{"status", 200}, {"body", "raw"}, {"raw", " \r\n\t "}});
  auto r = GetBucketCORS(*client_, ctx(), &cors);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.err().Message().find("server returns empty result"), std::string::npos);
  // The store did answer 200, yet the error carries no status, because the failure lies in the
  // content.
  EXPECT_EQ(ServerStatus(r.err()), 0);
  // A delete answered with 200 where 204 is expected.
  answer("DELETE", {{"status", 200}, {"body", "none"}});
  DeleteBucketCORSInput del{kBucket, {}};
  // The call wants its exact success code; another 2xx status is an error that carries the status
  // received.
  EXPECT_EQ(ServerStatus(DeleteBucketCORS(*client_, ctx(), &del).err()), 200);
  // A policy put answered with 200.
  answer("PUT", {{"status", 200}, {"body", "none"}});
  PutBucketPolicyV2Input pol{kBucket, "p", {}};
  EXPECT_EQ(ServerStatus(PutBucketPolicyV2(*client_, ctx(), &pol).err()), 200);
  // A policy get with an empty body is an empty policy.
  answer("GET", {{"status", 200}, {"body", "none"}});
  auto emptyPolicy = GetBucketPolicy(*client_, ctx(), kBucket);
  // Unlike the CORS get, this call returns the body as text, so there is no document whose absence
  // could be an error.
  ASSERT_TRUE(emptyPolicy.ok()) << emptyPolicy.err().Message();
  EXPECT_EQ(emptyPolicy->Policy, "");

  struct Hostile {
    const char* name;
    std::string body;
  };
  // The first body breaks off in the middle. The next four are valid JSON with a wrong type at the
  // list, in a member, at a rule and at the top. The last nests 100000 arrays and has to end in an
  // error, not in an exhausted stack.
  std::vector<Hostile> docs = {
      {"not json", "{\"CORSRules\":[{"},
      {"wrong type of list", R"({"CORSRules":{"a":1}})"},
      {"wrong type in rule", R"({"CORSRules":[{"MaxAgeSeconds":"ten"}]})"},
      {"rule that is a number", R"({"CORSRules":[7]})"},
      {"array document", "[1,2]"},
      {"deep nesting", std::string(100000, '[') + std::string(100000, ']')},
  };
  for (const Hostile& h : docs) {
    SCOPED_TRACE(h.name);
    answer("GET", {{"status", 200}, {"body", "raw"}, {"raw", h.body}});
    auto got = GetBucketCORS(*client_, ctx(), &cors);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(ServerStatus(got.err()), 0);
  }
  // The creation date has no time of day, and the call has to report that as an error instead of
  // returning a partly filled result.
  answer("GET", {{"status", 200},
                 {"body", "raw"},
                 {"raw", R"({"Bucket":{"Name":"b","CreationDate":"2024-03-01"}})"}});
  GetBucketInfoInput info{kBucket, {}};
  EXPECT_EQ(ServerStatus(GetBucketInfo(*client_, ctx(), &info).err()), 0);
  // A document beyond the limit is refused, not held.
  answer("GET", {{"status", 200}, {"body", "big"}, {"size", kDocumentBodyLimit + 16}});
  auto big = GetBucketCORS(*client_, ctx(), &cors);
  ASSERT_FALSE(big.ok());
  // Checking the message shows that the size was the cause, and not a failure to parse the filler.
  EXPECT_NE(big.err().Message().find("larger than"), std::string::npos);
}

// Setting documents are read with a bound fit for them: a body past kSettingBodyLimit is refused
// unread, a document of many tiny values or deep nesting fails in the parse, and the memory a
// call takes stays a small multiple of the limit (a 3.9 MB document of empty rules took over
// 100 MB before).
TEST_F(KovBucketCalls, SettingDocumentsAreBounded) {
  // Grows by three bytes a turn and stops within 100 bytes of the limit. With the closing "]}" it
  // still ends at least 96 bytes below it, so the size check lets it pass and the count of values
  // has to stop it.
  std::string manyRules = "{\"CORSRules\":[{}";
  while (manyRules.size() < static_cast<size_t>(kSettingBodyLimit) - 100) manyRules += ",{}";
  manyRules += "]}";
  std::string deep = "{\"CORSRules\":[";
  // 70 objects inside an array inside an object make 72 levels in a body of a few hundred bytes,
  // so neither size nor number of values can be what stops it.
  for (int i = 0; i < 70; i++) deep += "{\"a\":";
  deep += "1" + std::string(70, '}') + "]}";
  struct Case {
    const char* name;
    nlohmann::json action;
    std::string want;
  };
  // Each wanted text contains the limit concerned, so a case can't pass by failing on one of the
  // other bounds.
  std::vector<Case> cases = {
      {"past the limit",
       {{"status", 200}, {"body", "big"}, {"size", kSettingBodyLimit + 16}},
       base::Sprintf("body larger than %d bytes", kSettingBodyLimit)},
      {"many tiny values",
       {{"status", 200}, {"body", "raw"}, {"raw", manyRules}},
       base::Sprintf("kov: document with more than %d values", kSettingMaxValues)},
      {"deep nesting",
       {{"status", 200}, {"body", "raw"}, {"raw", deep}},
       base::Sprintf("kov: document nested deeper than %d levels", kSettingMaxDepth)},
  };
  GetBucketCORSInput cors{kBucket, {}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_->ClearFaults();
    fake_->AddFault({{"method", "GET"}, {"count", 1}, {"action", c.action}});
    testing_util::PeakMemory peak;
    // The peak is reset right before the call, after the large test strings are built, to measure
    // what the call itself adds. Where the peak can't be read or reset, only the errors are
    // checked.
    const bool measured = testing_util::PeakMemory::Available() && peak.Reset();
    auto got = GetBucketCORS(*client_, ctx(), &cors);
    ASSERT_FALSE(got.ok());
    EXPECT_NE(got.err().Message().find(c.want), std::string::npos) << got.err().Message();
    EXPECT_EQ(ServerStatus(got.err()), 0);
    if (measured) {
      // 48 << 10 is 49152 KiB, which is 48 MiB.
      EXPECT_LE(peak.AboveKiB(), 48 << 10);
    }
  }
  // A document of ordinary size and shape still reads.
  std::string rules = "{\"CORSRules\":[";
  // The index serves as both origin and age, which makes every rule different. Only the first rule
  // goes without a leading comma.
  for (int i = 0; i < 500; i++) {
    rules += base::Sprintf("%s{\"AllowedOrigins\":[\"https://o%d.example\"],"
                           "\"AllowedMethods\":[\"GET\",\"PUT\"],\"MaxAgeSeconds\":%d}",
                           i ? "," : "", i, i);
  }
  rules += "]}";
  fake_->ClearFaults();
  fake_->AddFault({{"method", "GET"}, {"count", 1},
                   {"action", {{"status", 200}, {"body", "raw"}, {"raw", rules}}}});
  auto ok = GetBucketCORS(*client_, ctx(), &cors);
  ASSERT_TRUE(ok.ok()) << ok.err().Message();
  ASSERT_EQ(ok->CORSRules.size(), 500u);
  // The last rule carrying its own index shows that the list kept its order up to the end.
  EXPECT_EQ(ok->CORSRules[499].MaxAgeSeconds, 499);
}

}  // namespace
}  // namespace kov
