/*
 * Pins the hash to fixed values and checks it against a separate rebuild of its block steps, at
 * shifted addresses and with different seeds. Inputs come from two small generators, and the
 * expected numbers must stay as they are because callers depend on the exact bits.
 */
#include "lib/utils/internal/wyhash/wyhash.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace utils::internal::wyhash {
namespace {

// Bytes 0 to n - 1; from n = 129 on, some exceed 127, so a sign-extended read would show.
std::string Counting(int n) {
  std::string s;
  for (int i = 0; i < n; i++) s.push_back(static_cast<char>(i));
  return s;
}

std::string Letters(char last) {
  std::string s;
  for (char c = 'a'; c <= last; c++) s.push_back(c);
  return s;
}

// Lengths 0, 3, 4, 7 and 8 each reach a different tail branch, and 16 takes the two-word tail.
// Length 17 takes one 16-byte step and leaves 1 byte; 100 takes one block and two steps and leaves
// 4; 200 takes three blocks and leaves 8.
TEST(Wyhash, KnownVectorsCoverEveryPath) {
  struct Case {
    std::string input;
    uint64_t want;
  };
  const std::vector<Case> cases = {
      {"", 0x42bc986dc5eec4d3ull},
      {"abc", 0xb4808df22d44ffcfull},
      {"abcd", 0xce923e5b55e84914ull},
      {"abcdefg", 0xce8a19cc22fbe893ull},
      {"abcdefgh", 0x0f567cd80a93cfb3ull},
      {Letters('p'), 0x4ff3b52ca1e858d2ull},
      {Letters('q'), 0x6178644e97fe2715ull},
      {Counting(100), 0x556bc96bdfeaca30ull},
      {Counting(200), 0x6d6c0c113e58c8b1ull},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Sum64String(c.input), c.want) << "length " << c.input.size();
  }
}

// A direct transcription of the block structure for 64 and 65 bytes, so the
// boundary between the 16-byte loop and the 64-byte loop is pinned down.
uint64_t R64(const std::string& s, size_t at) {
  uint64_t v = 0;
  for (int k = 7; k >= 0; k--) v = v << 8 | static_cast<unsigned char>(s[at + k]);
  return v;
}

TEST(Wyhash, SixtyFourAndSixtyFiveBytesTakeDifferentLoops) {
  std::string s64 = Counting(64);
  uint64_t seed = s0;
  // Three steps cover bytes 0 to 47; the last 16 belong to the tail, since both loops need more
  // than their own size.
  for (size_t at = 0; at < 48; at += 16) seed = _wymix(R64(s64, at) ^ s1, R64(s64, at + 8) ^ seed);
  uint64_t want64 = _wymix(s1 ^ 64, _wymix(R64(s64, 48) ^ s1, R64(s64, 56) ^ seed));
  EXPECT_EQ(Sum64String(s64), want64);

  std::string s65 = Counting(65);
  seed = s0;
  uint64_t see1 = s0;
  uint64_t ns = _wymix(R64(s65, 0) ^ s1, R64(s65, 8) ^ seed) ^ _wymix(R64(s65, 16) ^ s2, R64(s65, 24) ^ seed);
  see1 = _wymix(R64(s65, 32) ^ s3, R64(s65, 40) ^ see1) ^ _wymix(R64(s65, 48) ^ s4, R64(s65, 56) ^ see1);
  seed = ns ^ see1;
  uint64_t b = static_cast<unsigned char>(s65[64]);
  // The single byte left after the block stands in all three positions of the short tail.
  uint64_t a = b << 16 | b << 8 | b;
  uint64_t want65 = _wymix(s1 ^ 65, _wymix(a ^ s1, seed));
  EXPECT_EQ(Sum64String(s65), want65);
}

TEST(Wyhash, AlignmentDoesNotChangeTheHash) {
  std::string input = Counting(200);
  uint64_t want = Sum64String(input);
  // The 16 spare bytes leave room for the largest shift, 7.
  std::vector<char> storage(input.size() + 16);
  for (size_t off = 0; off < 8; off++) {
    std::memcpy(storage.data() + off, input.data(), input.size());
    EXPECT_EQ(Sum64String(std::string_view(storage.data() + off, input.size())), want) << off;
  }
}

TEST(Wyhash, SeedChangesTheHash) {
  EXPECT_NE(Sum64StringWithSeed("abc", 1), Sum64StringWithSeed("abc", 2));
  EXPECT_EQ(Sum64StringWithSeed("abc", s0), Sum64String("abc"));
}

}  // namespace
}  // namespace utils::internal::wyhash
