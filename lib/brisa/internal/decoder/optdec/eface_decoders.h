// The decoder objects of untyped values: any, the map from text to any and the list of any.
// Immutable once made; shared by every decode.
#pragma once

#include "lib/brisa/internal/decoder/optdec/decoder.h"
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
    const Type* t = a->type();
    if (t != nullptr && t->kind == K::Kind::Pointer && t->ptr->get(a->data()) != nullptr) {
      if (IsNull(n) && t->elem->kind != K::Kind::Pointer) {
        rt::SetAside(a);
        a->Reset();
        return nullptr;
      }
      // An untyped value holding a pointer to itself takes the value as its own (below).
      void* pointee = t->ptr->get(a->data());
      if (pointee != vp) {
        // A held pointer reads no text: each one followed counts a level, so that a cycle of
        // them ends with the nesting error.
        rt::NestingGuard nest;
        if (!nest.ok()) return errors::StackOverflow();
        auto dec = findOrCompile(t->elem);
        if (!dec.ok()) return dec.err();
        return dec.value()->FromDom(pointee, n, ctx);
      }
    }
    Node cur = n;
    rtype::Any v;
    base::Error err = AsEface(cur, ctx, &v);
    rt::SetAside(a);
    *a = std::move(v);
    return err;
  }
};

// The map from text to any and the list of any, built straight from the nodes.
struct mapEfaceDecoder : decFunc {
  base::Error FromDom(void* vp, Node n, Context& ctx) const override {
    auto* m = static_cast<AnyMap*>(vp);
    if (IsNull(n)) {
      m->clear();
      return nullptr;
    }
    return AsMapEface(n, ctx, m);
  }
};

struct sliceEfaceDecoder : decFunc {
  base::Error FromDom(void* vp, Node n, Context& ctx) const override {
    auto* s = static_cast<AnySlice*>(vp);
    if (IsNull(n)) {
      AnySlice().swap(*s);
      return nullptr;
    }
    return AsSliceEface(n, ctx, s);
  }
};

}  // namespace brisa::internal::decoder::optdec
