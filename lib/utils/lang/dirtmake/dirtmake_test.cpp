#include "lib/utils/lang/dirtmake/dirtmake.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "lib/base/panic.h"

namespace utils::lang::dirtmake {
namespace {

std::string PanicText(int64_t len, int64_t cap) {
  try {
    Bytes(len, cap);
  } catch (const base::Panic& p) {
    return p.Value();
  }
  return "no panic";
}

TEST(Dirtmake, LengthAndCapacity) {
  Slice empty = Bytes(0, 0);
  EXPECT_EQ(empty.size(), 0u);
  EXPECT_EQ(empty.capacity(), 0u);

  Slice s = Bytes(5, 16);
  EXPECT_EQ(s.size(), 5u);
  EXPECT_EQ(s.capacity(), 16u);
  std::memset(s.data(), 'x', s.capacity());  // every byte of the capacity is ours
  s.resize(16);
  EXPECT_EQ(s.span().size(), 16u);
  EXPECT_THROW(s.resize(17), base::Panic);

  Slice t = std::move(s);
  EXPECT_EQ(t.capacity(), 16u);
  EXPECT_EQ(s.capacity(), 0u);  // NOLINT: moved-from state is specified
  EXPECT_EQ(s.size(), 0u);
  EXPECT_EQ(s.data(), nullptr);
}

TEST(Dirtmake, OutOfRangeLengthsPanic) {
  EXPECT_EQ(PanicText(5, 4), "dirtmake.Bytes: len out of range");
  EXPECT_EQ(PanicText(-1, 4), "dirtmake.Bytes: len out of range");
  EXPECT_EQ(PanicText(4, 4), "no panic");
}

}  // namespace
}  // namespace utils::lang::dirtmake
