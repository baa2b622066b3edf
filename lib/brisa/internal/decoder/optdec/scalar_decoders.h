// The decoder objects of booleans, integers, floats, texts, number texts and unsupported types.
// Immutable once made; shared by every decode.
#pragma once

#include "lib/brisa/internal/decoder/errors/errors.h"
#include "lib/brisa/internal/decoder/optdec/decoder.h"
#include "lib/brisa/internal/decoder/optdec/store.h"
#include "lib/brisa/internal/utils/utils.h"

namespace brisa::internal::decoder::optdec {

using rtype::Form;
using rtype::Type;
namespace K = rtype;

// Accepts just the two literals; numbers and strings are mismatches. Null succeeds and leaves the
// target as it was, a rule the other decoders here share.
struct boolDecoder : decFunc {
  const Type* typ;
  explicit boolDecoder(const Type* t) : typ(t) {}
  base::Error FromDom(void* vp, Node n, Context& ctx) const override {
    switch (Kind(n)) {
      case KNull: return nullptr;
      case KTrue: *static_cast<bool*>(vp) = true; return nullptr;
      case KFalse: *static_cast<bool*>(vp) = false; return nullptr;
      default: return ctx.Mismatch(n, typ);
    }
  }
};

struct intDecoder : decFunc {
  const Type* typ;
  explicit intDecoder(const Type* t) : typ(t) {}
  base::Error FromDom(void* vp, Node n, Context& ctx) const override {
    if (IsNull(n)) return nullptr;
    int64_t v;
    // The order matters: v is set only once AsI64 succeeds. StoreInt then checks the range for
    // typ's size before writing, so 300 for a one-byte integer is a mismatch and the old value
    // stays.
    if (!ctx.AsI64(n, &v) || !StoreInt(typ, vp, v)) return ctx.Mismatch(n, typ);
    return nullptr;
  }
};

struct uintDecoder : decFunc {
  const Type* typ;
  explicit uintDecoder(const Type* t) : typ(t) {}
  base::Error FromDom(void* vp, Node n, Context& ctx) const override {
    if (IsNull(n)) return nullptr;
    uint64_t v;
    // StoreUint checks only the upper bound (256 fails for one byte), so turning away negative
    // numbers rests on AsU64.
    if (!ctx.AsU64(n, &v) || !StoreUint(typ, vp, v)) return ctx.Mismatch(n, typ);
    return nullptr;
  }
};

struct floatDecoder : decFunc {
  const Type* typ;
  explicit floatDecoder(const Type* t) : typ(t) {}
  base::Error FromDom(void* vp, Node n, Context& ctx) const override {
    if (IsNull(n)) return nullptr;
    double v;
    if (!ctx.AsF64(n, &v)) return ctx.Mismatch(n, typ);
    // The text decides only half way between two float32 values.
    const bool needsText = typ->kind == K::Kind::Float32 && Float32NeedsText(v);
    // Fetched only when the double cannot settle the rounding; otherwise StoreFloat accepts an
    // empty text.
    const std::string_view text = needsText ? ctx.NumberText(n) : std::string_view();
    // A finite double can still be too large for a float32: 1e39 exceeds its maximum of about
    // 3.4e38 and is refused.
    if (!StoreFloat(typ, vp, v, text)) return ctx.Mismatch(n, typ);
    return nullptr;
  }
};

struct stringDecoder : decFunc {
  const Type* typ;
  explicit stringDecoder(const Type* t) : typ(t) {}
  base::Error FromDom(void* vp, Node n, Context& ctx) const override {
    if (IsNull(n)) return nullptr;
    if (!IsString(n)) return ctx.Mismatch(n, typ);
    // assign copies the bytes, so the target does not depend on the parse buffer afterwards.
    static_cast<std::string*>(vp)->assign(ctx.StrRef(n));
    return nullptr;
  }
};

// Fills a std::string with the number's text and performs no numeric conversion. It needs no typ
// member, since its mismatches name JsonNumberType.
struct numberDecoder : decFunc {
  base::Error FromDom(void* vp, Node n, Context& ctx) const override {
    switch (Kind(n)) {
      case KNull: return nullptr;
      case KUint: case KSint: case KReal: case KRawNumber:
        static_cast<std::string*>(vp)->assign(ctx.NumberText(n));
        return nullptr;
      case KString: case KStringEscaped: {
        std::string_view s = ctx.StrRef(n);
        // A quoted number is accepted too, stored without its quotes: "12" gives 12. Validation
        // comes before the assignment, so a refused string leaves the old text in place.
        if (!utils::IsValidNumber(s)) return ctx.Mismatch(n, JsonNumberType());
        static_cast<std::string*>(vp)->assign(s);
        return nullptr;
      }
      default: return ctx.Mismatch(n, JsonNumberType());
    }
  }
};

// The error is raised when a value is decoded, not when this object is made. A null passes, and a
// record field of such a type does no harm while its key is absent from the input.
struct unsupportedTypeDecoder : decFunc {
  const Type* typ;
  explicit unsupportedTypeDecoder(const Type* t) : typ(t) {}
  base::Error FromDom(void*, Node n, Context&) const override {
    if (IsNull(n)) return nullptr;
    return errors::ErrorUnsupported(typ);
  }
};

}  // namespace brisa::internal::decoder::optdec
