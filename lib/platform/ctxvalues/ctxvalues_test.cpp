// The log ID in a context.
#include "lib/platform/ctxvalues/ctxvalues.h"

#include <gtest/gtest.h>

namespace platform::ctxvalues {
namespace {

TEST(LogID, SetAndDefault) {
  base::Context none = base::Background();
  EXPECT_EQ(LogID(none), std::make_pair(std::string(), false));
  EXPECT_EQ(LogIDDefault(none), "-");
  // An empty ID counts as found, but LogIDDefault tests the text and not the flag, so it still
  // gives "-".
  EXPECT_EQ(LogIDDefault(SetLogID(none, "")), "-");
  base::Context ctx = SetLogID(none, "abc");
  EXPECT_EQ(LogID(ctx), std::make_pair(std::string("abc"), true));
  EXPECT_EQ(LogIDDefault(ctx), "abc");
  EXPECT_EQ(LogIDDefault(none), "-");  // the parent is unchanged
}

TEST(LogID, ReferenceToATextAndOtherTypes) {
  auto ref = [](std::shared_ptr<const std::string> p) {
    // The outer shared_ptr is how WithValue takes a value; the inner one is the value itself,
    // which makes the lookup fall through to its second type.
    return base::WithValue(base::Background(), kLogIDKey,
                           std::make_shared<const std::shared_ptr<const std::string>>(p));
  };
  EXPECT_EQ(LogID(ref(std::make_shared<const std::string>("r"))),
            std::make_pair(std::string("r"), true));
  EXPECT_EQ(LogID(ref(nullptr)), std::make_pair(std::string(), false));
  base::Context number =
      base::WithValue(base::Background(), kLogIDKey, std::make_shared<const int>(5));
  // The key is present, but an int matches neither type asked for, so 5 is not turned into text.
  EXPECT_EQ(LogID(number), std::make_pair(std::string(), false));
}

}  // namespace
}  // namespace platform::ctxvalues
