// The code generator's back end of the encoder: the compile function that turns a type's
// program into a loaded x86-64 routine, and the typed-pointer entry that finds or builds the
// routine of a type and runs it. Any thread; routines are built once per (type, addressable).
#pragma once

#include <map>

#include "lib/base/error.h"
#include "lib/base/result.h"
#include "lib/brisa/internal/encoder/buf.h"
#include "lib/brisa/internal/encoder/vars.h"
#include "lib/brisa/option/option.h"
#include "lib/rtype/type.h"

namespace brisa::internal::encoder::x86 {

// A generated routine: appends the value at vp to rb; 0 on success, else non-zero with the
// error in *err. It pushes states only above the stack's sp and leaves sp as it found it.
using Encoder = int64_t (*)(Buf* rb, const void* vp, Stack* sb, Options fv, base::Error* err);

// Compiles vt's program (pv: reached as addressable) and loads it as "encode_" + vt's name.
base::Result<CompiledForm> makeEncoderX86(const rtype::Type* vt, bool pv);
// Pre-compiles and loads t's routine (pv 1: as an addressable value) with the compile options,
// unless a generated form is cached already (then the map is empty). Returns the record types
// the compile left to run-time recursion, each with 1 when reached as addressable.
base::Result<std::map<const rtype::Type*, int>> pretouchTypeX86(const rtype::Type* t,
                                                                const option::CompileOptions& opts, int pv);
// Appends the value of type vt at vp ("null" for a null type), building vt's routine on first
// use; a program the generator cannot build runs on the interpreter instead.
base::Error EncodeTypedPointer(Buf* b, const rtype::Type* vt, const void* vp, Stack* s, Options fv);
// Whether the cached form of (vt, pv) is a generated routine (false: not built yet, or left to
// the interpreter because the generator could not lower its program).
bool HasRoutine(const rtype::Type* vt, bool pv);

}  // namespace brisa::internal::encoder::x86
