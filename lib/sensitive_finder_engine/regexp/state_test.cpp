#include "lib/sensitive_finder_engine/regexp/state.h"

#include <gtest/gtest.h>

namespace sensitive_finder_engine::regexp {
namespace {

TEST(AutomatonState, Encoding) {
  EXPECT_EQ(nstate{}.enc(), std::string("\0\0", 2));
  nstate s;
  s.q.Add(5);
  s.q.Add(3);
  EXPECT_EQ(s.q.Dense(), (std::vector<uint32_t>{5, 3}));
  EXPECT_EQ(s.enc(), std::string("\x00\x00\x04\x02", 4));
  nstate neg;
  neg.partial = -1;
  EXPECT_EQ(neg.enc(), std::string(9, '\xFF') + "\x01" + std::string(1, '\0'));
  nstate f;
  f.flag = flagEOT | flagWord;
  EXPECT_EQ(f.enc(), std::string("\x00\x18", 2));
  nstate big;
  big.q.Add(0);
  big.q.Add(200);
  EXPECT_EQ(big.enc(), std::string("\x00\x00\x01\xC8\x01", 5));
}

TEST(AutomatonState, SparseSet) {
  sparse::Set s(4);
  s.Add(2);
  s.Add(2);
  s.Add(9);
  EXPECT_TRUE(s.Has(2));
  EXPECT_TRUE(s.Has(9));
  EXPECT_FALSE(s.Has(3));
  s.Clear();
  EXPECT_FALSE(s.Has(2));
  EXPECT_TRUE(s.Dense().empty());
}

TEST(AutomatonState, MatchState) {
  const dstate& d = dmatch();
  int self = 0;
  for (const dstate* n : d.next) self += n == &d;
  EXPECT_EQ(self, 255);
  EXPECT_EQ(d.next['\n'], nullptr);
  EXPECT_TRUE(d.matchNL);
  EXPECT_TRUE(d.matchEOT);
  EXPECT_EQ(d.enc, std::string("\0\0", 2));
}

}  // namespace
}  // namespace sensitive_finder_engine::regexp
