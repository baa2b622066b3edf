// Decoder selection: walks a record's fields depth first, reads each field's source rules from
// its tags and picks one field decoder per field by the field's type.

#include "lib/tamber/pkg/app/server/binding/internal/decoder/decoder.h"

#include "lib/base/fmt.h"
#include "lib/rtype/tag.h"
#include "lib/tamber/pkg/app/server/binding/internal/decoder/field_decoder.h"

namespace tamber::pkg::app::server::binding::internal::decoder {

namespace {

// The sources in the order the decoders consult them, whatever the tag text's order.
constexpr std::string_view kSourceTags[] = {"path", "form", "query", "cookie", "header", "json", "raw_body", "file_name"};
// Without raw_body, a field that has no source tag is not filled from the whole body unless byTag
// asks for it.
constexpr std::string_view kDefaultTags[] = {"path", "form", "query", "cookie", "header", "json", "file_name"};

// The path from the root to the record being walked. Types starts with the root itself, so it
// holds one entry more than Indexes.
struct parentInfos {
  std::vector<const rtype::Type*> Types;
  std::vector<int> Indexes;
  std::string JSONName;
};

// Empty rules mean that the field has no source tag; newParentJSONName is set even then, since
// nested fields extend it.
struct fieldRules {
  std::vector<TagInfo> rules;
  std::string newParentJSONName;
  bool needValidate = false;
};

// Splits at the first sep: "id,required" gives "id" and "required". Without sep the whole text
// comes first and the rest is empty.
std::pair<std::string_view, std::string_view> head(std::string_view s, std::string_view sep) {
  size_t i = s.find(sep);
  if (i == std::string_view::npos) return {s, {}};
  return {s.substr(0, i), s.substr(i + sep.size())};
}

std::string trimLeadingDot(std::string s) {
  if (!s.empty() && s[0] == '.') s.erase(0, 1);
  return s;
}

// Value part, options and Required of one tag value.
void parseTagValue(const rtype::Field& f, std::string_view tagValue, TagInfo& r) {
  auto [value, options] = head(tagValue, ",");
  // An empty name keeps the declared one, so ",required" on field Age gives Value "Age" with
  // Required set.
  r.Value = value.empty() ? f.name : std::string(value);
  r.Skip = value == "-";
  while (!options.empty()) {
    auto [opt, rest] = head(options, ",");
    r.Options.emplace_back(opt);
    if (opt == "required") r.Required = true;
    options = rest;
  }
}

fieldRules lookupFieldTags(const rtype::Field& f, const std::string& parentJSONName, const DecodeConfig& config) {
  fieldRules out;
  // Only the presence of the validation tag counts here; its text is not read.
  out.needValidate = rtype::LookupTag(f.tag, config.ValidateTag).has_value();
  std::string defaultText = rtype::GetTag(f.tag, "default");
  bool any = false;
  for (std::string_view key : kSourceTags) {
    auto tagValue = rtype::LookupTag(f.tag, key);
    if (!tagValue) continue;
    any = true;
    TagInfo r;
    r.Key = key;
    r.Default = defaultText;
    parseTagValue(f, *tagValue, r);
    // Only a json tag renames the path step. Under parent "a", field User with json:"user" gives
    // "a.user", while its query rule gives "a.User".
    std::string name = key == "json" ? r.Value : std::string(f.name);
    // A skipped json rule has Value "-", which must not become a path step, so the declared name
    // is used.
    if (r.Skip && key == "json") name = f.name;
    r.JSONName = trimLeadingDot(parentJSONName + "." + name);
    out.newParentJSONName = r.JSONName;
    out.rules.push_back(std::move(r));
  }
  if (!any) out.newParentJSONName = trimLeadingDot(parentJSONName + "." + f.name);
  return out;
}

std::vector<TagInfo> getDefaultFieldTags(const rtype::Field& f, const std::string& jsonName) {
  std::vector<TagInfo> rules;
  std::string defaultText = rtype::GetTag(f.tag, "default");
  for (std::string_view key : kDefaultTags) {
    TagInfo r;
    r.Key = key;
    r.Value = f.name;
    r.Default = defaultText;
    r.JSONName = jsonName;
    rules.push_back(std::move(r));
  }
  return rules;
}

// Gives exactly one rule, even when the field lacks the tag; the declared name is then the key to
// look up.
std::vector<TagInfo> getFieldTagInfoByTag(const rtype::Field& f, std::string_view tag) {
  TagInfo r;
  r.Key = tag;
  if (auto tagValue = rtype::LookupTag(f.tag, tag)) {
    parseTagValue(f, *tagValue, r);
  } else {
    r.Value = f.name;
  }
  return {std::move(r)};
}

// Compares with pointer levels stripped, so a record that points to its own type counts as a
// repeat.
bool hasSameType(const std::vector<const rtype::Type*>& types, const rtype::Type* t) {
  for (const rtype::Type* x : types) {
    if (getElemType(x) == getElemType(t)) return true;
  }
  return false;
}

struct buildResult {
  fieldDecoders decoders;
  bool needValidate = false;
};

// Returns the decoders of one field and, for a record, of the fields below it in one flat list. A
// record's own decoder comes before those of its fields, so it is filled whole first and field by
// field afterwards. The type choice runs from registered decoder to kind, with the file header
// tested ahead of ordinary records.
base::Result<buildResult> getFieldDecoder(const rtype::Type* rootType, const parentInfos& parent,
                                          const rtype::Field& f, int index, std::string_view byTag,
                                          const std::shared_ptr<const DecodeConfig>& config) {
  const rtype::Type* t = getElemType(f.type);
  // An embedded non-record field is passed over without an error.
  if (t->kind != rtype::Kind::Struct && f.embedded) return buildResult{};
  // Tested on the declared type, pointers included, and ahead of the registered decoders, so
  // registering a type does not admit a raw pointer to it.
  if (!canAllocate(f.type)) return base::Errorf("unsupported type %s", f.type->String());

  fieldRules fr = lookupFieldTags(f, parent.JSONName, *config);
  if (fr.rules.empty() && !config->DisableDefaultTag) {
    fr.rules = getDefaultFieldTags(f, fr.newParentJSONName);
  }
  // A source filter replaces the rules found above, but nested fields still take their JSON path
  // from the first lookup.
  if (!byTag.empty()) fr.rules = getFieldTagInfoByTag(f, byTag);

  fieldInfo fi;
  fi.rootType = rootType;
  fi.index = index;
  fi.parentIndex = parent.Indexes;
  fi.fieldName = f.name;
  fi.tagInfos = std::move(fr.rules);
  fi.fieldType = t;
  fi.declaredType = f.type;
  fi.config = config;

  buildResult out;
  out.needValidate = fr.needValidate;
  // A registered type is settled here and its fields are not walked. A record type such as
  // base::Time, once registered, is thus decoded from one text and not member by member.
  if (config->TypeUnmarshalFuncs) {
    auto it = config->TypeUnmarshalFuncs->find(t);
    if (it != config->TypeUnmarshalFuncs->end()) {
      out.decoders = getCustomizedFieldDecoder(std::move(fi), it->second);
      return out;
    }
  }
  switch (t->kind) {
    case rtype::Kind::Slice:
    case rtype::Kind::Array: {
      auto d = getSliceFieldDecoder(std::move(fi));
      if (!d.ok()) return d.err();
      out.decoders = std::move(*d);
      return out;
    }
    case rtype::Kind::Map:
      out.decoders = getMapTypeTextDecoder(std::move(fi));
      return out;
    case rtype::Kind::Struct:
      break;
    default: {
      auto d = getBaseTypeTextDecoder(std::move(fi));
      if (!d.ok()) return d.err();
      out.decoders = std::move(*d);
      return out;
    }
  }
  if (t == fileHeaderType()) {
    out.decoders = getMultipartFileDecoder(std::move(fi));
    return out;
  }
  // The switch drops only the decoder for the record as a whole; its fields are still walked
  // below.
  if (!config->DisableStructFieldResolve) out.decoders = getStructTypeFieldDecoder(fi);
  // Ends the recursion for self-referring records. For Node with a Next pointer to Node, the root
  // already lists Node, so Next keeps its whole-record decoder and is not entered.
  if (hasSameType(parent.Types, t)) return out;

  parentInfos child{parent.Types, parent.Indexes, fr.newParentJSONName};
  child.Types.push_back(t);
  child.Indexes.push_back(index);
  for (size_t i = 0; i < t->num_fields; ++i) {
    const rtype::Field& cf = t->fields[i];
    // An unexported embedded record is still entered, because its own exported fields can be
    // bound.
    if (!cf.exported && !cf.embedded) continue;
    auto sub = getFieldDecoder(rootType, child, cf, static_cast<int>(i), byTag, config);
    if (!sub.ok()) return sub.err();
    for (auto& d : sub->decoders) out.decoders.push_back(std::move(d));
    // One validated field at any depth marks the whole record.
    out.needValidate = out.needValidate || sub->needValidate;
  }
  return out;
}

}  // namespace

base::Result<ReqDecoder> GetReqDecoder(const rtype::Type* rtElem, std::string_view byTag,
                                       std::shared_ptr<const DecodeConfig> config) {
  if (rtElem->kind != rtype::Kind::Struct) {
    return base::Errorf("unsupported \"%s\" type binding", "*" + std::string(rtElem->String()));
  }
  // std::function needs a copyable closure, and a vector of unique_ptr cannot be copied, so the
  // closure shares the list through a shared_ptr.
  auto decoders = std::make_shared<fieldDecoders>();
  bool needValidate = false;
  // Listing the root type from the start lets the repeat check catch a field of the root's own
  // type at the first level.
  parentInfos root{{rtElem}, {}, ""};
  for (size_t i = 0; i < rtElem->num_fields; ++i) {
    const rtype::Field& f = rtElem->fields[i];
    if (!f.exported && !f.embedded) continue;
    auto r = getFieldDecoder(rtElem, root, f, static_cast<int>(i), byTag, config);
    if (!r.ok()) return r.err();
    for (auto& d : r->decoders) decoders->push_back(std::move(d));
    needValidate = needValidate || r->needValidate;
  }
  ReqDecoder out;
  out.needValidate = needValidate;
  out.decoder = [decoders](Request& req, const Params* params, void* rootPtr) -> base::Error {
    for (const auto& d : *decoders) {
      // The first failure ends the run; fields filled before it keep their new values.
      if (base::Error err = d->Decode(req, params, rootPtr)) return err;
    }
    return {};
  };
  return out;
}

}  // namespace tamber::pkg::app::server::binding::internal::decoder
