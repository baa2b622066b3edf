#include "lib/brisa/internal/encoder/x86/encode.h"

#include <memory>
#include <string>

#include "lib/base/panic.h"
#include "lib/brisa/internal/encoder/compiler.h"
#include "lib/brisa/internal/encoder/prim.h"
#include "lib/brisa/internal/encoder/untyped.h"
#include "lib/brisa/internal/encoder/vm.h"
#include "lib/brisa/internal/encoder/x86/assembler.h"
#include "lib/brisa/internal/jit/unwind.h"
#include "lib/brisa/internal/rt/nesting.h"

namespace brisa::internal::encoder::x86 {

namespace {

// The cached form of a type: its program and, when the generator could build it, the routine.
// A form without a routine runs its program on the interpreter.
struct Form {
  std::unique_ptr<Program> prog;
  loader::Function fn;
  std::unique_ptr<jit::UnwindTable> unwind;
  Encoder entry = nullptr;
};

base::Result<CompiledForm> compileWith(Compiler& c, const rtype::Type* vt, bool pv) {
  base::Result<std::unique_ptr<Program>> r = c.Compile(vt, pv);
  if (!r.ok()) return r.err();
  auto form = std::make_unique<Form>();
  form->prog = std::move(r).value();
  try {
    Assembler a(form->prog.get());
    a.Name = std::string(vt->String());
    base::Result<loader::Function> f = a.Load();
    if (f.ok()) {
      form->fn = std::move(f).value();
      // The prologue pushes BP, BX, R12, R13, R14 and R15 in this order, then lowers SP by
      // the locals.
      form->unwind = std::make_unique<jit::UnwindTable>(
          form->fn.Entry(), form->fn.Size(), 8 + 48 + _FP_locals,
          std::initializer_list<jit::UnwindTable::Saved>{
              {jit::kDwarfBP, 16}, {jit::kDwarfBX, 24}, {jit::kDwarfR12, 32},
              {jit::kDwarfR13, 40}, {jit::kDwarfR14, 48}, {jit::kDwarfR15, 56}});
      form->entry = form->fn.As<Encoder>();
    }
  } catch (const base::Panic&) {
    // A program the generator cannot lower stays with the interpreter.
  }
  return static_cast<CompiledForm>(form.release());
}

}  // namespace

base::Result<CompiledForm> makeEncoderX86(const rtype::Type* vt, bool pv) {
  Compiler c;
  return compileWith(c, vt, pv);
}

base::Result<std::map<const rtype::Type*, int>> pretouchTypeX86(const rtype::Type* t,
                                                                const option::CompileOptions& opts, int pv) {
  Compiler c;
  c.apply(opts);
  const bool addressable = pv == 1;
  if (GetProgram(t, addressable, Backend::X86) != nullptr) return std::map<const rtype::Type*, int>{};
  base::Result<CompiledForm> r = ComputeProgram(
      t, addressable, [&c](const rtype::Type* vt, bool p) { return compileWith(c, vt, p); }, Backend::X86);
  if (!r.ok()) return r.err();
  return c.Rec();
}

bool HasRoutine(const rtype::Type* vt, bool pv) {
  const Form* form = static_cast<const Form*>(GetProgram(vt, pv, Backend::X86));
  return form != nullptr && form->entry != nullptr;
}

base::Error EncodeTypedPointer(Buf* b, const rtype::Type* vt, const void* vp, Stack* s, Options fv) {
  if (vt == nullptr) {
    EncodeNil(b);
    return nullptr;
  }
  rt::NestingGuard nest;
  if (!nest.ok()) return ERR_too_deep();
  // Untyped lists and maps are walked without a native call per level.
  if (IsUntypedTree(vt)) return EncodeUntypedTree(b, vt, vp, s, fv, &EncodeTypedPointer);
  const bool pv = has_opts(fv, BitPointerValue);
  base::Result<CompiledForm> cf = FindOrCompile(vt, pv, &makeEncoderX86, Backend::X86);
  if (!cf.ok()) return cf.err();
  const Form* form = static_cast<const Form*>(cf.value());
  if (form->entry == nullptr) return Execute(b, vp, s, fv, form->prog.get());
  base::Error err;
  if (form->entry(b, vp, s, fv, &err) != 0) return err;
  return nullptr;
}

}  // namespace brisa::internal::encoder::x86
