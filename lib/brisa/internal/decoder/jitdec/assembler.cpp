// The routine skeleton: frame, prologue, epilogue, the instruction loop and the call forms.
#include "lib/brisa/internal/decoder/jitdec/assembler.h"

#include <string>

#include "lib/base/fmt.h"
#include "lib/base/panic.h"
#include "lib/brisa/internal/decoder/jitdec/debug.h"
#include "lib/brisa/internal/decoder/jitdec/skip_check.h"

namespace brisa::internal::decoder::jitdec {

using jit::Imm;
using jit::ImmPtr;
using jit::Ptr;

_Assembler::_Assembler(_Program p) : sync_gc_(debugSyncGC()), p_(std::move(p)) {
  Init([this] { compile(); });
}

base::Result<_Decoder> _Assembler::Load() {
  auto fn = jit::BaseAssembler::Load("decode_" + name, _FP_size, _FP_args);
  if (!fn.ok()) return fn.err();
  return _Decoder(std::move(*fn));
}

const std::array<_Assembler::Emitter, 256>& _Assembler::_OpFuncTab() {
  static const std::array<Emitter, 256> tab = [] {
    std::array<Emitter, 256> t{};
    t[_OP_unmarshal] = &_Assembler::_asm_OP_unmarshal;
    t[_OP_unmarshal_p] = &_Assembler::_asm_OP_unmarshal_p;
    t[_OP_unmarshal_text] = &_Assembler::_asm_OP_unmarshal_text;
    t[_OP_unmarshal_text_p] = &_Assembler::_asm_OP_unmarshal_text_p;
    t[_OP_lspace] = &_Assembler::_asm_OP_lspace;
    t[_OP_match_char] = &_Assembler::_asm_OP_match_char;
    t[_OP_check_char] = &_Assembler::_asm_OP_check_char;
    t[_OP_load] = &_Assembler::_asm_OP_load;
    t[_OP_save] = &_Assembler::_asm_OP_save;
    t[_OP_drop] = &_Assembler::_asm_OP_drop;
    t[_OP_drop_2] = &_Assembler::_asm_OP_drop_2;
    t[_OP_goto] = &_Assembler::_asm_OP_goto;
    t[_OP_recurse] = &_Assembler::_asm_OP_recurse;
    t[_OP_any] = &_Assembler::_asm_OP_any;
    t[_OP_num] = &_Assembler::_asm_OP_num;
    t[_OP_unquote] = &_Assembler::_asm_OP_unquote;
    t[_OP_empty_bytes] = &_Assembler::_asm_OP_empty_bytes;
    t[_OP_bin] = &_Assembler::_asm_OP_bin;
    t[_OP_switch] = &_Assembler::_asm_OP_switch;
    t[_OP_check_char_0] = &_Assembler::_asm_OP_check_char_0;
    t[_OP_dismatch_err] = &_Assembler::_asm_OP_dismatch_err;
    t[_OP_add] = &_Assembler::_asm_OP_add;
    t[_OP_debug] = &_Assembler::_asm_OP_debug;
    t[_OP_go_skip] = &_Assembler::_asm_OP_go_skip;
    t[_OP_is_null] = &_Assembler::_asm_OP_is_null;
    t[_OP_is_null_quote] = &_Assembler::_asm_OP_is_null_quote;
    t[_OP_index] = &_Assembler::_asm_OP_index;
    t[_OP_bool] = &_Assembler::_asm_OP_bool;
    for (_Op op : {_OP_i8, _OP_i16, _OP_i32, _OP_i64}) t[op] = &_Assembler::_asm_OP_int;
    for (_Op op : {_OP_u8, _OP_u16, _OP_u32, _OP_u64}) t[op] = &_Assembler::_asm_OP_uint;
    t[_OP_f32] = &_Assembler::_asm_OP_f32;
    t[_OP_f64] = &_Assembler::_asm_OP_f64;
    t[_OP_str] = &_Assembler::_asm_OP_str;
    t[_OP_struct_field] = &_Assembler::_asm_OP_struct_field;
    t[_OP_slice_init] = &_Assembler::_asm_OP_slice_init;
    t[_OP_slice_append] = &_Assembler::_asm_OP_slice_append;
    t[_OP_array_clear] = &_Assembler::_asm_OP_array_clear;
    t[_OP_map_init] = &_Assembler::_asm_OP_map_init;
    t[_OP_map_key_str] = &_Assembler::_asm_OP_map_key_str;
    for (_Op op = _OP_map_key_i8; op <= _OP_map_key_f64; op++) {
      t[op] = &_Assembler::_asm_OP_map_key_conv;
    }
    t[_OP_map_key_utext] = &_Assembler::_asm_OP_map_key_conv;
    t[_OP_nil_2] = &_Assembler::_asm_OP_nil_2;
    t[_OP_unsupported] = &_Assembler::_asm_OP_unsupported;
    t[_OP_nil_3] = &_Assembler::_asm_OP_nil_3;
    t[_OP_nil_1] = &_Assembler::_asm_OP_nil_1;
    t[_OP_deref] = &_Assembler::_asm_OP_deref;
    return t;
  }();
  return tab;
}

void _Assembler::compile() {
  prologue();
  instrs();
  epilogue();
  skip_subroutines();
  skip_object_rest();
  type_error();
  mismatch_error();
  field_error();
  range_error();
  stack_error();
  base64_error();
  parsing_error();
}

void _Assembler::instrs() {
  for (size_t i = 0; i < p_.size(); i++) {
    Mark(static_cast<int64_t>(i));
    instr(p_[i]);
    debug_instr(i, p_[i]);
  }
}

void _Assembler::debug_instr(size_t i, const _Instr& v) {
  if (!sync_gc_) return;
  const _Instr& next = i + 1 < p_.size() ? p_[i + 1] : _Instr_End();
  print_gc(i, v, next);
  if (_OpNames[next.op()].find("save") == std::string_view::npos) force_gc();
}

void _Assembler::print_gc(size_t i, const _Instr& v, const _Instr& next) {
  Emit("MOVQ", {Imm(next.op()), _DX});
  Emit("MOVQ", {Imm(v.op()), _SI});
  Emit("MOVQ", {Imm(static_cast<int64_t>(i)), _DI});
  call_go(reinterpret_cast<const void*>(&println_wrapper));
}

void _Assembler::force_gc() { call_go(reinterpret_cast<const void*>(&jitdec_force_gc)); }

void _Assembler::instr(const _Instr& v) {
  Emitter e = _OpFuncTab()[v.op()];
  if (e == nullptr) base::ThrowPanic(base::Sprintf("invalid opcode: %d", static_cast<int>(v.op())));
  (this->*e)(v);
}

// Entry: DI text, SI length, DX position, CX target, R8 stack record, R9 options.
void _Assembler::prologue() {
  Emit("SUBQ", {Imm(_FP_size), _SP});
  Emit("MOVQ", {_BP, slot_(_FP_offs)});
  Emit("LEAQ", {slot_(_FP_offs), _BP});
  for (int i = 0; i < 5; i++) Emit("MOVQ", {_REG_saved[i], slot_(_FP_regs + 8 * i)});
  Emit("MOVQ", {_DI, _ARG_sp});
  Emit("MOVQ", {_DI, _IP});
  Emit("MOVQ", {_SI, _ARG_sl});
  Emit("MOVQ", {_SI, _IL});
  Emit("MOVQ", {_DX, _ARG_ic});
  Emit("MOVQ", {_DX, _IC});
  Emit("MOVQ", {_CX, _ARG_vp});
  Emit("MOVQ", {_CX, _VP});
  Emit("MOVQ", {_R8, _ARG_sb});
  Emit("MOVQ", {_R8, _ST});
  Emit("MOVQ", {_R9, _ARG_fv});
  Emit("MOVQ", {Imm(0), _ARG_sv_p});
  Emit("MOVQ", {Imm(0), _ARG_sv_n});
  Emit("MOVQ", {Imm(0), _ARG_vk});
  Emit("MOVQ", {Imm(0), _VAR_et});
  Emit("MOVQ", {Imm(0), _VAR_ed});
  Emit("MOVQ", {Imm(_MaxDigitNums), _VAR_st_Dc});
  Emit("LEAQ", {Ptr(_ST, _DbufOffset), _AX});
  Emit("MOVQ", {_AX, _VAR_st_Db});
}

// Exit: AX the position, DX the error handle (0 on success).
void _Assembler::epilogue() {
  Mark(static_cast<int64_t>(p_.size()));
  Emit("XORL", {_ET, _ET});
  Emit("MOVQ", {_VAR_et, _CX});
  Emit("TESTQ", {_CX, _CX});
  Sjmp("JNE", "_mismatch_error");
  Sjmp("JMP", "_return");
  // An error that stops the decode; an error pending from before it comes first, as the
  // non-generating decoder reports the first error of the value.
  Link("_error");
  Emit("MOVQ", {_VAR_et, _CX});
  Emit("TESTQ", {_CX, _CX});
  Sjmp("JE", "_return");
  Emit("MOVQ", {_CX, _R8});
  Emit("MOVQ", {_ET, _DI});
  Emit("MOVQ", {_ARG_sp, _SI});
  Emit("MOVQ", {_ARG_sl, _DX});
  Emit("MOVQ", {_VAR_ic, _CX});
  Emit("MOVQ", {_ST, _R9});
  call_go(reinterpret_cast<const void*>(&jitdec_error_first));
  Link("_return");
  Emit("MOVQ", {_ET, _DX});
  Emit("MOVQ", {_IC, _AX});
  for (int i = 0; i < 5; i++) Emit("MOVQ", {slot_(_FP_regs + 8 * i), _REG_saved[i]});
  Emit("MOVQ", {slot_(_FP_offs), _BP});
  Emit("ADDQ", {Imm(_FP_size), _SP});
  Emit("RET");
}

void _Assembler::save(std::initializer_list<AsmOperand> regs) {
  if (regs.size() > 6) base::ThrowPanic("too many registers to save");
  int64_t i = 0;
  for (const AsmOperand& r : regs) Emit("MOVQ", {r, slot_(_FP_fargs + 8 * i++)});
}

void _Assembler::load(std::initializer_list<AsmOperand> regs) {
  if (regs.size() > 6) base::ThrowPanic("too many registers to load");
  int64_t i = 0;
  for (const AsmOperand& r : regs) Emit("MOVQ", {slot_(_FP_fargs + 8 * i++), r});
}

void _Assembler::call(const void* fn) {
  Emit("MOVQ", {ImmPtr(fn), _CALL});
  Rjmp("CALL", _CALL);
}

void _Assembler::call_sf(const void* fn) {
  Emit("LEAQ", {_ARG_s, _DI});
  Emit("MOVQ", {_IC, _ARG_ic});
  Emit("LEAQ", {_ARG_ic, _SI});
  Emit("LEAQ", {Ptr(_ST, _FsmOffset), _DX});
  Emit("MOVQ", {_ARG_fv, _CX});
  callc(fn);
  Emit("MOVQ", {_ARG_ic, _IC});
}

void _Assembler::skip_one() {
  Emit("LEAQ", {Ptr(_ST, _SkippedOffset), _R8});
  call_sf(reinterpret_cast<const void*>(&jitdec_skip_one));
}

void _Assembler::call_vf(const void* fn) {
  Emit("LEAQ", {_ARG_s, _DI});
  Emit("MOVQ", {_IC, _ARG_ic});
  Emit("LEAQ", {_ARG_ic, _SI});
  Emit("LEAQ", {_VAR_st, _DX});
  callc(fn);
  Emit("MOVQ", {_ARG_ic, _IC});
}

void _Assembler::_asm_OP_debug(const _Instr&) { Byte({0xCC}); }

}  // namespace brisa::internal::decoder::jitdec
