/*
 * Exercises parsing and printing of SPIFFE IDs, first with accepted forms and then with one input
 * for each kind of refusal. Messages are compared in full, including the "spiffeid: " prefix, so
 * rewording an error in the parser breaks these tests.
 */
#include "lib/vesk/spiffeid/spiffeid.h"

#include <gtest/gtest.h>

namespace vesk::spiffeid {
namespace {

TEST(SpiffeIDTest, ParsesAndPrints) {
  auto id = FromString("spiffe://MyTD/a/b");
  ASSERT_TRUE(id.ok());
  EXPECT_EQ(id->GetTrustDomain().String(), "mytd");
  EXPECT_EQ(id->Path(), "/a/b");
  EXPECT_EQ(id->String(), "spiffe://mytd/a/b");
  EXPECT_EQ(id->GetTrustDomain().IDString(), "spiffe://mytd");

  auto upper = FromString("SPIFFE://td/x");
  ASSERT_TRUE(upper.ok());
  EXPECT_EQ(upper->String(), "spiffe://td/x");

  // The path is held decoded and encoded again when printed: "%20" becomes a space in Path() and
  // returns as "%20" in String(), while the colons stay as they are.
  auto escaped = FromString("spiffe://td/ns:user/id:a%20b");
  ASSERT_TRUE(escaped.ok());
  EXPECT_EQ(escaped->Path(), "/ns:user/id:a b");
  EXPECT_EQ(escaped->String(), "spiffe://td/ns:user/id:a%20b");

  EXPECT_EQ(TrustDomain().IDString(), "");
  EXPECT_TRUE(ID().IsZero());
  EXPECT_EQ(ID().String(), "");
  EXPECT_EQ(FromURI(nullptr).err().Message(), "spiffeid: ID is nil");
}

TEST(SpiffeIDTest, RefusedForms) {
  // The first eight inputs parse as URLs and are refused by FromURI. The last three already fail
  // in the URL parser, so their messages carry its text after "unable to parse: ".
  const std::pair<std::string, std::string> cases[] = {
      {"", "spiffeid: ID is empty"},
      {"https://td/x", "spiffeid: invalid scheme"},
      {"spiffe://user@td/x", "spiffeid: user info is not allowed"},
      {"spiffe:///x", "spiffeid: trust domain is empty"},
      {"spiffe://td:8080/x", "spiffeid: port is not allowed"},
      {"spiffe://td:/x", "spiffeid: colon is not allowed in trust domain"},
      {"spiffe://td/x#f", "spiffeid: fragment is not allowed"},
      {"spiffe://td/x?q=1", "spiffeid: query is not allowed"},
      {"spiffe://td:bad/x", R"(spiffeid: unable to parse: parse "spiffe://td:bad/x": invalid port ":bad" after host)"},
      {"spiffe://t d/x", R"(spiffeid: unable to parse: parse "spiffe://t d/x": invalid character " " in host name)"},
      {"spiffe://td/a%zzb", R"(spiffeid: unable to parse: parse "spiffe://td/a%zzb": invalid URL escape "%zz")"},
  };
  for (const auto& [in, want] : cases) {
    auto id = FromString(in);
    ASSERT_FALSE(id.ok()) << in;
    EXPECT_EQ(id.err().Message(), want) << in;
  }
}

}  // namespace
}  // namespace vesk::spiffeid
