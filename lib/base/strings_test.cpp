/*
 * Checks ASCII lowering and trimming, with É showing that letters outside A-Z keep their bytes.
 */
#include "lib/base/strings.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(StringsTest, LowerAndTrim) {
  EXPECT_EQ(ToLower("MyTD-1.É"), "mytd-1.É");
  EXPECT_EQ(TrimSpace(" \t\r\n\v\fa b\n"), "a b");
  EXPECT_EQ(TrimSpace(" \n "), "");
  EXPECT_TRUE(IsSpace('\f'));
  EXPECT_FALSE(IsSpace('"'));
}

}  // namespace
}  // namespace base
