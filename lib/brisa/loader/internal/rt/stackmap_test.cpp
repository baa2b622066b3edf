/*
 * Pins the exact bytes and text of stack maps made by the builder, and the bit order of the bitmap
 * beneath them.
 */
#include "lib/brisa/loader/internal/rt/stackmap.h"

#include <gtest/gtest.h>

namespace brisa::loader::internal::rt {
namespace {

TEST(StackMapTest, EmptyBuilderGivesTheHeaderAlone) {
  StackMap m = StackMapBuilder().Build();
  EXPECT_EQ(m.BitmapNums(), 1);
  EXPECT_EQ(m.BitmapLen(), 0);
  EXPECT_EQ(m.MarshalBinary(), (std::vector<uint8_t>{1, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(m.String(), "StackMap {\n    BitVec {  }\n}");
}

TEST(StackMapTest, NineFields) {
  StackMapBuilder b;
  b.AddField(true);
  b.AddFields(8, false);
  StackMap m = b.Build();
  EXPECT_EQ(m.BitmapLen(), 9);
  EXPECT_EQ(m.BitmapBytes(), 2);
  EXPECT_EQ(m.BinaryLen(), 10);
  // Two little-endian 32-bit words, the bitmap count 1 and the bit count 9, come before the bits,
  // so 8 + 2 bytes make the 10 above.
  EXPECT_EQ(m.MarshalBinary(), (std::vector<uint8_t>{1, 0, 0, 0, 9, 0, 0, 0, 0x01, 0x00}));
  EXPECT_EQ(m.Get(0).Bit(0), 1);
  EXPECT_EQ(m.Get(0).Bit(8), 0);
  // Building again gives an equal map.
  EXPECT_EQ(b.Build().MarshalBinary(), m.MarshalBinary());
}

TEST(StackMapTest, BitsAndText) {
  Bitmap bm;
  bm.Append(1);
  bm.Append(0);
  bm.AppendMany(7, 1);
  EXPECT_EQ(bm.N, 9);
  // Bits fill each byte from the lowest: 1, 0 and six ones give 0xFD, and the ninth bit opens a
  // second byte as 0x01.
  EXPECT_EQ(bm.B, (std::vector<uint8_t>{0xFD, 0x01}));
  StackMapBuilder b;
  b.AddField(false);
  b.AddField(true);
  b.AddField(true);
  EXPECT_EQ(b.Build().Get(0).String(), "BitVec { 0, 1, 1 }");
}

}  // namespace
}  // namespace brisa::loader::internal::rt
