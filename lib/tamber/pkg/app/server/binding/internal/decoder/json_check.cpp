// Presence checks of json-tagged fields against the request's JSON body: the body is searched
// for the rule's dotted path without being decoded.

#include "lib/base/strings.h"
#include "lib/brisa/brisa.h"
#include "lib/tamber/pkg/app/server/binding/internal/decoder/field_decoder.h"
#include "lib/tamber/pkg/common/utils/utils.h"

namespace tamber::pkg::app::server::binding::internal::decoder {

namespace {

bool isJSONBody(Request& req) {
  return base::ToLower(common::utils::FilterContentType(req.Header.ContentType())) == "application/json";
}

// The path keys of a dotted name; each selects an object member.
std::vector<std::string> stringSliceForInterface(std::string_view name) {
  std::vector<std::string> keys;
  size_t start = 0;
  for (size_t dot; (dot = name.find('.', start)) != std::string_view::npos; start = dot + 1) {
    keys.emplace_back(name.substr(start, dot - start));
  }
  keys.emplace_back(name.substr(start));
  return keys;
}

// Whether the body holds a value at the dotted path. A body that is not JSON, or a path that
// leads nowhere, holds nothing.
bool pathExists(Request& req, std::string_view dotted) {
  std::vector<rtype::Any> path;
  for (std::string& key : stringSliceForInterface(dotted)) path.emplace_back(std::move(key));
  auto [node, err] = brisa::Get(req.Body(), path);
  return !err && node.Exists();
}

}  // namespace

bool checkRequireJSON(Request& req, const TagInfo& rule) {
  if (!rule.Required) return true;
  if (!isJSONBody(req)) return false;
  if (pathExists(req, rule.JSONName)) return true;
  size_t dot = rule.JSONName.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  // A member of an absent object is not required.
  return !pathExists(req, std::string_view(rule.JSONName).substr(0, dot));
}

bool keyExist(Request& req, const TagInfo& rule) {
  // Media types compare without regard to letter case, as in checkRequireJSON: an exact
  // comparison would let a default overwrite a value the body carries.
  return isJSONBody(req) && pathExists(req, rule.JSONName);
}

}  // namespace tamber::pkg::app::server::binding::internal::decoder
