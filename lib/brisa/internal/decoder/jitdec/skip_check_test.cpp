// Which skipped texts still need the validating parser: only those it may refuse.
#include "lib/brisa/internal/decoder/jitdec/skip_check.h"

#include <gtest/gtest.h>

#include <string>

#include "lib/brisa/internal/decoder/consts/options.h"

namespace brisa::internal::decoder::jitdec {
namespace {

struct SkipCase {
  std::string text;
  uint64_t flags;
  bool needsParser;
};

std::string skipNested(int levels, const std::string& open, const std::string& close) {
  std::string s;
  for (int i = 0; i < levels; i++) s += open;
  s += "1";
  for (int i = 0; i < levels; i++) s += close;
  return s;
}

TEST(JitdecSkipCheck, OnlyTextTheParserMayRefuseNeedsIt) {
  const std::string big(400, '7');
  const int deep = static_cast<int>(kCheckedNesting);
  std::string flat = "[";
  for (int i = 0; i < 3 * deep; i++) flat += i > 0 ? ",[]" : "[]";
  flat += "]";
  const SkipCase cases[] = {
      {R"({"a":[1,true,false,null,"x"]})", 0, false},
      {"1e5", 0, false},
      {"-0.5E-3", 0, false},
      {"[1e308,2E+10]", 0, false},
      {"1e309", 0, true},
      {"1e0000000001", 0, false},
      {"1e0000000309", 0, true},
      {"1e1000000000", 0, true},
      {"1e-0000000001", 0, false},
      {"0e0000000001", 0, false},
      {big, 0, true},
      {"0." + big, 0, false},
      {R"("caf\u00e9")", 0, false},
      {R"("\u00E9\n\"\\\/\b\f\r\t")", 0, false},
      {R"("\ud83d\ude00")", OptionUseUnicodeErrors, false},
      {R"("\ud800")", 0, false},
      {R"("\ud800")", OptionUseUnicodeErrors, true},
      {R"("\ude00\ud83d")", OptionUseUnicodeErrors, true},
      {R"("\ud800\u0041")", OptionUseUnicodeErrors, true},
      {R"("\u12")", 0, true},
      {R"("\u12g4")", 0, true},
      {R"("\q")", 0, true},
      {"{\n\t\"k\" :\r 1 }", 0, false},
      {"\"a\x01\"", 0, true},
      {"[\x01]", 0, true},
      {"\"\xc3\xa9\"", 0, false},
      {"\"\xc3\xa9\"", OptionValidateString, true},
      // Under OptionNoValidateJSON the kernel validates as well, so the check is the same.
      {"1e5", OptionNoValidateJSON, false},
      {R"({"k":"\u00e9"})", OptionNoValidateJSON, false},
      {"1e999", OptionNoValidateJSON, true},
      // Nesting that could take the document past the parser's bound, whatever encloses it;
      // brackets inside strings and many shallow containers do not count.
      {skipNested(deep, "[", "]"), 0, false},
      {skipNested(deep + 1, "[", "]"), 0, true},
      {skipNested(deep + 1, "{\"a\":", "}"), OptionNoValidateJSON, true},
      {"[\"" + std::string(3 * deep, '[') + "\\\"\"," + skipNested(deep - 1, "[", "]") + "]", 0, false},
      {flat, 0, false},
  };
  for (const SkipCase& c : cases) {
    EXPECT_EQ(needsParser(c.text.data(), 0, static_cast<int64_t>(c.text.size()), c.flags),
              c.needsParser)
        << c.text << " flags " << c.flags;
  }
}

}  // namespace
}  // namespace brisa::internal::decoder::jitdec
