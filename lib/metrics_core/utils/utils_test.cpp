/*
 * Checks the helpers against fixed expectations: known FNV-1a values, the text of the duplicate
 * error, the exact JSON of a configuration, and the total left by two threads adding at once.
 */
#include "lib/metrics_core/utils/utils.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace metrics_core::utils {
namespace {

TEST(MetricsUtils, Fnv1aMatchesPublishedValuesAndTagsHashWithoutSeparators) {
  EXPECT_EQ(HashAdd(HashNew(), ""), 2166136261u);
  EXPECT_EQ(HashAdd(HashNew(), "a"), 0xe40c292cu);
  EXPECT_EQ(HashAdd(HashNew(), "foobar"), 0xbf9cf968u);
  // Hashing in pieces equals hashing the joined text, because HashAdd carries its state in h
  // alone.
  EXPECT_EQ(HashAdd(HashAdd(HashNew(), "foo"), "bar"), HashAdd(HashNew(), "foobar"));
  EXPECT_EQ(Fnv32aWithIndices({}), 0u);
  const std::vector<metrics_codec::Tag> kv = {{"k", "v"}};
  // Moving the boundary between key and value leaves the hash unchanged, so equal hashes don't
  // prove equal tags.
  const std::vector<metrics_codec::Tag> joined = {{"kv", ""}};
  EXPECT_EQ(Fnv32aWithIndices(kv), HashAdd(HashNew(), "kv"));
  EXPECT_EQ(Fnv32aWithIndices(kv), Fnv32aWithIndices(joined));
}

TEST(MetricsUtils, UniqueStringsNamesTheFirstRepeat) {
  const std::vector<std::string> xyx = {"x", "y", "x"};
  auto [ok, err] = UniqueStrings(xyx);
  EXPECT_FALSE(ok);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "found duplicate string: x");
  auto [ok2, err2] = UniqueStrings({});
  EXPECT_TRUE(ok2);
  EXPECT_FALSE(err2);
}

TEST(MetricsUtils, StrRendersTheConfigurationAsJSON) {
  EXPECT_EQ(Str(nullptr), "nil");
  apm_vendor_interface::MetricsConfig c;
  EXPECT_EQ(Str(&c), R"({"Tenant":null,"IsTenantActive":null,"MinIntervalInSecond":null,"Extras":null})");
  c.Tenant = "a<b>\"q\"";
  c.IsTenantActive = true;
  c.MinIntervalInSecond = 30;
  // Inserted as z, a but expected as a, z; the & must come out unescaped, like the angle brackets
  // in Tenant.
  c.Extras = std::map<std::string, std::string>{{"z", "1"}, {"a", "&"}};
  EXPECT_EQ(Str(&c),
            R"({"Tenant":"a<b>\"q\"","IsTenantActive":true,"MinIntervalInSecond":30,"Extras":{"a":"&","z":"1"}})");
}

TEST(MetricsUtils, AtomicAddFloat64FromTwoThreadsLosesNothing) {
  std::atomic<uint64_t> bits{std::bit_cast<uint64_t>(0.5)};
  auto add = [&] {
    for (int i = 0; i < 1000; ++i) AtomicAddFloat64(bits, 1.5);
  };
  std::thread a(add), b(add);
  a.join();
  b.join();
  // 0.5 + 2 x 1000 x 1.5 = 3000.5. Every partial sum is a multiple of 0.5 and exact in a double,
  // so the interleaving can't change the result.
  EXPECT_EQ(std::bit_cast<double>(bits.load()), 3000.5);
}

}  // namespace
}  // namespace metrics_core::utils
