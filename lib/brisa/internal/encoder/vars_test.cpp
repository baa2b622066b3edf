// The shared state: the state stack's limits, the buffer pool's size rule, the byte-list test.
#include <gtest/gtest.h>

#include "lib/brisa/internal/encoder/vars.h"
#include "lib/rtype/type_of.h"

namespace brisa::internal::encoder {
namespace {

TEST(EncoderVars, StackLimits) {
  // The test relies on MaxStack being 4096: the loop saves x = 0 to 4095, so the last entry popped
  // holds 4095.
  Stack* s = NewStack();
  for (size_t i = 0; i < MaxStack; i++) ASSERT_TRUE(s->Save(static_cast<int64_t>(i), 1, s, nullptr));
  // A full stack refuses the save and leaves sp where it was.
  EXPECT_FALSE(s->Save(0, 0, nullptr, nullptr));
  EXPECT_EQ(s->sp, StackLimit);
  State top = s->Load();
  EXPECT_EQ(s->Load().x, top.x);
  EXPECT_EQ(s->sp, StackLimit);
  State popped = s->Pop();
  EXPECT_EQ(popped.x, 4095);
  // Top() after a Pop is the slot just vacated, wiped to zero. The entry beneath it would show x =
  // 4094 and a non-null p.
  EXPECT_EQ(s->Top()->x, 0);
  EXPECT_EQ(s->Top()->p, nullptr);
  ResetStack(s);
  EXPECT_EQ(s->sp, 0u);
  // Slot 10 held x = 10, so a reset must wipe the used entries as well as sp.
  EXPECT_EQ(s->sb[10].x, 0);
  FreeStack(s);
}

TEST(EncoderVars, BufferPoolTakesOnlyUpToOneMiB) {
  Buf* big = NewBytes();
  size_t before = PooledBytes();
  big->Grow((1u << 20) + 1);
  big->cap = (1u << 20) + 1;
  FreeBytes(big);
  EXPECT_EQ(PooledBytes(), before);
  // Exactly 1 MiB is still pooled: the bound is inclusive.
  Buf* fit = new Buf(1u << 20);
  FreeBytes(fit);
  EXPECT_EQ(PooledBytes(), before + 1);
  Buf* again = NewBytes();
  EXPECT_EQ(again->len, 0u);
  FreeBytes(again);
}

TEST(EncoderVars, SimpleByte) {
  EXPECT_TRUE(IsSimpleByte(rtype::TypeOf<uint8_t>()));
  EXPECT_FALSE(IsSimpleByte(rtype::TypeOf<int8_t>()));
  EXPECT_EQ(Error_type(rtype::TypeOf<void*>()).Message(), "json: unsupported type: unsafe.Pointer");
  EXPECT_EQ(ERR_too_deep().Message(), "json: unsupported value: Value nesting too deep");
}

}  // namespace
}  // namespace brisa::internal::encoder
