/*
 * Gives generated routines plain functions to call for work that is not emitted inline: buffer
 * growth, formatting, map walks, nested values and errors. The emitters load arguments by
 * register, so a signature here can change only together with the code that calls it. Helpers that
 * can fail store the error in the caller's cell and return non-zero, or null for an iterator; on
 * success they leave the cell alone. Nested values go back through EncodeTypedPointer, which finds
 * or builds the routine for their type.
 */
#include "lib/brisa/internal/encoder/x86/runtime.h"

#include <cstdio>
#include <string>

#include "lib/brisa/internal/encoder/prim.h"
#include "lib/brisa/internal/encoder/quote.h"
#include "lib/brisa/internal/encoder/x86/encode.h"
#include "lib/rtype/any.h"

namespace brisa::internal::encoder::x86 {

namespace {

int64_t failWith(base::Error e, base::Error* err) {
  *err = std::move(e);
  return 1;
}

// With deref set, p leads to the receiver only through the type's pointer accessor; otherwise p is
// the receiver itself.
const void* receiver(const MarshalTarget* m, const void* p) { return m->deref ? m->vt->ptr->get(p) : p; }

}  // namespace

void rt_grow(Buf* b, size_t n) { b->Reserve(n); }

void rt_text(Buf* b, const char* s, size_t n) { b->Append(s, n); }

void rt_f32(Buf* b, const float* v) { F32toa(b, *v); }

void rt_f64(Buf* b, const double* v) { F64toa(b, *v); }

void rt_quote(Buf* b, const std::string* s, int64_t dbl) { Quote(b, *s, dbl != 0); }

void rt_bin(Buf* b, const void* vec) { EncodeBase64(b, vec); }

int64_t rt_number(Buf* b, const std::string* s, base::Error* err) {
  base::Error e = EncodeNumber(b, *s);
  return e ? failWith(std::move(e), err) : 0;
}

int64_t rt_any(Buf* b, const void* any, Stack* s, Options fv, base::Error* err) {
  const auto* a = static_cast<const rtype::Any*>(any);
  // A value whose type is null comes out as "null", which EncodeTypedPointer handles before
  // anything else.
  base::Error e = x86::EncodeTypedPointer(b, a->type(), a->data(), s, fv);
  return e ? failWith(std::move(e), err) : 0;
}

int64_t rt_recurse(Buf* b, const rtype::Type* vt, const void* p, Stack* s, Options fv, base::Error* err) {
  // fv also selects the form: its pointer-value bit picks the addressable one. The nesting guard
  // inside turns runaway recursion into an error returned here.
  base::Error e = x86::EncodeTypedPointer(b, vt, p, s, fv);
  return e ? failWith(std::move(e), err) : 0;
}

int64_t rt_marshal(Buf* b, const MarshalTarget* m, const void* p, Options fv, base::Error* err) {
  base::Error e = EncodeJsonMarshaler(b, m, receiver(m, p), fv);
  return e ? failWith(std::move(e), err) : 0;
}

int64_t rt_marshal_text(Buf* b, const MarshalTarget* m, const void* p, Options fv, base::Error* err) {
  base::Error e = EncodeTextMarshaler(b, m, receiver(m, p), fv);
  return e ? failWith(std::move(e), err) : 0;
}

// The result is widened because the emitted code tests all of AX, while a bool return defines only
// its low byte.
int64_t rt_is_zero(const void* p, const resolver::FieldMeta* fm) { return IsZero(p, fm) ? 1 : 0; }

int64_t rt_map_len(const rtype::Type* vt, const void* m) { return static_cast<int64_t>(vt->map->len(m)); }

MapIterator* rt_map_iter(const rtype::Type* vt, const void* m, Options fv, Stack* s, base::Error* err) {
  base::Result<MapIterator*> r = IteratorStart(vt, m, fv, s);
  if (!r.ok()) {
    *err = r.err();
    return nullptr;
  }
  return r.value();
}

void rt_map_next(MapIterator* it) { IteratorNext(it); }

void rt_map_stop(MapIterator* it) { IteratorStop(it); }

// pair is a key/text pair of a sorted walk, not a plain key. The cast holds because the emitter
// calls this only when the sort option is set.
void rt_map_key(Buf* b, const void* pair) { Quote(b, static_cast<const MapPair*>(pair)->Key(), false); }

void rt_too_deep(base::Error* err) { *err = ERR_too_deep(); }

void rt_nan_or_infinite(base::Error* err) { *err = ERR_nan_or_infinite(); }

void rt_unsupported(const rtype::Type* vt, base::Error* err) { *err = Error_unsuppoted(vt); }

void rt_println(int64_t i, int64_t op1, int64_t op2) {
  std::string line = std::to_string(i) + "  Intrs  " + std::to_string(op1) + " " +
                     std::string(OpName(static_cast<uint8_t>(op1))) + " next:  " + std::to_string(op2) + " " +
                     std::string(OpName(static_cast<uint8_t>(op2))) + "\n";
  std::fputs(line.c_str(), stderr);
}

// The offset is measured on a live object, once, and becomes a constant displacement in the
// generated code. The static's initialization is thread-safe, so routines may be built
// concurrently.
int64_t MapIteratorKeyOffset() {
  static const int64_t off = [] {
    MapIterator it;
    return reinterpret_cast<const char*>(&it.K) - reinterpret_cast<const char*>(&it);
  }();
  return off;
}

int64_t MapIteratorValueOffset() {
  static const int64_t off = [] {
    MapIterator it;
    return reinterpret_cast<const char*>(&it.V) - reinterpret_cast<const char*>(&it);
  }();
  return off;
}

}  // namespace brisa::internal::encoder::x86
