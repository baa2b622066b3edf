#include "lib/sensitive_finder_engine/class_run.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <string>
#include <vector>

namespace sensitive_finder_engine {
namespace {

TEST(ClassRun, RecognisesOnlyWholeGroupRuns) {
  for (const char* exp : {"^\\d{16,19}$", "^[a-zA-Z0-9]{7}$", "^[a-zA-Z0-9]{4,32}$", "^\\d$", "^[xy0-3]{0,2}$"}) {
    EXPECT_TRUE(ClassRun::Of(exp).has_value()) << exp;
  }
  for (const char* exp : {"\\d{16,19}", "^\\d{16,19}", "\\d{16,19}$", "^[Cc][a-zA-Z0-9]\\d{7}|[Ll]\\d{8}$",
                          "^\\d{3,}$", "^\\d{,3}$", "^\\d{5,3}$", "^\\d{0}$", "^[a-]{2}$", "^[0-z]$", "^[^a]{2}$",
                          "^[]$", "^[a-z$", "^\\w{2}$", "^[\\d]{2}$", "^[一-龥]{2}$", "^(\\d){2}$", "^\\d{2}?$",
                          "^\\d{1001}$", "^\\d+$", "^$", "^[a-zA-Z]{2}x$"}) {
    EXPECT_FALSE(ClassRun::Of(exp).has_value()) << exp;
  }
}

// A recognised run decides a group exactly as the regexp does, on groups of every length around
// the run's bounds, of characters in and out of the class, longer ones and invalid bytes.
TEST(ClassRun, AgreesWithTheRegexp) {
  const char* alphabet[] = {"0", "7", "a", "Z", "x", "-", "_", "@", "é", "市", "\xff", "\xc3"};
  uint32_t seed = 5;
  auto next = [&] { return seed = seed * 1103515245u + 12345u; };
  for (const char* exp : {"^\\d{16,19}$", "^[a-zA-Z0-9]{7}$", "^[a-zA-Z0-9]{4,8}$", "^[xZ0-3]{1,3}$", "^\\d$"}) {
    std::optional<ClassRun> run = ClassRun::Of(exp);
    ASSERT_TRUE(run.has_value()) << exp;
    RE2 re(exp);
    for (int i = 0; i < 4000; i++) {
      std::string g;
      // Mostly characters of the class, so that runs of the right length do come up.
      size_t n = 1 + next() % 21;
      for (size_t j = 0; j < n; j++) g += next() % 8 != 0 ? alphabet[(next() >> 8) % 5] : alphabet[(next() >> 8) % 12];
      EXPECT_EQ(run->Matches(g), RE2::PartialMatch(g, re)) << exp << " on " << g;
    }
  }
}

}  // namespace
}  // namespace sensitive_finder_engine
