// The interpreter: runs an encoder Program against a value in memory, and the typed-pointer
// entry that finds or compiles a type's program and runs it. Reentrant and lock-free; any
// number of threads may run the same program, each with its own stack and buffer.
#pragma once

#include "lib/base/error.h"
#include "lib/base/result.h"
#include "lib/brisa/internal/encoder/buf.h"
#include "lib/brisa/internal/encoder/ir.h"
#include "lib/brisa/internal/encoder/vars.h"
#include "lib/rtype/type.h"

namespace brisa::internal::encoder {

// Appends the JSON text of the value at vp, as prog says, to b.
base::Error Execute(Buf* b, const void* vp, Stack* s, Options fv, const Program* prog);
// Appends the value of type vt at vp ("null" for a null type), compiling vt's program for
// (vt, addressable bit of fv) on first use.
base::Error EncodeTypedPointer(Buf* b, const rtype::Type* vt, const void* vp, Stack* s, Options fv);
// The compile function of the interpreter's programs (handed to the program cache).
base::Result<CompiledForm> makeEncoderVM(const rtype::Type* vt, bool pv);

}  // namespace brisa::internal::encoder
