/*
 * Builds the operand values that name registers, memory and constants for the JIT. A builder
 * starts from a default AsmOperand, whose register fields are kNoReg, and fills in the fields its
 * kind uses. Sib extends the result of Ptr, while type addresses pass through ImmPtr to Imm. Names
 * are matched exactly, case included.
 */
#include "lib/brisa/internal/jit/operand.h"

#include <string>

#include "lib/base/panic.h"

namespace brisa::internal::jit {

namespace {

// The index is the number stored in AsmOperand::reg, so the order matters: "BX" gives 3 and "SP"
// gives 4.
constexpr std::string_view kGpNames[16] = {"AX", "CX", "DX", "BX", "SP", "BP", "SI", "DI",
                                           "R8", "R9", "R10", "R11", "R12", "R13", "R14", "R15"};

// n for a name "<prefix>n" with n in 0..15, else -1.
int vectorNumber(std::string_view name, char prefix) {
  if (name.size() < 2 || name.size() > 3 || name[0] != prefix) return -1;
  int n = 0;
  for (char c : name.substr(1)) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  // Refusing a leading zero leaves one spelling per register: "X7" gives 7 and "X15" gives 15, but
  // "X07" and "X16" give -1.
  if (name.size() == 3 && name[1] == '0') return -1;
  return n < 16 ? n : -1;
}

}  // namespace

AsmOperand Imm(int64_t imm) {
  AsmOperand op;
  op.kind = OperandKind::Constant;
  op.offset = imm;
  return op;
}

AsmOperand ImmPtr(const void* imm) {
  return Imm(static_cast<int64_t>(reinterpret_cast<uintptr_t>(imm)));
}

AsmOperand Reg(std::string_view name) {
  AsmOperand op;
  op.kind = OperandKind::Register;
  for (int16_t i = 0; i < 16; i++) {
    if (kGpNames[i] == name) {
      op.reg = i;
      return op;
    }
  }
  if (int n = vectorNumber(name, 'X'); n >= 0) {
    op.reg = static_cast<int16_t>(kXmmBase + n);
    return op;
  }
  if (int n = vectorNumber(name, 'Y'); n >= 0) {
    op.reg = static_cast<int16_t>(kYmmBase + n);
    return op;
  }
  base::ThrowPanic("invalid register name: " + std::string(name));
}

AsmOperand Ptr(AsmOperand reg, int64_t offs) {
  AsmOperand op;
  op.kind = OperandKind::Memory;
  op.reg = reg.reg;
  op.offset = offs;
  return op;
}

AsmOperand Sib(AsmOperand reg, AsmOperand idx, int16_t scale, int64_t offs) {
  AsmOperand op = Ptr(reg, offs);
  op.index = idx.reg;
  op.scale = scale;
  return op;
}

AsmOperand Type(const rtype::Type* t) { return Gtype(t); }

AsmOperand Gtype(const rtype::Type* t) { return ImmPtr(t); }

}  // namespace brisa::internal::jit
