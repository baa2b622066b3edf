// Listings against the fake kov store.
#include "lib/kov/list.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "lib/base/fmt.h"
#include "lib/kov/error.h"
#include "lib/kov/list_page.h"
#include "lib/kov/object.h"
#include "lib/kov/periph_fixture_test.h"
#include "lib/sys/crc64/crc64.h"

namespace kov {
namespace {

using periph_test::FakeStoreTest;
using periph_test::kBucket;

// Cuts the journalled query at each '&' and every piece at its first '=', leaving values in their
// escaped form. "a=1&b" gives a -> "1" and b -> "", so a test can't tell "b" from "b=" here. A
// name sent twice keeps its last value.
std::map<std::string, std::string> queryOf(const nlohmann::json& entry) {
  std::map<std::string, std::string> q;
  std::string raw = entry["query"];
  size_t start = 0;
  // The emptiness check keeps an empty query from yielding one entry with the name "". A trailing
  // '&' leaves start equal to raw.size(), where substr is still legal and returns "".
  while (start <= raw.size() && !raw.empty()) {
    size_t amp = raw.find('&', start);
    std::string kv = raw.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
    size_t eq = kv.find('=');
    q[kv.substr(0, eq)] = eq == std::string::npos ? "" : kv.substr(eq + 1);
    if (amp == std::string::npos) break;
    start = amp + 1;
  }
  return q;
}

class KovList : public FakeStoreTest {
 protected:
  // Stores an object whose body is its own key, so that a test can work out the expected checksum
  // from the key alone. The ASSERT inside returns from Put only, not from the calling test, which
  // goes on after a failed upload.
  void Put(const std::string& key, std::map<std::string, std::string> meta = {}) {
    base::StringReader body(key);
    PutObjectV2Input in;
    in.Basic.Bucket = kBucket;
    in.Basic.Key = key;
    in.Basic.Meta = std::move(meta);
    in.Content = &body;
    auto r = PutObjectV2(*client_, base::Background(), in);
    ASSERT_TRUE(r.ok()) << r.err().Message();
  }
};

// The store sends up to 1000 keys a page, so 2500 keys out of 2600 take pages of 1000, 1000 and
// 500. The hundred keys left over are what makes the finished gathering still report IsTruncated
// with a token.
TEST_F(KovList, GatheringAsksForWhatIsLeft) {
  std::vector<std::string> keys;
  // Zero padding makes the byte order of the keys the same as their number order, so the last of
  // 2500 keys is k/02499.
  for (int i = 0; i < 2600; i++) keys.push_back(base::Sprintf("k/%05d", i));
  fake_->Seed(kBucket, keys);
  fake_->ClearJournal();
  ListObjectsType2Input in;
  in.Bucket = kBucket;
  in.MaxKeys = 2500;
  auto r = ListObjectsType2(*client_, base::Background(), in);
  ASSERT_TRUE(r.ok()) << r.err().Message();
  EXPECT_EQ(r->Contents.size(), 2500u);
  EXPECT_EQ(r->KeyCount, 2500);
  EXPECT_TRUE(r->IsTruncated);
  EXPECT_FALSE(r->NextContinuationToken.empty());
  EXPECT_EQ(r->Contents.back().Key, "k/02499");
  auto j = fake_->Journal();
  ASSERT_EQ(j.size(), 3u);
  std::vector<std::string> asked;
  for (const auto& e : j) {
    auto q = queryOf(e);
    asked.push_back(q["max-keys"]);
    EXPECT_EQ(q["list-type"], "2");
    EXPECT_EQ(q["fetch-owner"], "true");
    EXPECT_EQ(q["fetch-meta"], "false");
  }
  // Every request asks for the full remainder, not for a page's worth: 2500, then 2500 - 1000 =
  // 1500, then 1500 - 1000 = 500.
  EXPECT_EQ(asked, (std::vector<std::string>{"2500", "1500", "500"}));

  fake_->ClearJournal();
  // MaxKeys is still 2500, yet one request is made and its 1000 keys are handed back as they are.
  in.ListOnlyOnce = true;
  auto once = ListObjectsType2(*client_, base::Background(), in);
  ASSERT_TRUE(once.ok());
  EXPECT_EQ(once->Contents.size(), 1000u);
  EXPECT_TRUE(once->IsTruncated);
  EXPECT_EQ(fake_->Journal().size(), 1u);

  // The third page fails: only the error comes back.
  in.ListOnlyOnce = false;
  // Two GETs pass before the 403 answers, so 2000 keys have already been gathered when the error
  // arrives.
  fake_->AddFault({{"method", "GET"}, {"skip", 2}, {"count", 5}, {"action", {{"status", 403}}}});
  auto failed = ListObjectsType2(*client_, base::Background(), in);
  ASSERT_FALSE(failed.ok());
  ASSERT_NE(base::As<KovServerError>(failed.err()), nullptr);
}

// Lists by marker in two parts: first grouping under a delimiter, then walking a prefix one key a
// page. With "/" the four keys fold into the prefixes a/ and b/ and the single entry c.
TEST_F(KovList, MarkerStylePagesPrefixesAndMeta) {
  Put("a/1");
  Put("a/2", {{"Total-Count", "7"}});
  Put("b/x/1");
  Put("c");
  ListObjectsV2Input in;
  in.Bucket = kBucket;
  in.Input.Delimiter = "/";
  in.Input.FetchMeta = true;
  fake_->ClearJournal();
  auto r = ListObjectsV2(*client_, base::Background(), in);
  ASSERT_TRUE(r.ok()) << r.err().Message();
  // A MaxKeys of 0 is left out of the query instead of being sent as 0, which leaves the page size
  // to the store.
  EXPECT_EQ(queryOf(fake_->Journal()[0]).count("max-keys"), 0u);
  ASSERT_EQ(r->CommonPrefixes.size(), 2u);
  EXPECT_EQ(r->CommonPrefixes[0].Prefix, "a/");
  EXPECT_FALSE(r->CommonPrefixes[0].LastModified.has_value());
  ASSERT_EQ(r->Contents.size(), 1u);
  EXPECT_EQ(r->Contents[0].Key, "c");

  // The same input is reused, so FetchMeta stays on. Without a delimiter the prefix a/ leaves a/1
  // and a/2, and MaxKeys 1 puts them on two pages.
  in.Input.Delimiter = "";
  in.Input.Prefix = "a/";
  in.Input.MaxKeys = 1;
  auto p1 = ListObjectsV2(*client_, base::Background(), in);
  ASSERT_TRUE(p1.ok());
  ASSERT_EQ(p1->Contents.size(), 1u);
  EXPECT_TRUE(p1->IsTruncated);
  // The marker is the last key delivered; the next page starts after it, so sending it back
  // neither repeats a/1 nor skips a/2.
  EXPECT_EQ(p1->NextMarker, "a/1");
  // Metadata was asked for, but an object that has none gives a null pointer and not an empty map,
  // so callers must test it before use.
  EXPECT_EQ(p1->Contents[0].Meta, nullptr);
  // Put stored the key as the body, hence the checksum over "a/1".
  EXPECT_EQ(p1->Contents[0].HashCrc64ecma, sys::crc64::Checksum("a/1"));
  in.Input.Marker = p1->NextMarker;
  auto p2 = ListObjectsV2(*client_, base::Background(), in);
  ASSERT_TRUE(p2.ok());
  ASSERT_EQ(p2->Contents.size(), 1u);
  EXPECT_FALSE(p2->IsTruncated);
  ASSERT_NE(p2->Contents[0].Meta, nullptr);
  // The name was uploaded as "Total-Count"; stored names are lower-cased and so is the name looked
  // up, which makes the case used here irrelevant.
  EXPECT_EQ(p2->Contents[0].Meta->Get("total-count").first, "7");
  EXPECT_EQ(p2->Contents[0].Owner.ID, "owner-1");
  EXPECT_FALSE(p2->Contents[0].LastModified.IsZero());
}

// The texts are a signed number, 2^64 (one above the largest 64-bit value) and no number at all.
// None of them may be read as 0 or wrapped round: the whole page fails.
TEST_F(KovList, InvalidCrcTextFailsThePage) {
  for (std::string bad : {"-1", "18446744073709551616", "abc"}) {
    fake_->ClearFaults();
    fake_->AddFault({{"method", "GET"},
                     {"action", {{"status", 200}, {"body", "raw"},
                                 {"raw", "{\"Contents\":[{\"Key\":\"a\",\"HashCrc64Ecma\":\"" + bad +
                                             "\"}]}"}}}});
    ListObjectsV2Input in;
    in.Bucket = kBucket;
    auto r = ListObjectsV2(*client_, base::Background(), in);
    ASSERT_FALSE(r.ok()) << bad;
    auto* se = base::As<KovServerError>(r.err());
    ASSERT_NE(se, nullptr);
    EXPECT_EQ(se->KovError.Message, "kov: server returned invalid HashCrc64Ecma");
    // The store answered 200, but the error comes from reading the page, so it carries no status
    // of a failed request.
    EXPECT_EQ(se->RequestInfo.StatusCode, 0);
  }
  fake_->ClearFaults();
  // The other side of the bound: 2^64 - 1 still fits and must come back exactly, and an entry
  // without the field reads as 0 and is no error.
  fake_->AddFault({{"method", "GET"},
                   {"action", {{"status", 200}, {"body", "raw"},
                               {"raw", "{\"Contents\":[{\"Key\":\"a\",\"HashCrc64Ecma\":"
                                       "\"18446744073709551615\"},{\"Key\":\"b\"}]}"}}}});
  ListObjectsV2Input in;
  in.Bucket = kBucket;
  auto ok = ListObjectsV2(*client_, base::Background(), in);
  ASSERT_TRUE(ok.ok()) << ok.err().Message();
  EXPECT_EQ(ok->Contents[0].HashCrc64ecma, UINT64_MAX);
  EXPECT_EQ(ok->Contents[1].HashCrc64ecma, 0u);
}

// A truncated page that gives no new token ends the gathering with an error at once (the fault
// answers a few times only, so a client that asks again gets a real page afterwards and passes
// instead of hanging).
TEST_F(KovList, TruncatedPageWithoutNewTokenFails) {
  fake_->Seed(kBucket, {"k/1", "k/2"});
  // The token is what the request sends, so "t1" both here and in the body means a store that
  // hands back the token it was just given. A maxKeys of 0 asks for the default of 1000 keys.
  struct Case {
    std::string body, token;
    int64_t maxKeys = 0;
  };
  // Two entries fill a gathering of maxKeys 2 exactly. The last two cases thus show that the token
  // is checked even when no further request would be needed.
  const std::string twoKeys = "\"Contents\":[{\"Key\":\"a\"},{\"Key\":\"b\"}]";
  for (const Case& c :
       {Case{"{\"IsTruncated\":true}", ""},
        Case{"{\"IsTruncated\":true,\"NextContinuationToken\":\"\"}", ""},
        Case{"{\"IsTruncated\":true,\"NextContinuationToken\":\"t1\"}", "t1"},
        // A page that completes the gathering is handed back only with a token to go on from.
        Case{"{\"IsTruncated\":true,\"KeyCount\":2," + twoKeys + "}", "", 2},
        Case{"{\"IsTruncated\":true,\"KeyCount\":2," + twoKeys +
                 ",\"NextContinuationToken\":\"t1\"}",
             "t1", 2}}) {
    SCOPED_TRACE(c.body);
    fake_->ClearFaults();
    fake_->ClearJournal();
    fake_->AddFault({{"method", "GET"},
                     {"count", 5},
                     {"action", {{"status", 200}, {"body", "raw"}, {"raw", c.body}}}});
    ListObjectsType2Input in;
    in.Bucket = kBucket;
    in.ContinuationToken = c.token;
    in.MaxKeys = c.maxKeys;
    auto r = ListObjectsType2(*client_, base::Background(), in);
    ASSERT_FALSE(r.ok());
    auto* se = base::As<KovServerError>(r.err());
    ASSERT_NE(se, nullptr) << r.err().Message();
    EXPECT_EQ(se->KovError.Message,
              "kov: server returned a truncated listing without a new NextContinuationToken");
    EXPECT_EQ(se->RequestInfo.StatusCode, 0);
    // One GET proves that the error came from the first page, with no second try and no next page.
    EXPECT_EQ(Requests("GET").size(), 1u);
  }
}

// Pages are read with bounded memory: too many entries, or one entry too large, fail the page
// with a server error instead of being held whole.
TEST_F(KovList, OversizedPagesFail) {
  // One entry is written up front and kMaxListPageEntries more are appended, so the page is one
  // entry over the decoder's bound as well.
  std::string manyEntries = "{\"IsTruncated\":false,\"Contents\":[{}";
  for (size_t i = 0; i < kMaxListPageEntries; i++) manyEntries += ",{}";
  manyEntries += "]}";
  // A single entry with 5000 metadata pairs of 24 bytes, about 120,000 bytes in all. The entry
  // count stays at one, so just the bound on an entry's size can stop it.
  std::string bigEntry = "{\"Contents\":[{\"Key\":\"a\",\"UserMeta\":[{}";
  for (int i = 0; i < 5000; i++) bigEntry += ",{\"Key\":\"k\",\"Value\":\"v\"}";
  bigEntry += "]}]}";
  // Forty nested arrays stand where an entry should be. The depth error is expected and not the
  // one about an array that is no object, so depth has to be checked while the entry is still
  // being read.
  std::string deepEntry = "{\"Contents\":[" + std::string(40, '[') + std::string(40, ']') + "]}";
  struct Case {
    std::string body, want;
  };
  for (const Case& c :
       // A page for the store's 1000 keys (none asked) meets the bound of what was asked long
       // before the decoder's own kMaxListPageEntries.
       {Case{manyEntries, "kov: listing page with more than 2000 entries for no key count asked "
                          "(a store sends up to 1000)"},
        Case{bigEntry, base::Sprintf("kov: listing entry larger than %d bytes", kMaxListEntryBytes)},
        Case{deepEntry, base::Sprintf("kov: listing entry nested deeper than %d levels",
                                      kMaxListEntryDepth)}}) {
    SCOPED_TRACE(c.want);
    fake_->ClearFaults();
    fake_->AddFault({{"method", "GET"},
                     {"action", {{"status", 200}, {"body", "raw"}, {"raw", c.body}}}});
    ListObjectsV2Input in;
    in.Bucket = kBucket;
    auto r = ListObjectsV2(*client_, base::Background(), in);
    ASSERT_FALSE(r.ok());
    auto* se = base::As<KovServerError>(r.err());
    ASSERT_NE(se, nullptr) << r.err().Message();
    EXPECT_EQ(se->KovError.Message, c.want);
    EXPECT_EQ(se->RequestInfo.StatusCode, 0);
  }
}

// Stores that never let a gathering end: every case must fail with a server error after a few
// requests. The rules answer a bounded number of times, so a client that missed the fault gets
// real pages at last and fails the count check instead of hanging.
TEST_F(KovList, HostileGatheringStoresFail) {
  fake_->Seed(kBucket, {"k/1", "k/2"});
  // Builds a rule that answers GETs with a fixed body. A non-empty token ties the rule to requests
  // that carry it, and the "(&|$)" ending keeps token "A" from matching a longer token that starts
  // with A. An empty token matches every GET, so such a rule has to be added after the ones for
  // named tokens, or it would answer in their place.
  auto page = [](const std::string& token, const std::string& body) {
    nlohmann::json rule = {{"method", "GET"},
                           {"count", kMaxEmptyListPagesMovingOn + 100},
                           {"action", {{"status", 200}, {"body", "raw"}, {"raw", body}}}};
    if (!token.empty()) rule["query"] = "continuation-token=" + token + "(&|$)";
    return rule;
  };
  // Lists 999 entries, one short of a default gathering: from 0 they run k0000 to k0998, from 999
  // they run k0999 to k1997.
  auto fullPageFrom = [](int from) {
    std::string list = "[";
    for (int i = from; i < from + 999; i++) {
      list += base::Sprintf("%s{\"Key\":\"k%04d\"}", i > from ? "," : "", i);
    }
    return list + "]";
  };
  const std::string emptyTokenMsg =
      "kov: server returned a truncated listing without a new NextContinuationToken";
  // Token listings take empty pages with new tokens up to the far bound (a listing over a long
  // run of delete markers).
  const std::string stalledMsg = base::Sprintf(
      "kov: server returned more than %d truncated listing pages in a row without a new entry",
      kMaxEmptyListPagesMovingOn);
  struct Case {
    std::string name;
    std::vector<nlohmann::json> rules;
    int64_t maxKeys;
    std::string want;
    size_t maxRequests;
  };
  // In the cycle, the first page gives A, A gives B, and B gives A again, which fails on the third
  // request. A client comparing a new token just with the one it sent, here B, would miss that.
  // Empty pages fail on the first one past the bound, hence + 1. The repeated page gets + 2,
  // because its first showing does bring a new entry and the count of stalled pages starts after
  // it. A KeyCount that contradicts the entries fails on the first page.
  std::vector<Case> cases = {
      {"tokens cycle A B A",
       {page("A", "{\"IsTruncated\":true,\"KeyCount\":1,\"Contents\":[{\"Key\":\"a\"}],"
                  "\"NextContinuationToken\":\"B\"}"),
        page("B", "{\"IsTruncated\":true,\"KeyCount\":1,\"Contents\":[{\"Key\":\"b\"}],"
                  "\"NextContinuationToken\":\"A\"}"),
        page("", "{\"IsTruncated\":true,\"KeyCount\":1,\"Contents\":[{\"Key\":\"s\"}],"
                 "\"NextContinuationToken\":\"A\"}")},
       1000, emptyTokenMsg, 3},
      {"new tokens on empty pages",
       {page("", "{\"IsTruncated\":true,\"KeyCount\":0,\"NextContinuationToken\":\"t{hit}\"}")},
       1000, stalledMsg, static_cast<size_t>(kMaxEmptyListPagesMovingOn) + 1},
      {"the same page under new tokens",
       {page("", "{\"IsTruncated\":true,\"KeyCount\":1,\"Contents\":[{\"Key\":\"a\"}],"
                 "\"NextContinuationToken\":\"t{hit}\"}")},
       1000, stalledMsg, static_cast<size_t>(kMaxEmptyListPagesMovingOn) + 2},
      {"negative KeyCount",
       {page("", "{\"IsTruncated\":true,\"KeyCount\":-1000000,\"Contents\":[{\"Key\":\"a\"}],"
                 "\"NextContinuationToken\":\"n\"}")},
       1000, "kov: server returned a listing page with KeyCount -1000000 and 1 entries", 1},
      {"KeyCount above the entries",
       {page("", "{\"IsTruncated\":true,\"KeyCount\":2,\"Contents\":[{\"Key\":\"a\"}],"
                 "\"NextContinuationToken\":\"n\"}")},
       1000, "kov: server returned a listing page with KeyCount 2 and 1 entries", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_->ClearFaults();
    fake_->ClearJournal();
    for (const auto& rule : c.rules) fake_->AddFault(rule);
    ListObjectsType2Input in;
    in.Bucket = kBucket;
    in.MaxKeys = c.maxKeys;
    auto r = ListObjectsType2(*client_, base::Background(), in);
    ASSERT_FALSE(r.ok());
    auto* se = base::As<KovServerError>(r.err());
    ASSERT_NE(se, nullptr) << r.err().Message();
    EXPECT_EQ(se->KovError.Message, c.want);
    EXPECT_EQ(se->RequestInfo.StatusCode, 0);
    // An upper bound, not an exact count: failing sooner is fine, asking on is not.
    EXPECT_LE(Requests("GET").size(), c.maxRequests);
  }

  // Full pages that claim KeyCount 0: progress is counted by the entries, so a gathering of
  // 1000 keys ends after the second page instead of asking for ever.
  fake_->ClearFaults();
  fake_->ClearJournal();
  // The first page brings 999 of 1000 keys, so the next request asks for 1. The store ignores that
  // and sends 999 more. All 1998 entries are kept, since token "q" goes on after the whole page
  // and cutting it would lose keys.
  fake_->AddFault(page("p", "{\"IsTruncated\":true,\"KeyCount\":0,\"Contents\":" +
                                fullPageFrom(999) + ",\"NextContinuationToken\":\"q\"}"));
  fake_->AddFault(page("", "{\"IsTruncated\":true,\"KeyCount\":0,\"Contents\":" +
                               fullPageFrom(0) + ",\"NextContinuationToken\":\"p\"}"));
  ListObjectsType2Input in;
  in.Bucket = kBucket;
  auto r = ListObjectsType2(*client_, base::Background(), in);
  ASSERT_TRUE(r.ok()) << r.err().Message();
  EXPECT_EQ(r->Contents.size(), 1998u);
  EXPECT_EQ(r->NextContinuationToken, "q");
  auto asked = Requests("GET");
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(queryOf(asked[1])["max-keys"], "1");
}

// A cancel while a gathering waits on the store ends it at once with the context's error.
TEST_F(KovList, CancelEndsGathering) {
  // Every answer takes 200 ms and carries a new token, so the gathering is still running when the
  // cancel comes at 500 ms, in about the third request.
  fake_->AddFault({{"method", "GET"},
                   {"count", 300},
                   {"action", {{"status", 200}, {"body", "raw"}, {"delay_ms", 200},
                               {"raw", "{\"IsTruncated\":true,\"KeyCount\":1,\"Contents\":"
                                       "[{\"Key\":\"a\"}],\"NextContinuationToken\":\"t{hit}\"}"}}}});
  auto [ctx, cancel] = base::WithCancel(base::Background());
  // The init capture copies cancel under a new name because C++17 lambdas can't capture a
  // structured binding directly.
  std::thread canceller([c = cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    c();
  });
  ListObjectsType2Input in;
  in.Bucket = kBucket;
  auto start = std::chrono::steady_clock::now();
  auto r = ListObjectsType2(*client_, ctx, in);
  // The join has to come before the first ASSERT: a failed ASSERT returns from the test, and
  // destroying a thread that is still joinable ends the whole program.
  canceller.join();
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.err().Message().find("context canceled"), std::string::npos) << r.err().Message();
  // A wide margin for slow machines, yet half of the 60 seconds that 300 delayed answers would
  // take.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

// Entries of another JSON kind than an object fail the page (they gave entries with key "").
TEST_F(KovList, EntriesThatAreNotObjectsFail) {
  struct Case {
    std::string body, want;
  };
  // The rule holds for CommonPrefixes as well as Contents and for the Owner object inside an
  // entry. In the second case a sound entry comes first, and it does not save the page.
  for (const Case& c :
       {Case{"{\"Contents\":[5]}", "kov: listing entry is a number, not an object"},
        Case{"{\"Contents\":[{\"Key\":\"a\"},\"x\"]}", "kov: listing entry is a string, not an object"},
        Case{"{\"Contents\":[null]}", "kov: listing entry is a null, not an object"},
        Case{"{\"CommonPrefixes\":[[\"p/\"]]}", "kov: listing entry is an array, not an object"},
        Case{"{\"Contents\":[{\"Key\":\"a\",\"Owner\":\"me\"}]}",
             "kov: listing entry Owner is a string, not an object"}}) {
    SCOPED_TRACE(c.body);
    fake_->ClearFaults();
    fake_->AddFault({{"method", "GET"},
                     {"action", {{"status", 200}, {"body", "raw"}, {"raw", c.body}}}});
    ListObjectsV2Input in;
    in.Bucket = kBucket;
    auto r = ListObjectsV2(*client_, base::Background(), in);
    ASSERT_FALSE(r.ok());
    auto* se = base::As<KovServerError>(r.err());
    ASSERT_NE(se, nullptr) << r.err().Message();
    EXPECT_EQ(se->KovError.Message, c.want);
  }
  fake_->ClearFaults();
  // A null Owner counts as an absent one, unlike a null entry, which fails the page above.
  fake_->AddFault({{"method", "GET"},
                   {"action", {{"status", 200}, {"body", "raw"},
                               {"raw", "{\"Contents\":[{\"Key\":\"a\",\"Owner\":null}]}"}}}});
  ListObjectsV2Input in;
  in.Bucket = kBucket;
  auto ok = ListObjectsV2(*client_, base::Background(), in);
  ASSERT_TRUE(ok.ok()) << ok.err().Message();
  EXPECT_EQ(ok->Contents.at(0).Key, "a");
}

}  // namespace
}  // namespace kov
