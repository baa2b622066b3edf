// Presence checks of json-tagged fields against the request's JSON body. The body is decoded
// into a generic value and walked by the rule's dotted path, member by member.

#include "lib/base/strings.h"
#include "lib/tamber/pkg/app/server/binding/internal/decoder/field_decoder.h"
#include "lib/tamber/pkg/common/json/json.h"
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

// Whether the body holds a value at the dotted path; a body that is not JSON holds nothing.
bool pathExists(Request& req, std::string_view dotted) {
  rtype::Any doc;
  if (common::json::Unmarshal(req.Body(), &doc)) return false;
  const rtype::Type* t = doc.type();
  const void* v = doc.data();
  for (const std::string& key : stringSliceForInterface(dotted)) {
    // Interface values hold their dynamic value: step through them first.
    while (t != nullptr && t->kind == rtype::Kind::Interface) {
      const auto* inner = static_cast<const rtype::Any*>(v);
      t = inner->type();
      v = inner->data();
    }
    if (t == nullptr || t->kind != rtype::Kind::Map || t->key->kind != rtype::Kind::String) return false;
    void* member = t->map->find(v, &key);
    if (member == nullptr) return false;
    t = t->elem;
    v = member;
  }
  return true;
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
