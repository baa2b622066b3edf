// The decoder object of pointers: null clears, anything else decodes into the pointed-to value,
// allocated when absent (through every pointer of a chain of them). Immutable once made; shared by every decode.
#pragma once

#include <memory>
#include <vector>

#include "lib/brisa/internal/decoder/errors/errors.h"
#include "lib/brisa/internal/decoder/optdec/decoder.h"
#include "lib/brisa/internal/decoder/optdec/store.h"

namespace brisa::internal::decoder::optdec {

using rtype::Form;
using rtype::Type;
namespace K = rtype;

// A chain of pointers (a pointer to a pointer, ...) is one decoder object, which walks the
// chain in a loop: each pointer costs no frame of its own, so that a chain of records through
// such pointers reaches the nesting budget's levels before its stack bound.
struct ptrDecoder : decFunc {
  std::vector<const Type*> chain;  // the pointer types, outermost first
  std::shared_ptr<decFunc> deref;  // the decoder of what the innermost one points at
  ptrDecoder(const Type* t, std::shared_ptr<decFunc> d) : chain{t}, deref(std::move(d)) {
    // A decoder of a plain pointer met as the pointee joins the chain.
    if (const auto* inner = dynamic_cast<const ptrDecoder*>(deref.get())) {
      chain.insert(chain.end(), inner->chain.begin(), inner->chain.end());
      deref = inner->deref;
    }
  }
  base::Error FromDom(void* vp, Node n, Context& ctx) const override {
    if (IsNull(n)) {
      rt::SetAside(chain.front(), vp);
      chain.front()->ptr->clear(vp);
      return nullptr;
    }
    for (const Type* t : chain) {
      vp = PointeeOrNew(t, vp);
      if (vp == nullptr) return errors::ErrorType(t);
    }
    return deref->FromDom(vp, n, ctx);
  }
};

}  // namespace brisa::internal::decoder::optdec
