// The listing rule's key digests: SipHash-2-4 with its 128-bit output as the reference gives
// it, and two keys that the plain string hash cannot tell apart told apart.
#include "lib/kov/key_digest.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>

#include "lib/base/fmt.h"

namespace kov {
namespace {

// The digest's 16 bytes in the reference's output order, as hex.
std::string Hex(const Digest& d) {
  std::string out;
  for (uint64_t half : {d.first, d.second}) {
    for (int i = 0; i < 8; i++) {
      out += base::Sprintf("%02X", static_cast<unsigned>((half >> (8 * i)) & 0xff));
    }
  }
  return out;
}

TEST(KeyDigest, SipHash128GivesTheReferenceOutput) {
  // Key 00 01 .. 0f, message 00 01 .. n-1: the reference vectors, also at the word bounds.
  const struct {
    size_t n;
    const char* out;
  } cases[] = {
      {0, "A3817F04BA25A8E66DF67214C7550293"},  {7, "A1F1EBBED8DBC153C0B84AA61FF08239"},
      {8, "3B62A9BA6258F5610F83E264F31497B4"},  {15, "5493E99933B0A8117E08EC0F97CFC3D9"},
      {16, "6EE2A4CA67B054BBFD3315BF85230577"}, {63, "5150D1772F50834A503E069A973FBD7C"},
  };
  std::string message;
  for (int i = 0; i < 64; i++) message.push_back(static_cast<char>(i));
  for (const auto& c : cases) {
    EXPECT_EQ(Hex(SipHash128(0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL,
                             std::string_view(message).substr(0, c.n))),
              c.out)
        << c.n << " bytes";
  }
}

TEST(KeyDigest, TellsApartKeysThePlainHashDoesNot) {
  // Two keys found by walking the plain hash until it came round.
  const std::string a = "0c0d560dc4220e70", b = "03f3e6af8a4ef6d6";
  ASSERT_EQ(std::hash<std::string_view>{}(a), std::hash<std::string_view>{}(b));
  EXPECT_NE(KeyDigest(a), KeyDigest(b));
  EXPECT_EQ(KeyDigest(a), KeyDigest(std::string(a)));
}

}  // namespace
}  // namespace kov
