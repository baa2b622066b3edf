/*
 * Checks PathEscape on fixed pairs and on all 256 byte values, undoing each result with
 * base::PathUnescape.
 */
#include "migrator/pack/escape.h"

#include <gtest/gtest.h>

#include "lib/base/url_escape.h"

namespace migrator::pack {
namespace {

TEST(PathEscape, Table) {
  struct {
    std::string in, out;
  } cases[] = {
      {"a/b c;d", "a%2Fb%20c%3Bd"},
      {"x+y=z@h", "x+y=z@h"},
      {"-_.~$&+:=@", "-_.~$&+:=@"},
      {",?%#\"\\", "%2C%3F%25%23%22%5C"},
      {std::string("\x01\x7f\x80\xff", 4), "%01%7F%80%FF"},
      {"\xe4\xb8\xad", "%E4%B8%AD"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PathEscape(c.in), c.out) << c.in;
    auto back = base::PathUnescape(c.out);
    // Stops here on an error, since *back below needs a value.
    ASSERT_TRUE(back.ok()) << c.out;
    EXPECT_EQ(*back, c.in);
  }
  // Every byte survives the round trip.
  std::string all;
  // The counter is an int because an unsigned char wraps after 255 and would never end the loop.
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  EXPECT_EQ(*base::PathUnescape(PathEscape(all)), all);
}

}  // namespace
}  // namespace migrator::pack
