/*
 * Exercises IsBadTrailer and the Trailer class. Names reach a trailer through SetTrailers, which
 * parses a comma list, or through Set and Add; values for declared names come from UpdateArgBytes.
 * The tests then read the result back as the name list (GetBytes) and as the written block
 * (Header). Refused names are checked by the exact error text, so a change of wording breaks them.
 */
#include "lib/tamber/pkg/protocol/trailer.h"

#include <gtest/gtest.h>

namespace tamber::pkg::protocol {
namespace {

// The mixed spellings show that letter case is ignored. '\r' (0x0d) and '-' (0x2d) differ only in
// bit 0x20, the bit that folds letters, so a fold applied to every byte would wrongly match
// "Content\rLength".
TEST(TrailerTest, ForbiddenNames) {
  for (const char* name : {"Authorization",
                           "connection",
                           "Content-Encoding",
                           "content-length",
                           "CONTENT-TYPE",
                           "Content-Range",
                           "Expect",
                           "host",
                           "Keep-Alive",
                           "Max-Forwards",
                           "Proxy-Authenticate",
                           "proxy-authorization",
                           "Proxy-Connection",
                           "Range",
                           "te",
                           "TE",
                           "Trailer",
                           "transfer-encoding",
                           "WWW-Authenticate",
                           ""}) {
    EXPECT_TRUE(IsBadTrailer(name)) << name;
  }
  // Near misses: a bare prefix, a name one letter short, and names one letter too long must all
  // pass, so matching is on whole names.
  for (const char* name : {"X-Checksum", "Content-Md5", "Content-", "Proxy-Foo", "Proxy-Connectio",
                           "Expires", "Hosts", "Tee", "Server-Timing"}) {
    EXPECT_FALSE(IsBadTrailer(name)) << name;
  }
  // Only letters fold: a name with other bytes in place of '-' is allowed.
  EXPECT_FALSE(IsBadTrailer("Content\rLength"));
}

TEST(TrailerTest, SetTrailersDeclaresNames) {
  Trailer t;
  // Blanks around a name are trimmed and the trailing comma adds no third entry.
  std::string names = " x-sum ,  x-time,";
  EXPECT_TRUE(t.SetTrailers(names).ok());
  EXPECT_EQ(t.GetBytes(), "X-Sum, X-Time");
  EXPECT_EQ(t.GetTrailers().size(), 2u);
  EXPECT_TRUE(t.GetTrailers()[0].noValue);

  // A forbidden name is skipped; only the last name decides the result.
  std::string mixed = "Host, X-A";
  EXPECT_TRUE(t.SetTrailers(mixed).ok());
  EXPECT_EQ(t.GetBytes(), "X-A");
  // "X-A" is stored before the last name fails, so an error does not mean an empty list.
  std::string bad_last = "X-A, content-length";
  base::Error err = t.SetTrailers(bad_last);
  EXPECT_EQ(err.Message(), "forbidden trailer key: \"Content-Length\"");
  EXPECT_EQ(t.GetBytes(), "X-A");
  std::string empty_pieces = ",, ,X-B";
  EXPECT_TRUE(t.SetTrailers(empty_pieces).ok());
  EXPECT_EQ(t.GetBytes(), "X-B");

  // The flag acts on later calls: "x-raw" keeps its lower case.
  t.DisableNormalizing();
  std::string raw = "x-raw";
  EXPECT_TRUE(t.SetTrailers(raw).ok());
  EXPECT_EQ(t.GetBytes(), "x-raw");
}

TEST(TrailerTest, ValuesAndBlock) {
  Trailer t;
  EXPECT_EQ(t.Header(), "\r\n");
  std::string names = "X-A, X-B";
  ASSERT_TRUE(t.SetTrailers(names).ok());
  EXPECT_TRUE(t.UpdateArgBytes("X-A", "1").ok());
  EXPECT_TRUE(t.UpdateArgBytes("X-A", "2").ok());  // the first value stays
  // An undeclared name reports success, yet the block below does not contain it.
  EXPECT_TRUE(t.UpdateArgBytes("X-Undeclared", "3").ok());
  EXPECT_EQ(t.Header(), "X-A: 1\r\nX-B: \r\n\r\n");
  EXPECT_EQ(t.UpdateArgBytes("TE", "x").Message(), "forbidden trailer key: \"TE\"");

  EXPECT_TRUE(t.Set("x-a", "replaced\r\nEvil: 1").ok());
  // Set replaced the declared entry in place; Add puts a second X-A after X-B. Peek returns the
  // raw value, while Header turns CR and LF into one space each, so a value cannot start a new
  // line.
  EXPECT_TRUE(t.Add("x-a", "second").ok());
  EXPECT_EQ(t.Peek("X-A"), "replaced\r\nEvil: 1");
  EXPECT_EQ(t.Header(), "X-A: replaced  Evil: 1\r\nX-B: \r\nX-A: second\r\n\r\n");
  EXPECT_EQ(t.Set("Content-Type", "x").Message(), "forbidden trailer key: \"Content-Type\"");
  EXPECT_EQ(t.Add("", "x").Message(), "forbidden trailer key: \"\"");
  // Del removes both X-A entries.
  t.Del("x-a");
  EXPECT_EQ(t.GetBytes(), "X-B");
}

TEST(TrailerTest, CopyKeepsMarksAndFlag) {
  Trailer src, dst;
  src.DisableNormalizing();
  std::string names = "x-a";
  ASSERT_TRUE(src.SetTrailers(names).ok());
  // This entry must be gone after the copy, which replaces and does not merge.
  ASSERT_TRUE(dst.Set("X-Old", "1").ok());
  src.CopyTo(&dst);
  EXPECT_TRUE(dst.IsDisableNormalizing());
  ASSERT_EQ(dst.GetTrailers().size(), 1u);
  EXPECT_TRUE(dst.GetTrailers()[0].noValue);
  EXPECT_EQ(dst.GetBytes(), "x-a");
  dst.Reset();
  EXPECT_FALSE(dst.IsDisableNormalizing());
  EXPECT_TRUE(dst.Empty());
}

}  // namespace
}  // namespace tamber::pkg::protocol
