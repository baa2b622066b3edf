/*
 * Checks the digest, the lookup table and CRC64Combine against one another and against the known
 * checksum of "123456789". Most cases go through crcOf, which digests a whole string from an
 * initial value of 0. The random data comes from fixed seeds, so a failure repeats on every run.
 */
#include "lib/kov/crc.h"

#include <random>

#include <gtest/gtest.h>

namespace kov {
namespace {

uint64_t crcOf(std::string_view s) {
  auto d = NewCRC(DefaultCrcTable(), 0);
  d->Write(s);
  return d->Sum64();
}

TEST(KovCrc, CheckValueSumAndChaining) {
  auto d = NewCRC(DefaultCrcTable(), 0);
  EXPECT_EQ(d->Sum64(), 0u);
  EXPECT_EQ(d->Sum({}), std::vector<uint8_t>(8, 0));
  d->Write("12345");
  d->Write("6789");
  EXPECT_EQ(d->Sum64(), 0x995DC9BBDF1939FAULL);
  // Sum appends to the bytes it is given, so the 0xAA stays in front.
  EXPECT_EQ(d->Sum({0xAA}),
            (std::vector<uint8_t>{0xAA, 0x99, 0x5D, 0xC9, 0xBB, 0xDF, 0x19, 0x39, 0xFA}));
  EXPECT_EQ(crc64Base64(d->Sum64()), "mV3Ju98ZOfo=");

  auto cont = NewCRC(DefaultCrcTable(), crcOf("12345"));
  cont->Write("6789");
  EXPECT_EQ(cont->Sum64(), 0x995DC9BBDF1939FAULL);
  cont->Reset();  // back to empty, not to the initial value
  EXPECT_EQ(cont->Sum64(), 0u);
  EXPECT_EQ(cont->Size(), 8);
  EXPECT_EQ(cont->BlockSize(), 1);
}

TEST(KovCrc, TableProviderIsSharedAndMatchesKernel) {
  const CrcTable* t = DefaultCrcTable();
  EXPECT_EQ(t, DefaultCrcTable());
  EXPECT_EQ((*t)[128], kCrc64Poly);  // the set bit leaves on the last of the 8 shifts
  std::mt19937_64 rng(7);
  std::string data(100000, '\0');
  for (auto& c : data) c = static_cast<char>(rng());
  // The lengths include empty input, odd tails and both sides of 64 bytes, where a block-wise
  // kernel and the byte loop could part.
  for (size_t len : {0u, 1u, 7u, 63u, 64u, 1000u, 100000u}) {
    EXPECT_EQ(crc64TableUpdate(*t, 0, reinterpret_cast<const uint8_t*>(data.data()), len),
              crcOf(std::string_view(data).substr(0, len)))
        << len;
  }
}

TEST(KovCrc, Combine) {
  EXPECT_EQ(CRC64Combine(crcOf("12345"), crcOf("6789"), 4), 0x995DC9BBDF1939FAULL);
  // With a length of 0 the second checksum is ignored, even a non-zero one.
  EXPECT_EQ(CRC64Combine(0x1234, 0xFFFF, 0), 0x1234u);
  std::mt19937_64 rng(11);
  std::string data(300000, '\0');
  for (auto& c : data) c = static_cast<char>(rng());
  // A cut at 0 leaves the first piece empty; one at 299999 leaves a single byte in the second.
  for (size_t cut : {0u, 1u, 4095u, 65536u, 299999u}) {
    std::string_view a = std::string_view(data).substr(0, cut);
    std::string_view b = std::string_view(data).substr(cut);
    EXPECT_EQ(CRC64Combine(crcOf(a), crcOf(b), b.size()), crcOf(data)) << cut;
  }
}

}  // namespace
}  // namespace kov
