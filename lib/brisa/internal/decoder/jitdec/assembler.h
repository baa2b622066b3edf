// The typed decoder's assembler: lowers one decoder program into one x86-64 routine (prologue,
// one block of code per instruction, epilogue, error exits) and loads it. An assembler is used
// by one thread; the routine it loads may run on any number of threads, each call with its own
// _Stack.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "lib/base/result.h"
#include "lib/brisa/internal/decoder/jitdec/operands.h"
#include "lib/brisa/internal/decoder/jitdec/program.h"
#include "lib/brisa/internal/decoder/jitdec/runtime.h"
#include "lib/brisa/internal/jit/assembler.h"

namespace brisa::internal::decoder::jitdec {

class _Assembler : public jit::BaseAssembler {
 public:
  explicit _Assembler(_Program p);
  virtual ~_Assembler() = default;

  // The display name of the target type; the routine is named "decode_" + name.
  std::string name;

  // Generates (once) and loads the routine. A generation fault (an opcode without an emitter:
  // "invalid opcode: %d") panics; a failing load is an error.
  base::Result<_Decoder> Load();

  using Emitter = void (_Assembler::*)(const _Instr&);
  // The emitter of each opcode; null for opcodes that cannot be compiled (yet).
  static const std::array<Emitter, 256>& _OpFuncTab();

 protected:
  // Lowers one instruction through _OpFuncTab.
  virtual void instr(const _Instr& v);
  // The trace after instruction i (with BRISA_SYNC_GC): a line naming it and its successor,
  // then a return of free memory unless the successor is a save.
  void debug_instr(size_t i, const _Instr& v);
  void print_gc(size_t i, const _Instr& v, const _Instr& next);
  void force_gc();

  // Whether routines carry the trace; debugSyncGC() unless changed before Load.
  bool sync_gc_;

  // Call forms. The state registers survive every call (the C convention preserves them).
  void save(std::initializer_list<AsmOperand> regs);
  void load(std::initializer_list<AsmOperand> regs);
  void call(const void* fn);
  // A helper or kernel of the C convention; arguments in DI, SI, DX, CX, R8, R9.
  void call_go(const void* fn) { call(fn); }
  void callc(const void* fn) { call(fn); }
  // A skipping kernel: the text record, the position cell, the state machine, the options.
  void call_sf(const void* fn);
  // The skipping kernel through jitdec_skip_one, which flags in _Stack::skipped a skipped text
  // that the validating parser must see.
  void skip_one();
  // A value kernel: the text record, the position cell, the frame's JsonState (CX set by the
  // emitter when the kernel takes options).
  void call_vf(const void* fn);

  // The end check for d more bytes.
  void check_eof(int64_t d);
  // The check after a value kernel that filled _VAR_st. Without a type, a failure is a syntax
  // error. With one, it is a mismatch of vt at the value's start (_VAR_st_Ep): the value is
  // skipped by "_skip_one", which goes on at the label pin of this instruction; or, for a map
  // key (pin2 not -1), the key and its value by "_skip_key_value", which goes on at
  // instruction pin2.
  void check_err(const rtype::Type* vt, std::string_view pin, int64_t pin2);
  // Records a mismatch of vt at the position in pos unless one is pending already (R9 is used);
  // tag tells apart the labels of several uses in one instruction.
  void set_mismatch(const rtype::Type* vt, AsmOperand pos, std::string_view tag);
  // The same with the type read from vt (a register or frame slot other than R9).
  void set_mismatch(AsmOperand vt, AsmOperand pos, std::string_view tag);
  // A mismatch of vt at the key's opening quote (in CX): the key and its value are skipped by
  // "_skip_key_value", which goes on at instruction pin.
  void mismatch_skip_member(const rtype::Type* vt, int64_t pin);
  // The value at the position is skipped; decoding goes on at instruction pc.
  void skip_value_to(int64_t pc);
  // The mismatch of vt at the position: the value is skipped, decoding goes on at label done.
  void mismatch_skip(const rtype::Type* vt, std::string_view done);
  // The error handle in AX becomes the pending error unless one is pending (jitdec_keep); a
  // syntax error ends the decode. With field, it is an unknown field that ends its record
  // (jitdec_keep_field); with unmarshaler, an unmarshaler's own error, kept as it is
  // (jitdec_keep_unmarshaler).
  void keep_error(bool field = false, bool unmarshaler = false);
  // Pending errors kept inside a container that has just closed now belong to the container's
  // owner (the save stack popped).
  void lower_pending();
  // The inline reading of a plain integer (emit_numbers.cpp): AX the value, _VAR_st_Ep its
  // start and the position past it, then a jump to have; slow with the position unchanged when
  // the number kernel must read it.
  void integer_fast(bool is_signed, std::string_view slow, std::string_view have);
  void swar_step(int shift, int64_t mul, int64_t mask);
  void store_integer(const _Instr& p);
  // After the number kernel read a float: the validating parser's reading of a long exponent.
  void parser_float();
  void read_integer(bool is_signed, const _Instr& p);
  // The whitespace skip with its exit label "_lspace" + suffix.
  void lspace(std::string_view suffix);
  void match_char(uint8_t c);
  // The text at the position against lit, byte for byte (no position change); a difference, or
  // too little text, goes to miss. AX is left at the position past lit.
  void match_literal(const std::string& lit, std::string_view miss);
  // The value's raw JSON to vt's JSON unmarshaler (the quoted one when quoted).
  void unmarshal_json(const rtype::Type* vt, bool deref, bool quoted);
  // The string's unescaped content to vt's text unmarshaler.
  void unmarshal_text(const rtype::Type* vt, bool deref);

  // Opcode emitters.
  void _asm_OP_save(const _Instr& p);
  void _asm_OP_load(const _Instr& p);
  void _asm_OP_drop(const _Instr& p);
  void _asm_OP_drop_2(const _Instr& p);
  void _asm_OP_goto(const _Instr& p);
  void _asm_OP_recurse(const _Instr& p);
  void _asm_OP_bin(const _Instr& p);
  void _asm_OP_any(const _Instr& p);
  void _asm_OP_num(const _Instr& p);
  void _asm_OP_unquote(const _Instr& p);
  void nested_decode(const void* fn, const void* arg);
  void _asm_OP_switch(const _Instr& p);
  void _asm_OP_lspace(const _Instr& p);
  void _asm_OP_match_char(const _Instr& p);
  void _asm_OP_check_char(const _Instr& p);
  void _asm_OP_check_char_0(const _Instr& p);
  void _asm_OP_add(const _Instr& p);
  void _asm_OP_unmarshal(const _Instr& p);
  void _asm_OP_unmarshal_p(const _Instr& p);
  void _asm_OP_unmarshal_text(const _Instr& p);
  void _asm_OP_unmarshal_text_p(const _Instr& p);
  void _asm_OP_dismatch_err(const _Instr& p);
  void _asm_OP_debug(const _Instr& p);
  void _asm_OP_go_skip(const _Instr& p);
  void _asm_OP_is_null(const _Instr& p);
  void _asm_OP_is_null_quote(const _Instr& p);
  void _asm_OP_index(const _Instr& p);
  void _asm_OP_bool(const _Instr& p);
  void _asm_OP_int(const _Instr& p);
  void _asm_OP_uint(const _Instr& p);
  void _asm_OP_f32(const _Instr& p);
  void _asm_OP_f64(const _Instr& p);
  void _asm_OP_str(const _Instr& p);
  void _asm_OP_struct_field(const _Instr& p);
  void _asm_OP_slice_init(const _Instr& p);
  void _asm_OP_slice_append(const _Instr& p);
  void _asm_OP_array_clear(const _Instr& p);
  void _asm_OP_map_init(const _Instr& p);
  void _asm_OP_map_key_str(const _Instr& p);
  // The integer, float and text-unmarshaler keys: the key text converted by a helper.
  void _asm_OP_map_key_conv(const _Instr& p);
  void map_slot(const rtype::Type* vt);
  void _asm_OP_nil_2(const _Instr& p);
  void _asm_OP_unsupported(const _Instr& p);
  void _asm_OP_nil_3(const _Instr& p);
  void _asm_OP_empty_bytes(const _Instr& p);
  void _asm_OP_nil_1(const _Instr& p);
  void _asm_OP_deref(const _Instr& p);

 private:
  void compile();
  void prologue();
  void instrs();
  void epilogue();
  void skip_subroutines();
  // "_skip_object_rest": after a member's key, its value and the members after it up to the
  // object's closing brace are skipped; decoding goes on at _VAR_pc.
  void skip_object_rest();
  // After the string kernel: the unescaped string goes to the helper fn(arg, s, start, end,
  // escape, options, frame state); a null result goes on, the unquote marker is a syntax error,
  // any other handle ends the decode with it. AX holds what the helper returned.
  // With refused, a KeyRefusedMarker() result goes there; an error handle goes to failed, or
  // without it is kept as the pending error (decoding goes on), with unmarshaler as an
  // unmarshaler's own error.
  void string_helper(const void* fn, const void* arg, std::string_view refused = {},
                     std::string_view failed = {}, bool unmarshaler = false);
  // The inline scan for the closing quote of a string without escapes (emit_strings.cpp).
  void plain_string_end(std::string_view slow);
  // Error exits.
  void callError(const void* fn);
  void type_error();
  void mismatch_error();
  void field_error();
  void range_error();
  void stack_error();
  void base64_error();
  void parsing_error();

  _Program p_;
};

// newAssembler: an assembler for the program, with an empty name.
inline _Assembler newAssembler(_Program p) { return _Assembler(std::move(p)); }

}  // namespace brisa::internal::decoder::jitdec
