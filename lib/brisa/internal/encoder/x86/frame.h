// The vocabulary of generated encoder routines: the registers that hold the encoding state, the
// scratch registers, the frame slots and sizes. Compile-time constants; any thread.
//
// The state lives in registers the C calling convention preserves, so helper calls need no
// saves: value pointer _SP_p RBX, counter _SP_x R12, flags _SP_f R13, map iterator _SP_q R14,
// output buffer record _RB R15, state stack _ST RBP. Routines are plain C functions.
#pragma once

#include <cstdint>

#include "lib/brisa/internal/jit/operand.h"

namespace brisa::internal::encoder::x86 {

using jit::AsmOperand;

constexpr AsmOperand reg_(int16_t n) {
  AsmOperand op;
  op.kind = jit::OperandKind::Register;
  op.reg = n;
  return op;
}

// The word at SP + off.
constexpr AsmOperand slot_(int64_t off) {
  AsmOperand op;
  op.kind = jit::OperandKind::Memory;
  op.reg = 4;
  op.offset = off;
  return op;
}

inline constexpr AsmOperand _AX = reg_(0);
inline constexpr AsmOperand _CX = reg_(1);
inline constexpr AsmOperand _DX = reg_(2);
inline constexpr AsmOperand _BX = reg_(3);
inline constexpr AsmOperand _SP = reg_(4);
inline constexpr AsmOperand _BP = reg_(5);
inline constexpr AsmOperand _SI = reg_(6);
inline constexpr AsmOperand _DI = reg_(7);
inline constexpr AsmOperand _R8 = reg_(8);
inline constexpr AsmOperand _R9 = reg_(9);
inline constexpr AsmOperand _R11 = reg_(11);
inline constexpr AsmOperand _R12 = reg_(12);
inline constexpr AsmOperand _R13 = reg_(13);
inline constexpr AsmOperand _R14 = reg_(14);
inline constexpr AsmOperand _R15 = reg_(15);

inline constexpr AsmOperand _SP_p = _BX;
inline constexpr AsmOperand _SP_x = _R12;
inline constexpr AsmOperand _SP_f = _R13;
inline constexpr AsmOperand _SP_q = _R14;
inline constexpr AsmOperand _RB = _R15;
inline constexpr AsmOperand _ST = _BP;
// The register every call goes through.
inline constexpr AsmOperand _CALL = _R11;

// The buffer record's words.
inline constexpr AsmOperand _RB_data = {jit::OperandKind::Memory, 15, jit::kNoReg, 0, 0};
inline constexpr AsmOperand _RB_len = {jit::OperandKind::Memory, 15, jit::kNoReg, 0, 8};
inline constexpr AsmOperand _RB_cap = {jit::OperandKind::Memory, 15, jit::kNoReg, 0, 16};
// The stack's byte offset of its first free state.
inline constexpr AsmOperand _ST_sp = {jit::OperandKind::Memory, 5, jit::kNoReg, 0, 0};

// The preserved registers, pushed in this order by the prologue.
inline constexpr AsmOperand _REG_saved[6] = {_BP, _BX, _R12, _R13, _R14, _R15};

// Frame, offsets from SP after the prologue: the option word, the error cell, a spare word.
// Six pushes, the locals and the return address keep SP 16-byte aligned at every call.
inline constexpr int64_t _FP_locals = 24;
inline constexpr AsmOperand _ARG_fv = slot_(0);
inline constexpr AsmOperand _ARG_err = slot_(8);
inline constexpr AsmOperand _VAR_tmp = slot_(16);

// The stack's layout: sp at +0, 32-byte states from +8 (x, f, p, q).
inline constexpr int64_t _ST_states = 8;
inline constexpr int64_t _StateSize = 32;

}  // namespace brisa::internal::encoder::x86
