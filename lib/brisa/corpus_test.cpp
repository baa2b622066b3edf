// Conformance over the JSONTestSuite corpus: every y_ case decodes into rtype::Any equal to the
// tree nlohmann-json builds, every n_ case fails.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "lib/brisa/brisa.h"
#include "lib/brisa/internal/testing/corpus.h"

namespace brisa {
namespace {

using internal::testing::SameTree;

TEST(Corpus, AcceptAndRejectLikeTheSuite) {
  int yes = 0, no = 0;
  const bool found = internal::testing::ForEachCase(BRISA_CORPUS_DIR, [&](const std::string& name,
                                                                         const std::string& text) {
    rtype::Any a;
    base::Error err = Unmarshal(text, &a);
    if (name[0] == 'y') {
      yes++;
      ASSERT_FALSE(err) << name << ": " << err.Message();
      nlohmann::json j = nlohmann::json::parse(text);
      EXPECT_TRUE(SameTree(a, j)) << name;
    } else if (name[0] == 'n') {
      no++;
      // Raw control bytes inside strings are content unless ValidateString is on (ConfigStd).
      base::Error strict = ConfigStd().Unmarshal(text, &a);
      EXPECT_TRUE(strict) << name;
      if (name.find("unescaped") == std::string::npos) {
        EXPECT_TRUE(err) << name;
      }
    }
  });
  if (!found) GTEST_SKIP() << "corpus not exported: " << BRISA_CORPUS_DIR;
  EXPECT_GT(yes, 90);
  EXPECT_GT(no, 180);
}

}  // namespace
}  // namespace brisa
