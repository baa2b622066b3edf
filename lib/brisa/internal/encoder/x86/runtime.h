// The helpers generated encoder routines call for what is not worth inlining: buffer growth,
// long texts, numbers, strings, base64, nested values, map walks, marshalers and the error
// values. Plain C-convention functions; reentrant, no shared state beyond the pools they use.
// A helper that fails stores the error in *err and returns non-zero (or null for pointers).
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/base/error.h"
#include "lib/brisa/internal/encoder/buf.h"
#include "lib/brisa/internal/encoder/ir.h"
#include "lib/brisa/internal/encoder/map_iter.h"
#include "lib/brisa/internal/encoder/vars.h"
#include "lib/rtype/type.h"

namespace brisa::internal::encoder::x86 {

// A helper's entry address, for the emitters' calls.
template <class R, class... A>
const void* fn(R (*f)(A...)) {
  return reinterpret_cast<const void*>(f);
}

// Room for n more bytes.
void rt_grow(Buf* b, size_t n);
void rt_text(Buf* b, const char* s, size_t n);
void rt_f32(Buf* b, const float* v);
void rt_f64(Buf* b, const double* v);
void rt_quote(Buf* b, const std::string* s, int64_t dbl);
void rt_bin(Buf* b, const void* vec);
int64_t rt_number(Buf* b, const std::string* s, base::Error* err);
// An interface value (rtype::Any) through the typed-pointer entry.
int64_t rt_any(Buf* b, const void* any, Stack* s, Options fv, base::Error* err);
int64_t rt_recurse(Buf* b, const rtype::Type* vt, const void* p, Stack* s, Options fv, base::Error* err);
int64_t rt_marshal(Buf* b, const MarshalTarget* m, const void* p, Options fv, base::Error* err);
int64_t rt_marshal_text(Buf* b, const MarshalTarget* m, const void* p, Options fv, base::Error* err);
int64_t rt_is_zero(const void* p, const resolver::FieldMeta* fm);
int64_t rt_map_len(const rtype::Type* vt, const void* m);
MapIterator* rt_map_iter(const rtype::Type* vt, const void* m, Options fv, Stack* s, base::Error* err);
void rt_map_next(MapIterator* it);
void rt_map_stop(MapIterator* it);
// The sorted key text of the pair at p, quoted.
void rt_map_key(Buf* b, const void* pair);
void rt_too_deep(base::Error* err);
void rt_nan_or_infinite(base::Error* err);
void rt_unsupported(const rtype::Type* vt, base::Error* err);

// The trace line of instruction i (op1) and the one after it (op2) on standard error.
void rt_println(int64_t i, int64_t op1, int64_t op2);

// Offsets of the iterator's current key and value words.
int64_t MapIteratorKeyOffset();
int64_t MapIteratorValueOffset();

}  // namespace brisa::internal::encoder::x86
