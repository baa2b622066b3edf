// The table of the codec's kernels: one function pointer per kernel, each a plain System V
// entry that ordinary code and generated machine code can call. Two tables exist, the AVX2
// set and the SSE set (avx2::Use, sse::Use); both give identical results. Tables are
// immutable and may be read from any thread.
#pragma once

#include <cstdint>

#include "lib/brisa/internal/native/types/types.h"

namespace brisa::internal::native {

struct Kernels {
  const char* name;  // "avx2" or "sse"

  // Scanning and validation.
  int64_t (*lspace)(const char* s, int64_t n, int64_t p);
  int64_t (*value)(const char* s, int64_t n, int64_t p, types::JsonState* v, uint64_t flags);
  void (*vstring)(const types::TextRef* s, int64_t* p, types::JsonState* v, uint64_t flags);
  int64_t (*skip_one)(const types::TextRef* s, int64_t* p, types::StateMachine* m,
                      uint64_t flags);
  int64_t (*skip_one_fast)(const types::TextRef* s, int64_t* p);
  int64_t (*skip_array)(const types::TextRef* s, int64_t* p, types::StateMachine* m,
                        uint64_t flags);
  int64_t (*skip_object)(const types::TextRef* s, int64_t* p, types::StateMachine* m,
                         uint64_t flags);
  int64_t (*skip_number)(const types::TextRef* s, int64_t* p);
  int64_t (*validate_one)(const types::TextRef* s, int64_t* p, types::StateMachine* m,
                          uint64_t flags);
  int64_t (*get_by_path)(const types::TextRef* s, int64_t* p, const types::Path* path,
                         types::StateMachine* m);

  // Numbers.
  void (*vnumber)(const types::TextRef* s, int64_t* p, types::JsonState* v);
  void (*vsigned)(const types::TextRef* s, int64_t* p, types::JsonState* v);
  void (*vunsigned)(const types::TextRef* s, int64_t* p, types::JsonState* v);
  int64_t (*f64toa)(char* out, double v);
  int64_t (*f32toa)(char* out, float v);
  int64_t (*i64toa)(char* out, int64_t v);
  int64_t (*u64toa)(char* out, uint64_t v);

  // Strings and UTF-8.
  int64_t (*quote)(const char* s, int64_t n, char* dp, int64_t* dn, uint64_t flags);
  int64_t (*unquote)(const char* s, int64_t n, char* dp, int64_t* ep, uint64_t flags);
  int64_t (*html_escape)(const char* s, int64_t n, char* dp, int64_t* dn);
  int64_t (*validate_utf8)(const types::TextRef* s, int64_t* p, types::StateMachine* m);
  int64_t (*validate_utf8_fast)(const types::TextRef* s);

  // Field lookup: the field number of key in a packed key table (see impl/lookup_impl.h), the
  // folded pass at lowOffset unless it is -1; -1 when nothing matches.
  int64_t (*lookup_small_key)(const types::TextRef* key, const types::TextRef* table,
                              int64_t lowOffset);
};

namespace avx2 {
// The AVX2 set. Call only when cpu::HasAVX2() (or the processor says so).
const Kernels& Use();
}  // namespace avx2

namespace sse {
// The SSE set (the x86-64 baseline).
const Kernels& Use();
}  // namespace sse

}  // namespace brisa::internal::native
