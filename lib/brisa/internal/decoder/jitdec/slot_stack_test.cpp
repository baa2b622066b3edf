// The stack of open lists' elements: slots that stay put across blocks, lists moved out whole
// from any position, and values destroyed when the stack is cut.
#include "lib/brisa/internal/decoder/jitdec/slot_stack.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brisa::internal::decoder::jitdec {
namespace {

constexpr size_t kBlock = SlotStack::kBlockSlots;

// Pushes n texts "p<i>" and returns their slots.
std::vector<rtype::Any*> PushTexts(SlotStack& s, size_t n, const std::string& p) {
  std::vector<rtype::Any*> slots;
  for (size_t i = 0; i < n; i++) {
    rtype::Any* slot = s.Push();
    EXPECT_TRUE(slot->IsNil());
    *slot = p + std::to_string(i);
    slots.push_back(slot);
  }
  return slots;
}

TEST(SlotStack, SlotsStayWhileTheStackGrows) {
  SlotStack s;
  std::vector<rtype::Any*> slots = PushTexts(s, 3 * kBlock + 5, "v");
  ASSERT_EQ(s.size(), 3 * kBlock + 5);
  for (size_t i : {size_t{0}, kBlock - 1, kBlock, 2 * kBlock + 7, 3 * kBlock + 4}) {
    EXPECT_EQ(*slots[i]->As<std::string>(), "v" + std::to_string(i));
  }
}

// A list that starts inside a block, spans whole blocks and ends inside another: its values
// move out in order, the values below it stay where they were, and the stack grows again.
TEST(SlotStack, ListsMoveOutFromAnyPosition) {
  for (size_t below : {size_t{0}, size_t{1}, kBlock - 1, kBlock, kBlock + 3}) {
    for (size_t n : {size_t{0}, size_t{1}, kBlock, 2 * kBlock + 1}) {
      SCOPED_TRACE(::testing::Message() << "below " << below << ", list " << n);
      SlotStack s;
      std::vector<rtype::Any*> kept = PushTexts(s, below, "k");
      PushTexts(s, n, "e");
      std::vector<rtype::Any> list;
      s.MoveTopInto(below, &list);
      ASSERT_EQ(list.size(), n);
      EXPECT_EQ(list.capacity(), n);
      for (size_t i = 0; i < n; i += (n > 8 ? n / 7 : 1)) {
        EXPECT_EQ(*list[i].As<std::string>(), "e" + std::to_string(i));
      }
      if (n > 0) {
        EXPECT_EQ(*list.back().As<std::string>(), "e" + std::to_string(n - 1));
      }
      ASSERT_EQ(s.size(), below);
      for (size_t i = 0; i < below; i += (below > 8 ? below / 7 : 1)) {
        EXPECT_EQ(*kept[i]->As<std::string>(), "k" + std::to_string(i));
      }
      std::vector<rtype::Any*> again = PushTexts(s, kBlock + 2, "a");
      EXPECT_EQ(*again.back()->As<std::string>(), "a" + std::to_string(kBlock + 1));
      if (below > 0) {
        EXPECT_EQ(*kept.back()->As<std::string>(), "k" + std::to_string(below - 1));
      }
    }
  }
}

TEST(SlotStack, TruncateDestroysTheValuesAbove) {
  SlotStack s;
  PushTexts(s, kBlock + 10, "t");
  std::vector<rtype::Any> inner(3, rtype::Any(std::string(100, 'x')));
  *s.Push() = std::move(inner);  // a value holding further heap values
  s.Truncate(5);
  EXPECT_EQ(s.size(), 5u);
  std::vector<rtype::Any*> fresh = PushTexts(s, 2, "f");
  EXPECT_EQ(*fresh[1]->As<std::string>(), "f1");
  s.Truncate(0);
  EXPECT_EQ(s.size(), 0u);
}

}  // namespace
}  // namespace brisa::internal::decoder::jitdec
