// The block scans against byte-by-byte references: every length up to a few blocks, with a
// marked byte at every position and none at all.
#include "lib/tamber/internal/bytescan/bytescan.h"

#include <gtest/gtest.h>

#include <string>

namespace tamber::internal::bytescan {
namespace {

__m128i markLineBreak(__m128i x) {
  return _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('\r')),
                                   _mm_cmpeq_epi8(x, _mm_set1_epi8('\n'))),
                      _mm_cmpeq_epi8(x, _mm_setzero_si128()));
}

bool isLineBreak(char c) { return c == '\r' || c == '\n' || c == '\0'; }

TEST(AnyByte, MatchesAByteByByteTest) {
  for (size_t n = 0; n <= 50; n++) {
    // The text sits inside a larger buffer of marked bytes: a scan that reads outside it
    // reports a mark that is not there.
    std::string buf(n + 40, '\n');
    char* text = buf.data() + 20;
    for (size_t i = 0; i < n; i++) text[i] = static_cast<char>('a' + i % 26);
    EXPECT_FALSE(AnyByte(std::string_view(text, n), markLineBreak)) << n;
    for (size_t at = 0; at < n; at++) {
      for (char mark : {'\r', '\n', '\0'}) {
        char saved = text[at];
        text[at] = mark;
        std::string_view v(text, n);
        bool want = false;
        for (char c : v) want |= isLineBreak(c);
        EXPECT_EQ(AnyByte(v, markLineBreak), want) << n << " at " << at;
        text[at] = saved;
      }
    }
  }
}

TEST(LowerASCII, MatchesAByteByByteLowering) {
  const std::string sample = "Host-127.0.0.1:80/AbCdEfGhIjKlMnOpQrStUvWxYz@[]^_`{\xc4\xe4\x7f";
  for (size_t n = 0; n <= sample.size(); n++) {
    for (size_t start = 0; start + n <= sample.size(); start += 7) {
      std::string got = sample.substr(start, n);
      std::string want = got;
      for (char& c : want) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
      }
      LowerASCII(got.data(), got.size());
      EXPECT_EQ(got, want) << n << " from " << start;
    }
  }
}

}  // namespace
}  // namespace tamber::internal::bytescan
