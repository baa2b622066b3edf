// Emitters of the value opcodes: null tests, booleans, map keys, list and map construction
// through the storage helpers (values.h), and the field offset step. Every read is bounded by
// the length.
#include <cstdint>
#include <limits>
#include <string>

#include "lib/brisa/internal/decoder/jitdec/assembler.h"
#include "lib/brisa/internal/decoder/jitdec/unmarshal.h"
#include "lib/brisa/internal/decoder/jitdec/values.h"
#include "lib/brisa/internal/native/native.h"

namespace brisa::internal::decoder::jitdec {

using jit::Imm;
using jit::ImmPtr;
using jit::Ptr;
using jit::Sib;

namespace {

// Four bytes of text as the little-endian word CMPL compares with.
constexpr int64_t word4(const char (&s)[5]) {
  return static_cast<int64_t>(static_cast<uint32_t>(static_cast<uint8_t>(s[0])) |
                              static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 8 |
                              static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 16 |
                              static_cast<uint32_t>(static_cast<uint8_t>(s[3])) << 24);
}

}  // namespace

void _Assembler::mismatch_skip(const rtype::Type* vt, std::string_view done) {
  set_mismatch(vt, _IC, "skip");
  Emit("MOVQ", {_IC, _VAR_sk});
  Byte({0x4C, 0x8D, 0x0D});  // LEAQ <done>(RIP), R9
  Sref(done, 4);
  Emit("MOVQ", {_R9, _VAR_pc});
  Sjmp("JMP", "_skip_one");
}

// "null" at the position is consumed and decoding goes on at instruction vi.
void _Assembler::_asm_OP_is_null(const _Instr& p) {
  Emit("LEAQ", {Ptr(_IC, 4), _AX});
  Emit("CMPQ", {_AX, _IL});
  Sjmp("JA", "_not_null_{n}");
  Emit("MOVL", {Imm(word4("null")), _CX});
  Emit("CMPL", {Sib(_IP, _IC, 1, 0), _CX});
  Sjmp("JNE", "_not_null_{n}");
  Emit("MOVQ", {_AX, _IC});
  Xjmp("JMP", p.vi());
  Link("_not_null_{n}");
}

// A quoted null: "null" and its closing quote right after the opening quote (consumed) are
// consumed and decoding goes on at instruction vi; anything else leaves the position.
void _Assembler::_asm_OP_is_null_quote(const _Instr& p) {
  Emit("LEAQ", {Ptr(_IC, 5), _AX});
  Emit("CMPQ", {_AX, _IL});
  Sjmp("JA", "_not_null_quote_{n}");
  Emit("MOVL", {Imm(word4("null")), _CX});
  Emit("CMPL", {Sib(_IP, _IC, 1, 0), _CX});
  Sjmp("JNE", "_not_null_quote_{n}");
  Emit("CMPB", {Sib(_IP, _IC, 1, 4), Imm('"')});
  Sjmp("JNE", "_not_null_quote_{n}");
  Emit("MOVQ", {_AX, _IC});
  Xjmp("JMP", p.vi());
  Link("_not_null_quote_{n}");
}

void _Assembler::_asm_OP_index(const _Instr& p) { Emit("LEAQ", {Ptr(_VP, p.vi()), _VP}); }

void _Assembler::_asm_OP_bool(const _Instr& p) {
  check_eof(1);
  Emit("CMPB", {Sib(_IP, _IC, 1, 0), Imm('t')});
  Sjmp("JE", "_bool_true_{n}");
  Emit("CMPB", {Sib(_IP, _IC, 1, 0), Imm('f')});
  Sjmp("JE", "_bool_false_{n}");
  mismatch_skip(p.vt(), "_bool_end_{n}");
  Link("_bool_true_{n}");
  check_eof(4);
  Emit("MOVL", {Imm(word4("true")), _CX});
  Emit("CMPL", {Sib(_IP, _IC, 1, 0), _CX});
  Sjmp("JNE", "_im_error");
  Emit("ADDQ", {Imm(4), _IC});
  Emit("MOVB", {Imm(1), Ptr(_VP, 0)});
  Sjmp("JMP", "_bool_end_{n}");
  Link("_bool_false_{n}");
  Emit("ADDQ", {Imm(1), _IC});
  check_eof(4);
  Emit("MOVL", {Imm(word4("alse")), _CX});
  Emit("CMPL", {Sib(_IP, _IC, 1, 0), _CX});
  Sjmp("JNE", "_im_error");
  Emit("ADDQ", {Imm(4), _IC});
  Emit("MOVB", {Imm(0), Ptr(_VP, 0)});
  Link("_bool_end_{n}");
}

// After the list's save: the element counter is pushed above it.
void _Assembler::_asm_OP_slice_init(const _Instr& p) {
  Emit("MOVQ", {ImmPtr(p.vt()), _DI});
  Emit("MOVQ", {_VP, _SI});
  call_go(fn(&jitdec_slice_init));
  Emit("MOVQ", {Ptr(_ST, 0), _CX});
  Emit("CMPQ", {_CX, Imm(_MaxStackBytes)});
  Sjmp("JAE", "_stack_error");
  Emit("MOVQ", {Imm(0), Sib(_ST, _CX, 1, 8)});
  Emit("ADDQ", {Imm(8), _CX});
  Emit("MOVQ", {_CX, Ptr(_ST, 0)});
}

// The counter on top of the stack, the list below it; the next element becomes the target.
void _Assembler::_asm_OP_slice_append(const _Instr& p) {
  Emit("MOVQ", {Ptr(_ST, 0), _AX});
  Emit("MOVQ", {Sib(_ST, _AX, 1, 0), _DX});
  Emit("MOVQ", {Sib(_ST, _AX, 1, -8), _SI});
  Emit("ADDQ", {Imm(1), Sib(_ST, _AX, 1, 0)});
  Emit("MOVQ", {ImmPtr(p.vt()), _DI});
  call_go(fn(&jitdec_slice_at));
  // Past the array's length, or no memory for one more element of a list: the value is
  // skipped, decoding goes on at instruction vi.
  Emit("TESTQ", {_AX, _AX});
  Sjmp("JNE", "_elem_{n}");
  lspace("_past_end_{n}");
  skip_value_to(p.vi());
  Link("_elem_{n}");
  Emit("MOVQ", {_AX, _VP});
}

// The list keeps the elements decoded; drop_2 follows.
void _Assembler::_asm_OP_array_clear(const _Instr& p) {
  Emit("MOVQ", {Ptr(_ST, 0), _AX});
  Emit("MOVQ", {Sib(_ST, _AX, 1, 0), _DX});
  Emit("MOVQ", {Sib(_ST, _AX, 1, -8), _SI});
  Emit("MOVQ", {ImmPtr(p.vt()), _DI});
  call_go(fn(&jitdec_slice_finish));
}

void _Assembler::_asm_OP_map_init(const _Instr& p) {
  Emit("MOVQ", {ImmPtr(p.vt()), _DI});
  Emit("MOVQ", {_VP, _SI});
  Emit("MOVQ", {_ST, _DX});
  call_go(fn(&jitdec_map_init));
}

// At the key's content, with the map as the target; its value slot becomes the target.
// A key the helper could not store for want of memory is refused: its member is skipped and
// decoding goes on at instruction vi (the decode's entry reports the failure).
void _Assembler::_asm_OP_map_key_str(const _Instr& p) {
  if (isTextMap(p.vt())) {
    // Each member overwrites its emptied entry: no key of this decode needs remembering.
    string_helper(fn(&jitdec_map_key_text), p.vt(), "_key_refused_{n}");
    Emit("MOVQ", {_VAR_st, _VP});
  } else {
    string_helper(fn(&jitdec_map_key_str), p.vt(), "_key_refused_{n}");
    map_slot(p.vt());
  }
  Sjmp("JMP", "_key_done_{n}");
  Link("_key_refused_{n}");
  Emit("MOVQ", {_VAR_st_Iv, _CX});
  Emit("SUBQ", {Imm(1), _CX});
  mismatch_skip_member(p.vt(), p.vi());
  Link("_key_done_{n}");
}

// The slot the key helper left in _VAR_st becomes the target (reset when repeated); the helper
// left in _VAR_st_Dv whether the slot is new.
void _Assembler::map_slot(const rtype::Type* vt) {
  Emit("MOVQ", {ImmPtr(vt), _DI});
  Emit("MOVQ", {_VP, _SI});
  Emit("MOVQ", {_VAR_st, _DX});
  Emit("MOVQ", {_ST, _CX});
  Emit("MOVQ", {_VAR_st_Dv, _R8});
  call_go(fn(&jitdec_map_seen));
  Emit("MOVQ", {_VAR_st, _VP});
}

// At the key's content, with the map as the target; its value slot becomes the target. A key
// text that is no key of the map's key type is a mismatch of the map at the key: the member is
// skipped and decoding goes on at instruction vi.
void _Assembler::_asm_OP_map_key_conv(const _Instr& p) {
  string_helper(fn(&jitdec_map_key_conv), p.vt(), "_key_refused_{n}");
  map_slot(p.vt());
  Sjmp("JMP", "_key_done_{n}");
  Link("_key_refused_{n}");
  Emit("MOVQ", {_VAR_st_Iv, _CX});
  Emit("SUBQ", {Imm(1), _CX});
  mismatch_skip_member(p.vt(), p.vi());
  Link("_key_done_{n}");
}

// The pointer at the target: its pointee (allocated when absent) becomes the target; a pointer
// form that cannot allocate keeps the type error and skips the value up to instruction vi.
void _Assembler::_asm_OP_deref(const _Instr& p) {
  Emit("MOVQ", {ImmPtr(p.vt()), _DI});
  Emit("MOVQ", {_VP, _SI});
  call_go(fn(&jitdec_deref));
  Emit("TESTQ", {_AX, _AX});
  Sjmp("JNE", "_deref_done_{n}");
  Emit("MOVQ", {ImmPtr(p.vt()), _DI});
  call_go(fn(&jitdec_error_type));
  keep_error();
  skip_value_to(p.vi());
  Link("_deref_done_{n}");
  Emit("MOVQ", {_AX, _VP});
}

void _Assembler::_asm_OP_nil_1(const _Instr& p) {
  Emit("MOVQ", {ImmPtr(p.vt()), _DI});
  Emit("MOVQ", {_VP, _SI});
  call_go(fn(&jitdec_clear_ptr));
}

// The empty string for a byte list (vt): an empty, non-nil list, and decoding goes on at
// instruction vi; any other value falls through.
void _Assembler::_asm_OP_empty_bytes(const _Instr& p) {
  Emit("LEAQ", {Ptr(_IC, 2), _AX});
  Emit("CMPQ", {_AX, _IL});
  Sjmp("JA", "_not_empty_{n}");
  Emit("CMPW", {Sib(_IP, _IC, 1, 0), Imm(static_cast<int16_t>(0x2222))});
  Sjmp("JNE", "_not_empty_{n}");
  Emit("MOVQ", {_AX, _IC});
  Emit("MOVQ", {ImmPtr(p.vt()), _DI});
  Emit("MOVQ", {_VP, _SI});
  call_go(fn(&jitdec_empty_bytes));
  Xjmp("JMP", p.vi());
  Link("_not_empty_{n}");
}

// A null for an untyped value (jitdec_any_null).
void _Assembler::_asm_OP_nil_2(const _Instr&) {
  Emit("MOVQ", {_VP, _DI});
  call_go(fn(&jitdec_any_null));
}

// A value for a type no decoder fills (vt): the unsupported-type error is kept and the value
// skipped up to instruction vi, as the record's other members go on.
void _Assembler::_asm_OP_unsupported(const _Instr& p) {
  Emit("MOVQ", {ImmPtr(p.vt()), _DI});
  call_go(fn(&jitdec_error_unsupported));
  keep_error();
  skip_value_to(p.vi());
}

void _Assembler::_asm_OP_nil_3(const _Instr& p) {
  Emit("MOVQ", {ImmPtr(p.vt()), _DI});
  Emit("MOVQ", {_VP, _SI});
  call_go(fn(&jitdec_set_nil));
}

}  // namespace brisa::internal::decoder::jitdec
