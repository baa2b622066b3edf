// The encoder's code generator: lowers one encoder Program into one x86-64 routine (prologue,
// one block per instruction, exit, shared error tails) and loads it. An assembler is used by
// one thread; the routine it loads may run on any number of threads, each call with its own
// stack and buffer.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/base/result.h"
#include "lib/brisa/internal/encoder/ir.h"
#include "lib/brisa/internal/encoder/x86/encode.h"
#include "lib/brisa/internal/encoder/x86/frame.h"
#include "lib/brisa/internal/jit/assembler.h"
#include "lib/brisa/loader/loader.h"

namespace brisa::internal::encoder::x86 {

class Assembler : public jit::BaseAssembler {
 public:
  // Strings up to this many bytes are copied inline when nothing in them needs escaping.
  static constexpr int64_t kInlineQuoteMax = 128;

  // The program must outlive the assembler.
  explicit Assembler(const Program* p);

  // The printed name of the encoded type; the routine is named "encode_" + Name.
  std::string Name;

  // Generates (once) and loads the routine. A generation fault ("invalid opcode: %d") panics;
  // a failing load is an error.
  base::Result<loader::Function> Load();

  using Emitter = void (Assembler::*)(const Instr&);
  static const std::array<Emitter, 256>& OpFuncTab();

 private:
  void compile();
  void prologue();
  void instrs();
  void epilogue();
  void builtins();
  // With BRISA_SYNC_GC: a call printing instruction i and the opcode of the one after it.
  void debug_instr(size_t i, const Instr& v);

  // Sequences shared by the emitters.
  void call(const void* fn);
  // Grows the buffer unless n more bytes fit; nothing while the current instruction's run has
  // been checked for as a whole.
  void check_size(int64_t n);
  // Grows the buffer unless r + d more bytes fit; r does not survive a growth.
  void check_size_r(const AsmOperand& r, int64_t d);
  // The string at the value pointer as a JSON string (inline when short and plain).
  void encode_string();
  void quote_block(const AsmOperand& src, const AsmOperand& dst);
  // AX = data pointer (the next free byte is at AX + _RL).
  void load_buffer();
  // Appends a constant text (short ones as immediate stores).
  void add_text(std::string_view s);
  void add_char(uint8_t c);
  // A call of a helper that takes the buffer record: its length word is stored before, and the
  // length register reloaded after.
  void call_buf(const void* fn);
  // A call_buf of a helper that returns non-zero on failure (the error in the error cell).
  void call_checked(const void* fn);
  void integer(std::string_view load, bool isSigned);
  void floating(bool is64);
  void jump_if(std::string_view jcc, const Instr& p);
  // Compares the value's word of the comparison's width at off with 0; jumps when equal.
  void jump_if_zero(std::string_view cmp, int64_t off, const Instr& p);
  // DI = buffer, SI = value pointer.
  void buffer_and_value();
  void empty(std::string_view text);
  void call_marshaler(const Instr& p, const void* helper);
  // A unique label name for this assembler.
  std::string label(std::string_view base);

  void _asm_OP_null(const Instr& p);
  void _asm_OP_empty_arr(const Instr& p);
  void _asm_OP_empty_obj(const Instr& p);
  void _asm_OP_bool(const Instr& p);
  void _asm_OP_i8(const Instr& p);
  void _asm_OP_i16(const Instr& p);
  void _asm_OP_i32(const Instr& p);
  void _asm_OP_i64(const Instr& p);
  void _asm_OP_u8(const Instr& p);
  void _asm_OP_u16(const Instr& p);
  void _asm_OP_u32(const Instr& p);
  void _asm_OP_u64(const Instr& p);
  void _asm_OP_f32(const Instr& p);
  void _asm_OP_f64(const Instr& p);
  void _asm_OP_str(const Instr& p);
  void _asm_OP_bin(const Instr& p);
  void _asm_OP_quote(const Instr& p);
  void _asm_OP_number(const Instr& p);
  void _asm_OP_eface(const Instr& p);
  void _asm_OP_byte(const Instr& p);
  void _asm_OP_text(const Instr& p);
  void _asm_OP_deref(const Instr& p);
  void _asm_OP_index(const Instr& p);
  void _asm_OP_load(const Instr& p);
  void _asm_OP_save(const Instr& p);
  void _asm_OP_drop(const Instr& p);
  void _asm_OP_drop_2(const Instr& p);
  void _asm_OP_recurse(const Instr& p);
  void _asm_OP_is_nil(const Instr& p);
  void _asm_OP_is_nil_p1(const Instr& p);
  void _asm_OP_is_zero_1(const Instr& p);
  void _asm_OP_is_zero_2(const Instr& p);
  void _asm_OP_is_zero_4(const Instr& p);
  void _asm_OP_is_zero_8(const Instr& p);
  void _asm_OP_is_zero_map(const Instr& p);
  void _asm_OP_goto(const Instr& p);
  void _asm_OP_map_iter(const Instr& p);
  void _asm_OP_map_stop(const Instr& p);
  void _asm_OP_map_check_key(const Instr& p);
  void _asm_OP_map_write_key(const Instr& p);
  void _asm_OP_map_value_next(const Instr& p);
  void _asm_OP_slice_len(const Instr& p);
  void _asm_OP_slice_next(const Instr& p);
  void _asm_OP_marshal(const Instr& p);
  void _asm_OP_marshal_text(const Instr& p);
  void _asm_OP_cond_set(const Instr& p);
  void _asm_OP_cond_testc(const Instr& p);
  void _asm_OP_unsupported(const Instr& p);
  void _asm_OP_is_zero(const Instr& p);
  void _asm_OP_is_nil_opt(const Instr& p);
  void _asm_OP_is_empty_vec(const Instr& p);

  const Program* p_;
  int64_t x_ = 0;  // labels made so far
  bool covered_ = false;
};

}  // namespace brisa::internal::encoder::x86
