// Which number texts are bytes in a byte list written as a list of numbers.
#include "lib/brisa/internal/decoder/jitdec/byte_numbers.h"

#include <gtest/gtest.h>

#include <string>

namespace brisa::internal::decoder::jitdec {
namespace {

TEST(JitdecByteNumbers, OnlyIntegersFromZeroTo255AreBytes) {
  const struct {
    std::string text;
    int want;
  } cases[] = {
      {"0", 0},    {"-0", 0},   {"7", 7},     {"10", 10},  {"99", 99},   {"255", 255},
      {"256", -1}, {"999", -1}, {"1000", -1}, {"-1", -1},  {"-00", -1},  {"1.0", -1},
      {"1e2", -1}, {"1E0", -1}, {"-0.0", -1}, {"\"1\"", -1}, {"null", -1}, {"", -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(byteOf(c.text.data(), 0, static_cast<int64_t>(c.text.size())), c.want) << c.text;
  }
}

}  // namespace
}  // namespace brisa::internal::decoder::jitdec
