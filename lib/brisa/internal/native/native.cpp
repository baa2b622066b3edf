// Kernel set selection and the wrappers.
#include "lib/brisa/internal/native/native.h"

namespace brisa::internal::native {

// Binds the process to one kernel table and sends the wrapper calls through it. The first call of
// Table() runs Bind(), which hands cpu::Get() to Choose() and keeps the pointer; later calls just
// read it. AVX2 is tested before SSE, so flags with both set give the AVX2 table. Whichever
// wrapper runs first makes the choice, so no setup call is needed.
base::Result<const Kernels*> Choose(const cpu::Flags& flags) {
  if (flags.HasAVX2) return &avx2::Use();
  if (flags.HasSSE) return &sse::Use();
  return base::New("Unsupported CPU, lacks of AVX2 or SSE CPUID Flag. maybe it's too old to run Brisa.");
}

namespace {

const Kernels* Bind() {
  base::Result<const Kernels*> k = Choose(cpu::Get());
  // FatalStartup has to end the process here, because the dereference below is valid only when k
  // holds a table.
  if (!k.ok()) cpu::FatalStartup(k.err().Message());
  return *k;
}

}  // namespace

const Kernels& Table() {
  // The language runs this initialiser once, even when several threads arrive together; the others
  // wait until the pointer is set.
  static const Kernels* const kernels = Bind();
  return *kernels;
}

int64_t Quote(const char* s, int64_t nb, char* dp, int64_t* dn, uint64_t flags) {
  return Table().quote(s, nb, dp, dn, flags);
}
int64_t Unquote(const char* s, int64_t nb, char* dp, int64_t* ep, uint64_t flags) {
  return Table().unquote(s, nb, dp, ep, flags);
}
int64_t HTMLEscape(const char* s, int64_t nb, char* dp, int64_t* dn) {
  return Table().html_escape(s, nb, dp, dn);
}
int64_t Value(const char* s, int64_t n, int64_t p, types::JsonState* v, uint64_t flags) {
  return Table().value(s, n, p, v, flags);
}
int64_t SkipOneFast(const types::TextRef* s, int64_t* p) { return Table().skip_one_fast(s, p); }
int64_t GetByPath(const types::TextRef* s, int64_t* p, const types::Path* path,
                  types::StateMachine* m) {
  return Table().get_by_path(s, p, path, m);
}
int64_t ValidateOne(const types::TextRef* s, int64_t* p, types::StateMachine* m, uint64_t flags) {
  return Table().validate_one(s, p, m, flags);
}
int64_t F64toa(char* out, double val) { return Table().f64toa(out, val); }
int64_t F32toa(char* out, float val) { return Table().f32toa(out, val); }
int64_t ValidateUTF8(const types::TextRef* s, int64_t* p, types::StateMachine* m) {
  return Table().validate_utf8(s, p, m);
}
int64_t ValidateUTF8Fast(const types::TextRef* s) { return Table().validate_utf8_fast(s); }
int64_t LookupSmallKey(const types::TextRef* key, const types::TextRef* table, int64_t lowOffset) {
  return Table().lookup_small_key(key, table, lowOffset);
}

}  // namespace brisa::internal::native
