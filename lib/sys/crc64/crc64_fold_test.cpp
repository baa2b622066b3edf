/*
 * Checks the CRC-64 kernels in a chain: a bit-at-a-time reference confirms the portable kernel,
 * which then serves as the reference for the folding one on long inputs. The last test compares
 * Update, whichever kernel it picks, with the bitwise result. The generators have fixed seeds, so
 * a failing case comes back on the next run.
 */
#include "lib/sys/crc64/crc64_fold.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "lib/sys/crc64/crc64.h"

namespace sys::crc64 {
namespace {

// Bit at a time, straight from the definition (reflected polynomial, inverted register).
uint64_t bitwise(uint64_t crc, const uint8_t* p, size_t n) {
  uint64_t r = ~crc;
  for (size_t i = 0; i < n; ++i) {
    r ^= p[i];
    for (int b = 0; b < 8; ++b) r = (r & 1) != 0 ? (r >> 1) ^ 0xC96C5795D7870F42ULL : r >> 1;
  }
  return ~r;
}

std::vector<uint8_t> randomBytes(std::mt19937_64& rng, size_t n) {
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

TEST(Crc64FoldTest, PortableMatchesTheDefinition) {
  std::mt19937_64 rng(7);
  const std::vector<uint8_t> data = randomBytes(rng, 5000);
  // The data starts at offset 1 to get an odd address; the longest case, 4999 bytes, then ends
  // exactly at the buffer's end.
  for (size_t n : {size_t(0), size_t(1), size_t(15), size_t(16), size_t(255), size_t(4999)}) {
    const uint64_t init = rng();
    EXPECT_EQ(UpdatePortable(init, data.data() + 1, n), bitwise(init, data.data() + 1, n)) << n;
  }
}

// The folding kernel against the portable one: seeded lengths (around the block edges and
// beyond), alignments and running values, and a stream split at seeded points.
TEST(Crc64FoldTest, FoldedMatchesPortable) {
  if (!FoldSupported()) GTEST_SKIP() << "no VPCLMULQDQ with AVX2 on this processor";
  std::mt19937_64 rng(20261228);
  // The 64 spare bytes leave room for the largest offset, 63, before the longest input.
  const std::vector<uint8_t> data = randomBytes(rng, (1 << 20) + 64);
  // Folding begins at 512 bytes: 511 goes to the table kernel whole, 513 is two folded blocks and
  // one byte left over.
  std::vector<size_t> lengths = {0, 1, 255, 256, 257, 511, 512, 513, 767, 768, 769, 1024, 4096, 65536, 1 << 20};
  for (int i = 0; i < 3000; ++i) lengths.push_back(rng() % 9000);
  for (size_t n : lengths) {
    const size_t offset = rng() % 64;
    const uint64_t init = (rng() & 1) != 0 ? 0 : rng();
    const uint8_t* p = data.data() + offset;
    ASSERT_EQ(UpdateFolded(init, p, n), UpdatePortable(init, p, n)) << "n=" << n << " offset=" << offset;
  }
  for (int i = 0; i < 200; ++i) {
    const size_t n = rng() % (1 << 20);
    // An empty stream has no cut to draw, and rng() % 0 would be undefined.
    const size_t cut = n == 0 ? 0 : rng() % n;
    const uint64_t whole = UpdatePortable(0, data.data(), n);
    EXPECT_EQ(UpdateFolded(UpdateFolded(0, data.data(), cut), data.data() + cut, n - cut), whole) << n << " " << cut;
  }
}

TEST(Crc64FoldTest, UpdateUsesAMatchingKernel) {
  std::mt19937_64 rng(3);
  const std::vector<uint8_t> data = randomBytes(rng, 3000);
  EXPECT_EQ(Update(0, data.data(), data.size()), bitwise(0, data.data(), data.size()));
  // Where folding is supported, 2001 bytes are seven blocks (1792 bytes) and a tail of 209.
  EXPECT_EQ(Update(12345, data.data() + 3, 2001), bitwise(12345, data.data() + 3, 2001));
}

}  // namespace
}  // namespace sys::crc64
