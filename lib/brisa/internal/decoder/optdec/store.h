// Small helpers of the decoder objects: kind tests, the well-known types, the stores of
// converted numbers into targets of any width and pointer allocation. Safe from any thread.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>

#include "lib/brisa/internal/decoder/optdec/float32_range.h"
#include "lib/brisa/internal/rt/number.h"
#include "lib/rtype/any.h"
#include "lib/rtype/type.h"
#include "lib/rtype/type_of.h"

namespace brisa::internal::decoder::optdec {

namespace K = rtype;
using rtype::Type;

inline bool IsIntKind(K::Kind k) { return k >= K::Kind::Int && k <= K::Kind::Int64; }
inline bool IsUintKind(K::Kind k) { return k >= K::Kind::Uint && k <= K::Kind::Uintptr; }

inline const Type* JsonNumberType() { return rtype::TypeOf<rt::JsonNumber>(); }
inline const Type* AnyType() { return rtype::TypeOf<rtype::Any>(); }
inline const Type* StringType() { return rtype::TypeOf<std::string>(); }

// Stores v into the integer at vp of type t; false when it does not fit.
inline bool StoreInt(const Type* t, void* vp, int64_t v) {
  switch (t->size) {
    case 1:
      if (v < INT8_MIN || v > INT8_MAX) return false;
      *static_cast<int8_t*>(vp) = static_cast<int8_t>(v);
      return true;
    case 2:
      if (v < INT16_MIN || v > INT16_MAX) return false;
      *static_cast<int16_t*>(vp) = static_cast<int16_t>(v);
      return true;
    case 4:
      if (v < INT32_MIN || v > INT32_MAX) return false;
      *static_cast<int32_t*>(vp) = static_cast<int32_t>(v);
      return true;
    default:
      *static_cast<int64_t*>(vp) = v;
      return true;
  }
}

inline bool StoreUint(const Type* t, void* vp, uint64_t v) {
  switch (t->size) {
    case 1:
      if (v > UINT8_MAX) return false;
      *static_cast<uint8_t*>(vp) = static_cast<uint8_t>(v);
      return true;
    case 2:
      if (v > UINT16_MAX) return false;
      *static_cast<uint16_t*>(vp) = static_cast<uint16_t>(v);
      return true;
    case 4:
      if (v > UINT32_MAX) return false;
      *static_cast<uint32_t*>(vp) = static_cast<uint32_t>(v);
      return true;
    default:
      *static_cast<uint64_t*>(vp) = v;
      return true;
  }
}

// Stores v, read from the number text s, as the float type t: false when a float32 would be
// infinite (Float32FromText; s is read only where Float32NeedsText(v), callers may pass it empty
// otherwise).
inline bool StoreFloat(const Type* t, void* vp, double v, std::string_view s) {
  if (t->kind == K::Kind::Float32) return Float32FromText(v, s, static_cast<float*>(vp));
  *static_cast<double*>(vp) = v;
  return true;
}

// What the pointer at vp (of the pointer type pt) points to, allocated zero when absent; null
// when that pointer form cannot allocate.
inline void* PointeeOrNew(const Type* pt, void* vp) {
  void* p = pt->ptr->get(vp);
  return p != nullptr ? p : pt->ptr->alloc(vp);
}

// What the untyped value at a points to when it holds a non-null pointer that leads elsewhere
// than to a itself, else null (the value is then replaced by what is decoded). A pointer to a
// record whose first member is a leads to the record, not to a.
inline void* HeldPointee(const rtype::Any* a) {
  const Type* t = a->type();
  if (t == nullptr || t->kind != K::Kind::Pointer) return nullptr;
  void* p = t->ptr->get(a->data());
  if (p == static_cast<const void*>(a) && t->elem == AnyType()) return nullptr;
  return p;
}

}  // namespace brisa::internal::decoder::optdec
