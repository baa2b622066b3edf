// The routine's error exits and the inline checks that lead to them. Each exit turns what the
// failing code left in registers and frame slots into an error handle in _ET and goes to the
// common exit "_error"; a pending type mismatch is turned into an error at the routine's normal
// end, or in place of a later error that stops the decode.
#include "lib/brisa/internal/decoder/jitdec/assembler.h"

#include <string>

#include "lib/brisa/internal/native/native.h"
#include "lib/brisa/internal/native/types/types.h"

namespace brisa::internal::decoder::jitdec {

using jit::Imm;
using jit::ImmPtr;
using jit::Ptr;
using jit::Sib;

void _Assembler::check_eof(int64_t d) {
  if (d == 1) {
    Emit("CMPQ", {_IC, _IL});
    Sjmp("JAE", "_eof_error");
    return;
  }
  Emit("LEAQ", {Ptr(_IC, d), _AX});
  Emit("CMPQ", {_AX, _IL});
  Sjmp("JA", "_eof_error");
}

// A call of an error constructor, whose handle goes to the common exit.
void _Assembler::callError(const void* fn) {
  call_go(fn);
  Sjmp("JMP", "_error");
}

void _Assembler::check_err(const rtype::Type* vt, std::string_view pin, int64_t pin2) {
  Emit("MOVQ", {_VAR_st_Vt, _AX});
  Emit("TESTQ", {_AX, _AX});
  if (vt == nullptr) {
    Sjmp("JS", "_parsing_error_v");
    return;
  }
  Sjmp("JNS", "_check_err_{n}");
  Emit("MOVQ", {_VAR_st_Ep, _CX});
  if (pin2 != -1) {
    Emit("SUBQ", {Imm(1), _CX});  // the key's opening quote
    mismatch_skip_member(vt, pin2);
  } else {
    set_mismatch(vt, _CX, "value");
    Emit("MOVQ", {_CX, _VAR_sk});
    Byte({0x4C, 0x8D, 0x0D});  // LEAQ <pin>(RIP), R9
    Sref(pin, 4);
    Emit("MOVQ", {_R9, _VAR_pc});
    Sjmp("JMP", "_skip_one");
  }
  Link("_check_err_{n}");
}

void _Assembler::mismatch_skip_member(const rtype::Type* vt, int64_t pin) {
  set_mismatch(vt, _CX, "key");
  Emit("MOVQ", {_CX, _VAR_sk});
  Byte({0x4C, 0x8D, 0x0D});  // LEAQ <instruction pin>(RIP), R9
  Xref(pin, 4);
  Emit("MOVQ", {_R9, _VAR_pc});
  Sjmp("JMP", "_skip_key_value");
}

// Only the first error of a decode is reported, as the non-generating decoder does.
void _Assembler::set_mismatch(const rtype::Type* vt, AsmOperand pos, std::string_view tag) {
  set_mismatch(ImmPtr(vt), pos, tag);
}

void _Assembler::set_mismatch(AsmOperand vt, AsmOperand pos, std::string_view tag) {
  const std::string kept = "_mismatch_kept_" + std::string(tag) + "_{n}";
  Emit("CMPQ", {_VAR_et, Imm(0)});
  Sjmp("JNE", kept);
  Emit("MOVQ", {pos, _VAR_ic});
  Emit("MOVQ", {vt, _R9});
  Emit("MOVQ", {_R9, _VAR_et});
  Emit("MOVQ", {Ptr(_ST, 0), _R9});
  Emit("MOVQ", {_R9, _VAR_ed});
  Link(kept);
}

void _Assembler::keep_error(bool field, bool unmarshaler) {
  Emit("MOVQ", {_AX, _DI});
  Emit("LEAQ", {_VAR_et, _SI});
  Emit("LEAQ", {_VAR_ic, _DX});
  Emit("LEAQ", {_VAR_ed, _CX});
  Emit("MOVQ", {Ptr(_ST, 0), _R8});
  Emit("MOVQ", {_ST, _R9});
  if (field) {
    call_go(reinterpret_cast<const void*>(&jitdec_keep_field));
    return;
  }
  call_go(unmarshaler ? reinterpret_cast<const void*>(&jitdec_keep_unmarshaler)
                      : reinterpret_cast<const void*>(&jitdec_keep));
  Emit("TESTQ", {_AX, _AX});
  Sjmp("JNE", "_error");
}

void _Assembler::lower_pending() {
  Emit("CMPQ", {_VAR_et, Imm(0)});
  Sjmp("JE", "_lowered_{n}");
  Emit("MOVQ", {Ptr(_ST, 0), _CX});
  Emit("CMPQ", {_VAR_ed, _CX});
  Sjmp("JBE", "_lowered_{n}");
  Emit("MOVQ", {_CX, _VAR_ed});
  Link("_lowered_{n}");
}

void _Assembler::_asm_OP_dismatch_err(const _Instr& p) { set_mismatch(p.vt(), _IC, "op"); }

// The value at the position is skipped; decoding goes on at instruction vi.
void _Assembler::_asm_OP_go_skip(const _Instr& p) { skip_value_to(p.vi()); }

void _Assembler::skip_value_to(int64_t pc) {
  Emit("MOVQ", {_IC, _VAR_sk});
  Byte({0x4C, 0x8D, 0x0D});  // LEAQ <instruction pc>(RIP), R9
  Xref(pc, 4);
  Emit("MOVQ", {_R9, _VAR_pc});
  Sjmp("JMP", "_skip_one");
}

// The skipping subroutines, entered with the start in _VAR_sk and the way back in _VAR_pc:
// "_skip_one" skips one value, "_skip_key_value" a map key (a string) with its value.
void _Assembler::skip_subroutines() {
  Link("_skip_one");
  Emit("MOVQ", {_VAR_sk, _IC});
  skip_one();
  Emit("TESTQ", {_AX, _AX});
  Sjmp("JS", "_parsing_error_v");
  Rjmp("JMP", _VAR_pc);

  Link("_skip_key_value");
  Emit("MOVQ", {_VAR_sk, _IC});
  skip_one();
  Emit("TESTQ", {_AX, _AX});
  Sjmp("JS", "_parsing_error_v");
  lspace("_skv_colon");
  match_char(':');
  lspace("_skv_value");
  skip_one();
  Emit("TESTQ", {_AX, _AX});
  Sjmp("JS", "_parsing_error_v");
  Rjmp("JMP", _VAR_pc);
}

void _Assembler::skip_object_rest() {
  Link("_skip_object_rest");
  lspace("_sor_colon");
  match_char(':');
  Link("_sor_value");
  lspace("_sor_value");
  skip_one();
  Emit("TESTQ", {_AX, _AX});
  Sjmp("JS", "_parsing_error_v");
  lspace("_sor_next");
  Emit("CMPB", {Sib(_IP, _IC, 1, 0), Imm('}')});
  Sjmp("JE", "_sor_end");
  match_char(',');
  lspace("_sor_key");
  check_eof(1);
  Emit("CMPB", {Sib(_IP, _IC, 1, 0), Imm('"')});
  Sjmp("JNE", "_char_0_error");
  skip_one();
  Emit("TESTQ", {_AX, _AX});
  Sjmp("JS", "_parsing_error_v");
  lspace("_sor_colon2");
  match_char(':');
  Sjmp("JMP", "_sor_value");
  Link("_sor_end");
  Emit("ADDQ", {Imm(1), _IC});
  Rjmp("JMP", _VAR_pc);
}

// Entered with _ET = the type the decoder cannot fill.
void _Assembler::type_error() {
  Link("_type_error");
  Emit("MOVQ", {_ET, _DI});
  callError(reinterpret_cast<const void*>(&jitdec_error_type));
}

// Entered from the epilogue with the pending error in _VAR_et and _VAR_ic.
void _Assembler::mismatch_error() {
  Link("_mismatch_error");
  Emit("MOVQ", {_VAR_et, _ET});
  Emit("MOVQ", {ImmPtr(KeptErrorMarker()), _CX});
  Emit("CMPQ", {_ET, _CX});
  Sjmp("JNE", "_mismatch_error_make");
  // A finished error: hand it up as it is (the handle passes to the caller).
  Emit("MOVQ", {_VAR_ic, _ET});
  Sjmp("JMP", "_return");
  Link("_mismatch_error_make");
  Emit("MOVQ", {_ARG_sp, _DI});
  Emit("MOVQ", {_ARG_sl, _SI});
  Emit("MOVQ", {_VAR_ic, _DX});
  Emit("MOVQ", {_ET, _CX});
  call_go(reinterpret_cast<const void*>(&jitdec_error_mismatch));
  Sjmp("JMP", "_return");
}

// Entered with the key in _ARG_sv_p, _ARG_sv_n.
void _Assembler::field_error() {
  Link("_field_error");
  Emit("MOVQ", {_ARG_sv_p, _DI});
  Emit("MOVQ", {_ARG_sv_n, _SI});
  callError(reinterpret_cast<const void*>(&jitdec_error_field));
}

// Entered with _ET = the target's type, the number's start in _VAR_st_Ep and its end at _IC.
void _Assembler::range_error() {
  Link("_range_error");
  Emit("MOVQ", {_ET, _DX});
  Emit("MOVQ", {_VAR_st_Ep, _SI});
  Emit("LEAQ", {Sib(_IP, _SI, 1, 0), _DI});
  Emit("NEGQ", {_SI});
  Emit("ADDQ", {_IC, _SI});
  callError(reinterpret_cast<const void*>(&jitdec_error_value));
}

// Entered from the push step when the save stack is full.
void _Assembler::stack_error() {
  Link("_stack_error");
  callError(reinterpret_cast<const void*>(&jitdec_stack_overflow));
}

// Entered with AX = the base64 kernel's negative result r; the offset is -r - 1.
void _Assembler::base64_error() {
  Link("_base64_error");
  Emit("NEGQ", {_AX});
  Emit("SUBQ", {Imm(1), _AX});
  Emit("MOVQ", {_AX, _DI});
  callError(reinterpret_cast<const void*>(&jitdec_error_base64));
}

// The parsing exits, in their fixed order: several fall through into the next.
void _Assembler::parsing_error() {
  namespace t = native::types;
  Link("_eof_error");
  Emit("MOVQ", {_IL, _IC});
  Emit("MOVL", {Imm(static_cast<int64_t>(t::ERR_EOF)), _EP});
  Sjmp("JMP", "_parsing_error");

  // AX the unquote kernel's result, _VAR_sr its stop offset in the raw string, SI the distance
  // from the raw string's first byte to _IC.
  Link("_unquote_error");
  Emit("SUBQ", {_VAR_sr, _SI});
  Emit("SUBQ", {_SI, _IC});
  Link("_parsing_error_v");
  Emit("MOVQ", {_AX, _EP});
  Emit("NEGQ", {_EP});
  Sjmp("JMP", "_parsing_error");

  Link("_char_m3_error");
  Emit("SUBQ", {Imm(1), _IC});
  Link("_char_m2_error");
  Emit("SUBQ", {Imm(2), _IC});
  Sjmp("JMP", "_char_0_error");

  // CX the four expected bytes of a literal, the first in the low byte.
  Link("_im_error");
  Emit("CMPB", {_CX, Sib(_IP, _IC, 1, 0)});
  Sjmp("JNE", "_char_0_error");
  Emit("SHRL", {Imm(8), _CX});
  Emit("CMPB", {_CX, Sib(_IP, _IC, 1, 1)});
  Sjmp("JNE", "_char_1_error");
  Emit("SHRL", {Imm(8), _CX});
  Emit("CMPB", {_CX, Sib(_IP, _IC, 1, 2)});
  Sjmp("JNE", "_char_2_error");
  Sjmp("JMP", "_char_3_error");

  Link("_char_3_error");
  Emit("ADDQ", {Imm(1), _IC});
  Link("_char_2_error");
  Emit("ADDQ", {Imm(1), _IC});
  Link("_char_1_error");
  Emit("ADDQ", {Imm(1), _IC});
  Link("_char_0_error");
  Emit("MOVL", {Imm(static_cast<int64_t>(t::ERR_INVALID_CHAR)), _EP});

  // _EP the code, _IC the position.
  Link("_parsing_error");
  Emit("MOVQ", {_EP, _CX});
  Emit("MOVQ", {_IC, _DX});
  Emit("MOVQ", {_ARG_sp, _DI});
  Emit("MOVQ", {_ARG_sl, _SI});
  callError(reinterpret_cast<const void*>(&jitdec_error_wrap));
}

}  // namespace brisa::internal::decoder::jitdec
