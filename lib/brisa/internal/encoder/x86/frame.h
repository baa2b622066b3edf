// The vocabulary of generated encoder routines: the registers that hold the encoding state, the
// scratch registers, the frame slots and sizes. Compile-time constants; any thread.
//
// The state lives in registers the C calling convention preserves, so helper calls need no
// saves: value pointer _SP_p RBX, counter _SP_x R12, flags _SP_f R13, map iterator _SP_q R14,
// output buffer record _RB R15 and its length _RL RBP (the record's length word is brought up
// to date around the helper calls that use the buffer, and at the exit). The state stack's
// address is a frame word. Routines are plain C functions.
#pragma once

#include <cstdint>

#include "lib/brisa/internal/jit/operand.h"

namespace brisa::internal::encoder::x86 {

using jit::AsmOperand;

inline const AsmOperand _AX = jit::Reg("AX");
inline const AsmOperand _CX = jit::Reg("CX");
inline const AsmOperand _DX = jit::Reg("DX");
inline const AsmOperand _BX = jit::Reg("BX");
inline const AsmOperand _SP = jit::Reg("SP");
inline const AsmOperand _BP = jit::Reg("BP");
inline const AsmOperand _SI = jit::Reg("SI");
inline const AsmOperand _DI = jit::Reg("DI");
inline const AsmOperand _R8 = jit::Reg("R8");
inline const AsmOperand _R9 = jit::Reg("R9");
inline const AsmOperand _R11 = jit::Reg("R11");
inline const AsmOperand _R12 = jit::Reg("R12");
inline const AsmOperand _R13 = jit::Reg("R13");
inline const AsmOperand _R14 = jit::Reg("R14");
inline const AsmOperand _R15 = jit::Reg("R15");

inline const AsmOperand _SP_p = _BX;
inline const AsmOperand _SP_x = _R12;
inline const AsmOperand _SP_f = _R13;
inline const AsmOperand _SP_q = _R14;
inline const AsmOperand _RB = _R15;
inline const AsmOperand _RL = _BP;
// The register every call goes through.
inline const AsmOperand _CALL = _R11;

// The buffer record's words.
inline const AsmOperand _RB_data = jit::Ptr(_RB, 0);
inline const AsmOperand _RB_len = jit::Ptr(_RB, 8);
inline const AsmOperand _RB_cap = jit::Ptr(_RB, 16);

// The preserved registers, pushed in this order by the prologue.
inline const AsmOperand _REG_saved[6] = {_BP, _BX, _R12, _R13, _R14, _R15};

// Frame, offsets from SP after the prologue: the option word, the error cell, the state stack.
// Six pushes, the locals and the return address keep SP 16-byte aligned at every call.
inline constexpr int64_t _FP_locals = 24;
inline const AsmOperand _ARG_fv = jit::Ptr(_SP, 0);
inline const AsmOperand _ARG_err = jit::Ptr(_SP, 8);
inline const AsmOperand _ARG_st = jit::Ptr(_SP, 16);
// The register the state-stack emitters load the stack's address into, and its sp word (the
// byte offset of the first free state).
inline const AsmOperand _ST = _R8;
inline const AsmOperand _ST_sp = jit::Ptr(_ST, 0);

// The stack's layout: sp at +0, 32-byte states from +8 (x, f, p, q).
inline constexpr int64_t _ST_states = 8;
inline constexpr int64_t _StateSize = 32;

}  // namespace brisa::internal::encoder::x86
