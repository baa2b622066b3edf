// Operands of the JIT front end: registers by name, memory (base + index * scale + offset),
// constants and the addresses of types, functions and cells as constants. Plain values, copied
// freely; the register table is immutable and may be read from any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "lib/rtype/type.h"

namespace brisa::internal::jit {

enum class OperandKind : uint8_t { None, Branch, Memory, Constant, Register };

// A register number: 0 to 15 the general registers in the processor's order (AX, CX, DX, BX,
// SP, BP, SI, DI, R8 ... R15), 32 + n the vector register Xn, 64 + n the vector register Yn.
inline constexpr int16_t kNoReg = -1;
inline constexpr int16_t kXmmBase = 32;
inline constexpr int16_t kYmmBase = 64;

struct AsmOperand {
  OperandKind kind = OperandKind::None;
  int16_t reg = kNoReg;    // register, or the memory operand's base
  int16_t index = kNoReg;  // memory operand's index register
  int16_t scale = 0;       // 1, 2, 4 or 8 with an index
  int64_t offset = 0;      // memory displacement, or the constant's value

  bool IsGp() const { return kind == OperandKind::Register && reg >= 0 && reg < 16; }
};

AsmOperand Imm(int64_t imm);
AsmOperand ImmPtr(const void* imm);
// The register of that name ("AX" ... "R15", "X0" ... "X15", "Y0" ... "Y15"); any other name
// panics with "invalid register name: " followed by the name.
AsmOperand Reg(std::string_view name);
AsmOperand Ptr(AsmOperand reg, int64_t offs);
AsmOperand Sib(AsmOperand reg, AsmOperand idx, int16_t scale, int64_t offs);
// The entry address of a function as a constant.
template <class R, class... A>
AsmOperand Func(R (*f)(A...)) {
  return Imm(static_cast<int64_t>(reinterpret_cast<uintptr_t>(f)));
}
// The address of a type descriptor as a constant.
AsmOperand Type(const rtype::Type* t);
AsmOperand Gtype(const rtype::Type* t);

}  // namespace brisa::internal::jit
