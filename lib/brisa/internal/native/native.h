// The codec's kernel dispatch: the kernel set chosen once from the processor features and
// BRISA_MODE, and the wrappers through which ordinary code calls it. Safe from any thread; the
// choice never changes after the first call.
#pragma once

#include <cstdint>

#include "lib/base/result.h"
#include "lib/brisa/internal/cpu/cpu.h"
#include "lib/brisa/internal/native/kernels.h"
#include "lib/brisa/internal/native/types/types.h"

namespace brisa::internal::native {

// The set that the flags choose: AVX2 when HasAVX2, else SSE when HasSSE, else an error whose
// text is "Unsupported CPU, lacks of AVX2 or SSE CPUID Flag. maybe it's too old to run Brisa.".
base::Result<const Kernels*> Choose(const cpu::Flags& flags);

// The set of this process, chosen on the first call from cpu::Get(). A processor without
// either set stops the process with the Choose error as a panic message. The table's function
// pointers are the kernels' raw System V entries.
const Kernels& Table();

// Wrappers: each passes its arguments unchanged to the kernel of the chosen set.
int64_t Quote(const char* s, int64_t nb, char* dp, int64_t* dn, uint64_t flags);
int64_t Unquote(const char* s, int64_t nb, char* dp, int64_t* ep, uint64_t flags);
int64_t HTMLEscape(const char* s, int64_t nb, char* dp, int64_t* dn);
int64_t Value(const char* s, int64_t n, int64_t p, types::JsonState* v, uint64_t flags);
int64_t SkipOneFast(const types::TextRef* s, int64_t* p);
int64_t GetByPath(const types::TextRef* s, int64_t* p, const types::Path* path,
                  types::StateMachine* m);
int64_t ValidateOne(const types::TextRef* s, int64_t* p, types::StateMachine* m, uint64_t flags);
int64_t F64toa(char* out, double val);
int64_t F32toa(char* out, float val);
int64_t ValidateUTF8(const types::TextRef* s, int64_t* p, types::StateMachine* m);
int64_t ValidateUTF8Fast(const types::TextRef* s);
int64_t LookupSmallKey(const types::TextRef* key, const types::TextRef* table, int64_t lowOffset);

}  // namespace brisa::internal::native
