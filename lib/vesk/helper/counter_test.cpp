#include "lib/vesk/helper/counter.h"

#include <gtest/gtest.h>

#include "lib/metrics/client_v2.h"
#include "lib/metrics/metrics_test_util.h"

namespace vesk::helper {
namespace {

TEST(CounterTest, TagsAreVersionAndLanguage) {
  auto tags = mapToTags(std::nullopt);
  ASSERT_EQ(tags.size(), 2u);
  std::map<std::string, std::string> got;
  for (const T& t : tags) got[t.Name] = t.Value;
  EXPECT_EQ(got, (std::map<std::string, std::string>{{"language", "cpp"}, {"ver", "1.0.15"}}));
  auto merged = mapToTags(std::map<std::string, std::string>{{"ver", "9"}, {"k", "v"}});
  got.clear();
  for (const T& t : merged) got[t.Name] = t.Value;
  EXPECT_EQ(got, (std::map<std::string, std::string>{{"k", "v"}, {"language", "cpp"}, {"ver", "1.0.15"}}));
}

TEST(CounterTest, EmitAddsOneUnderThePrefix) {
  int64_t before = CounterTotal("get_token");
  EmitCounter("get_token");
  EmitCounter("get_token");
  EXPECT_EQ(CounterTotal("get_token"), before + 2);
}

TEST(CounterTest, CountersReachTheMetricsAgent) {
  auto agent = metrics::testutil::udpAgent();
  ASSERT_TRUE(agent);
  initMetricCli(agent->udpAddr());
  EmitCounter("get_token_from_string");
  EmitCounter("get_token_from_string");
  EmitCounter("fetch_token_path_error");
  metrics::NewMetricsClientV2(agent->udpAddr(), std::string(kMetricsPrefix), true)->Flush();
  std::vector<std::vector<std::string>> recs;
  ASSERT_TRUE(metrics::testutil::eventually([&] { return (recs = agent->Records()).size() >= 2; }));
  std::map<std::string, std::vector<std::string>> byName;
  for (auto& r : recs) byName[r[2]] = r;
  const auto& str = byName["security.vesk.jwt_helper.get_token_from_string"];
  ASSERT_EQ(str.size(), 6u);
  EXPECT_EQ(str[1], "counter");
  EXPECT_EQ(str[3], "2");
  EXPECT_EQ(str[4], "language=cpp|ver=1.0.15");
  EXPECT_EQ(byName["security.vesk.jwt_helper.fetch_token_path_error"].at(3), "1");
}

}  // namespace
}  // namespace vesk::helper
