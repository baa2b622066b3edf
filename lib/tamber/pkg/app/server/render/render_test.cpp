/*
 * Checks that marshalJSON writes a string exactly as the encoder does, with HTML escaping on and
 * off, and that quotePlainJSONString accepts only text that needs no escape. The first test takes
 * its expected bytes from encoderText, which calls the encoder directly, so no escaped form is
 * spelled out by hand.
 */
#include "lib/tamber/pkg/app/server/render/render.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/brisa/brisa.h"
#include "lib/tamber/pkg/common/json/json.h"

namespace tamber::pkg::app::server::render {
namespace {

// What the encoder itself writes for s, with and without HTML escaping.
std::string encoderText(const std::string& s, bool escapeHTML) {
  if (escapeHTML) return *common::json::Entries().Marshal(rtype::TypeOf<std::string>(), &s);
  const brisa::API& std = brisa::ConfigStd();
  brisa::Config c = std.config();
  c.EscapeHTML = false;
  // Escaping is cleared in the encoder options as well as in the config, while the decoder options
  // stay the standard ones.
  brisa::API pure(c, std.EncoderOpts() & ~brisa::encoder::EscapeHTML, std.DecoderOpts());
  return *pure.MarshalTyped(rtype::TypeOf<std::string>(), &s);
}

TEST(RenderTest, StringsQuoteAsTheEncoderDoes) {
  const std::vector<std::string> cases = {
      "ok", "", "plain text 123 ~!@#$%^*()_+-=[]{}|;:',./?`", "a\"b", "back\\slash", "<tag>",
      "a&b", "tab\there", "line\nbreak", std::string("nul\0in", 6), "\x7f", "caf\xc3\xa9",
      "\xe2\x80\xa8", "\xff\xfe bad utf-8"};
  for (const std::string& s : cases) {
    for (bool escapeHTML : {true, false}) {
      auto got = marshalJSON(rtype::Any(s), escapeHTML);
      ASSERT_TRUE(got.ok()) << s;
      EXPECT_EQ(*got, encoderText(s, escapeHTML)) << "input: " << s << " escapeHTML " << escapeHTML;
    }
  }
}

TEST(RenderTest, OnlyTextWithoutEscapesTakesTheShortPath) {
  std::string out = "untouched";
  EXPECT_TRUE(quotePlainJSONString("ok", &out));
  EXPECT_EQ(out, "\"ok\"");
  for (std::string s : {"a\"b", "a\\b", "<", ">", "&", "\n", "\x7f", "\xc3\xa9"}) {
    // Refilled for each input, so the last check shows that a refused string leaves out as it was.
    out = "untouched";
    EXPECT_FALSE(quotePlainJSONString(s, &out)) << s;
    EXPECT_EQ(out, "untouched");
  }
}

}  // namespace
}  // namespace tamber::pkg::app::server::render
