// The decoder objects of untyped values: any, the map from text to any and the list of any.
// Immutable once made; shared by every decode.
#pragma once

#include <unordered_set>

#include "lib/brisa/internal/decoder/optdec/decoder.h"
#include "lib/brisa/internal/decoder/optdec/list_decoders.h"
#include "lib/brisa/internal/decoder/optdec/store.h"
#include "lib/brisa/internal/rt/nesting.h"
#include "lib/brisa/internal/rt/set_aside.h"

namespace brisa::internal::decoder::optdec {

using rtype::Form;
using rtype::Type;
namespace K = rtype;

struct efaceDecoder : decFunc {
  base::Error FromDom(void* vp, Node n, Context& ctx) const override {
    auto* a = static_cast<rtype::Any*>(vp);
    if (void* pointee = HeldPointee(a)) {
      const Type* t = a->type();
      if (IsNull(n) && t->elem->kind != K::Kind::Pointer) {
        rt::SetAside(a);
        a->Reset();
        return nullptr;
      }
      // A held pointer reads no text: each one followed counts a level, so that a cycle of
      // them ends with the nesting error.
      rt::NestingGuard nest;
      if (!nest.ok()) return errors::StackOverflow();
      auto dec = findOrCompile(t->elem);
      if (!dec.ok()) return dec.err();
      return dec.value()->FromDom(pointee, n, ctx);
    }
    Node cur = n;
    rtype::Any v;
    base::Error err = AsEface(cur, ctx, &v);
    rt::SetAside(a);
    *a = std::move(v);
    return err;
  }
};

// The map from text to any and the list of any. Into an empty one the values are built straight
// from the nodes; the members and elements of one that holds values are decoded into what they
// hold (a held pointer receives its value). What a decode replaces or drops is set aside.
struct mapEfaceDecoder : decFunc {
  base::Error FromDom(void* vp, Node n, Context& ctx) const override {
    auto* m = static_cast<AnyMap*>(vp);
    if (IsNull(n)) {
      rt::SetAside(rtype::TypeOf<AnyMap>(), m);
      m->clear();
      return nullptr;
    }
    if (m->empty() || Kind(n) != KObject) return AsMapEface(n, ctx, m);
    rt::NestingGuard nest;
    if (!nest.ok()) return errors::StackOverflow();
    const efaceDecoder elem;
    base::Error kept;
    std::unordered_set<const rtype::Any*> seen;
    Node k = Children(n);
    for (uint64_t i = 0; i < Len(n); i++) {
      Node val = k + 1;
      rtype::Any& slot = (*m)[std::string(ctx.StrRef(k))];
      // A key repeated in this object replaces the earlier value.
      if (!seen.insert(&slot).second) {
        rt::SetAside(&slot);
        slot.Reset();
      }
      base::Error err = elem.FromDom(&slot, val, ctx);
      if (err && !kept) kept = err;
      k = Next(val);
    }
    return kept;
  }
};

struct sliceEfaceDecoder : decFunc {
  base::Error FromDom(void* vp, Node n, Context& ctx) const override {
    auto* s = static_cast<AnySlice*>(vp);
    if (IsNull(n)) {
      rt::SetAside(rtype::TypeOf<AnySlice>(), s);
      AnySlice().swap(*s);
      return nullptr;
    }
    if (s->empty() || Kind(n) != KArray) return AsSliceEface(n, ctx, s);
    rt::NestingGuard nest;
    if (!nest.ok()) return errors::StackOverflow();
    const size_t count = Len(n);
    rt::SetAsideTail(rtype::TypeOf<AnySlice>(), s, count);
    s->resize(count);
    const efaceDecoder elem;
    return DecodeListElems(rtype::TypeOf<AnySlice>(), &elem, s, n, count, ctx);
  }
};

}  // namespace brisa::internal::decoder::optdec
