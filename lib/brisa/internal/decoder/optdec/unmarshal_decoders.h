// The decoder objects of types with their own JSON or text unmarshaler. Immutable once made;
// shared by every decode.
#pragma once

#include "lib/brisa/internal/decoder/optdec/decoder.h"
#include "lib/brisa/internal/decoder/optdec/store.h"

namespace brisa::internal::decoder::optdec {

using rtype::Form;
using rtype::Type;
namespace K = rtype;

// With strOpt set, the value must arrive inside a JSON string, whose content is handed to the hook
// as raw JSON; without it the hook gets the node's own text.
struct unmarshalJSONDecoder : decFunc {
  const Type* typ;
  bool strOpt;
  unmarshalJSONDecoder(const Type* t, bool s) : typ(t), strOpt(s) {}
  base::Error FromDom(void* vp, Node n, Context& ctx) const override {
    std::string_view raw;
    std::string unquoted;
    if (strOpt && IsString(n)) {
      unquoted = std::string(ctx.StrRef(n));
      // A quoted null leaves the target untouched, while a bare null takes the last branch and
      // reaches the hook as the text null.
      if (unquoted == "null") return nullptr;
      raw = unquoted;
    } else if (strOpt && !IsNull(n)) {
      return ctx.Mismatch(n, StringType());
    } else {
      raw = IsNull(n) ? std::string_view("null") : ctx.Raw(n);
    }
    base::Error err;
    typ->hooks->unmarshal_json(vp, raw, &err);
    return err;
  }
};

struct unmarshalTextDecoder : decFunc {
  const Type* typ;
  explicit unmarshalTextDecoder(const Type* t) : typ(t) {}
  base::Error FromDom(void* vp, Node n, Context& ctx) const override {
    // Null leaves the target as it was and reports no error, so the hook is not called for it.
    if (IsNull(n)) return nullptr;
    if (!IsString(n)) return ctx.Mismatch(n, typ);
    base::Error err;
    typ->hooks->unmarshal_text(vp, ctx.StrRef(n), &err);
    return err;
  }
};

}  // namespace brisa::internal::decoder::optdec
