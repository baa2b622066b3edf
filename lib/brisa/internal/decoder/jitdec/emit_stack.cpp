// Emitters of the save stack (save, load, drop, drop_2) and of control flow (goto, the switch
// jump table, the nested call of a recursive type's routine). The save stack lives in _Stack:
// sp the bytes in use, slot k at byte 8 + 8k.
#include "lib/brisa/internal/decoder/jitdec/assembler.h"
#include "lib/brisa/internal/decoder/jitdec/byte_numbers.h"
#include "lib/brisa/internal/decoder/jitdec/decode.h"
#include "lib/brisa/internal/decoder/jitdec/values.h"

namespace brisa::internal::decoder::jitdec {

using jit::Imm;
using jit::ImmPtr;
using jit::Ptr;
using jit::Sib;

void _Assembler::_asm_OP_save(const _Instr&) {
  Emit("MOVQ", {Ptr(_ST, 0), _CX});
  Emit("CMPQ", {_CX, Imm(_MaxStackBytes)});
  Sjmp("JAE", "_stack_error");
  Emit("MOVQ", {_VP, Sib(_ST, _CX, 1, 8)});
  Emit("ADDQ", {Imm(8), _CX});
  Emit("MOVQ", {_CX, Ptr(_ST, 0)});
}

void _Assembler::_asm_OP_load(const _Instr&) {
  Emit("MOVQ", {Ptr(_ST, 0), _AX});
  Emit("MOVQ", {Sib(_ST, _AX, 1, 0), _VP});
}

void _Assembler::_asm_OP_drop(const _Instr&) {
  Emit("MOVQ", {Ptr(_ST, 0), _AX});
  Emit("SUBQ", {Imm(8), _AX});
  Emit("MOVQ", {Sib(_ST, _AX, 1, 8), _VP});
  Emit("MOVQ", {_AX, Ptr(_ST, 0)});
  Emit("XORL", {_CX, _CX});
  Emit("MOVQ", {_CX, Sib(_ST, _AX, 1, 8)});
  lower_pending();
}

void _Assembler::_asm_OP_drop_2(const _Instr&) {
  Emit("MOVQ", {Ptr(_ST, 0), _AX});
  Emit("SUBQ", {Imm(16), _AX});
  Emit("MOVQ", {Sib(_ST, _AX, 1, 8), _VP});
  Emit("MOVQ", {_AX, Ptr(_ST, 0)});
  Emit("PXOR", {_X0, _X0});
  Emit("MOVOU", {_X0, Sib(_ST, _AX, 1, 8)});
  lower_pending();
}

// The value of the recursive type at the target (vp: its _RecurseTarget), by the type's own
// routine on the same stack record; its error is kept as this routine's pending one.
void _Assembler::_asm_OP_recurse(const _Instr& p) {
  nested_decode(reinterpret_cast<const void*>(&jitdec_recurse), p.vp());
}

// A byte list (vt): a base64 string decoded here (text that is no base64 is a mismatch of the
// list at its opening quote); plain bytes written as an array of numbers by
// jitdec_byte_numbers; any other value and a list of bytes with their own JSON or text
// unmarshaler by the non-generating decoder's own rules for it, with the same error handling
// as a recursion.
void _Assembler::_asm_OP_bin(const _Instr& p) {
  if (p.vt()->elem->hooks->unmarshal_json) {
    nested_decode(reinterpret_cast<const void*>(&jitdec_delegate), p.vt());
    return;
  }
  check_eof(1);
  Emit("CMPB", {Sib(_IP, _IC, 1, 0), Imm('"')});
  Sjmp("JNE", "_bin_other_{n}");
  Emit("ADDQ", {Imm(1), _IC});
  string_helper(reinterpret_cast<const void*>(&jitdec_set_bytes), p.vt(), "_bin_refused_{n}");
  Sjmp("JMP", "_bin_end_{n}");
  Link("_bin_refused_{n}");
  Emit("MOVQ", {_VAR_st_Iv, _CX});
  Emit("SUBQ", {Imm(1), _CX});
  set_mismatch(p.vt(), _CX, "bin");
  Sjmp("JMP", "_bin_end_{n}");
  Link("_bin_other_{n}");
  const bool plain = !p.vt()->elem->hooks->unmarshal_text;
  nested_decode(plain ? reinterpret_cast<const void*>(&jitdec_byte_numbers)
                      : reinterpret_cast<const void*>(&jitdec_delegate),
                p.vt());
  Link("_bin_end_{n}");
}

// An untyped value (vp: its _UntypedSite) by the generated generic value decoder, or into the
// value a held pointer points at by that type's routine (jitdec_decode_untyped_at), with the
// same error handling.
void _Assembler::_asm_OP_any(const _Instr& p) {
  nested_decode(reinterpret_cast<const void*>(&jitdec_decode_untyped_at), p.vp());
}

// A call of fn(arg, position, target, stack record, options, text record) that returns where
// the value ended and its error, which is kept as this routine's pending one (a syntax error
// ends the decode).
void _Assembler::nested_decode(const void* fn, const void* arg) {
  Emit("MOVQ", {ImmPtr(arg), _DI});
  Emit("MOVQ", {_IC, _SI});
  Emit("MOVQ", {_VP, _DX});
  Emit("MOVQ", {_ST, _CX});
  Emit("MOVQ", {_ARG_fv, _R8});
  Emit("LEAQ", {_ARG_s, _R9});
  call_go(fn);
  Emit("MOVQ", {_AX, _IC});
  Emit("TESTQ", {_DX, _DX});
  Sjmp("JE", "_recurse_done_{n}");
  Emit("MOVQ", {_DX, _AX});
  keep_error();
  Link("_recurse_done_{n}");
}

void _Assembler::_asm_OP_goto(const _Instr& p) { Xjmp("JMP", p.vi()); }

// A table of 32-bit offsets from the table's start, right after the indirect jump; an index
// outside [0, n) (-1 included, the comparison is unsigned) falls through.
void _Assembler::_asm_OP_switch(const _Instr& p) {
  const std::span<const int64_t> cases = p.vs();
  Emit("MOVQ", {_VAR_sr, _AX});
  Emit("CMPQ", {_AX, Imm(static_cast<int64_t>(cases.size()))});
  Sjmp("JAE", "_default_{n}");
  // LEAQ _switch_table_{n}(RIP), DI
  Byte({0x48, 0x8D, 0x3D});
  Sref("_switch_table_{n}", 4);
  Emit("MOVLQSX", {Sib(_DI, _AX, 4, 0), _AX});
  Emit("ADDQ", {_DI, _AX});
  Rjmp("JMP", _AX);
  Link("_switch_table_{n}");
  for (size_t i = 0; i < cases.size(); i++) Xref(cases[i], -4 * static_cast<int64_t>(i));
  Link("_default_{n}");
  NOP();
}

}  // namespace brisa::internal::decoder::jitdec
