#include "lib/tamber/pkg/common/json/json.h"

namespace tamber::pkg::common::json {

namespace {

EntryPoints BindStd() {
  EntryPoints e;
  const brisa::API& cfg = brisa::ConfigStd();
  e.json = &cfg;
  e.Marshal = [](const rtype::Type*, const void*) -> base::Result<std::string> {
    return brisa::ErrEncoderNotBuilt();
  };
  e.MarshalIndent = [](const rtype::Type*, const void*, std::string_view,
                       std::string_view) -> base::Result<std::string> {
    return brisa::ErrEncoderNotBuilt();
  };
  e.Unmarshal = [&cfg](std::string_view data, const rtype::Type* t, void* target) {
    if (target == nullptr) return brisa::internal::decoder::api::ErrNilTarget();
    return cfg.UnmarshalFromStringTyped(data, t, target);
  };
  e.NewDecoder = [&cfg](base::Reader* r) { return cfg.NewDecoder(r); };
  return e;
}

}  // namespace

EntryPoints& Entries() {
  static EntryPoints entries = BindStd();
  return entries;
}

}  // namespace tamber::pkg::common::json
