// The System V entry stub in front of a CallC wrapper.
#include "lib/brisa/loader/internal/abi/entry.h"

#include "lib/base/panic.h"
#include "lib/brisa/loader/internal/asm/x86_64/program.h"

namespace brisa::loader::internal::abi {

using namespace asm_::x86_64;  // NOLINT: register names

EntryCode CallFromC(const FunctionLayout& layout, const std::vector<uint8_t>& wrapper) {
  // C argument registers after the task pointer in RDI, in the order of the runtime registers
  // they feed (RSI first, so RAX takes it before RSI is overwritten).
  static const Register64 from[5] = {RSI, RDX, RCX, R8, R9};
  int ints = 0, floats = 0;
  for (const Parameter& a : layout.Args) {
    if (!a.InRegister) base::ThrowPanic("not support stack-assigned arguments now");
    a.IsFloat == floatKind::notFloatKind ? ++ints : ++floats;
  }
  if (ints > 5) base::ThrowPanic("too many arguments, only support at most 5 integer arguments from C");
  if (floats > 8) base::ThrowPanic("too many arguments, only support at most 8 float arguments from C");

  // The argument area, then RBX, R12 and R14; RSP is 16-byte aligned at the call.
  uint32_t n = layout.FP + 24;
  if (n % 16 == 0) n += 8;
  const int32_t save = static_cast<int32_t>(layout.FP);

  auto p = DefaultArch().CreateProgram();
  auto target = CreateLabel("_wrapper");
  Instruction* sub = p->SUBQ(n, RSP);
  p->MOVQ(RBX, Ptr(RSP, save));
  p->MOVQ(R12, Ptr(RSP, save + 8));
  p->MOVQ(R14, Ptr(RSP, save + 16));
  p->MOVQ(RDI, R14);
  for (int i = 0; i < ints; ++i) {
    if (!(from[i] == iregOrderRuntime[i])) p->MOVQ(from[i], iregOrderRuntime[i]);
  }
  p->LEAQ(Ref(target), R12);
  p->CALLQ(R12);
  p->MOVQ(Ptr(RSP, save), RBX);
  p->MOVQ(Ptr(RSP, save + 8), R12);
  p->MOVQ(Ptr(RSP, save + 16), R14);
  Instruction* add = p->ADDQ(n, RSP);
  p->RET();
  p->Link(target);
  p->Data(wrapper);

  EntryCode out;
  out.Text = p->Assemble(0);
  out.FrameSize = n;
  out.BodyStart = static_cast<uint32_t>(sub->PC() + sub->NB());
  out.BodyEnd = static_cast<uint32_t>(add->PC() + add->NB());
  out.WrapperOff = static_cast<uint32_t>(out.Text.size() - wrapper.size());
  return out;
}

}  // namespace brisa::loader::internal::abi
