// The emitters of the value opcodes: literals, numbers, strings, bytes and nested values.
#include "lib/brisa/internal/encoder/x86/assembler.h"
#include "lib/brisa/internal/encoder/x86/room.h"
#include "lib/brisa/internal/encoder/x86/runtime.h"
#include "lib/brisa/internal/native/native.h"

namespace brisa::internal::encoder::x86 {

using jit::Imm;
using jit::ImmPtr;
using jit::Ptr;

void Assembler::_asm_OP_null(const Instr&) { add_text("null"); }

// "[]" or "{}" with NoNullSliceOrMap, else "null".
void Assembler::empty(std::string_view text) {
  std::string null = label("_empty_null_"), done = label("_empty_done_");
  Emit("MOVQ", {_ARG_fv, _AX});
  // BTQ puts the option bit into carry, so JNC takes the "null" branch when the option is off.
  Emit("BTQ", {Imm(BitNoNullSliceOrMap), _AX});
  Sjmp("JNC", null);
  add_text(text);
  Sjmp("JMP", done);
  Link(null);
  add_text("null");
  Link(done);
}

void Assembler::_asm_OP_empty_arr(const Instr&) { empty("[]"); }
void Assembler::_asm_OP_empty_obj(const Instr&) { empty("{}"); }

void Assembler::_asm_OP_bool(const Instr&) {
  std::string no = label("_false_"), done = label("_bool_done_");
  // Any non-zero byte is written as "true".
  Emit("CMPB", {Ptr(_SP_p, 0), Imm(0)});
  Sjmp("JE", no);
  add_text("true");
  Sjmp("JMP", done);
  Link(no);
  add_text("false");
  Link(done);
}

// Has the native routine write the digits straight behind the current text and adds the length it
// returns to _RL: at length 10, the value -42 returns 3 and leaves 13.
void Assembler::integer(std::string_view load, bool isSigned) {
  const auto& tab = native::Table();
  // The longest 64-bit integer text has 20 characters, which fits this room. The check precedes
  // the load of the data pointer because growing the buffer can move its storage.
  check_size(kIntegerRoom);
  Emit("MOVQ", {_RB_data, _DI});
  Emit("ADDQ", {_RL, _DI});
  Emit(load, {Ptr(_SP_p, 0), _SI});
  call(isSigned ? fn(tab.i64toa) : fn(tab.u64toa));
  Emit("ADDQ", {_AX, _RL});
}

// Each load widens to the full 64 bits the native routine takes: the byte 0xFF becomes -1 with
// sign extension and 255 with zero extension.
void Assembler::_asm_OP_i8(const Instr&) { integer("MOVBQSX", true); }
void Assembler::_asm_OP_i16(const Instr&) { integer("MOVWQSX", true); }
void Assembler::_asm_OP_i32(const Instr&) { integer("MOVLQSX", true); }
void Assembler::_asm_OP_i64(const Instr&) { integer("MOVQ", true); }
void Assembler::_asm_OP_u8(const Instr&) { integer("MOVBQZX", false); }
void Assembler::_asm_OP_u16(const Instr&) { integer("MOVWQZX", false); }
// A 32-bit load into a register clears its upper half, so no separate zero extension is needed.
void Assembler::_asm_OP_u32(const Instr&) { integer("MOVL", false); }
void Assembler::_asm_OP_u64(const Instr&) { integer("MOVQ", false); }

// NaN and infinities have every exponent bit set: "null" with EncodeNullForInfOrNan, else the
// unsupported-value error.
void Assembler::floating(bool is64) {
  std::string finite = label("_finite_"), done = label("_float_done_");
  if (is64) {
    Emit("MOVQ", {Ptr(_SP_p, 0), _AX});
    // This mask does not fit a 32-bit immediate, so it needs CX; the single-precision one below
    // does fit. The AND drops sign and fraction, so both infinities and every NaN compare equal to
    // the mask, while 1.0 leaves 0x3FF0000000000000 and counts as finite.
    Emit("MOVQ", {Imm(0x7FF0000000000000LL), _CX});
    Emit("ANDQ", {_CX, _AX});
    Emit("CMPQ", {_AX, _CX});
  } else {
    Emit("MOVL", {Ptr(_SP_p, 0), _AX});
    Emit("ANDL", {Imm(0x7F800000), _AX});
    Emit("CMPL", {_AX, Imm(0x7F800000)});
  }
  Sjmp("JNE", finite);
  Emit("MOVQ", {_ARG_fv, _AX});
  Emit("BTQ", {Imm(BitEncodeNullForInfOrNan), _AX});
  Sjmp("JNC", "_error_nan_or_infinite");
  add_text("null");
  Sjmp("JMP", done);
  Link(finite);
  buffer_and_value();
  call_buf(is64 ? fn(&rt_f64) : fn(&rt_f32));
  Link(done);
}

void Assembler::_asm_OP_f32(const Instr&) { floating(false); }
void Assembler::_asm_OP_f64(const Instr&) { floating(true); }

// Loads the first two C arguments shared by several helpers; callers add the remaining ones after
// it.
void Assembler::buffer_and_value() {
  Emit("MOVQ", {_RB, _DI});
  Emit("MOVQ", {_SP_p, _SI});
}

void Assembler::_asm_OP_bin(const Instr&) {
  buffer_and_value();
  call_buf(fn(&rt_bin));
}

void Assembler::_asm_OP_number(const Instr&) {
  buffer_and_value();
  // rt_number can fail, so it gets the error cell and a checked call; rt_bin returns no status.
  Emit("MOVQ", {_ARG_err, _DX});
  call_checked(fn(&rt_number));
}

// The value's type is known only at run time, so rt_any reads it from the value and goes through
// the typed-pointer entry, on the same state stack and with the same options.
void Assembler::_asm_OP_eface(const Instr&) {
  buffer_and_value();
  Emit("MOVQ", {_ARG_st, _DX});
  Emit("MOVQ", {_ARG_fv, _CX});
  Emit("MOVQ", {_ARG_err, _R8});
  call_checked(fn(&rt_any));
}

void Assembler::_asm_OP_recurse(const Instr& p) {
  Emit("MOVQ", {_RB, _DI});
  Emit("MOVQ", {ImmPtr(p.Vr()), _SI});
  Emit("MOVQ", {_SP_p, _DX});
  Emit("MOVQ", {_ARG_st, _CX});
  Emit("MOVQ", {_ARG_fv, _R8});
  // A non-zero operand asks for the addressable form of the nested type. The bit is added only to
  // the argument in R8; the option word in the frame stays as it was for the instructions that
  // follow.
  if (p.Vi() != 0) {
    Emit("MOVQ", {Imm(static_cast<int64_t>(PointerValue)), _AX});
    Emit("ORQ", {_AX, _R8});
  }
  Emit("MOVQ", {_ARG_err, _R9});
  call_checked(fn(&rt_recurse));
}

void Assembler::_asm_OP_byte(const Instr& p) { add_char(p.Byte()); }

void Assembler::_asm_OP_text(const Instr& p) { add_text(p.Vs()); }

// rt_marshal and rt_marshal_text take the same arguments in the same order, which lets one setup
// serve both. A change to either signature has to be made in both.
void Assembler::call_marshaler(const Instr& p, const void* helper) {
  Emit("MOVQ", {_RB, _DI});
  Emit("MOVQ", {ImmPtr(p.Vtab()), _SI});
  Emit("MOVQ", {_SP_p, _DX});
  Emit("MOVQ", {_ARG_fv, _CX});
  Emit("MOVQ", {_ARG_err, _R8});
  call_checked(helper);
}

void Assembler::_asm_OP_marshal(const Instr& p) { call_marshaler(p, fn(&rt_marshal)); }
void Assembler::_asm_OP_marshal_text(const Instr& p) { call_marshaler(p, fn(&rt_marshal_text)); }

void Assembler::_asm_OP_unsupported(const Instr& p) {
  Emit("MOVQ", {ImmPtr(p.Vr()), _DI});
  Emit("MOVQ", {_ARG_err, _SI});
  call(fn(&rt_unsupported));
  // The helper has just set the error, so the jump needs no status test and encoding always ends
  // here.
  Sjmp("JMP", "_error");
}

}  // namespace brisa::internal::encoder::x86
