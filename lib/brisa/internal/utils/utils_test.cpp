// The number grammar of SkipNumber and the byte tests.
#include "lib/brisa/internal/utils/utils.h"

#include <gtest/gtest.h>

#include <string>

namespace brisa::internal::utils {
namespace {

// The result is an offset into the whole text, not a length: "[42]" from 1 gives 3. "1x+" stops at
// 1 because x merely ends the number, while "1e," is -2 because only a sign or digit may follow
// the e.
TEST(SkipNumber, Grammar) {
  struct Case {
    const char* text;
    int64_t pos, want;
  } cases[] = {
      {"-0.5e+10", 0, 8}, {"12", 0, 2},   {"007", 0, 3},   {"1.", 0, -1},  {"1e", 0, -1},
      {"-", 0, -1},       {"1e+", 0, -1}, {".5", 0, -2},   {"1.2.3", 0, -2}, {"1e.5", 0, -2},
      {"1x+", 0, 1},      {"1e,", 0, -2}, {"1.e5", 0, -2}, {"1e5e1", 0, -2}, {"1-2", 0, -2},
      {"--1", 0, -2},     {"[42]", 1, 3}, {"", 0, -1},     {"5", 1, -1},   {"5", 7, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(SkipNumber(c.text, c.pos), c.want) << c.text;
}

TEST(IsValidNumber, StrictGrammar) {
  for (const char* ok : {"0", "-0", "12.5e-3", "1E+10", "123", "0.5", "1e5", "-0.0e-0"}) {
    EXPECT_TRUE(IsValidNumber(ok)) << ok;
  }
  // "01" fails because a leading 0 is taken alone, leaving the 1 unread; "1." fails because a
  // point is consumed only with a digit after it.
  for (const char* no : {"", "-", "01", "+1", ".5", "1.", "1e", "1e+", "0x10", " 1", "1 ", "1-2",
                         "e", "E1", "1e5e1", "1.2.3", "--1", "-01"}) {
    EXPECT_FALSE(IsValidNumber(no)) << no;
  }
}

TEST(Bytes, HexValueAndPutUTF8) {
  EXPECT_EQ(HexValue('0'), 0);
  EXPECT_EQ(HexValue('9'), 9);
  EXPECT_EQ(HexValue('a'), 10);
  EXPECT_EQ(HexValue('F'), 15);
  // Mostly the direct neighbours of the three accepted ranges, such as '/' before '0' and '`'
  // before 'a', to catch bounds off by one.
  for (uint8_t c : {'g', 'G', '/', ':', '@', '`', ' '}) EXPECT_EQ(HexValue(c), -1) << c;
  struct Case {
    uint32_t cp;
    const char* want;
  } cases[] = {{0x24, "\x24"}, {0xA2, "\xc2\xa2"}, {0x20AC, "\xe2\x82\xac"},
               {0xFFFD, "\xef\xbf\xbd"}, {0x10348, "\xf0\x90\x8d\x88"}};
  for (const Case& c : cases) {
    char out[4];
    int n = PutUTF8(c.cp, out);
    // PutUTF8 writes no terminator, so the length comes from n.
    EXPECT_EQ(std::string(out, static_cast<size_t>(n)), c.want) << c.cp;
  }
}

}  // namespace
}  // namespace brisa::internal::utils
