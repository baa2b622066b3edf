// Keeping and replaying undeclared fields over the binary protocol object.
#include "lib/cobble/unknown/fields.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/cobble/apache/binary_protocol.h"
#include "lib/cobble/apache/memory_buffers.h"

namespace cobble::unknown {
namespace {

base::Error AppendBytes(Fields& f, std::vector<uint8_t> value, int type, int16_t id) {
  apache::MemoryReader r(std::move(value));
  apache::BinaryProtocol p(&r, nullptr);
  return Append(f, p, "", type, id);
}

std::vector<uint8_t> Replayed(const Fields& f, base::Error* err) {
  apache::MemoryWriter w;
  apache::BinaryProtocol p(nullptr, &w);
  *err = Write(f, p);
  return w.out;
}

// The value of a field of `levels` lists nested one in another around the i32 9.
std::vector<uint8_t> NestedLists(int levels) {
  std::vector<uint8_t> b;
  for (int i = 0; i < levels; i++) {
    b.push_back(i + 1 < levels ? apache::T_LIST : apache::T_I32);
    b.insert(b.end(), {0, 0, 0, 1});
  }
  b.insert(b.end(), {0, 0, 0, 9});
  return b;
}

TEST(UnknownFields, AppendLayoutAndGrowth) {
  Fields f;
  ASSERT_EQ(AppendBytes(f, {0, 0, 0, 7}, apache::T_I32, 5), nullptr);
  EXPECT_EQ(f, (Fields{8, 0, 5, 0, 0, 0, 7}));
  EXPECT_EQ(f.capacity(), 14u);
  ASSERT_EQ(AppendBytes(f, {2}, apache::T_BOOL, -1), nullptr);
  EXPECT_EQ(Fields(f.begin() + 7, f.end()), (Fields{2, 0xFF, 0xFF, 0}));
  Fields s;
  ASSERT_EQ(AppendBytes(s, {0}, apache::T_STRUCT, 1), nullptr);
  EXPECT_EQ(s, (Fields{12, 0, 1, 0}));
  Fields m;
  ASSERT_EQ(AppendBytes(m, {16, 17, 0, 0, 0, 0}, apache::T_MAP, 2), nullptr);
  EXPECT_EQ(m, (Fields{13, 0, 2, 16, 17, 0, 0, 0, 0}));
}

TEST(UnknownFields, DepthBoundAndBadTypes) {
  // The field's own value is level 1: 63 lists around an i32 are held, 64 are not.
  Fields ok;
  ASSERT_EQ(AppendBytes(ok, NestedLists(63), apache::T_LIST, 1), nullptr);
  Fields deep;
  base::Error err = AppendBytes(deep, NestedLists(64), apache::T_LIST, 1);
  ASSERT_NE(err, nullptr);
  EXPECT_TRUE(err.Message().ends_with("depth limit exceeded")) << err.Message();
  EXPECT_TRUE(base::Is(err, ErrExceedDepthLimit()));

  Fields t;
  err = AppendBytes(t, {}, 16, 3);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err.Message(), "unknown data type 16");
  EXPECT_EQ(t, (Fields{16, 0, 3}));
}

TEST(UnknownFields, Replay) {
  base::Error err;
  EXPECT_TRUE(Replayed({}, &err).empty());
  EXPECT_EQ(err, nullptr);
  Fields f = {8, 0, 5, 0, 0, 0, 7, 12, 0, 1, 0, 2, 0, 2, 2};
  std::vector<uint8_t> out = Replayed(f, &err);
  EXPECT_EQ(err, nullptr);
  EXPECT_EQ(out, (std::vector<uint8_t>{8, 0, 5, 0, 0, 0, 7, 12, 0, 1, 0, 2, 0, 2, 0}));  // 02 replays as false

  Fields cut = {8, 0, 5, 0, 0, 0, 7, 11, 0, 6, 0, 0, 0, 9, 'a'};
  out = Replayed(cut, &err);
  ASSERT_NE(err, nullptr);
  EXPECT_TRUE(err.Message().ends_with("invalid data length")) << err.Message();
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 7), (std::vector<uint8_t>{8, 0, 5, 0, 0, 0, 7}));

  // A buffer nested deeper than Append admits is refused on replay instead of recursing on.
  Fields deep = {15, 0, 1};
  for (int i = 0; i < 100000; i++) deep.insert(deep.end(), {15, 0, 0, 0, 1});
  out = Replayed(deep, &err);
  ASSERT_NE(err, nullptr);
  EXPECT_TRUE(err.Message().ends_with("depth limit exceeded")) << err.Message().substr(0, 80);
}

}  // namespace
}  // namespace cobble::unknown
