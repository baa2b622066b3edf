/*
 * Checks that guards run in reverse order of declaration when a block ends normally, and that a
 * guard runs before the catch handler when an exception unwinds.
 */
#include "lib/base/defer.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace base {
namespace {

TEST(Defer, RunsOnReturnAndOnThrowInReverseOrder) {
  std::vector<int> ran;
  {
    Defer first([&] { ran.push_back(1); });
    Defer second([&] { ran.push_back(2); });
  }
  EXPECT_EQ(ran, (std::vector<int>{2, 1}));
  ran.clear();
  try {
    Defer guard([&] { ran.push_back(3); });
    throw std::runtime_error("out");
  } catch (const std::runtime_error&) {
    ran.push_back(4);
  }
  EXPECT_EQ(ran, (std::vector<int>{3, 4}));
}

}  // namespace
}  // namespace base
