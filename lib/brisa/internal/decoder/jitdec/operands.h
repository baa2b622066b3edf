// The vocabulary of generated typed routines: the registers that hold the decoding state, the
// scratch registers, the argument and local slots of the routine's frame and its sizes. Compile
// time constants; any thread.
//
// The state lives in registers the C calling convention preserves, so calls of kernels and
// helpers need no saves: _IP (text) R14, _IC (position) BX, _IL (length) R12, _ST (stack record)
// R13, _VP (target) R15. The error in flight is _ET (AX, the error handle or a type word) with
// _EP (DX, a parsing error code) beside it.
#pragma once

#include <cstdint>

#include "lib/brisa/internal/jit/operand.h"

namespace brisa::internal::decoder::jitdec {

using jit::AsmOperand;

// The address of a helper that generated code calls.
template <class Fn>
const void* fn(Fn* f) {
  return reinterpret_cast<const void*>(f);
}

constexpr AsmOperand reg_(int16_t n) {
  AsmOperand op;
  op.kind = jit::OperandKind::Register;
  op.reg = n;
  return op;
}

constexpr AsmOperand xmm_(int16_t n) { return reg_(static_cast<int16_t>(jit::kXmmBase + n)); }

// A frame slot: the word at SP + off.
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
inline constexpr AsmOperand _R10 = reg_(10);
inline constexpr AsmOperand _R11 = reg_(11);
inline constexpr AsmOperand _R12 = reg_(12);
inline constexpr AsmOperand _R13 = reg_(13);
inline constexpr AsmOperand _R14 = reg_(14);
inline constexpr AsmOperand _R15 = reg_(15);
inline constexpr AsmOperand _X0 = xmm_(0);

inline constexpr AsmOperand _IP = _R14;
inline constexpr AsmOperand _IC = _BX;
inline constexpr AsmOperand _IL = _R12;
inline constexpr AsmOperand _ST = _R13;
inline constexpr AsmOperand _VP = _R15;
inline constexpr AsmOperand _ET = _AX;
inline constexpr AsmOperand _EP = _DX;
// The register every call goes through.
inline constexpr AsmOperand _CALL = _R11;

// Frame layout, offsets from SP after the prologue: call area, save area, locals, the copies of
// the arguments, the caller's preserved registers, the caller's BP; the return address above.
inline constexpr int64_t _FP_args = 72;
inline constexpr int64_t _FP_fargs = 80;
inline constexpr int64_t _FP_saves = 48;
inline constexpr int64_t _FP_locals = 144;
inline constexpr int64_t _FP_base = _FP_fargs + _FP_saves + _FP_locals;  // 272
inline constexpr int64_t _FP_regs = _FP_base + _FP_args;                   // 344
inline constexpr int64_t _FP_offs = _FP_regs + 40;                         // 384
inline constexpr int64_t _FP_size = _FP_offs + 8;                          // 392

// Argument slots: the text record (pointer, length), the position cell, the target, the stack
// record, the option word, a text in hand (pointer, length) and a spare pointer.
inline constexpr AsmOperand _ARG_s = slot_(_FP_base + 0);
inline constexpr AsmOperand _ARG_sp = _ARG_s;
inline constexpr AsmOperand _ARG_sl = slot_(_FP_base + 8);
inline constexpr AsmOperand _ARG_ic = slot_(_FP_base + 16);
inline constexpr AsmOperand _ARG_vp = slot_(_FP_base + 24);
inline constexpr AsmOperand _ARG_sb = slot_(_FP_base + 32);
inline constexpr AsmOperand _ARG_fv = slot_(_FP_base + 40);
inline constexpr AsmOperand _ARG_sv = slot_(_FP_base + 48);
inline constexpr AsmOperand _ARG_sv_p = _ARG_sv;
inline constexpr AsmOperand _ARG_sv_n = slot_(_FP_base + 56);
inline constexpr AsmOperand _ARG_vk = slot_(_FP_base + 64);

// Local slots.
inline constexpr AsmOperand _VAR_st = slot_(128);
inline constexpr AsmOperand _VAR_st_Vt = _VAR_st;
inline constexpr AsmOperand _VAR_sr = _VAR_st;  // the field index read by the switch
inline constexpr AsmOperand _VAR_st_Dv = slot_(136);
inline constexpr AsmOperand _VAR_st_Iv = slot_(144);
inline constexpr AsmOperand _VAR_st_Ep = slot_(152);
inline constexpr AsmOperand _VAR_st_Db = slot_(160);
inline constexpr AsmOperand _VAR_st_Dc = slot_(168);
inline constexpr AsmOperand _VAR_ss_AX = slot_(176);
inline constexpr AsmOperand _VAR_ss_CX = slot_(184);
inline constexpr AsmOperand _VAR_ss_SI = slot_(192);
inline constexpr AsmOperand _VAR_ss_R8 = slot_(200);
inline constexpr AsmOperand _VAR_ss_R9 = slot_(208);
inline constexpr AsmOperand _VAR_bs_p = slot_(216);
inline constexpr AsmOperand _VAR_sk = _VAR_bs_p;  // start of the value the skip subroutines skip
inline constexpr AsmOperand _VAR_bs_n = slot_(224);
inline constexpr AsmOperand _VAR_bs_LR = slot_(232);
// The pending error: 0; the mismatched type, with its position in _VAR_ic; or KeptErrorMarker(),
// with a finished error handle in _VAR_ic. _VAR_ed: the save-stack bytes in use when it was
// kept, lowered as containers close (an unknown field drops what its own record kept).
inline constexpr AsmOperand _VAR_ed = slot_(240);
inline constexpr AsmOperand _VAR_et = slot_(248);
inline constexpr AsmOperand _VAR_pc = slot_(256);
inline constexpr AsmOperand _VAR_ic = slot_(264);

// The caller's registers that the routine preserves, in their slots.
inline constexpr AsmOperand _REG_saved[5] = {_BX, _R12, _R13, _R14, _R15};

}  // namespace brisa::internal::decoder::jitdec
