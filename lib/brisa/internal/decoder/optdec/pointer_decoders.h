// The decoder object of pointers: null clears, anything else decodes into the pointed-to value,
// allocated when absent. Immutable once made; shared by every decode.
#pragma once

#include <memory>

#include "lib/brisa/internal/decoder/errors/errors.h"
#include "lib/brisa/internal/decoder/optdec/decoder.h"
#include "lib/brisa/internal/decoder/optdec/store.h"

namespace brisa::internal::decoder::optdec {

using rtype::Form;
using rtype::Type;
namespace K = rtype;

struct ptrDecoder : decFunc {
  const Type* typ;  // the pointer type
  std::shared_ptr<decFunc> deref;
  ptrDecoder(const Type* t, std::shared_ptr<decFunc> d) : typ(t), deref(std::move(d)) {}
  base::Error FromDom(void* vp, Node n, Context& ctx) const override {
    if (IsNull(n)) {
      typ->ptr->clear(vp);
      return nullptr;
    }
    void* p = PointeeOrNew(typ, vp);
    if (p == nullptr) return errors::ErrorType(typ);
    return deref->FromDom(p, n, ctx);
  }
};

}  // namespace brisa::internal::decoder::optdec
