// The Mustache engine: sections over lists, objects and falsy values, dotted names, standalone
// lines, functions, and includes that recurse without end or over deep data stopping at the
// depth bound with an error.
#include "lib/tamber/pkg/app/server/render/mustache.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace tamber::pkg::app::server::render::mustache {
namespace {

struct Rendered {
  std::string out;
  std::string err;
};

// Compiles with the usual braces and renders. A compile error gets the prefix "compile: ", which
// tells it apart from a render error; after the latter, out keeps what was written before the
// failure.
Rendered renderOne(const std::string& src, const nlohmann::json& data,
                   const Partials& partials = {}, const Funcs& funcs = {}) {
  auto t = Template::Compile(src, "{{", "}}");
  if (!t.ok()) return {"", "compile: " + t.err().Message()};
  Rendered r;
  if (base::Error err = (*t)->Render(data, partials, funcs, r.out)) r.err = err.Message();
  return r;
}

TEST(Mustache, RendersTheTemplateLanguage) {
  // The outer names serve as fallback too: "{{n}}" inside "{{#obj}}" is not in obj, so it resolves
  // to the 3 out here.
  const nlohmann::json data = {
      {"name", "<b>"},       {"n", 3},      {"list", {1, 2}}, {"empty", nlohmann::json::array()},
      {"obj", {{"x", "y"}}}, {"no", false}, {"zero", 0},      {"f", 1.5}};
  struct Case {
    std::string src, want;
  } cases[] = {
      {"{{name}}|{{{name}}}|{{&name}}", "&lt;b&gt;|<b>|<b>"},
      {"{{n}} {{f}} {{no}} {{missing}}.", "3 1.5 false ."},
      {"{{#list}}[{{.}}]{{/list}}", "[1][2]"},
      {"{{#empty}}x{{/empty}}{{^empty}}none{{/empty}}", "none"},
      {"{{#obj}}{{x}}-{{n}}{{/obj}} {{obj.x}} {{obj.z}}.", "y-3 y ."},
      {"{{#no}}a{{/no}}{{^no}}b{{/no}}{{#zero}}c{{/zero}}", "b"},
      {"{{! a comment }}x", "x"},
      {"{{=<% %>=}}<% name %> {{name}}", "&lt;b&gt; {{name}}"},
      // Tags alone on their line take the line with them.
      {"a\n  {{#list}}\n{{.}}\n  {{/list}}\nb\n", "a\n1\n2\nb\n"},
      {"a\r\n{{! c }}\r\nb", "a\r\nb"},
      {"x {{#list}}{{.}}{{/list}} y\n", "x 12 y\n"},
  };
  for (const auto& c : cases) {
    Rendered r = renderOne(c.src, data);
    EXPECT_EQ(r.err, "") << c.src;
    EXPECT_EQ(r.out, c.want) << c.src;
  }
}

TEST(Mustache, NumbersPrintWholeOrInTheirShortestRoundTripText) {
  // The two integer extremes cover the signed and the unsigned branch of text(). to_chars picks
  // the shorter notation: 100.0 is "100" rather than "1e+02", while 1e21 is "1e+21" rather than 22
  // digits. The lowest int64_t is written as a subtraction because its digits alone do not fit the
  // type.
  struct Case {
    nlohmann::json value;
    std::string want;
  } cases[] = {
      {1234567.89, "1234567.89"},
      {int64_t{-9223372036854775807} - 1, "-9223372036854775808"},
      {uint64_t{18446744073709551615u}, "18446744073709551615"},
      {int64_t{1234567}, "1234567"},
      {100.0, "100"},
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {1e21, "1e+21"},
      {123456789012345680.0, "123456789012345680"},
      {5e-324, "5e-324"},
      {-0.0, "-0"},
  };
  for (const auto& c : cases) {
    Rendered r = renderOne("{{v}}", {{"v", c.value}});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, c.want) << c.value.dump();
  }
}

TEST(Mustache, MalformedTemplatesFailToCompile) {
  // In order: a section left open, a stray close, a close of another name, a tag without an end, a
  // triple tag closed by two braces, and a delimiter change with one delimiter.
  for (std::string src : {"{{#a}}x", "{{/a}}", "{{#a}}{{/b}}", "{{name", "{{{name}}", "{{=<%=}}"}) {
    EXPECT_FALSE(Template::Compile(src, "{{", "}}").ok()) << src;
  }
}

TEST(Mustache, FunctionsAndIndentedIncludes) {
  Funcs funcs = {{"twice", [](const std::string& t) { return t + t; }}};
  // The function gets "<{{v}}>" unrendered and doubles it. Rendering the result escapes the value;
  // the literal angle brackets stay, because a section's result is not escaped again.
  Rendered r = renderOne("{{#twice}}<{{v}}>{{/twice}}", {{"v", "&"}}, {}, funcs);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "<&amp;><&amp;>");

  auto item = Template::Compile("- {{.}}\n", "{{", "}}");
  ASSERT_TRUE(item.ok());
  Partials partials = {{"item", *item}};
  // The section tags and the include stand alone, so their lines vanish and the two blanks become
  // the indentation. The line breaks in the output come from the item template itself.
  r = renderOne("list:\n{{#l}}\n  {{> item}}\n{{/l}}\n", {{"l", {"a", "b"}}}, partials);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "list:\n  - a\n  - b\n");
}

TEST(Mustache, RecursionStopsAtTheDepthBound) {
  // An include of itself.
  auto self = Template::Compile("x{{> self}}", "{{", "}}");
  ASSERT_TRUE(self.ok());
  Partials partials = {{"self", *self}};
  std::string out;
  // Depths 0 to 100 each write an "x"; the include at depth 101 fails.
  base::Error err = (*self)->Render(nlohmann::json::object(), partials, {}, out);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "exceeded maximum template depth (100)");

  // A tree rendered by a recursive include: shallow data renders, deep data stops.
  auto node = Template::Compile("({{name}}{{#kids}}{{> node}}{{/kids}})", "{{", "}}");
  ASSERT_TRUE(node.ok());
  partials = {{"node", *node}};
  // Builds from the leaf outwards, so the last number is the root's name: tree(2) is 1 over 0 over
  // leaf.
  auto tree = [](int depth) {
    nlohmann::json t = {{"name", "leaf"}, {"kids", nlohmann::json::array()}};
    for (int i = 0; i < depth; ++i) {
      nlohmann::json up = {{"name", std::to_string(i)}, {"kids", nlohmann::json::array()}};
      up["kids"].push_back(std::move(t));
      t = std::move(up);
    }
    return t;
  };
  out.clear();
  ASSERT_FALSE((*node)->Render(tree(2), partials, {}, out));
  EXPECT_EQ(out, "(1(0(leaf)))");
  out.clear();
  // Each tree level costs two depths, one for the section and one for the include, so the walk
  // stops at level 50, whose section body would be depth 101.
  err = (*node)->Render(tree(1000), partials, {}, out);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "exceeded maximum template depth (100)");

  // A function whose result calls itself.
  Funcs funcs;
  funcs["again"] = [](const std::string&) { return std::string("{{#again}}{{/again}}"); };
  // The data has to be an object, even an empty one, for functions to be found.
  Rendered r = renderOne("{{#again}}{{/again}}", nlohmann::json::object(), {}, funcs);
  EXPECT_EQ(r.err, "exceeded maximum template depth (100)");
}

}  // namespace
}  // namespace tamber::pkg::app::server::render::mustache
