// The listing rule's flat sets: the index of a page's keys as it grows past what was reserved,
// and the digest set across the merges of its runs.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/fmt.h"
#include "lib/kov/digest_set.h"
#include "lib/kov/key_index.h"

namespace kov {
namespace {

TEST(KeyIndex, GrowsPastWhatWasReservedAndKnowsEveryKey) {
  std::vector<std::string> owned;
  for (int i = 0; i < 5000; i++) owned.push_back(base::Sprintf("k%05d", i));
  std::vector<std::string_view> keys(owned.begin(), owned.end());
  for (const std::string& k : owned) keys.push_back(k);  // each key twice
  KeyIndex index;
  index.Reserve(3);
  for (size_t i = 0; i < keys.size(); i++) {
    EXPECT_EQ(index.Insert(keys, static_cast<uint32_t>(i), KeyHash(keys[i])), i < owned.size())
        << keys[i];
  }
  EXPECT_EQ(index.size(), owned.size());
  for (const std::string& k : owned) EXPECT_TRUE(index.Contains(keys, k, KeyHash(k))) << k;
  for (const char* k : {"k5000", "k", "", "k0000", "k000000"}) {
    EXPECT_FALSE(index.Contains(keys, k, KeyHash(k))) << k;
  }
  index.Clear();
  EXPECT_FALSE(index.Contains(keys, "k00001", KeyHash("k00001")));
}

TEST(DigestSet, KnowsEveryDigestAcrossItsMerges) {
  std::mt19937_64 random(115);
  std::vector<Digest> in;
  for (int i = 0; i < 10000; i++) in.push_back({random(), random()});
  DigestSet set;
  for (size_t i = 0; i < in.size(); i++) {
    ASSERT_TRUE(set.Insert(in[i])) << i;
    // What came before stays known whichever runs it was merged into.
    if (i % 997 == 0) {
      for (size_t j = 0; j <= i; j++) ASSERT_TRUE(set.Contains(in[j])) << j << " after " << i;
    }
  }
  for (const Digest& d : in) EXPECT_FALSE(set.Insert(d));
  for (int i = 0; i < 1000; i++) EXPECT_FALSE(set.Contains({random(), random()}));
}

}  // namespace
}  // namespace kov
