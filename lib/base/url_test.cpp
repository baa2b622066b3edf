/*
 * Checks ParseURL against a table of parts and a table of exact error texts, then the way back
 * through Hostname, Port and String.
 */
#include "lib/base/url.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(URLTest, ParsesTheParts) {
  struct Case {
    std::string in, scheme, opaque, host, path, query, fragment;
    // Tells only whether User is present; its value is not compared.
    bool user;
  };
  const Case cases[] = {
      {"spiffe://MyTD/a/b", "spiffe", "", "MyTD", "/a/b", "", "", false},
      {"SPIFFE://td/x", "spiffe", "", "td", "/x", "", "", false},
      {"unix:///var/run/a.sock", "unix", "", "", "/var/run/a.sock", "", "", false},
      {"unix:relative", "unix", "relative", "", "", "", "", false},
      {"tcp://[::1]:8081", "tcp", "", "[::1]:8081", "", "", "", false},
      {"spiffe://u@td/p%20q?x=1#frag", "spiffe", "", "td", "/p q", "x=1", "frag", true},
      {"", "", "", "", "", "", "", false},
  };
  for (const Case& c : cases) {
    auto u = ParseURL(c.in);
    // Has to be an ASSERT, since the lines below dereference u.
    ASSERT_TRUE(u.ok()) << c.in << ": " << u.err().Message();
    EXPECT_EQ(u->Scheme, c.scheme) << c.in;
    EXPECT_EQ(u->Opaque, c.opaque) << c.in;
    EXPECT_EQ(u->Host, c.host) << c.in;
    EXPECT_EQ(u->Path, c.path) << c.in;
    EXPECT_EQ(u->RawQuery, c.query) << c.in;
    EXPECT_EQ(u->Fragment, c.fragment) << c.in;
    EXPECT_EQ(u->User.has_value(), c.user) << c.in;
  }
}

TEST(URLTest, ErrorsReadAsThePlatformsParser) {
  const std::pair<std::string, std::string> cases[] = {
      {"spiffe://td:abc/x", R"(parse "spiffe://td:abc/x": invalid port ":abc" after host)"},
      {"spiffe://t d/x", R"(parse "spiffe://t d/x": invalid character " " in host name)"},
      {"spiffe://td/%zz", R"(parse "spiffe://td/%zz": invalid URL escape "%zz")"},
      {"://x", R"(parse "://x": missing protocol scheme)"},
      {"a:b/c\n", R"(parse "a:b/c\n": net/url: invalid control character in URL)"},
      {"x:y/z", ""},
      {"1a:b", R"(parse "1a:b": first path segment in URL cannot contain colon)"},
  };
  // An empty want marks an input that must parse: "x:y/z" has a scheme, so its rest is opaque,
  // while "1a:b" has none and fails on its colon. The control character row expects the newline
  // quoted as a backslash and an "n".
  for (const auto& [in, want] : cases) {
    auto u = ParseURL(in);
    if (want.empty()) {
      EXPECT_TRUE(u.ok()) << in;
      continue;
    }
    ASSERT_FALSE(u.ok()) << in;
    EXPECT_EQ(u.err().Message(), want);
  }
}

TEST(URLTest, HostnamePortAndText) {
  auto u = ParseURL("tcp://[::1]:8081");
  ASSERT_TRUE(u.ok());
  EXPECT_EQ(u->Hostname(), "::1");
  EXPECT_EQ(u->Port(), "8081");
  // These two have the same Scheme, Host and Path; only OmitHost makes them print differently.
  EXPECT_EQ(ParseURL("unix:///var/run/a.sock")->String(), "unix:///var/run/a.sock");
  EXPECT_EQ(ParseURL("unix:/var/run/a.sock")->String(), "unix:/var/run/a.sock");
  URL v;
  v.Scheme = "spiffe";
  v.Host = "td";
  // Set by hand as decoded text, so its "?" belongs to the path and must print as "%3F", while ":"
  // and "/" stay.
  v.Path = "/a b?c/d:e";
  EXPECT_EQ(v.String(), "spiffe://td/a%20b%3Fc/d:e");
}

}  // namespace
}  // namespace base
