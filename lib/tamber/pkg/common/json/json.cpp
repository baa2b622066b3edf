/*
 * Builds the process-wide table of JSON functions once, on the first call to Entries, with each
 * one forwarding to the codec's standard configuration. Callers get a reference to that table, so
 * a replaced member takes effect on the next call through it.
 */
#include "lib/tamber/pkg/common/json/json.h"

namespace tamber::pkg::common::json {

namespace {

EntryPoints BindStd() {
  EntryPoints e;
  const brisa::API& cfg = brisa::ConfigStd();
  e.json = &cfg;
  e.Marshal = [&cfg](const rtype::Type* t, const void* v) { return cfg.MarshalTyped(t, v); };
  e.MarshalIndent = [&cfg](const rtype::Type* t, const void* v, std::string_view prefix,
                           std::string_view indent) {
    return cfg.MarshalIndentTyped(t, v, prefix, indent);
  };
  e.Unmarshal = [&cfg](std::string_view data, const rtype::Type* t, void* target) {
    // A null target is answered with the codec's own error before any decoding starts.
    if (target == nullptr) return brisa::internal::decoder::api::ErrNilTarget();
    return cfg.UnmarshalFromStringTyped(data, t, target);
  };
  e.NewDecoder = [&cfg](base::Reader* r) { return cfg.NewDecoder(r); };
  e.NewEncoder = [&cfg](base::Writer* w) { return cfg.NewEncoder(w); };
  return e;
}

}  // namespace

EntryPoints& Entries() {
  static EntryPoints entries = BindStd();
  return entries;
}

}  // namespace tamber::pkg::common::json
