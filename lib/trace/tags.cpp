/*
 * Turns a tag map into start options, "key:value" texts or one JSON object, and supplies the tag
 * that switches random identifiers off.
 */
#include "lib/trace/tags.h"

namespace trace {

void Tags::Apply(opentracing::StartSpanOptions& o) const {
  for (const auto& [k, v] : *this) o.Tags[k] = v;
}

std::vector<std::string> Tags::ToSlice() const {
  std::vector<std::string> out;
  out.reserve(size());
  for (const auto& [k, v] : *this) out.push_back(k + ":" + v.String());
  return out;
}

base::Result<std::string> Tags::Marshal() const {
  std::string out = "{";
  for (const auto& [k, v] : *this) {
    base::Result<std::string> value = v.JSON();
    if (!value.ok()) return value.err();
    // Text beyond the opening brace means an entry came before, so an empty map gives {} without a
    // comma.
    if (out.size() > 1) out += ',';
    opentracing::AppendJSONString(out, k);
    out += ':';
    out += *value;
  }
  out += '}';
  return out;
}

const Tags& NoRandomIDTag() {
  static const Tags tags{{"_ngid", opentracing::Value(true)}};
  return tags;
}

}  // namespace trace
