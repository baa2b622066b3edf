// The emitters of the structural opcodes: pointer moves, the state stack, null and zero tests,
// jumps, map and list walks and the condition flag.
#include "lib/brisa/internal/encoder/x86/assembler.h"
#include "lib/brisa/internal/encoder/x86/runtime.h"

namespace brisa::internal::encoder::x86 {

using jit::Imm;
using jit::ImmPtr;
using jit::Ptr;
using jit::Sib;

void Assembler::_asm_OP_deref(const Instr&) { Emit("MOVQ", {Ptr(_SP_p, 0), _SP_p}); }

// ADDQ encodes its immediate as a sign-extended 32-bit number, so an offset outside that range has
// to go through AX.
void Assembler::_asm_OP_index(const Instr& p) {
  if (p.Vi() >= INT32_MIN && p.Vi() <= INT32_MAX) {
    Emit("ADDQ", {Imm(p.Vi()), _SP_p});
  } else {
    Emit("MOVQ", {Imm(p.Vi()), _AX});
    Emit("ADDQ", {_AX, _SP_p});
  }
}

// The state below sp: x at -32, f at -24, p at -16, q at -8 from the first free one.
void Assembler::_asm_OP_load(const Instr&) {
  // Peeks at the top state without popping it. sp is the byte offset of the first free state: with
  // sp 64 the top state starts at 8 + 64 - 32 = 40, so x is read from 40, p from 56 and q from 64.
  // f is not reloaded, so flags changed since the save stay in force.
  Emit("MOVQ", {_ARG_st, _ST});
  Emit("MOVQ", {_ST_sp, _AX});
  Emit("MOVQ", {Sib(_ST, _AX, 1, _ST_states - 32), _SP_x});
  Emit("MOVQ", {Sib(_ST, _AX, 1, _ST_states - 16), _SP_p});
  Emit("MOVQ", {Sib(_ST, _AX, 1, _ST_states - 8), _SP_q});
}

void Assembler::_asm_OP_save(const Instr&) {
  Emit("MOVQ", {_ARG_st, _ST});
  Emit("MOVQ", {_ST_sp, _AX});
  // The depth test comes before the first store, so a full stack leaves for the error with nothing
  // written.
  Emit("CMPQ", {_AX, Imm(static_cast<int64_t>(StackLimit))});
  Sjmp("JAE", "_error_too_deep");
  Emit("MOVQ", {_SP_x, Sib(_ST, _AX, 1, _ST_states)});
  Emit("MOVQ", {_SP_f, Sib(_ST, _AX, 1, _ST_states + 8)});
  Emit("MOVQ", {_SP_p, Sib(_ST, _AX, 1, _ST_states + 16)});
  Emit("MOVQ", {_SP_q, Sib(_ST, _AX, 1, _ST_states + 24)});
  // AX still holds the old sp, which the four stores use; only the word in memory moves up.
  Emit("ADDQ", {Imm(_StateSize), _ST_sp});
}

void Assembler::_asm_OP_drop(const Instr&) {
  Emit("MOVQ", {_ARG_st, _ST});
  // sp goes down first and is then reloaded, so AX addresses the state being popped. Unlike load,
  // this restores f as well, undoing flag changes made since the save.
  Emit("SUBQ", {Imm(_StateSize), _ST_sp});
  Emit("MOVQ", {_ST_sp, _AX});
  Emit("XORQ", {_CX, _CX});
  const AsmOperand regs[4] = {_SP_x, _SP_f, _SP_p, _SP_q};
  for (int i = 0; i < 4; i++) {
    Emit("MOVQ", {Sib(_ST, _AX, 1, _ST_states + 8 * i), regs[i]});
    // The vacated words are zeroed, so the free part of the stack keeps no old pointers.
    Emit("MOVQ", {_CX, Sib(_ST, _AX, 1, _ST_states + 8 * i)});
  }
}

// Pops two states but restores only the lower one. With sp 96 it drops to 32: the registers come
// from the state at offset 32, the one at 64 is discarded, and both are cleared.
void Assembler::_asm_OP_drop_2(const Instr&) {
  Emit("MOVQ", {_ARG_st, _ST});
  Emit("SUBQ", {Imm(2 * _StateSize), _ST_sp});
  Emit("MOVQ", {_ST_sp, _AX});
  Emit("XORQ", {_CX, _CX});
  const AsmOperand regs[4] = {_SP_x, _SP_f, _SP_p, _SP_q};
  for (int i = 0; i < 4; i++) {
    Emit("MOVQ", {Sib(_ST, _AX, 1, _ST_states + 8 * i), regs[i]});
    Emit("MOVQ", {_CX, Sib(_ST, _AX, 1, _ST_states + 8 * i)});
    Emit("MOVQ", {_CX, Sib(_ST, _AX, 1, _ST_states + _StateSize + 8 * i)});
  }
}

// The mnemonic in cmp sets how many bytes at p + off are compared, so it must match the width of
// the value.
void Assembler::jump_if_zero(std::string_view cmp, int64_t off, const Instr& p) {
  Emit(cmp, {Ptr(_SP_p, off), Imm(0)});
  jump_if("JE", p);
}

void Assembler::_asm_OP_is_nil(const Instr& p) { jump_if_zero("CMPQ", 0, p); }

void Assembler::_asm_OP_is_nil_p1(const Instr& p) { jump_if_zero("CMPQ", 8, p); }

void Assembler::_asm_OP_is_zero_1(const Instr& p) { jump_if_zero("CMPB", 0, p); }

void Assembler::_asm_OP_is_zero_2(const Instr& p) { jump_if_zero("CMPW", 0, p); }

void Assembler::_asm_OP_is_zero_4(const Instr& p) { jump_if_zero("CMPL", 0, p); }

void Assembler::_asm_OP_is_zero_8(const Instr& p) { jump_if_zero("CMPQ", 0, p); }

void Assembler::_asm_OP_is_nil_opt(const Instr& p) {
  // The instruction's pointer operand carries a byte offset here, not an address: the byte at that
  // distance from p is tested.
  jump_if_zero("CMPB", static_cast<int64_t>(reinterpret_cast<uintptr_t>(p.p)), p);
}

// Begin equal to end means empty, whatever storage is still reserved.
void Assembler::_asm_OP_is_empty_vec(const Instr& p) {
  Emit("MOVQ", {Ptr(_SP_p, 0), _AX});
  Emit("CMPQ", {_AX, Ptr(_SP_p, 8)});
  jump_if("JE", p);
}

void Assembler::_asm_OP_is_zero_map(const Instr& p) {
  Emit("MOVQ", {ImmPtr(p.Vr()), _DI});
  Emit("MOVQ", {_SP_p, _SI});
  call(fn(&rt_map_len));
  Emit("TESTQ", {_AX, _AX});
  jump_if("JZ", p);
}

void Assembler::_asm_OP_is_zero(const Instr& p) {
  Emit("MOVQ", {_SP_p, _DI});
  Emit("MOVQ", {ImmPtr(p.VField()), _SI});
  call(fn(&rt_is_zero));
  Emit("TESTQ", {_AX, _AX});
  // rt_is_zero returns 1 for a zero value, so the jump is taken on non-zero, the reverse of the
  // map test above, whose helper returns a length.
  jump_if("JNZ", p);
}

void Assembler::_asm_OP_goto(const Instr& p) { jump_if("JMP", p); }

void Assembler::_asm_OP_map_iter(const Instr& p) {
  Emit("MOVQ", {ImmPtr(p.Vr()), _DI});
  Emit("MOVQ", {_SP_p, _SI});
  Emit("MOVQ", {_ARG_fv, _DX});
  Emit("MOVQ", {_ARG_st, _CX});
  Emit("MOVQ", {_ARG_err, _R8});
  call(fn(&rt_map_iter));
  // A null iterator means the helper has already filled the error cell. q is written only after
  // this test.
  Emit("TESTQ", {_AX, _AX});
  Sjmp("JZ", "_error");
  Emit("MOVQ", {_AX, _SP_q});
}

void Assembler::_asm_OP_map_stop(const Instr&) {
  Emit("MOVQ", {_SP_q, _DI});
  call(fn(&rt_map_stop));
  // Clearing q keeps a later save from storing an iterator that has been stopped.
  Emit("XORQ", {_SP_q, _SP_q});
}

void Assembler::_asm_OP_map_check_key(const Instr& p) {
  // A null key marks the end of the walk and takes the jump with p unchanged. Otherwise p becomes
  // the key's address, so the key is encoded like any other value.
  Emit("MOVQ", {Ptr(_SP_q, MapIteratorKeyOffset()), _AX});
  Emit("TESTQ", {_AX, _AX});
  jump_if("JZ", p);
  Emit("MOVQ", {_AX, _SP_p});
}

// Sorted walks hand out key/text pairs, written here; otherwise the key code follows.
void Assembler::_asm_OP_map_write_key(const Instr& p) {
  std::string unordered = label("_unordered_key_");
  Emit("MOVQ", {_ARG_fv, _AX});
  Emit("BTQ", {Imm(BitSortMapKeys), _AX});
  Sjmp("JNC", unordered);
  Emit("MOVQ", {_RB, _DI});
  Emit("MOVQ", {_SP_p, _SI});
  call_buf(fn(&rt_map_key));
  // The key is written, so the code that would encode it from its own type is skipped.
  jump_if("JMP", p);
  Link(unordered);
}

void Assembler::_asm_OP_map_value_next(const Instr&) {
  // The value's address must be taken before rt_map_next moves the iterator. The value is then
  // encoded while q already stands on the following entry, which the next key check examines.
  Emit("MOVQ", {Ptr(_SP_q, MapIteratorValueOffset()), _SP_p});
  Emit("MOVQ", {_SP_q, _DI});
  call(fn(&rt_map_next));
}

// A list is {begin, end, end of storage}: the counter gets the element count.
void Assembler::_asm_OP_slice_len(const Instr& p) {
  const int64_t size = static_cast<int64_t>(p.Vlen());
  Emit("MOVQ", {Ptr(_SP_p, 8), _AX});
  Emit("MOVQ", {Ptr(_SP_p, 0), _CX});
  Emit("SUBQ", {_CX, _AX});
  // The byte distance becomes a count by a shift for powers of two, by nothing for size 1, and
  // else by an unsigned division, which needs DX cleared as the upper half of the dividend. 96
  // bytes of 16-byte elements shift by 4 to give 6; of 24-byte elements they divide to give 4.
  if (size > 0 && (size & (size - 1)) == 0) {
    if (size > 1) Emit("SHRQ", {Imm(__builtin_ctzll(static_cast<uint64_t>(size))), _AX});
  } else {
    Emit("XORQ", {_DX, _DX});
    Emit("MOVQ", {Imm(size), _R8});
    From("DIVQ", _R8);
  }
  Emit("MOVQ", {_AX, _SP_x});
  Emit("MOVQ", {_CX, _SP_p});
  // Bit 1 of f is the init flag that slice_next consumes; bit 0 belongs to the condition opcodes.
  Emit("ORQ", {Imm(2), _SP_f});
}

// The first call stays on element 0 (the init flag), every later one advances by one element.
void Assembler::_asm_OP_slice_next(const Instr& p) {
  Emit("TESTQ", {_SP_x, _SP_x});
  jump_if("JZ", p);
  Emit("SUBQ", {Imm(1), _SP_x});
  Emit("LEAQ", {Ptr(_SP_p, static_cast<int64_t>(p.Vlen())), _AX});
  // BTQ copies the init flag into carry and the move happens only when it is clear. The ANDQ must
  // come last because it overwrites carry. Three 16-byte elements give p + 0, p + 16 and p + 32
  // with x at 2, 1 and 0; the fourth call jumps.
  Emit("BTQ", {Imm(1), _SP_f});
  Emit("CMOVQCC", {_AX, _SP_p});
  Emit("ANDQ", {Imm(-3), _SP_f});
}

void Assembler::_asm_OP_cond_set(const Instr&) { Emit("ORQ", {Imm(1), _SP_f}); }

void Assembler::_asm_OP_cond_testc(const Instr& p) {
  std::string clear = label("_cond_clear_");
  Emit("BTQ", {Imm(0), _SP_f});
  Sjmp("JNC", clear);
  // The flag is cleared before the jump, so one cond_set is good for one taken branch. The mask -2
  // leaves the init flag in bit 1 alone.
  Emit("ANDQ", {Imm(-2), _SP_f});
  jump_if("JMP", p);
  Link(clear);
}

}  // namespace brisa::internal::encoder::x86
