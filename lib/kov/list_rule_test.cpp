// The listing rule's table through the kov gathering: every row a continuation-style gathering
// can show, against the fake kov store.
#include <algorithm>

#include <gtest/gtest.h>

#include "lib/base/fmt.h"
#include "lib/base/url_escape.h"
#include "lib/kov/error.h"
#include "lib/kov/list.h"
#include "lib/kov/periph_fixture_test.h"
#include "testing/fake_kov/listing_rule_table.h"

namespace kov {
namespace {

using periph_test::FakeStoreTest;
using testing_util::fake_kov::ListingRuleRows;
using testing_util::fake_kov::ListLoop;
using testing_util::fake_kov::ListStyle;

using KovListRule = FakeStoreTest;

TEST_F(KovListRule, GatheringFollowsTheListingRule) {
  const ListLoop loop{ListStyle::Token, true, true};
  int rows = 0;
  for (const auto& row : ListingRuleRows()) {
    if (!row.SeenBy(loop)) continue;
    SCOPED_TRACE(row.name);
    const std::string bucket = base::Sprintf("rule-%d", rows++);
    fake_->AddBucket(bucket);
    fake_->Seed(bucket, row.seed);
    fake_->ClearFaults();
    for (const auto& rule : row.rules(loop.style, bucket)) fake_->AddFault(rule);
    fake_->ClearJournal();
    ListObjectsType2Input in;
    in.Bucket = bucket;
    in.Prefix = "r/";
    in.Delimiter = "/";
    in.EncodingType = "url";
    in.MaxKeys = 100000;  // one gathering over every page
    auto r = ListObjectsType2(*client_, base::Background(), in);
    const PageFault want = row.Fault(loop.style);
    if (want != PageFault::None) {
      EXPECT_FALSE(r.ok()) << r->Contents.size() << " entries";
      if (r.ok()) continue;
      EXPECT_TRUE(testing_util::fake_kov::NamesFault(r.err().Message(), want)) << r.err().Message();
      EXPECT_LE(static_cast<int>(Requests("GET").size()), testing_util::fake_kov::FaultRequests(want));
    } else {
      EXPECT_TRUE(r.ok()) << r.err().Message();
      if (!r.ok()) continue;
      std::vector<std::string> got;
      for (const auto& o : r->Contents) got.push_back(*base::QueryUnescape(o.Key));
      for (const auto& p : r->CommonPrefixes) got.push_back(*base::QueryUnescape(p.Prefix));
      std::sort(got.begin(), got.end());
      std::vector<std::string> want = row.delivered;
      std::sort(want.begin(), want.end());
      EXPECT_EQ(got.size(), want.size());
      EXPECT_TRUE(got == want);
      // The real listing counts its keys; what was dropped is not counted.
      if (!row.seed.empty()) {
        EXPECT_EQ(r->KeyCount, static_cast<int64_t>(want.size()));
      }
    }
    fake_->ClearFaults();
  }
  EXPECT_EQ(rows, 10);
}

// Keys compare decoded only where the page says it url-encoded them: a store that answers plain
// keys to an url-encoded listing is taken as it is, and an encoded key that does not decode
// fails the gathering.
TEST_F(KovListRule, KeysAreDecodedWhereThePageSaysSo) {
  struct Case {
    std::string name;
    std::string body;
    std::string fails;  // "" when the gathering ends well with both keys
  };
  const std::vector<Case> cases = {
      {"plain keys", "{\"IsTruncated\":false,\"Contents\":[{\"Key\":\"a%zz\"},{\"Key\":\"b+c\"}]}",
       ""},
      {"encoded keys", "{\"IsTruncated\":false,\"EncodingType\":\"url\",\"Contents\":[{\"Key\":\"a%41\"},"
                       "{\"Key\":\"b+c\"}]}",
       ""},
      {"an encoded key that does not decode",
       "{\"IsTruncated\":false,\"EncodingType\":\"url\",\"Contents\":[{\"Key\":\"a%zz\"},{\"Key\":\"b\"}]}",
       "kov: server returned a listing page with a url-encoded key that does not decode: \"a%zz\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_->ClearFaults();
    fake_->AddFault({{"method", "GET"}, {"count", 5}, {"action", {{"status", 200}, {"body", "raw"}, {"raw", c.body}}}});
    ListObjectsType2Input in;
    in.Bucket = periph_test::kBucket;
    in.EncodingType = "url";
    auto r = ListObjectsType2(*client_, base::Background(), in);
    if (c.fails.empty()) {
      ASSERT_TRUE(r.ok()) << r.err().Message();
      EXPECT_EQ(r->Contents.size(), 2u);
    } else {
      ASSERT_FALSE(r.ok());
      auto* se = base::As<KovServerError>(r.err());
      ASSERT_NE(se, nullptr) << r.err().Message();
      EXPECT_EQ(se->KovError.Message.rfind(c.fails, 0), 0u) << se->KovError.Message;
    }
  }
}

}  // namespace
}  // namespace kov
