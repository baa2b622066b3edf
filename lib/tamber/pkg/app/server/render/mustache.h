// A Mustache template compiled once into a tree of text, values, sections and includes, and
// rendered against a JSON value. A compiled template is immutable: any number of threads may
// render it at once.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/result.h"

namespace tamber::pkg::app::server::render::mustache {

// How deep sections, includes and function results may nest while rendering. A template that
// includes itself, or a recursive include over deep data, stops here with an error instead of
// running the stack out.
constexpr int kMaxDepth = 100;

// Functions a template calls as sections: "{{#name}}text{{/name}}" is replaced by the
// function's result for the raw text, itself rendered as a template.
using Funcs = std::map<std::string, std::function<std::string(const std::string& text)>>;

struct Node;

class Template;
// Templates by name, the targets of "{{> name}}".
using Partials = std::map<std::string, std::shared_ptr<const Template>, std::less<>>;

class Template {
 public:
  // Compiles text with the action delimiters left and right; an unclosed or stray section, an
  // unterminated tag or a bad delimiter change fails.
  static base::Result<std::shared_ptr<const Template>> Compile(std::string_view text,
                                                               const std::string& left,
                                                               const std::string& right);
  ~Template();

  // Renders the template for data into out; includes are looked up in partials and functions in
  // funcs (both may be empty). Fails when the nesting passes kMaxDepth.
  base::Error Render(const nlohmann::json& data, const Partials& partials, const Funcs& funcs,
                     std::string& out) const;
  // The compiled tree.
  const std::vector<Node>& nodes() const { return *nodes_; }

 private:
  Template();
  std::unique_ptr<std::vector<Node>> nodes_;
};

}  // namespace tamber::pkg::app::server::render::mustache
