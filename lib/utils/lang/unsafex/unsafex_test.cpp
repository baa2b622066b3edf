#include "lib/utils/lang/unsafex/unsafex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace utils::lang::unsafex {
namespace {

TEST(UnsafexTest, SharesStorage) {
  std::vector<char> b = {'a', 'b', 'c'};
  std::string_view s = BinaryToString(b);
  EXPECT_EQ(s, "abc");
  EXPECT_EQ(s.data(), b.data());
  b[0] = 'x';  // the text sees writes to its bytes
  EXPECT_EQ(s, "xbc");
  EXPECT_TRUE(BinaryToString({}).empty());

  std::string text = "abc";
  std::span<const char> v = StringToBinary(text);
  EXPECT_EQ(v.size(), 3u);
  EXPECT_EQ(v.data(), text.data());
  EXPECT_EQ(StringToBinary("").size(), 0u);
}

}  // namespace
}  // namespace utils::lang::unsafex
