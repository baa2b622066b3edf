#include "lib/vesk/helper/counter.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace vesk::helper
