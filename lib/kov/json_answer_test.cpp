// Every call that reads a JSON answer of the store, fed answers by the fake store: entries of
// the wrong kind in every list, the bound of each kind of answer against hostile documents, the
// largest real lists, and failures told in this client's words.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "lib/base/fmt.h"
#include "lib/kov/bucket_call.h"
#include "lib/kov/bucket_access.h"
#include "lib/kov/error.h"
#include "lib/kov/json_error.h"
#include "lib/kov/json_fields.h"
#include "lib/kov/list.h"
#include "lib/kov/list_page.h"
#include "lib/kov/periph_fixture_test.h"
#include "testing/fake_kov/answer_calls.h"
#include "testing/peak_memory.h"

namespace kov {
namespace {

using periph_test::kBucket;
using testing_util::fake_kov::AnswerCall;
using testing_util::fake_kov::AnswerCalls;
using testing_util::fake_kov::AnswerOutcome;

class KovJsonAnswers : public periph_test::FakeStoreTest {
 protected:
  // The next request is answered 200 with this body.
  void AnswerRaw(const std::string& body) {
    fake_->ClearFaults();
    fake_->AddFault({{"count", 1}, {"action", {{"status", 200}, {"body", "raw"}, {"raw", body}}}});
  }
  // The next request is answered 200 with prefix, times copies of element and suffix.
  void AnswerRepeated(const std::string& prefix, const std::string& element, size_t times,
                      const std::string& suffix) {
    fake_->ClearFaults();
    fake_->AddFault({{"count", 1},
                     {"action",
                      {{"status", 200},
                       {"body", "repeat"},
                       {"prefix", prefix},
                       {"element", element},
                       {"times", times},
                       {"suffix", suffix}}}});
  }
  AnswerOutcome Run(const AnswerCall& call) { return call.run(*client_, kBucket); }
  void MostEntriesDecodeThrough(const std::string& name);
};

// What a server error says was wrong (the whole text for another error).
std::string What(const base::Error& err) {
  const auto* s = base::As<KovServerError>(err);
  return s == nullptr ? err.Message() : s->KovError.Message;
}

// The status of a server error (-1 for another error).
int ServerStatus(const base::Error& err) {
  const auto* s = base::As<KovServerError>(err);
  return s == nullptr ? -1 : s->RequestInfo.StatusCode;
}

// What a list call's answer is called in the errors of its bounds.
std::string ListKind(const AnswerCall& call) {
  if (call.member == "Parts" || call.member == "CompletedParts") return "part list";
  if (call.member == "Uploads") return "upload list";
  if (call.member == "Buckets") return "bucket list";
  return "delete result";
}

// Every list reader refuses an entry that is not an object, in every one of its entry arrays:
// a number, a text or null once gave parts numbered 0 (ListParts, CompletedParts).
TEST_F(KovJsonAnswers, ListEntriesOfTheWrongKind) {
  struct Entries {
    std::string list, want;  // want follows the entry's name ("part list entry")
  };
  const std::vector<Entries> wrong = {
      {"[5,\"x\",null]", " is a number, not an object"},
      {"[{},\"x\"]", " is a string, not an object"},
      {"[null]", " is a null, not an object"},
      {"[[{}]]", " is an array, not an object"},
      {"[{\"Owner\":7}]", " Owner is a number, not an object"},
      {"[{\"Owner\":[]}]", " Owner is an array, not an object"},
  };
  std::vector<std::pair<std::string, std::string>> lists;  // call name, entry member
  for (const AnswerCall& call : AnswerCalls()) {
    if (!call.list) continue;
    lists.emplace_back(call.name, call.member);
  }
  // The second entry array of the lists that have two.
  lists.emplace_back("ListMultipartUploadsV2", "CommonPrefixes");
  lists.emplace_back("ListMultipartUploads of Bucket", "CommonPrefixes");
  lists.emplace_back("DeleteMultiObjects", "Error");
  ASSERT_EQ(lists.size(), 12u);
  for (const AnswerCall& call : AnswerCalls()) {
    for (const auto& [name, member] : lists) {
      if (name != call.name) continue;
      for (const Entries& e : wrong) {
        SCOPED_TRACE(call.name + " " + member + " " + e.list);
        AnswerRaw("{\"" + member + "\":" + e.list + "}");
        AnswerOutcome got = Run(call);
        ASSERT_TRUE(got.err) << got.entries << " entries";
        EXPECT_EQ(What(got.err), "kov: " + ListKind(call) + " entry" + e.want);
        EXPECT_EQ(ServerStatus(got.err), 0);
      }
      // Objects, null members and an empty list still read.
      SCOPED_TRACE(call.name + " " + member);
      AnswerRaw("{\"" + member + "\":[{},{\"Owner\":null},{\"Owner\":{}}]}");
      AnswerOutcome got = Run(call);
      ASSERT_FALSE(got.err) << got.err.Message();
      if (call.keepsEntries) {
        EXPECT_EQ(got.entries, 3u);
      }
      AnswerRaw("{\"" + member + "\":[]}");
      EXPECT_FALSE(Run(call).err);
    }
  }
}

// Each kind of answer has its bound: a single record is refused past 1 MiB or 10000 values, a
// list past 100000 entries, and a document of tiny values no longer costs many times its size
// (a 60 MB document of "{}" took gigabytes). Each call ends in an error of status 0, within a
// bounded rise of the process's memory.
TEST_F(KovJsonAnswers, HostileAnswersAreBounded) {
  for (const AnswerCall& call : AnswerCalls()) {
    struct Case {
      std::string prefix;
      size_t times;
      std::string want;
    };
    std::vector<Case> cases;
    if (call.list) {
      // The error names the kind of list ("part list", not "listing page").
      cases = {{"{\"" + call.member + "\":[", kMaxListPageEntries + 1,
                base::Sprintf("kov: %s with more than %d entries", ListKind(call),
                              kMaxListPageEntries)},
               // Pad is a member of the answer, not one of its entries.
               {"{\"Pad\":[", 3 << 20,
                base::Sprintf("kov: %s members larger than %d bytes", ListKind(call),
                              kMaxListEntryBytes)},
               {"{\"" + call.member + "\":[{\"Pad\":[", 3 << 20,
                base::Sprintf("kov: %s entry larger than %d bytes", ListKind(call),
                              kMaxListEntryBytes)}};
    } else {
      cases = {{"{\"Pad\":[", kRecordBound.maxValues,
                base::Sprintf("kov: document with more than %d values", kRecordBound.maxValues)},
               {"{\"Pad\":[", (kRecordBound.bodyLimit + 3) / 3,
                base::Sprintf("body larger than %d bytes", kRecordBound.bodyLimit)}};
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(call.name + " " + c.prefix + " x" + std::to_string(c.times));
      AnswerRepeated(c.prefix, "{}", c.times, "]}");
      testing_util::PeakMemory peak;
      const bool measured = testing_util::PeakMemory::Available() && peak.Reset();
      AnswerOutcome got = Run(call);
      ASSERT_TRUE(got.err) << got.entries << " entries";
      EXPECT_NE(What(got.err).find(c.want), std::string::npos) << got.err.Message();
      EXPECT_EQ(ServerStatus(got.err), 0);
      if (measured) {
        EXPECT_LE(peak.AboveKiB(), 64 << 10);
      }
    }
  }
}

// The part entries of a part list or a completion answer, numbered 1 to n.
std::string PartEntries(int n) {
  std::string entries;
  for (int i = 1; i <= n; i++) {
    entries += base::Sprintf(
        "%s{\"PartNumber\":%d,\"ETag\":\"\\\"%032x\\\"\",\"LastModified\":"
        "\"2026-12-29T08:00:00.000Z\",\"Size\":8388608}",
        i == 1 ? "" : ",", i, i);
  }
  return entries;
}

// The largest real lists still decode (three tests, each within a test's time limit under a
// sanitizer): a part list of an upload's 10000 parts in one answer (every part list reader) and a
// completion that echoes 2000 or 10000 completed parts (the older completion refused them as a
// record, after the store had assembled the object); the bucket list of an account of 20000
// buckets, one unpaged document of about 6 MB (refused by the bound of a setting before); and the
// most entries a list may hold.
TEST_F(KovJsonAnswers, LargestRealPartListsDecode) {
  std::string parts = "{\"Bucket\":\"bkt\",\"Key\":\"k\",\"IsTruncated\":false,\"";
  for (int n : {2000, 10000}) {
    const std::string partEntries = PartEntries(n);
    for (const AnswerCall& call : AnswerCalls()) {
      if (call.member != "Parts" && call.member != "CompletedParts") continue;
      SCOPED_TRACE(call.name + " " + std::to_string(n) + " parts");
      AnswerRaw(parts + call.member + "\":[" + partEntries + "]}");
      AnswerOutcome got = Run(call);
      EXPECT_FALSE(got.err) << got.err.Message();
      if (!got.err && call.keepsEntries) {
        EXPECT_EQ(got.entries, static_cast<size_t>(n));
      }
    }
  }
  const std::string partEntries = PartEntries(10000);
  ListPartsInput in;
  in.Bucket = kBucket;
  in.Key = "k";
  in.UploadID = "u";
  AnswerRaw(parts + "Parts\":[" + partEntries + "]}");
  auto listed = ListParts(*client_, base::Background(), in);
  ASSERT_TRUE(listed.ok()) << listed.err().Message();
  ASSERT_EQ(listed->Parts.size(), 10000u);
  EXPECT_EQ(listed->Parts[9999].PartNumber, 10000);
  EXPECT_EQ(listed->Parts[9999].Size, 8388608);
  EXPECT_EQ(listed->Key, "k");
}

TEST_F(KovJsonAnswers, LargestRealBucketListsDecode) {
  std::string buckets = "{\"Owner\":{\"ID\":\"acct\"},\"Buckets\":[";
  for (int i = 0; i < 20000; i++) {
    buckets += base::Sprintf(
        "%s{\"CreationDate\":\"2026-01-02T03:04:05Z\",\"Name\":\"bucket-%05d\","
        "\"Location\":\"cn-test-1\",\"ExtranetEndpoint\":\"kov-cn-test-1.example.com\","
        "\"IntranetEndpoint\":\"kov-cn-test-1.internal.example.com\","
        "\"ProjectName\":\"default\",\"BucketType\":\"fns\"}",
        i == 0 ? "" : ",", i);
  }
  buckets += "]}";
  ASSERT_GT(buckets.size(), static_cast<size_t>(kSettingBodyLimit));
  for (const AnswerCall& call : AnswerCalls()) {
    if (call.member != "Buckets") continue;
    SCOPED_TRACE(call.name);
    AnswerRaw(buckets);
    AnswerOutcome got = Run(call);
    ASSERT_FALSE(got.err) << got.err.Message();
    EXPECT_EQ(got.entries, 20000u);
  }
  AnswerRaw(buckets);
  ListBucketsInput all;
  auto got = ListBuckets(*client_, base::Background(), &all);
  ASSERT_TRUE(got.ok()) << got.err().Message();
  ASSERT_EQ(got->Buckets.size(), 20000u);
  EXPECT_EQ(got->Buckets[19999].Name, "bucket-19999");
  EXPECT_EQ(got->Buckets[19999].BucketType, "fns");
  EXPECT_EQ(got->Owner.ID, "acct");
}

// The most entries a list may hold, an account of 100000 buckets (about 23 MB), through each
// bucket list reader: a test each, as one document takes a TSan build tens of seconds.
void KovJsonAnswers::MostEntriesDecodeThrough(const std::string& name) {
  for (const AnswerCall& call : AnswerCalls()) {
    if (call.member != "Buckets" || call.name != name) continue;
    SCOPED_TRACE(call.name + " 100000 buckets");
    AnswerRepeated("{\"Owner\":{\"ID\":\"acct\"},\"Buckets\":[",
                     "{\"CreationDate\":\"2026-01-02T03:04:05Z\",\"Name\":\"bucket-00000\","
                     "\"Location\":\"cn-test-1\",\"ExtranetEndpoint\":\"kov-cn-test-1.example.com\","
                     "\"IntranetEndpoint\":\"kov-cn-test-1.internal.example.com\","
                     "\"ProjectName\":\"default\",\"BucketType\":\"fns\"}",
                     kMaxListPageEntries, "]}");
    AnswerOutcome most = Run(call);
    ASSERT_FALSE(most.err) << most.err.Message();
    EXPECT_EQ(most.entries, kMaxListPageEntries);
    return;
  }
  ADD_FAILURE() << "no bucket list reader named " << name;
}

TEST_F(KovJsonAnswers, MostEntriesAListMayHoldDecodeInListBuckets) {
  MostEntriesDecodeThrough("ListBuckets");
}

TEST_F(KovJsonAnswers, MostEntriesAListMayHoldDecodeInTheClientsListBuckets) {
  MostEntriesDecodeThrough("ListBuckets of Client");
}

// A document the platform library cannot read is described in this client's words, whichever
// reader meets it (a record, a list, a listing page, a setting): never the library's exception
// text.
TEST_F(KovJsonAnswers, FailuresInTheClientsWords) {
  struct Case {
    std::string body, want;
  };
  const std::vector<Case> cases = {
      {"{\"Key\":1e999}", "kov: number out of range in JSON at byte 12"},
      {"{\"Key\":\"\\uZZZZ\"}", "kov: malformed JSON at byte 11"},
      {"{\"Key\":", "kov: malformed JSON at byte 8"},
      {"{\"Key\" 1}", "kov: malformed JSON at byte 8"},
  };
  std::vector<std::pair<std::string, std::function<base::Error()>>> readers;
  for (const AnswerCall& call : AnswerCalls()) {
    readers.emplace_back(call.name, [this, call] { return Run(call).err; });
  }
  readers.emplace_back("ListObjectsType2", [this] {
    ListObjectsType2Input in;
    in.Bucket = kBucket;
    in.ListOnlyOnce = true;
    auto r = ListObjectsType2(*client_, base::Background(), in);
    return r.ok() ? base::Error() : r.err();
  });
  readers.emplace_back("GetBucketCORS", [this] {
    GetBucketCORSInput in{kBucket, {}};
    auto r = GetBucketCORS(*client_, base::Background(), &in);
    return r.ok() ? base::Error() : r.err();
  });
  for (const auto& [name, read] : readers) {
    for (const Case& c : cases) {
      SCOPED_TRACE(name + " " + c.body);
      AnswerRaw(c.body);
      base::Error err = read();
      ASSERT_TRUE(err);
      EXPECT_EQ(What(err), c.want);
      EXPECT_EQ(err.Message().find("json.exception"), std::string::npos);
    }
  }
}

// The library's exceptions of every family in this client's words, also where no answer is
// read (a request body that cannot be written, a member read of the wrong kind).
TEST(KovJsonErrorText, EveryFamily) {
  auto textOf = [](auto&& thrower) {
    try {
      thrower();
    } catch (const nlohmann::json::exception& e) {
      return jsonErrorText(e);
    }
    return std::string("no exception");
  };
  struct Case {
    const char* name;
    std::function<void()> thrower;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"syntax", [] { nlohmann::json j = nlohmann::json::parse("{\"a\":tru}"); },
       "kov: malformed JSON at byte 9"},
      {"bad UTF-8 in a text", [] { nlohmann::json j = nlohmann::json::parse("{\"a\":\"\xff\"}"); },
       "kov: malformed JSON at byte 7"},
      {"number overflow", [] { nlohmann::json j = nlohmann::json::parse("[1e400]"); },
       "kov: number out of range in JSON"},
      {"writing bad UTF-8", [] { (void)nlohmann::json(std::string("\xff")).dump(); },
       "kov: text that is not valid UTF-8"},
      {"wrong kind", [] { (void)nlohmann::json("x").get<int>(); },
       "kov: JSON value of an unexpected kind"},
      {"missing member", [] { (void)nlohmann::json::object().at("a"); },
       "kov: JSON value out of range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string got = textOf(c.thrower);
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(got.find("json.exception"), std::string::npos);
  }
  // Through the member readers' error step.
  base::Error err = jsonCatch([]() -> base::Error {
    (void)nlohmann::json::array().at(3);
    return {};
  });
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "kov: JSON value out of range");
}

}  // namespace
}  // namespace kov
