/*
 * Runs PathUnescape and QueryUnescape over the same inputs, so the table shows that they part only
 * at a bare "+", and pins the text of their errors.
 */
#include "lib/base/url_escape.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(UrlEscape, PathAndQueryUnescape) {
  struct Case {
    std::string in, path, query;  // "!" for an error
  } cases[] = {
      {"a%2fb+c", "a/b+c", "a/b c"},
      {"x%2By", "x+y", "x+y"},
      {"%E2%82%AC", "\xe2\x82\xac", "\xe2\x82\xac"},
      {"%00%ff", std::string("\0\xff", 2), std::string("\0\xff", 2)},
      {"plain", "plain", "plain"},
      {"", "", ""},
      {"%zz", "!", "!"},
      {"a%2", "!", "!"},
      {"%", "!", "!"},
      {"x%g1", "!", "!"},
  };
  // The "%00%ff" row builds its strings with a length of 2, as a plain literal would end at the
  // NUL.
  for (const Case& c : cases) {
    auto path = PathUnescape(c.in);
    auto query = QueryUnescape(c.in);
    EXPECT_EQ(path.ok() ? *path : "!", c.path) << c.in;
    EXPECT_EQ(query.ok() ? *query : "!", c.query) << c.in;
  }
}

TEST(UrlEscape, ErrorQuotesAtMostThreeBytes) {
  EXPECT_EQ(QueryUnescape("x%zzy").err().Message(), "invalid URL escape \"%zz\"");
  // The quote is shorter when the text ends early.
  EXPECT_EQ(PathUnescape("ab%4").err().Message(), "invalid URL escape \"%4\"");
  EXPECT_EQ(PathUnescape("ab%").err().Message(), "invalid URL escape \"%\"");
}

}  // namespace
}  // namespace base
