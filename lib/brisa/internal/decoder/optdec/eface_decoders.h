// The decoder objects of untyped values: any, the map from text to any and the list of any.
// Immutable once made; shared by every decode.
#pragma once

#include "lib/brisa/internal/decoder/optdec/decoder.h"
#include "lib/brisa/internal/decoder/optdec/store.h"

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
        a->Reset();
        return nullptr;
      }
      auto dec = findOrCompile(t->elem);
      if (!dec.ok()) return dec.err();
      return dec.value()->FromDom(t->ptr->get(a->data()), n, ctx);
    }
    Node cur = n;
    rtype::Any v;
    base::Error err = AsEface(cur, ctx, &v);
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
