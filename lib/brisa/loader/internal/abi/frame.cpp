// Frame figures, the wrapper emitters and CallC.
#include "lib/brisa/loader/internal/abi/frame.h"

#include "lib/base/fmt.h"
#include "lib/base/panic.h"
#include "lib/brisa/loader/internal/abi/task.h"

namespace brisa::loader::internal::abi {

using namespace asm_::x86_64;  // NOLINT: the register names read best unqualified here

// The C convention makes the kernel itself preserve R14 and R15, so a frame around C code needs no
// slots for them.
std::vector<Register64> Frame::ReservedRegs() const {
  if (ccall_) return {};
  return {R14, R15};
}

// Each local takes one 8-byte word; Size() then adds the saved RBP and Prev() the return address.
uint32_t Frame::Offs() const {
  return static_cast<uint32_t>(ReservedRegs().size() + locals_.size()) * PtrSize;
}

rt::StackMap Frame::LocalPtrs() const {
  rt::StackMapBuilder b;
  size_t reserved = ReservedRegs().size();
  for (bool ptr : locals_) b.AddFields(static_cast<int>(reserved), ptr);
  return b.Build();
}

// Valid only once the prologue has lowered RSP: Prev() skips this frame and the return address to
// reach the caller's argument area.
MemoryRef Frame::argv(size_t i) const {
  return Ptr(RSP, static_cast<int32_t>(Prev() + desc_->Args[i].Mem));
}
// The same slot as argv(i), but seen from the wrapper's entry, where only the return address lies
// between RSP and the caller's area.
MemoryRef Frame::spillv(size_t i) const {
  return Ptr(RSP, static_cast<int32_t>(desc_->Args[i].Mem + PtrSize));
}
MemoryRef Frame::retv(size_t i) const {
  return Ptr(RSP, static_cast<int32_t>(Prev() + desc_->Rets[i].Mem));
}
// Slots run downwards from just under the saved RBP, so the first register gets the highest one.
MemoryRef Frame::resv(size_t i) const {
  return Ptr(RSP, static_cast<int32_t>(Offs() - PtrSize * (i + 1)));
}

// Jumps when RSP minus the frame and the kernel's maxStack bytes lands at or below the guard,
// compared unsigned. It overwrites R12, and R14 must already point at the task.
void Frame::emitStackCheck(Program& p, const LabelRef& to, uintptr_t maxStack) const {
  int32_t disp = -static_cast<int32_t>(Size() + static_cast<uint32_t>(maxStack));
  p.LEAQ(Ptr(RSP, disp), R12);
  p.CMPQ(Ptr(R14, _G_stackguard0), R12);
  p.JBE(to);
}

void Frame::emitPrologue(Program& p) const {
  p.SUBQ(Size(), RSP);
  p.MOVQ(RBP, Ptr(RSP, static_cast<int32_t>(Offs())));
  // RBP now points at its own saved value, which keeps the chain of frame pointers intact.
  p.LEAQ(Ptr(RSP, static_cast<int32_t>(Offs())), RBP);
}

void Frame::emitEpilogue(Program& p) const {
  p.MOVQ(Ptr(RSP, static_cast<int32_t>(Offs())), RBP);
  p.ADDQ(Size(), RSP);
  p.RET();
}

// Moves a register to or from a slot by its class.
static void moveReserved(Program& p, const Operand& r, const MemoryRef& slot, bool save) {
  Operand m(slot);
  if (r.kind == OperandKind::XMMReg) {
    save ? p.MOVSD(r, m) : p.MOVSD(m, r);
  } else if (r.kind == OperandKind::Reg64) {
    save ? p.MOVQ(r, m) : p.MOVQ(m, r);
  } else {
    base::ThrowPanic(base::Sprintf("unsupported register type %t to reserve", static_cast<int>(r.kind)));
  }
}

void Frame::emitReserveRegs(Program& p) const {
  auto regs = ReservedRegs();
  for (size_t i = 0; i < regs.size(); ++i) moveReserved(p, regs[i], resv(i), true);
}

void Frame::emitRestoreRegs(Program& p) const {
  auto regs = ReservedRegs();
  for (size_t i = 0; i < regs.size(); ++i) moveReserved(p, regs[i], resv(i), false);
  // C code may leave any value in XMM15, so it is zeroed even when the frame reserves no
  // registers.
  p.XORPS(XMM15, XMM15);
}

// Puts pointer arguments where the argument pointer map places them, before their registers are
// reused. emitExchangeArgs relies on this and parks only the non-pointers.
void Frame::emitSpillPtrs(Program& p) const {
  for (size_t i = 0; i < desc_->Args.size(); ++i) {
    const Parameter& a = desc_->Args[i];
    if (a.InRegister && a.IsPointer) p.MOVQ(a.Reg, argv(i));
  }
}

void Frame::emitExchangeArgs(Program& p) const {
  std::vector<size_t> ints;
  int floats = 0;
  for (size_t i = 0; i < desc_->Args.size(); ++i) {
    const Parameter& a = desc_->Args[i];
    if (!a.InRegister) base::ThrowPanic("not support stack-assigned arguments now");
    if (a.IsFloat != floatKind::notFloatKind) {
      // Floats are only counted: XMM0 to XMM7 carry the first eight in both conventions, so they
      // need no move.
      ++floats;
    } else {
      ints.push_back(i);
    }
  }
  if (floats > 8) {
    base::ThrowPanic("too many arguments, only support at most 8 integer register arguments now");
  }
  if (ints.size() > 6) {
    base::ThrowPanic("too many arguments, only support at most 6 integer register arguments now");
  }
  // RAX, RBX and RCX go to RDI, RSI and RDX; no target is a later source, so plain moves in order
  // lose nothing.
  if (ints.size() <= 3) {
    for (size_t i = 0; i < ints.size(); ++i) p.MOVQ(iregOrderRuntime[i], iregOrderC[i]);
    return;
  }
  // RDI, RSI and R8 carry runtime arguments 4 to 6 and are C argument registers too: park those
  // arguments in their slots first (pointers are there already).
  for (size_t i = 3; i < ints.size(); ++i) {
    if (!desc_->Args[ints[i]].IsPointer) p.MOVQ(iregOrderRuntime[i], argv(ints[i]));
  }
  for (size_t i = 0; i < 3; ++i) p.MOVQ(iregOrderRuntime[i], iregOrderC[i]);
  // Must follow the RCX to RDX move, because the fourth argument is loaded into RCX.
  for (size_t i = 3; i < ints.size(); ++i) p.MOVQ(argv(ints[i]), iregOrderC[i]);
}

void Frame::emitCallC(Program& p, uintptr_t addr) const {
  // RAX is free by now, its argument having been copied to RDI, and a call through a register
  // reaches any 64-bit address.
  p.MOVQ(static_cast<uint64_t>(addr), RAX);
  p.CALLQ(RAX);
}

void Frame::emitExchangeRets(Program& p) const {
  const auto& rets = desc_->Rets;
  if (rets.size() > 1) base::ThrowPanic("too many results, only support one result now");
  // RAX and XMM0 hold the first result in both conventions, so a register result stays where the
  // kernel left it.
  if (rets.size() != 1 || rets[0].InRegister) return;
  const Parameter& r = rets[0];
  if (r.IsFloat == floatKind::floatKind64) {
    p.MOVSD(xregOrderC[0], retv(0));
  } else if (r.IsFloat == floatKind::floatKind32) {
    p.MOVSS(xregOrderC[0], retv(0));
  } else {
    p.MOVQ(RAX, retv(0));
  }
}

// Stores (or loads) a register argument to its entry spill slot by its kind.
static void spillArg(Program& p, const Parameter& a, const MemoryRef& slot, bool store) {
  Operand m(slot);
  if (a.IsFloat == floatKind::floatKind64) {
    store ? p.MOVSD(a.Reg, m) : p.MOVSD(m, a.Reg);
  } else if (a.IsFloat == floatKind::floatKind32) {
    store ? p.MOVSS(a.Reg, m) : p.MOVSS(m, a.Reg);
  } else {
    store ? p.MOVQ(a.Reg, m) : p.MOVQ(m, a.Reg);
  }
}

// Runs with RSP still as at entry, hence spillv rather than argv. Register arguments are saved
// around the call because the routine may overwrite them, and the final jump repeats the stack
// check.
void Frame::emitGrowStack(Program& p, const LabelRef& entry) const {
  const auto& args = desc_->Args;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i].InRegister) spillArg(p, args[i], spillv(i), true);
  }
  // The address is fixed when the wrapper is generated, so a later SetMoreStack does not affect
  // this code.
  p.MOVQ(static_cast<uint64_t>(F_morestack_noctxt()), R12);
  p.CALLQ(R12);
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i].InRegister) spillArg(p, args[i], spillv(i), false);
  }
  p.JMP(entry);
}

uint32_t Frame::StackCheckTextSize() const {
  auto p = DefaultArch().CreateProgram();
  p->LEAQ(Ptr(RSP, -static_cast<int32_t>(Size())), R12);
  p->CMPQ(Ptr(R14, _G_stackguard0), R12);
  auto l = CreateLabel("");
  p->Link(l);
  p->JBE(l);
  return static_cast<uint32_t>(p->Assemble(0).size());
}

uint32_t Frame::GrowStackTextSize() const {
  auto p = DefaultArch().CreateProgram();
  auto l = CreateLabel("");
  emitGrowStack(*p, l);
  // emitGrowStack ended with the JMP; link its target right after it.
  p->Link(l);
  return static_cast<uint32_t>(p->Assemble(0).size());
}

// The entry label precedes the check so that a retry tests the stack again. Pointers are spilled
// before the exchange overwrites registers, and results and reserved registers are handled before
// the epilogue, while RSP-relative slots are still valid. The growth code sits after the RET and
// is reached only through the check's jump.
std::vector<uint8_t> CallC(uintptr_t addr, const Frame& frame, uintptr_t maxStack) {
  auto p = DefaultArch().CreateProgram();
  auto grow = CreateLabel("_stack_grow");
  auto entry = CreateLabel("_entry");
  p->Link(entry);
  frame.emitStackCheck(*p, grow, maxStack);
  frame.emitPrologue(*p);
  frame.emitReserveRegs(*p);
  frame.emitSpillPtrs(*p);
  frame.emitExchangeArgs(*p);
  frame.emitCallC(*p, addr);
  frame.emitExchangeRets(*p);
  frame.emitRestoreRegs(*p);
  frame.emitEpilogue(*p);
  p->Link(grow);
  frame.emitGrowStack(*p, entry);
  return p->Assemble(0);
}

}  // namespace brisa::loader::internal::abi
