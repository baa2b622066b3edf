// Field resolution from member tags.
#include "lib/cobble/defs/resolve.h"

#include <algorithm>
#include <mutex>
#include <set>

#include "lib/cobble/quote.h"
#include "lib/rtype/tag.h"

namespace cobble::defs {
namespace {

std::string_view Trim(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

std::vector<std::string> SplitTrim(std::string_view s) {
  std::vector<std::string> out;
  for (;;) {
    size_t c = s.find(',');
    out.emplace_back(Trim(s.substr(0, c)));
    if (c == std::string_view::npos) break;
    s.remove_prefix(c + 1);
  }
  return out;
}

// Go's strconv.ParseUint(s, 10, 16) with its error texts.
base::Error ParseFieldID(const std::string& s, uint16_t* out) {
  const std::string prefix = "strconv.ParseUint: parsing " + Quote(s) + ": ";
  if (s.empty()) return base::New(prefix + "invalid syntax");
  uint64_t v = 0;
  bool range = false;
  for (char c : s) {
    if (c < '0' || c > '9') return base::New(prefix + "invalid syntax");
    if (!range) {
      v = v * 10 + static_cast<uint64_t>(c - '0');
      if (v > 65535) range = true;
    }
  }
  if (range) return base::New(prefix + "value out of range");
  *out = static_cast<uint16_t>(v);
  return nullptr;
}

}  // namespace

std::optional<std::vector<std::string>> lookupStructTag(std::string_view tag) {
  if (auto v = rtype::LookupTag(tag, "cobble")) return SplitTrim(*v);
  if (auto v = rtype::LookupTag(tag, "thrift")) {
    std::vector<std::string> items = SplitTrim(*v);
    items.erase(items.begin());
    return items;
  }
  return std::nullopt;
}

base::Result<std::vector<Field>> DoResolveFields(const rtype::Type* vt) {
  // The default instance lives as long as the descriptors that point into it.
  auto drop = [vt](void* p) { vt->ops->delete_value(p); };
  std::unique_ptr<void, decltype(drop)> owned(nullptr, drop);
  if (vt->hooks->init_default) {
    owned.reset(vt->ops->new_value());
    vt->hooks->init_default(owned.get());
  }
  void* defaults = owned.get();
  const std::string rec = vt->str;
  std::vector<Field> fields;
  std::set<uint16_t> seen;
  for (size_t m = 0; m < vt->num_fields; m++) {
    const rtype::Field& member = vt->fields[m];
    if (member.embedded || !member.exported) continue;
    std::optional<std::vector<std::string>> items = lookupStructTag(member.tag);
    if (!items) continue;
    const std::string where = rec + "." + member.name;
    if (items->empty()) return base::New("invalid tag for field " + where);
    Field f;
    if (base::Error e = ParseFieldID((*items)[0], &f.ID)) {
      return base::WrapWithMessage(e, "invalid field number for field " + where + ": " + e.Message());
    }
    if (!seen.insert(f.ID).second) {
      return base::New("duplicated field ID " + std::to_string(f.ID) + " for field " + where);
    }
    std::string req = items->size() > 1 ? (*items)[1] : "default";
    if (req == "default") {
      f.Spec = Default;
    } else if (req == "required") {
      f.Spec = Required;
    } else if (req == "optional") {
      f.Spec = Optional;
    } else {
      return base::New("invalid requiredness for field " + where);
    }
    std::string def = items->size() > 2 ? (*items)[2] : "";
    base::Result<std::unique_ptr<Type>> parsed = ParseType(member.type, def);
    if (!parsed.ok()) {
      return base::WrapWithMessage(parsed.err(), "cannot parse type descriptor: " + parsed.err().Message());
    }
    f.Type = std::move(parsed).value();
    if (f.Spec != Optional && f.Type->T == T_pointer && f.Type->V->T != T_struct) {
      return base::New("only optional fields or structs can be pointers, not " + std::string(member.type->str) +
                       ": " + where);
    }
    for (size_t k = 3; k < items->size(); k++) {
      const std::string& opt = (*items)[k];
      if (opt == "nocopy") {
        if (f.Opts & NoCopy) return base::New("duplicated option \"nocopy\" for field " + where);
        if (f.Type->Tag() != T_string) {
          return base::New("\"nocopy\" is only applicable to \"string\" and \"binary\" types, not " + f.Type->String());
        }
        f.Opts |= NoCopy;
      } else {
        return base::New("invalid option: " + opt);
      }
    }
    if (defaults) f.Default = static_cast<const char*>(defaults) + member.offset;
    f.F = member.offset;
    f.Member = &member;
    fields.push_back(std::move(f));
  }
  std::sort(fields.begin(), fields.end(), [](const Field& a, const Field& b) { return a.ID < b.ID; });
  if (owned) {
    // Kept for the life of the process: the fields point into it.
    static std::mutex mu;
    static auto* kept = new std::vector<void*>();
    std::lock_guard<std::mutex> lock(mu);
    kept->push_back(owned.release());
  }
  return fields;
}

}  // namespace cobble::defs
