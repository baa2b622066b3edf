// The decoder objects of lists, byte lists and arrays, and the fixed lists of integers and
// texts. Immutable once made; shared by every decode.
#pragma once

#include <cstring>
#include <limits>
#include <memory>
#include <type_traits>
#include <vector>

#include "lib/brisa/internal/decoder/errors/errors.h"
#include "lib/brisa/internal/decoder/optdec/decoder.h"
#include "lib/brisa/internal/decoder/optdec/store.h"
#include "lib/brisa/internal/rt/nesting.h"
#include "lib/brisa/internal/rt/rt.h"
#include "lib/brisa/internal/rt/set_aside.h"

namespace brisa::internal::decoder::optdec {

using rtype::Form;
using rtype::Type;
namespace K = rtype;

// Lists of 32- and 64-bit integers and of texts, converted element by element without the
// element decoders: an element that does not convert (null included) keeps what the storage
// held, and the first such element is reported as a mismatch naming the element type.
template <class E>
struct sliceFixedDecoder : decFunc {
  static bool convert(Node e, Context& ctx, E* out) {
    if constexpr (std::is_same_v<E, std::string>) {
      if (!IsString(e)) return false;
      out->assign(ctx.StrRef(e));
      return true;
    } else if constexpr (std::is_signed_v<E>) {
      int64_t v;
      if (!ctx.AsI64(e, &v)) return false;
      if (v < std::numeric_limits<E>::min() || v > std::numeric_limits<E>::max()) return false;
      *out = static_cast<E>(v);
      return true;
    } else {
      uint64_t v;
      if (!ctx.AsU64(e, &v) || v > std::numeric_limits<E>::max()) return false;
      *out = static_cast<E>(v);
      return true;
    }
  }

  base::Error FromDom(void* vp, Node n, Context& ctx) const override {
    auto* s = static_cast<std::vector<E>*>(vp);
    if (IsNull(n)) {
      std::vector<E>().swap(*s);
      return nullptr;
    }
    if (Kind(n) != KArray) return ctx.Mismatch(n, rtype::TypeOf<std::vector<E>>());
    s->resize(Len(n));
    base::Error kept;
    Node e = Children(n);
    for (uint64_t i = 0; i < Len(n); i++, e = Next(e)) {
      if (!convert(e, ctx, &(*s)[i]) && !kept) kept = ctx.Mismatch(e, rtype::TypeOf<E>());
    }
    return kept;
  }
};

inline base::Error DecodeElems(const Type* elem, const decFunc* dec, char* data, Node n, size_t count,
                        Context& ctx) {
  base::Error kept;
  Node e = Children(n);
  for (size_t i = 0; i < count; i++) {
    base::Error err = dec->FromDom(data + i * elem->size, e, ctx);
    if (err && !kept) kept = err;
    e = Next(e);
  }
  return kept;
}

// The count elements of the list of type t at vp from n's children, the list sized to count.
// Each element's address is taken at its turn: decoding one may resize this very list (an
// element holding a pointer that leads back to it). As in the generated decoder, an element
// past the end of a list left shorter is appended to it, and a list left longer is cut back to
// count at the end (what goes is set aside).
inline base::Error DecodeListElems(const Type* t, const decFunc* dec, void* vp, Node n,
                                   size_t count, Context& ctx) {
  base::Error kept;
  Node e = Children(n);
  for (size_t i = 0; i < count; i++) {
    size_t at = t->slice->len(vp);
    if (i < at) {
      at = i;
    } else {
      t->slice->resize(vp, at + 1);
    }
    base::Error err =
        dec->FromDom(static_cast<char*>(t->slice->data(vp)) + at * t->elem->size, e, ctx);
    if (err && !kept) kept = err;
    e = Next(e);
  }
  if (t->slice->len(vp) > count) {
    rt::SetAsideTail(t, vp, count);
    t->slice->resize(vp, count);
  }
  return kept;
}

struct sliceDecoder : decFunc {
  const Type* typ;
  std::shared_ptr<decFunc> elemDec;
  sliceDecoder(const Type* t, std::shared_ptr<decFunc> d) : typ(t), elemDec(std::move(d)) {}
  base::Error FromDom(void* vp, Node n, Context& ctx) const override {
    if (IsNull(n)) {
      rt::SetAside(typ, vp);
      typ->slice->set_nil(vp);
      return nullptr;
    }
    if (Kind(n) != KArray) return ctx.Mismatch(n, typ);
    rt::NestingGuard nest;
    if (!nest.ok()) return errors::StackOverflow();
    size_t count = Len(n);
    rt::SetAsideTail(typ, vp, count);
    typ->slice->resize(vp, count);
    return DecodeListElems(typ, elemDec.get(), vp, n, count, ctx);
  }
};

// A byte list: a base64 string, or an array of numbers. For plain bytes an element that is no
// byte stores 0 and the mismatch names the array; elements of a byte type with its own decoder
// (an unmarshaler) go through that decoder.
struct sliceBytesDecoder : decFunc {
  const Type* typ;
  std::shared_ptr<decFunc> elemDec;
  bool plain;
  sliceBytesDecoder(const Type* t, std::shared_ptr<decFunc> d, bool p)
      : typ(t), elemDec(std::move(d)), plain(p) {}

  static bool AsByte(Node e, uint8_t* out) {
    if (Kind(e) == KUint && e->val < 256) {
      *out = static_cast<uint8_t>(e->val);
      return true;
    }
    if (Kind(e) == KSint && e->val == 0) {
      *out = 0;
      return true;
    }
    return false;
  }

  base::Error FromDom(void* vp, Node n, Context& ctx) const override {
    if (IsNull(n)) {
      typ->slice->set_nil(vp);
      return nullptr;
    }
    if (IsString(n)) {
      auto bytes = rt::DecodeBase64(ctx.StrRef(n));
      if (!bytes.ok()) {
        if (plain) typ->slice->set_nil(vp);
        return ctx.Mismatch(n, typ);
      }
      typ->slice->assign_zero(vp, bytes.value().size());
      if (!bytes.value().empty()) {
        std::memcpy(typ->slice->data(vp), bytes.value().data(), bytes.value().size());
      }
      return nullptr;
    }
    if (Kind(n) != KArray) {
      if (plain) typ->slice->set_nil(vp);
      return ctx.Mismatch(n, typ);
    }
    size_t count = Len(n);
    if (!plain) {
      typ->slice->resize(vp, count);
      return DecodeElems(typ->elem, elemDec.get(), static_cast<char*>(typ->slice->data(vp)), n,
                         count, ctx);
    }
    typ->slice->assign_zero(vp, count);
    auto* data = static_cast<uint8_t*>(typ->slice->data(vp));
    base::Error kept;
    Node e = Children(n);
    for (size_t i = 0; i < count; i++, e = Next(e)) {
      if (!AsByte(e, &data[i]) && !kept) kept = ctx.Mismatch(n, typ);
    }
    return kept;
  }
};

struct arrayDecoder : decFunc {
  const Type* typ;
  std::shared_ptr<decFunc> elemDec;
  arrayDecoder(const Type* t, std::shared_ptr<decFunc> d) : typ(t), elemDec(std::move(d)) {}
  base::Error FromDom(void* vp, Node n, Context& ctx) const override {
    if (IsNull(n)) return nullptr;
    if (Kind(n) != KArray) return ctx.Mismatch(n, typ);
    rt::NestingGuard nest;
    if (!nest.ok()) return errors::StackOverflow();
    size_t count = std::min<size_t>(Len(n), typ->len);
    char* data = static_cast<char*>(vp);
    base::Error err = DecodeElems(typ->elem, elemDec.get(), data, n, count, ctx);
    for (size_t i = count; i < typ->len; i++) {
      rt::SetAside(typ->elem, data + i * typ->elem->size);
      typ->elem->ops->reset(data + i * typ->elem->size);
    }
    return err;
  }
};

}  // namespace brisa::internal::decoder::optdec
