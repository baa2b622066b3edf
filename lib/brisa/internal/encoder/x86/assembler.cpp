/*
 * Turns an encoder program into one x86-64 routine that keeps the buffer length and the
 * interpreter's p, x, f and q in fixed places. Code is emitted in order: entry, one marked block
 * per instruction, success exit, then error tails that rejoin the exit. The shared sequences here
 * keep one contract: the length lives in a register and is written back to the buffer record
 * before any helper that needs it. Room must be checked before text is stored, and the data
 * pointer is read again after that check.
 */
#include "lib/brisa/internal/encoder/x86/assembler.h"

#include <cstring>

#include "lib/base/fmt.h"
#include "lib/base/panic.h"
#include "lib/brisa/internal/encoder/x86/room.h"
#include "lib/brisa/internal/encoder/x86/runtime.h"

namespace brisa::internal::encoder::x86 {

using jit::Imm;
using jit::ImmPtr;
using jit::Ptr;
using jit::Sib;

Assembler::Assembler(const Program* p) : p_(p) {
  Init([this] { compile(); });
}

// Name is read here, so it must be set before this call. The frame size passed on has to match
// what the prologue subtracts from the stack pointer.
base::Result<loader::Function> Assembler::Load() {
  return jit::BaseAssembler::Load("encode_" + Name, _FP_locals, 40);
}

// The order matters: the last instruction's block falls straight into the success exit, while the
// error tails sit behind the return and are reached only by jumps.
void Assembler::compile() {
  prologue();
  instrs();
  epilogue();
  builtins();
}

// The room plan lets one check serve a run of instructions. The mark comes before that check, so a
// jump to the instruction also passes through it.
void Assembler::instrs() {
  const RoomPlan plan = PlanRoom(*p_);
  for (size_t i = 0; i < p_->size(); i++) {
    Mark(static_cast<int64_t>(i));
    const Instr& v = (*p_)[i];
    Emitter e = OpFuncTab()[v.op()];
    if (e == nullptr) base::ThrowPanic(base::Sprintf("invalid opcode: %d", static_cast<int>(v.op())));
    // The flag must be off while the run's own check is emitted, since check_size emits nothing
    // when it is on.
    covered_ = false;
    if (plan.reserve[i] > 0) check_size(plan.reserve[i]);
    covered_ = plan.covered[i];
    (this->*e)(v);
    covered_ = false;
    debug_instr(i, v);
  }
}

void Assembler::debug_instr(size_t i, const Instr& v) {
  if (!Env().DebugSyncGC) return;
  // After the last instruction the trace names is_nil, as the listing's end marker does.
  const uint8_t next = i + 1 < p_->size() ? (*p_)[i + 1].op() : OP_is_nil;
  Emit("MOVQ", {Imm(static_cast<int64_t>(i)), _DI});
  Emit("MOVQ", {Imm(v.op()), _SI});
  Emit("MOVQ", {Imm(next), _DX});
  call(reinterpret_cast<const void*>(&rt_println));
}

// Takes buffer, value, stack, options and error cell in DI, SI, DX, CX and R8. The length is
// loaded from offset 8 of the buffer record, and x, f and q start at zero as in the interpreter.
void Assembler::prologue() {
  for (const AsmOperand& r : _REG_saved) Emit("PUSHQ", {r});
  Emit("SUBQ", {Imm(_FP_locals), _SP});
  Emit("MOVQ", {_DI, _RB});
  Emit("MOVQ", {_SI, _SP_p});
  Emit("MOVQ", {_DX, _ARG_st});
  Emit("MOVQ", {Ptr(_DI, 8), _RL});
  Emit("MOVQ", {_CX, _ARG_fv});
  Emit("MOVQ", {_R8, _ARG_err});
  Emit("XORQ", {_SP_x, _SP_x});
  Emit("XORQ", {_SP_f, _SP_f});
  Emit("XORQ", {_SP_q, _SP_q});
}

// The mark at size() gives jumps to the program's end a target. AX is cleared before the _exit
// label, so _error can set it to 1 and join there without losing it. Both paths store the length
// back and pop the six saved registers in reverse order of the pushes.
void Assembler::epilogue() {
  Mark(static_cast<int64_t>(p_->size()));
  Emit("XORQ", {_AX, _AX});
  Link("_exit");
  Emit("MOVQ", {_RL, _RB_len});
  Emit("ADDQ", {Imm(_FP_locals), _SP});
  for (int i = 5; i >= 0; i--) Emit("POPQ", {_REG_saved[i]});
  Emit("RET");
  Link("_error");
  Emit("MOVQ", {Imm(1), _AX});
  Sjmp("JMP", "_exit");
}

void Assembler::builtins() {
  Link("_error_too_deep");
  Emit("MOVQ", {_ARG_err, _DI});
  call(reinterpret_cast<const void*>(&rt_too_deep));
  Sjmp("JMP", "_error");
  Link("_error_nan_or_infinite");
  Emit("MOVQ", {_ARG_err, _DI});
  call(reinterpret_cast<const void*>(&rt_nan_or_infinite));
  Sjmp("JMP", "_error");
}

// The counter keeps repeated sequences apart: label("a") gives a0, and the next call with the same
// base gives a1.
std::string Assembler::label(std::string_view base) { return std::string(base) + std::to_string(x_++); }

// Calling through a register reaches a helper at any 64-bit address, which a relative call with
// its 32-bit distance could not. The old content of that register is lost.
void Assembler::call(const void* fn) {
  Emit("MOVQ", {ImmPtr(fn), _CALL});
  Rjmp("CALL", _CALL);
}

void Assembler::call_buf(const void* fn) {
  Emit("MOVQ", {_RL, _RB_len});
  call(fn);
  Emit("MOVQ", {_RB_len, _RL});
}

// The length register is reloaded before the test, so the failure path also leaves with the length
// the helper set.
void Assembler::call_checked(const void* fn) {
  call_buf(fn);
  Emit("TESTQ", {_AX, _AX});
  Sjmp("JNZ", "_error");
}

// Compares unsigned: length 60 plus 4 in a capacity of 64 does not grow. AX is overwritten either
// way. The length register is not reloaded after growth, so this relies on rt_grow leaving the
// length alone.
void Assembler::check_size(int64_t n) {
  if (covered_) return;
  std::string ok = label("_more_space_return_");
  Emit("LEAQ", {Ptr(_RL, n), _AX});
  Emit("CMPQ", {_AX, _RB_cap});
  Sjmp("JBE", ok);
  Emit("MOVQ", {_RL, _RB_len});
  Emit("MOVQ", {_RB, _DI});
  Emit("MOVQ", {Imm(n), _SI});
  call(reinterpret_cast<const void*>(&rt_grow));
  Link(ok);
}

// For a size known only at run time, so the run's flag is not consulted. SI is computed before DI
// is loaded, which lets r be DI itself.
void Assembler::check_size_r(const AsmOperand& r, int64_t d) {
  std::string ok = label("_more_space_return_");
  Emit("LEAQ", {Sib(_RL, r, 1, d), _AX});
  Emit("CMPQ", {_AX, _RB_cap});
  Sjmp("JBE", ok);
  Emit("MOVQ", {_RL, _RB_len});
  Emit("LEAQ", {Ptr(r, d), _SI});
  Emit("MOVQ", {_RB, _DI});
  call(reinterpret_cast<const void*>(&rt_grow));
  Link(ok);
}

// The pointer is read from the record each time because growth can move the storage; call this
// after the room check.
void Assembler::load_buffer() { Emit("MOVQ", {_RB_data, _AX}); }

namespace {

// Packs up to 8 bytes in memory order and fills the rest with zeros: "null" becomes 0x6c6c756e,
// which a little-endian store writes back as the same four letters.
int64_t pack(std::string_view s) {
  uint64_t v = 0;
  std::memcpy(&v, s.data(), s.size() < 8 ? s.size() : 8);
  return static_cast<int64_t>(v);
}

}  // namespace

// A long text's address is built into the routine, so those bytes must outlive it. Short texts
// become part of the code.
void Assembler::add_text(std::string_view s) {
  if (s.empty()) return;
  if (s.size() > kInlineTextMax) {
    Emit("MOVQ", {_RB, _DI});
    Emit("MOVQ", {ImmPtr(s.data()), _SI});
    Emit("MOVQ", {Imm(static_cast<int64_t>(s.size())), _DX});
    call_buf(reinterpret_cast<const void*>(&rt_text));
    return;
  }
  // Whole words are stored; only the text's own bytes are counted.
  check_size(TextRoom(s.size()));
  load_buffer();
  // A 10-byte text is stored as 16 bytes while the length grows by 10, so the next append
  // overwrites the 6 zeros. Two stores hold 16 bytes at most, which kInlineTextMax must not
  // exceed.
  Emit("MOVQ", {Imm(pack(s)), _DX});
  Emit("MOVQ", {_DX, Sib(_AX, _RL, 1, 0)});
  if (s.size() > 8) {
    Emit("MOVQ", {Imm(pack(s.substr(8))), _DX});
    Emit("MOVQ", {_DX, Sib(_AX, _RL, 1, 8)});
  }
  Emit("ADDQ", {Imm(static_cast<int64_t>(s.size())), _RL});
}

void Assembler::add_char(uint8_t c) {
  check_size(1);
  load_buffer();
  Emit("MOVB", {Imm(c), Sib(_AX, _RL, 1, 0)});
  Emit("ADDQ", {Imm(1), _RL});
}

void Assembler::jump_if(std::string_view jcc, const Instr& p) { Xjmp(jcc, p.Vi()); }

// Built once, on first use. An opcode without an entry stays null and makes instrs panic.
// OP_key_comma and OP_load_index have none, so they may appear in the Exec() list the interpreter
// runs but not in the program as indexed here.
const std::array<Assembler::Emitter, 256>& Assembler::OpFuncTab() {
  static const std::array<Emitter, 256> tab = [] {
    std::array<Emitter, 256> t{};
    t[OP_null] = &Assembler::_asm_OP_null;
    t[OP_empty_arr] = &Assembler::_asm_OP_empty_arr;
    t[OP_empty_obj] = &Assembler::_asm_OP_empty_obj;
    t[OP_bool] = &Assembler::_asm_OP_bool;
    t[OP_i8] = &Assembler::_asm_OP_i8;
    t[OP_i16] = &Assembler::_asm_OP_i16;
    t[OP_i32] = &Assembler::_asm_OP_i32;
    t[OP_i64] = &Assembler::_asm_OP_i64;
    t[OP_u8] = &Assembler::_asm_OP_u8;
    t[OP_u16] = &Assembler::_asm_OP_u16;
    t[OP_u32] = &Assembler::_asm_OP_u32;
    t[OP_u64] = &Assembler::_asm_OP_u64;
    t[OP_f32] = &Assembler::_asm_OP_f32;
    t[OP_f64] = &Assembler::_asm_OP_f64;
    t[OP_str] = &Assembler::_asm_OP_str;
    t[OP_bin] = &Assembler::_asm_OP_bin;
    t[OP_quote] = &Assembler::_asm_OP_quote;
    t[OP_number] = &Assembler::_asm_OP_number;
    t[OP_eface] = &Assembler::_asm_OP_eface;
    t[OP_iface] = &Assembler::_asm_OP_eface;
    t[OP_byte] = &Assembler::_asm_OP_byte;
    t[OP_text] = &Assembler::_asm_OP_text;
    t[OP_deref] = &Assembler::_asm_OP_deref;
    t[OP_index] = &Assembler::_asm_OP_index;
    t[OP_load] = &Assembler::_asm_OP_load;
    t[OP_save] = &Assembler::_asm_OP_save;
    t[OP_drop] = &Assembler::_asm_OP_drop;
    t[OP_drop_2] = &Assembler::_asm_OP_drop_2;
    t[OP_recurse] = &Assembler::_asm_OP_recurse;
    t[OP_is_nil] = &Assembler::_asm_OP_is_nil;
    t[OP_is_nil_p1] = &Assembler::_asm_OP_is_nil_p1;
    t[OP_is_zero_1] = &Assembler::_asm_OP_is_zero_1;
    t[OP_is_zero_2] = &Assembler::_asm_OP_is_zero_2;
    t[OP_is_zero_4] = &Assembler::_asm_OP_is_zero_4;
    t[OP_is_zero_8] = &Assembler::_asm_OP_is_zero_8;
    t[OP_is_zero_map] = &Assembler::_asm_OP_is_zero_map;
    t[OP_goto] = &Assembler::_asm_OP_goto;
    t[OP_map_iter] = &Assembler::_asm_OP_map_iter;
    t[OP_map_stop] = &Assembler::_asm_OP_map_stop;
    t[OP_map_check_key] = &Assembler::_asm_OP_map_check_key;
    t[OP_map_write_key] = &Assembler::_asm_OP_map_write_key;
    t[OP_map_value_next] = &Assembler::_asm_OP_map_value_next;
    t[OP_slice_len] = &Assembler::_asm_OP_slice_len;
    t[OP_slice_next] = &Assembler::_asm_OP_slice_next;
    t[OP_marshal] = &Assembler::_asm_OP_marshal;
    // Both forms share one emitter, as they share one case in the interpreter.
    t[OP_marshal_p] = &Assembler::_asm_OP_marshal;
    t[OP_marshal_text] = &Assembler::_asm_OP_marshal_text;
    t[OP_marshal_text_p] = &Assembler::_asm_OP_marshal_text;
    t[OP_cond_set] = &Assembler::_asm_OP_cond_set;
    t[OP_cond_testc] = &Assembler::_asm_OP_cond_testc;
    t[OP_unsupported] = &Assembler::_asm_OP_unsupported;
    t[OP_is_zero] = &Assembler::_asm_OP_is_zero;
    t[OP_is_nil_opt] = &Assembler::_asm_OP_is_nil_opt;
    t[OP_is_empty_vec] = &Assembler::_asm_OP_is_empty_vec;
    return t;
  }();
  return tab;
}

}  // namespace brisa::internal::encoder::x86
