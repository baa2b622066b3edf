// The alphabets and lookup tables of base64fast (plain data, built at compile time).
#pragma once

#include <cstdint>

namespace base64fast::native {

inline constexpr char kStdAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
inline constexpr char kURLAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// The value of each byte in an alphabet, -1 for bytes outside it.
struct DecodeTable {
  int8_t v[256];
};
constexpr DecodeTable MakeDecodeTable(const char* alphabet) {
  DecodeTable t{};
  for (int i = 0; i < 256; i++) t.v[i] = -1;
  for (int i = 0; i < 64; i++) t.v[static_cast<uint8_t>(alphabet[i])] = static_cast<int8_t>(i);
  return t;
}
inline constexpr DecodeTable kStdDecode = MakeDecodeTable(kStdAlphabet);
inline constexpr DecodeTable kURLDecode = MakeDecodeTable(kURLAlphabet);

// The two characters of each 12-bit value, for encoding 3 bytes with two lookups.
struct PairTable {
  uint16_t v[4096];
};
constexpr PairTable MakePairTable(const char* alphabet) {
  PairTable t{};
  for (int i = 0; i < 4096; i++) {
    t.v[i] = static_cast<uint16_t>(static_cast<uint8_t>(alphabet[i >> 6]) |
                                   (static_cast<uint8_t>(alphabet[i & 63]) << 8));
  }
  return t;
}
inline constexpr PairTable kStdPairs = MakePairTable(kStdAlphabet);
inline constexpr PairTable kURLPairs = MakePairTable(kURLAlphabet);

}  // namespace base64fast::native
