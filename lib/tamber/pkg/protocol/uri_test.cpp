/*
 * Checks the URI class and normalizePath by feeding in targets and comparing the parts read back.
 * Most tests go through parse, which splits a target into host, path, query and fragment, and then
 * through the writers RequestURI and FullURI. Several cases exist in pairs because the code has
 * two routes: paths already normal against paths that need rewriting, and inputs below against
 * above the 16-byte block size.
 */
#include "lib/tamber/pkg/protocol/uri.h"

#include <gtest/gtest.h>

namespace tamber::pkg::protocol {
namespace {

TEST(URITest, NormalizePath) {
  struct Case {
    std::string in, out;
  };
  // Escapes are decoded before dot segments are resolved, so "/%2e%2e/x" becomes "/../x" and then
  // "/x". In "/a/../../b" the first step leaves "/../b", and the second stops at the root with
  // "/b". A final "/." is kept, as only "/./" is removed.
  for (const Case& c :
       {Case{"/a//b/./c/../d", "/a/b/d"}, Case{"/a%2Fb", "/a/b"}, Case{"/%2e%2e/x", "/x"},
        Case{"/a/b/..", "/a/"}, Case{"/..", "/"}, Case{"/a/.", "/a/."}, Case{"a/b", "/a/b"},
        Case{"", "/"}, Case{"/../../a", "/a"}, Case{"/a+b", "/a+b"}, Case{"/a/../../b", "/b"},
        Case{"/health", "/health"}, Case{"/a/.hidden", "/a/.hidden"}, Case{"/a/b/", "/a/b/"},
        Case{"/a//", "/a/"}, Case{"/a/..", "/"}, Case{"/%41", "/A"}, Case{"health", "/health"}}) {
    // Old content must be overwritten, not appended to.
    std::string out = "junk";
    normalizePath(out, c.in);
    EXPECT_EQ(out, c.out) << c.in;
  }
}

// A received path that is already normal is read as it came; every other is normalised. Both
// kinds survive copies, resets and a path set from the URI's own path.
TEST(URITest, PathAsReceivedOrNormalised) {
  struct Case {
    std::string target, path;
  };
  const Case cases[] = {
      {"/health", "/health"},
      {"/a/b?x=1", "/a/b"},
      {"/a//b", "/a/b"},
      {"/a/./b", "/a/b"},
      {"/a/%41", "/a/A"},
      {"/a/.hidden", "/a/.hidden"},
      {"/a/b/", "/a/b/"},
      {"/", "/"},
      {"/a.b/c", "/a.b/c"},
      {"/a/b/.", "/a/b/."},
      {"/0123456789abcdef/x", "/0123456789abcdef/x"},  // 16 bytes and more: the long scan
      {"/0123456789abcde//x", "/0123456789abcde/x"},
      {"/x/0123456789abcdef/.", "/x/0123456789abcdef/."},
      {"/x/0123456789abcdef/..", "/x/"},
  };
  for (const Case& c : cases) {
    URI u;
    u.parse("h", c.target, false);
    EXPECT_EQ(u.Path(), c.path) << c.target;
    URI copy;
    u.CopyTo(&copy);
    EXPECT_EQ(copy.Path(), c.path) << c.target;
    // The argument is a view into the URI's own storage, so SetPath has to copy it before it
    // rewrites path_. The received form then equals the normal one: "/a//b" is now "/a/b".
    u.SetPath(u.Path());
    EXPECT_EQ(u.Path(), c.path) << c.target;
    EXPECT_EQ(u.PathOriginal(), c.path) << c.target;
    // Changing the source must not reach the copy made earlier.
    u.SetPath("/p//q");
    EXPECT_EQ(u.Path(), "/p/q") << c.target;
    EXPECT_EQ(copy.Path(), c.path) << c.target;
    u.Reset();
    EXPECT_EQ(u.Path(), "/") << c.target;
  }
}

TEST(URITest, Parse) {
  URI u;
  u.parse("Example.COM:8080", "/a/b?x=1#top", false);
  EXPECT_EQ(u.Host(), "example.com:8080");
  EXPECT_EQ(u.Path(), "/a/b");
  EXPECT_EQ(u.QueryString(), "x=1");
  EXPECT_EQ(u.Hash(), "top");
  EXPECT_EQ(u.Scheme(), "http");
  EXPECT_EQ(u.QueryArgs().Peek("x"), "1");

  // An absolute target wins over the host argument. Scheme and host are lower-cased, user name and
  // password are not.
  u.parse("ignored", "HTTP://user:pw@HOST.example/p", false);
  EXPECT_EQ(u.Scheme(), "http");
  EXPECT_EQ(u.Username(), "user");
  EXPECT_EQ(u.Password(), "pw");
  EXPECT_EQ(u.Host(), "host.example");
  EXPECT_EQ(u.Path(), "/p");

  // The TLS flag overrides the scheme written in the target.
  u.parse("h", "http://h/p", true);
  EXPECT_EQ(u.Scheme(), "https");

  // '#' is at 2 and '?' at 7, so the '?' is part of the fragment and there is no query.
  u.parse("h", "/p#frag?x", false);
  EXPECT_EQ(u.Hash(), "frag?x");
  EXPECT_EQ(u.QueryString(), "");
  u.parse("h", "/p?x#y", false);
  EXPECT_EQ(u.QueryString(), "x");
  EXPECT_EQ(u.Hash(), "y");

  u.parse("h", "/a\r\nb", false);  // control bytes leave the URI empty
  EXPECT_EQ(u.Host(), "");
  EXPECT_EQ(u.Path(), "/");

  // Targets longer than one scan block: the marks past the first sixteen bytes count.
  struct longCase {
    std::string_view target, path, query, hash;
  };
  // In the first case '?' is at 24, in the second block. In the last, '?' is at 2 and '#' at 29,
  // so the marks come from different blocks.
  for (const longCase& c : {
           longCase{"/a/rather/long/path/name?x=1", "/a/rather/long/path/name", "x=1", ""},
           longCase{"/0123456789abcdef#frag?x", "/0123456789abcdef", "", "frag?x"},
           longCase{"/0123456789abcdef0123456789abcdef?q#h", "/0123456789abcdef0123456789abcdef",
                    "q", "h"},
           longCase{"/x?0123456789abcdef0123456789#h", "/x", "0123456789abcdef0123456789", "h"},
       }) {
    u.parse("h", c.target, false);
    EXPECT_EQ(u.Path(), c.path) << c.target;
    EXPECT_EQ(u.QueryString(), c.query) << c.target;
    EXPECT_EQ(u.Hash(), c.hash) << c.target;
  }
  // The bad byte is at index 21, in a final block of 6 or 7 bytes that the scan has to pad.
  for (std::string_view target : {std::string_view("/0123456789abcdef0123\x7f"),
                                   std::string_view("/0123456789abcdef0123\x01x", 23)}) {
    u.parse("h", target, false);  // a control byte in the last block
    EXPECT_EQ(u.Host(), "");
    EXPECT_EQ(u.Path(), "/");
  }

  // Without a scheme the text is taken as a path, not as a host; with one, the '?' ends the host
  // and the empty path reads as "/".
  u.parse("", "example.com?a=b", false);
  EXPECT_EQ(u.Host(), "");
  EXPECT_EQ(u.Path(), "/example.com");
  EXPECT_EQ(u.QueryString(), "a=b");
  u.parse("", "http://example.com?a=b", false);
  EXPECT_EQ(u.Host(), "example.com");
  EXPECT_EQ(u.Path(), "/");
  EXPECT_EQ(u.QueryString(), "a=b");
}

TEST(URITest, QueryArgsFollowTheQueryString) {
  URI u;
  u.parse("h", "/?x=1", false);
  EXPECT_EQ(u.QueryArgs().Peek("x"), "1");
  u.SetQueryString("y=2");
  // A length of 1 proves that the cached x=1 was dropped and not merged with the new query.
  EXPECT_EQ(u.QueryArgs().Len(), 1u);
  EXPECT_EQ(u.QueryArgs().Peek("y"), "2");

  URI copy;
  u.CopyTo(&copy);
  u.SetHost("other");
  EXPECT_EQ(copy.Host(), "h");
  EXPECT_EQ(copy.QueryArgs().Peek("y"), "2");
}

TEST(URITest, RequestURIQuotesThePath) {
  URI u;
  u.parse("h", "/a b/\xc3\xbc?x=1", false);
  EXPECT_EQ(u.RequestURI(), "/a%20b/%C3%BC?x=1");
  EXPECT_EQ(u.FullURI(), "http://h/a%20b/%C3%BC?x=1");

  // Arguments set through the list win over the raw query.
  u.QueryArgs().Add("z", "a b");
  // The list was parsed from "x=1" before z was added, so both appear. A space is '+' in arguments
  // but "%20" in the path.
  EXPECT_EQ(u.RequestURI(), "/a%20b/%C3%BC?x=1&z=a+b");

  u.parse("h", "*", false);
  u.SetPath("*");
  u.SetHash("f");
  // The normalised path of "*" is "/*", which is no longer the bare "*".
  EXPECT_EQ(u.RequestURI(), "/%2A");

  URI raw;
  raw.parse("h", "/a//b%41", false);
  // This has to follow parse, whose Reset clears the flag.
  raw.DisablePathNormalizing = true;
  EXPECT_EQ(raw.RequestURI(), "/a//b%41");
  raw.SetHash("top");
  EXPECT_EQ(raw.String(), "http://h/a//b%41#top");
  // LastPathSegment reads the normalised "/a/bA" even with the flag set.
  EXPECT_EQ(raw.LastPathSegment(), "bA");
}

TEST(URITest, Update) {
  struct Case {
    std::string ref, full;
  };
  // A relative path replaces what follows the last slash: "/a/b/" plus "../c" resolves to "/a/c",
  // and the old query and fragment go. "?q=1" keeps the fragment, and "#g" keeps the query.
  for (const Case& c : {
           Case{"?q=1", "http://h/a/b/x?q=1#f"},
           Case{"#g", "http://h/a/b/x?o=1#g"},
           Case{"../c", "http://h/a/c"},
           Case{"y", "http://h/a/b/y"},
           Case{"/z?k=v", "http://h/z?k=v"},
           Case{"//other/p", "https://other/p"},
           Case{"http://Third:1/q", "http://third:1/q"},
           Case{"", "http://h/a/b/x?o=1#f"},
       }) {
    URI u;
    u.parse("h", "/a/b/x?o=1#f", false);
    if (c.ref.substr(0, 2) == "//") u.SetScheme("HTTPS");
    u.Update(c.ref);
    EXPECT_EQ(u.FullURI(), c.full) << c.ref;
  }

  // A scheme-relative reference with no stored scheme keeps the default.
  URI u;
  // parse stores no scheme here, so Update has to put "http:" in front; otherwise "//o/p" would be
  // read as a path.
  u.parse("h", "/a", false);
  u.Update("//o/p");
  EXPECT_EQ(u.Host(), "o");
  EXPECT_EQ(u.Path(), "/p");
}

}  // namespace
}  // namespace tamber::pkg::protocol
