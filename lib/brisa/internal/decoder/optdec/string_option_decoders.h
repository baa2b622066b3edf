// The decoder objects of fields with the "string" tag option: scalars inside a JSON string.
// Immutable once made; shared by every decode.
#pragma once

#include <memory>

#include "lib/brisa/internal/decoder/errors/errors.h"
#include "lib/brisa/internal/decoder/optdec/decoder.h"
#include "lib/brisa/internal/decoder/optdec/pointer_decoders.h"
#include "lib/brisa/internal/decoder/optdec/store.h"
#include "lib/brisa/internal/utils/utils.h"

namespace brisa::internal::decoder::optdec {

using rtype::Form;
using rtype::Type;
namespace K = rtype;

// Reads an integer out of a JSON string. Both a JSON null and a string holding the text null
// succeed without touching the target.
struct intStringDecoder : decFunc {
  const Type* typ;
  bool isUnsigned;
  intStringDecoder(const Type* t, bool u) : typ(t), isUnsigned(u) {}
  base::Error FromDom(void* vp, Node n, Context& ctx) const override {
    if (IsNull(n)) return nullptr;
    // A bare 12 is refused where "12" is accepted, and the mismatch names the string type because
    // a string was expected.
    if (!IsString(n)) return ctx.Mismatch(n, StringType());
    std::string_view s = ctx.StrRef(n);
    if (s == "null") return nullptr;
    if (isUnsigned) {
      auto r = ParseU64(s);
      // Text that does not parse returns the parser's own error, while a parsed value that does
      // not fit becomes a mismatch: "300" parses, but a one-byte target stops at 255.
      if (!r.ok()) return r.err();
      if (!StoreUint(typ, vp, r.value())) return ctx.Mismatch(n, typ);
    } else {
      auto r = ParseI64(s);
      if (!r.ok()) return r.err();
      if (!StoreInt(typ, vp, r.value())) return ctx.Mismatch(n, typ);
    }
    return nullptr;
  }
};

struct scalarStringDecoder : decFunc {
  const Type* typ;
  explicit scalarStringDecoder(const Type* t) : typ(t) {}
  base::Error FromDom(void* vp, Node n, Context& ctx) const override {
    if (IsNull(n)) return nullptr;
    if (!IsString(n)) return ctx.Mismatch(n, StringType());
    std::string_view s = ctx.StrRef(n);
    if (s == "null") return nullptr;
    if (typ->kind == K::Kind::Bool) {
      auto r = ParseBool(s);
      if (!r.ok()) return ctx.Mismatch(n, typ);
      *static_cast<bool*>(vp) = r.value();
    } else if (typ == JsonNumberType()) {
      // This type is told by identity, ahead of the string kind: both branches write a
      // std::string, but here the text is kept as it is, while the next one removes a layer of
      // quotes.
      if (!utils::IsValidNumber(s)) return ctx.Mismatch(n, typ);
      static_cast<std::string*>(vp)->assign(s);
    } else if (typ->kind == K::Kind::String) {
      // The content is itself a quoted string, so Unquote strips the inner layer; the target is
      // written only on success.
      auto r = Unquote(s);
      if (!r.ok()) return ctx.Mismatch(n, StringType());
      *static_cast<std::string*>(vp) = std::move(r).value();
    } else {
      // The remaining types are taken as floats. StoreFloat writes a double for anything but
      // Float32, so a narrower target of another kind must not reach this branch.
      auto r = ParseF64(s);
      if (!r.ok() || !StoreFloat(typ, vp, r.value(), s)) return ctx.Mismatch(n, typ);
    }
    return nullptr;
  }
};

// A pointer whose element takes the "string" option: the text "null" clears it too; anything
// else goes as for a plain pointer.
struct ptrStrDecoder : decFunc {
  // Held as a member, not a base: ptrDecoder's constructor merges any ptrDecoder it is given, and
  // merging this object would drop its handling of the text null.
  ptrDecoder plain;
  ptrStrDecoder(const Type* t, std::shared_ptr<decFunc> d) : plain(t, std::move(d)) {}
  base::Error FromDom(void* vp, Node n, Context& ctx) const override {
    if (IsNull(n)) return plain.FromDom(vp, n, ctx);
    // Checked before delegating, so a value that is not a string allocates nothing.
    if (!IsString(n)) return ctx.Mismatch(n, StringType());
    if (ctx.StrRef(n) == "null") {
      // Only the outermost pointer of a chain is cleared. SetAside goes first, while the pointer
      // is still in place, the same order as in ptrDecoder.
      rt::SetAside(plain.chain.front(), vp);
      plain.chain.front()->ptr->clear(vp);
      return nullptr;
    }
    // The plain decoder allocates absent pointees before the inner decoder reads the text, so a
    // string that then fails to parse can leave a newly allocated value behind.
    return plain.FromDom(vp, n, ctx);
  }
};

}  // namespace brisa::internal::decoder::optdec
