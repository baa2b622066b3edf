// The number grammar of SkipNumber and the byte tests.
#include "lib/brisa/internal/utils/utils.h"

#include <gtest/gtest.h>

namespace brisa::internal::utils {
namespace {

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

TEST(Bytes, SpaceAndDigit) {
  for (int c = 0; c < 256; c++) {
    bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r';
    EXPECT_EQ(IsSpace(static_cast<uint8_t>(c)), space) << c;
    EXPECT_EQ(isDigit(static_cast<uint8_t>(c)), c >= '0' && c <= '9') << c;
  }
}

}  // namespace
}  // namespace brisa::internal::utils
