// Frames and wrapper code of the calling-convention adapter: CallC assembles, with the codec's own
// assembler, a wrapper that takes its arguments under the runtime register convention, checks
// the stack against the task's guard (R14 + 16), sets up a frame, moves the arguments into the C
// registers, calls a native kernel and leaves its one result in RAX or XMM0. Frames are plain
// values used while one wrapper is generated.
#pragma once

#include <cstdint>
#include <vector>

#include "lib/brisa/loader/internal/abi/layout.h"
#include "lib/brisa/loader/internal/asm/x86_64/program.h"

namespace brisa::loader::internal::abi {

class Frame {
 public:
  Frame(const FunctionLayout* desc, std::vector<bool> locals, bool ccall)
      : desc_(desc), locals_(std::move(locals)), ccall_(ccall) {}

  uint32_t Offs() const;
  uint32_t Size() const { return Offs() + PtrSize; }
  uint32_t Prev() const { return Size() + PtrSize; }
  rt::StackMap ArgPtrs() const { return desc_->StackMap(); }
  rt::StackMap LocalPtrs() const;
  uint32_t StackCheckTextSize() const;
  uint32_t GrowStackTextSize() const;

  const FunctionLayout& Desc() const { return *desc_; }
  // R14 and R15 for frames that do not wrap C code, none otherwise.
  std::vector<x86::Register64> ReservedRegs() const;

  // The frame's memory operands.
  x86::MemoryRef argv(size_t i) const;
  x86::MemoryRef spillv(size_t i) const;
  x86::MemoryRef retv(size_t i) const;
  x86::MemoryRef resv(size_t i) const;

  // The emitters of the wrapper's pieces.
  void emitStackCheck(x86::Program& p, const x86::LabelRef& to, uintptr_t maxStack) const;
  void emitPrologue(x86::Program& p) const;
  void emitEpilogue(x86::Program& p) const;
  void emitReserveRegs(x86::Program& p) const;
  void emitRestoreRegs(x86::Program& p) const;
  void emitSpillPtrs(x86::Program& p) const;
  void emitExchangeArgs(x86::Program& p) const;
  void emitCallC(x86::Program& p, uintptr_t addr) const;
  void emitExchangeRets(x86::Program& p) const;
  void emitGrowStack(x86::Program& p, const x86::LabelRef& entry) const;

 private:
  const FunctionLayout* desc_;
  std::vector<bool> locals_;
  bool ccall_;
};

inline Frame NewFrame(const FunctionLayout* desc, std::vector<bool> locals, bool ccall) {
  return Frame(desc, std::move(locals), ccall);
}

// The wrapper's machine code, assembled from address 0.
std::vector<uint8_t> CallC(uintptr_t addr, const Frame& frame, uintptr_t maxStack);

}  // namespace brisa::loader::internal::abi
