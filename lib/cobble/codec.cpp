// Encoding into a caller's buffer, with the overflow check of the management client's
// exactly sized buffers.
#include "lib/cobble/codec.h"

#include <string>

#include "lib/base/fmt.h"
#include "lib/cobble/reflect/desc.h"

namespace cobble {

Written EncodeObject(std::span<uint8_t> buf, NocopyWriter*, const rtype::Type* t, const void* v) {
  reflect::panicIfHackErr();
  const void* rec = v;
  if (t->kind == rtype::Kind::Pointer) {
    if (t->elem->kind != rtype::Kind::Struct) return {0, base::New("not pointer to struct")};
    rec = t->ptr->get(v);
  } else if (t->kind != rtype::Kind::Struct) {
    return {0, base::New("not pointer to struct")};
  }
  base::Result<const reflect::structDesc*> sd = reflect::getOrcreateStructDesc(t);
  if (!sd.ok()) return {0, sd.err()};
  reflect::tType bare;
  bare.Sd = const_cast<reflect::structDesc*>(*sd);
  // The writer spills into scratch storage once the buffer is full, so nothing is written
  // beyond it; the length it reaches is the length the encoding needed.
  reflect::Writer w(buf.data(), buf.size());
  base::Error err = reflect::appendStruct(&bare, w, rec);
  size_t n = w.Finish();
  if (n > buf.size() || w.overflowed()) {
    return {0, base::New(base::Sprintf(
                   "index out of range [%d] with length %d.\nPlease make sure the input will not be changed "
                   "after calling EncodedSize or during EncodeObject(concurrency issues).",
                   static_cast<int64_t>(n), static_cast<int64_t>(buf.size())))};
  }
  return {static_cast<int64_t>(n), err};
}

}  // namespace cobble
