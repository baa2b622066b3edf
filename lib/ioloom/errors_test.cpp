/*
 * Pins how a number and a suffix combine into text, and that matching, number lookup and the
 * timeout test still work through the suffix.
 */
#include "lib/ioloom/errors.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace ioloom {
namespace {

TEST(ErrorsTest, TextsAndMatching) {
  struct Case {
    base::Error err;
    const char* text;
  };
  // An empty suffix adds no trailing space: kErrEOF with "" reads just "EOF".
  Case cases[] = {
      {Exception(kErrConnClosed, "when flush"), "connection has been closed when flush"},
      {Exception(kErrReadTimeout, "127.0.0.1:80"), "connection read timeout 127.0.0.1:80"},
      {Exception(kErrEOF, ""), "EOF"},
      {Exception(kErrConcurrentAccess, "when write"), "concurrent connection access when write"},
      {Exception(kErrUnsupported, "UDP"), "ioloom does not support UDP"},
      {Exception(base::New("boom"), "peer close"), "boom peer close"},
  };
  for (auto& c : cases) EXPECT_EQ(c.err.Message(), c.text);
  base::Error plain = base::New("x");
  EXPECT_EQ(Exception(plain, ""), plain);
  // By number, whatever the suffix.
  EXPECT_TRUE(base::Is(Exception(kErrEOF, "wait read"), ErrConnClosed()));
  // The match is one-way: an end of input counts as a closed connection, but not the reverse.
  EXPECT_FALSE(base::Is(Exception(kErrConnClosed, "wait read"), ErrEOF()));
  EXPECT_TRUE(base::Is(Exception(kErrReadTimeout, "a"), ErrReadTimeout()));
  // Each ErrnoError call makes a new handle, so only the number can match here.
  EXPECT_TRUE(base::Is(Exception(ErrnoError(ECONNRESET), "when flush"), ErrnoError(ECONNRESET)));
  EXPECT_EQ(ErrnoOf(Exception(ErrnoError(EPIPE), "when flush")), EPIPE);
  EXPECT_TRUE(IsTimeout(Exception(kErrWriteTimeout, "")));
  // A bare system errno can count as a timeout too.
  EXPECT_TRUE(IsTimeout(ErrnoError(EAGAIN)));
  EXPECT_FALSE(IsTimeout(Exception(kErrConnClosed, "")));
  EXPECT_TRUE(Errno(EMFILE).Temporary());
}

}  // namespace
}  // namespace ioloom
