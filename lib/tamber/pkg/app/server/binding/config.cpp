/*
 * Builds binding configurations, keeps their table of per-type decoders and swaps the process-wide
 * JSON decoding function. A registered function sits in the map under its exact type pointer; the
 * decoder builder looks field types up there and copies the function into the field decoder it
 * makes, so a later registration does not reach decoders already built. The two JSON setters write
 * a global entry and leave the configuration object unchanged.
 */
#include "lib/tamber/pkg/app/server/binding/config.h"

#include <cstdio>
#include <cstdlib>

#include "lib/tamber/pkg/app/server/binding/time_type.h"

namespace tamber::pkg::app::server::binding {

namespace {

bool isBasicKind(rtype::Kind k) {
  switch (k) {
    case rtype::Kind::Bool:
    case rtype::Kind::Int: case rtype::Kind::Int8: case rtype::Kind::Int16: case rtype::Kind::Int32:
    case rtype::Kind::Int64:
    case rtype::Kind::Uint: case rtype::Kind::Uint8: case rtype::Kind::Uint16: case rtype::Kind::Uint32:
    case rtype::Kind::Uint64:
    case rtype::Kind::Float32: case rtype::Kind::Float64:
    case rtype::Kind::String:
      return true;
    default:
      return false;
  }
}

}  // namespace

base::Error BindConfig::RegTypeUnmarshal(const rtype::Type* t, CustomizeDecodeFunc fn) {
  if (isBasicKind(t->kind)) return base::New("registration type cannot be a basic type");
  // The builder strips pointer levels from a field's type before it searches the map, so an entry
  // for a pointer type would not match.
  if (t->kind == rtype::Kind::Pointer) return base::New("registration type cannot be a pointer type");
  // The map is a public field that a caller may have cleared. Registering a type again replaces
  // its earlier decoder.
  if (!TypeUnmarshalFuncs) TypeUnmarshalFuncs = std::make_shared<internal::decoder::TypeUnmarshalFuncMap>();
  (*TypeUnmarshalFuncs)[t] = std::move(fn);
  return {};
}

void BindConfig::MustRegTypeUnmarshal(const rtype::Type* t, CustomizeDecodeFunc fn) {
  if (base::Error err = RegTypeUnmarshal(t, std::move(fn))) {
    std::fprintf(stderr, "%s\n", err.Message().c_str());
    std::abort();
  }
}

void BindConfig::UseThirdPartyJSONUnmarshaler(common::json::UnmarshalFunc fn) {
  common::json::Entries().Unmarshal = std::move(fn);
}

void BindConfig::UseStdJSONUnmarshaler() {
  common::json::Entries().Unmarshal = [](std::string_view data, const rtype::Type* t, void* target) {
    return brisa::ConfigStd().UnmarshalFromStringTyped(data, t, target);
  };
}

void BindConfig::initTypeUnmarshal() { MustRegTypeUnmarshal(rtype::TypeOf<base::Time>(), decodeTime); }

std::shared_ptr<BindConfig> NewBindConfig() {
  auto c = std::make_shared<BindConfig>();
  c->Validator = DefaultValidator();
  return c;
}

base::Result<rtype::Any> decodeTime(internal::decoder::Request&, const internal::decoder::Params*,
                                    std::string_view text) {
  // Empty text must return before the parse, because it is not a valid RFC 3339 time.
  if (text.empty()) return rtype::Any(base::Time());
  auto t = base::Parse(base::RFC3339, text);
  if (!t.ok()) return t.err();
  return rtype::Any(*t);
}

}  // namespace tamber::pkg::app::server::binding
