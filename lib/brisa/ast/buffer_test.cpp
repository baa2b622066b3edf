// The chunked lists: stable slots across growth, the chunk-table growth rule, removal, moves,
// sorting and the key index.
#include "lib/brisa/ast/buffer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brisa::ast {
namespace {

// Number nodes whose text equals their position, so a test can tell from the text where an entry
// came from.
std::vector<Node> Numbers(int n) {
  std::vector<Node> v;
  for (int i = 0; i < n; i++) v.push_back(NewNumber(std::to_string(i)));
  return v;
}

std::string Keys(const linkedPairs& l) {
  std::string s;
  for (int64_t i = 0; i < l.Len(); i++) s += l.At(i)->Key + ",";
  return s;
}

TEST(LinkedNodes, SlotsStayPutAndChunksAppearPastSixteen) {
  linkedNodes l;
  for (const Node& n : Numbers(16)) l.Push(n);
  EXPECT_EQ(l.tailLength(), 0);
  EXPECT_EQ(l.At(16), nullptr);
  EXPECT_EQ(l.At(-1), nullptr);
  EXPECT_EQ(l.Cap(), 16);
  // Both ends of the range give null: position 16 is one past the last entry, although the head is
  // now full.
  Node* first = l.At(0);
  l.Push(NewNumber("16"));
  EXPECT_EQ(l.Cap(), 32);
  EXPECT_EQ(l.At(0), first);
  ASSERT_NE(l.At(16), nullptr);
  EXPECT_EQ(*l.At(16)->String(), "16");
  l.Pop();
  EXPECT_EQ(l.Len(), 16);
  EXPECT_EQ(l.tailLength(), 1);  // the chunk stays allocated
  linkedNodes empty;
  empty.Pop();
  EXPECT_EQ(empty.Len(), 0);
}

// 320 nodes fill the head and 19 chunks. Each capacity follows from the last by c + c / 2 + 1, as
// in 7 + 3 + 1 = 11, and 17 gives 26, enough for 19.
TEST(LinkedNodes, ChunkTableGrowsByHalfPlusOne) {
  linkedNodes l;
  std::vector<int64_t> caps;
  for (const Node& n : Numbers(16 * 20)) {
    l.Push(n);
    // Records a capacity only when it changes, beginning with 0 while the head is filling.
    if (caps.empty() || caps.back() != l.tailCapacity()) caps.push_back(l.tailCapacity());
  }
  EXPECT_EQ(caps, (std::vector<int64_t>{0, 1, 2, 4, 7, 11, 17, 26}));
}

TEST(LinkedNodes, MoveOneAndSlices) {
  struct Case {
    int64_t src, dst;
    // The last two cases leave the list alone: equal positions, and a target equal to the length.
    std::string want;
  } cases[] = {{0, 2, "1,2,0,"}, {2, 0, "2,0,1,"}, {1, 1, "0,1,2,"}, {0, 3, "0,1,2,"}};
  for (const Case& c : cases) {
    linkedNodes l;
    std::vector<Node> v = Numbers(3);
    l.FromSlice(v);
    l.MoveOne(c.src, c.dst);
    std::string got;
    for (int64_t i = 0; i < l.Len(); i++) got += *l.At(i)->String() + ",";
    EXPECT_EQ(got, c.want) << c.src << "->" << c.dst;
  }
  linkedNodes l;
  std::vector<Node> v33 = Numbers(33);
  l.FromSlice(v33);
  EXPECT_EQ(l.Len(), 33);
  EXPECT_EQ(l.tailLength(), 2);
  // Filling reserves half as much again: two chunks get room for 2 + 1 = 3.
  EXPECT_EQ(l.tailCapacity(), 3);
  EXPECT_EQ(*l.At(32)->String(), "32");
  std::vector<Node> shortDst(2, NewNumber("x"));
  // The destination has room for 2 of 33 entries, so nothing at all is copied.
  l.ToSlice(shortDst);
  EXPECT_EQ(*shortDst[0].String(), "x");
  linkedNodes none;
  none.FromSlice({});
  EXPECT_EQ(none.Len(), 0);
}

TEST(LinkedPairs, IndexLookupAndSort) {
  linkedPairs l;
  l.Push(NewPair("k", NewNumber("1")));
  l.Push(NewPair("k", NewNumber("2")));
  EXPECT_EQ(*l.Get("k").first->Value.String(), "1");  // no index: the earlier pair
  l.BuildIndex();
  EXPECT_EQ(*l.Get("k").first->Value.String(), "2");  // index: the later pair
  EXPECT_EQ(l.Get("absent").second, -1);

  linkedPairs s;
  // The length is read before the push, so the values are b0, ab1, a2 and b3, which shows which
  // "b" came first.
  for (const char* k : {"b", "ab", "a", "b"}) s.Push(NewPair(k, NewString(std::string(k) + std::to_string(s.Len()))));
  s.BuildIndex();
  s.Sort();
  EXPECT_EQ(Keys(s), "a,ab,b,b,");
  EXPECT_EQ(*s.At(2)->Value.String(), "b0");  // stable
  // Position 1 is where "ab" lands after sorting, so the index must have been rebuilt.
  EXPECT_EQ(s.Get("ab").second, 1);
  s.Unset(1);
  EXPECT_EQ(s.Get("ab").second, -1);
  // Unset empties the slot but keeps it, so the other positions do not shift.
  EXPECT_EQ(s.Len(), 4);
}

TEST(LinkedNodes, DestroyingADeepChainTakesBoundedStack) {
  // 200,000 nested one-element arrays built by hand: released without recursion.
  Node n = NewNumber("1");
  for (int i = 0; i < 200000; i++) n = NewArray(std::span<const Node>(&n, 1));
  // Dropping the outermost array starts the release of the whole chain; reaching the next line is
  // the whole check.
  n = Node();
  SUCCEED();
}

}  // namespace
}  // namespace brisa::ast
