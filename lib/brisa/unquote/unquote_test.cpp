// Decoding string contents into owned strings.
#include "lib/brisa/unquote/unquote.h"

#include <gtest/gtest.h>

namespace brisa::unquote {
namespace {

namespace types = internal::native::types;

TEST(String, DecodesAndReplacesLoneSurrogates) {
  auto [s, err] = String("a\\nb\\u00e9");
  EXPECT_EQ(s, "a\nb\xc3\xa9");
  EXPECT_EQ(err.Code(), 0u);
  // A high surrogate with no low one after it: String passes replace as true, so the three bytes
  // of U+FFFD come out and decoding goes on to the '!'.
  auto [r, err2] = String("\\ud800!");
  EXPECT_EQ(r, "\xef\xbf\xbd!");
  EXPECT_EQ(err2.Code(), 0u);
  auto [bad, err3] = String("ab\\x");
  EXPECT_EQ(bad, "");
  EXPECT_EQ(err3.Code(), types::ERR_INVALID_ESCAPE);
}

TEST(IntoBytesUnsafe, LengthOnSuccessAndFailure) {
  std::string buf = "previous";
  EXPECT_EQ(intoBytesUnsafe("x\\ty", &buf, false), 0u);
  EXPECT_EQ(buf, "x\ty");
  buf = "previous";
  EXPECT_EQ(intoBytesUnsafe("\\ud800", &buf, false), types::ERR_INVALID_UNICODE);
  // Only the length is compared, since a failed decode may have overwritten the eight bytes.
  EXPECT_EQ(buf.size(), 8u);
  // Six input bytes fit in the eight, so the buffer does not grow and then shrinks to three.
  EXPECT_EQ(intoBytesUnsafe("\\ud800", &buf, true), 0u);
  EXPECT_EQ(buf, "\xef\xbf\xbd");
}

}  // namespace
}  // namespace brisa::unquote
