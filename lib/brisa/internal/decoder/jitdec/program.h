// The typed decoder's instruction set: the opcodes, the two-word instruction with its byte,
// 48-bit integer and pointer operands, and the program (a list of instructions indexed by pc)
// with the operations that build and patch it. Programs are built on one thread and read-only
// afterwards; the tables are immutable.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "lib/brisa/internal/caching/caching.h"
#include "lib/rtype/type.h"

namespace brisa::internal::decoder::jitdec {

using _Op = uint8_t;

inline constexpr _Op _OP_any = 1;
inline constexpr _Op _OP_dyn = 2;
inline constexpr _Op _OP_str = 3;
inline constexpr _Op _OP_bin = 4;
inline constexpr _Op _OP_bool = 5;
inline constexpr _Op _OP_num = 6;
inline constexpr _Op _OP_i8 = 7;
inline constexpr _Op _OP_i16 = 8;
inline constexpr _Op _OP_i32 = 9;
inline constexpr _Op _OP_i64 = 10;
inline constexpr _Op _OP_u8 = 11;
inline constexpr _Op _OP_u16 = 12;
inline constexpr _Op _OP_u32 = 13;
inline constexpr _Op _OP_u64 = 14;
inline constexpr _Op _OP_f32 = 15;
inline constexpr _Op _OP_f64 = 16;
inline constexpr _Op _OP_unquote = 17;
inline constexpr _Op _OP_nil_1 = 18;
inline constexpr _Op _OP_nil_2 = 19;
inline constexpr _Op _OP_nil_3 = 20;
inline constexpr _Op _OP_empty_bytes = 21;
inline constexpr _Op _OP_deref = 22;
inline constexpr _Op _OP_index = 23;
inline constexpr _Op _OP_is_null = 24;
inline constexpr _Op _OP_is_null_quote = 25;
inline constexpr _Op _OP_map_init = 26;
inline constexpr _Op _OP_map_key_i8 = 27;
inline constexpr _Op _OP_map_key_i16 = 28;
inline constexpr _Op _OP_map_key_i32 = 29;
inline constexpr _Op _OP_map_key_i64 = 30;
inline constexpr _Op _OP_map_key_u8 = 31;
inline constexpr _Op _OP_map_key_u16 = 32;
inline constexpr _Op _OP_map_key_u32 = 33;
inline constexpr _Op _OP_map_key_u64 = 34;
inline constexpr _Op _OP_map_key_f32 = 35;
inline constexpr _Op _OP_map_key_f64 = 36;
inline constexpr _Op _OP_map_key_str = 37;
inline constexpr _Op _OP_map_key_utext = 38;
inline constexpr _Op _OP_map_key_utext_p = 39;
inline constexpr _Op _OP_array_skip = 40;
inline constexpr _Op _OP_array_clear = 41;
inline constexpr _Op _OP_array_clear_p = 42;
inline constexpr _Op _OP_slice_init = 43;
inline constexpr _Op _OP_slice_append = 44;
inline constexpr _Op _OP_object_next = 45;
inline constexpr _Op _OP_struct_field = 46;
inline constexpr _Op _OP_unmarshal = 47;
inline constexpr _Op _OP_unmarshal_p = 48;
inline constexpr _Op _OP_unmarshal_text = 49;
inline constexpr _Op _OP_unmarshal_text_p = 50;
inline constexpr _Op _OP_lspace = 51;
inline constexpr _Op _OP_match_char = 52;
inline constexpr _Op _OP_check_char = 53;
inline constexpr _Op _OP_load = 54;
inline constexpr _Op _OP_save = 55;
inline constexpr _Op _OP_drop = 56;
inline constexpr _Op _OP_drop_2 = 57;
inline constexpr _Op _OP_recurse = 58;
inline constexpr _Op _OP_goto = 59;
inline constexpr _Op _OP_switch = 60;
inline constexpr _Op _OP_check_char_0 = 61;
inline constexpr _Op _OP_dismatch_err = 62;
inline constexpr _Op _OP_go_skip = 63;
inline constexpr _Op _OP_skip_emtpy = 64;
inline constexpr _Op _OP_add = 65;
inline constexpr _Op _OP_check_empty = 66;
inline constexpr _Op _OP_unsupported = 67;
inline constexpr _Op _OP_debug = 68;

// The opcodes of the word-sized integer kinds on x86-64.
inline constexpr _Op _OP_int = _OP_i64;
inline constexpr _Op _OP_uint = _OP_u64;
inline constexpr _Op _OP_uintptr = _OP_u64;
inline constexpr _Op _OP_map_key_int = _OP_map_key_i64;
inline constexpr _Op _OP_map_key_uint = _OP_map_key_u64;
inline constexpr _Op _OP_map_key_uintptr = _OP_map_key_u64;

// The deepest type nesting a program may describe.
inline constexpr int64_t _MaxStack = 4096;

// The names of the opcodes, "" for 41, 42, 64 and every non-opcode.
extern const std::array<std::string_view, 256> _OpNames;
// The opcode's name, or "<invalid>" when it has none.
std::string_view String(_Op op);

// One instruction: u holds the opcode (bits 56-63), the byte operand (48-55) and the 48-bit
// integer operand (0-47); p the pointer operand (a type, a field map or a list of pcs).
struct _Instr {
  uint64_t u = 0;
  const void* p = nullptr;

  _Op op() const { return static_cast<_Op>(u >> 56); }
  int64_t vi() const;
  uint8_t vb() const { return static_cast<uint8_t>(u >> 48); }
  std::span<const int64_t> vs() const;
  const caching::FieldMap* vf() const { return static_cast<const caching::FieldMap*>(p); }
  const rtype::Type* vt() const { return static_cast<const rtype::Type*>(p); }
  // The pointer operand of the opcodes that carry a helper's table (the record field lookup).
  const void* vp() const { return p; }
  int64_t i64() const { return vi(); }
  // The size in bytes of the type operand.
  int64_t vlen() const { return static_cast<int64_t>(vt()->size); }
};

uint64_t packOp(_Op op);
_Instr newInsOp(_Op op);
_Instr newInsVi(_Op op, int64_t vi);
_Instr newInsVb(_Op op, uint8_t vb);
// vs must outlive the instruction (a program keeps its own copy, see _Program::tab).
_Instr newInsVs(_Op op, std::span<const int64_t> vs);
_Instr newInsVt(_Op op, const rtype::Type* vt);
_Instr newInsVtI(_Op op, const rtype::Type* vt, int64_t iv);
_Instr newInsVf(_Op op, const caching::FieldMap* vf);

// The instruction holding only _OP_nil_1, shown as the successor of a program's last one.
const _Instr& _Instr_End();

// A program: instructions by pc, and the lists of pcs its switches refer to (shared by copies).
class _Program {
 public:
  int64_t pc() const { return static_cast<int64_t>(ins_.size()); }
  // Panics with "type nesting too deep" when n is _MaxStack or more.
  void tag(int64_t n) const;
  // Sets instruction i's integer operand to the current pc (opcode and byte kept).
  void pin(int64_t i);
  void rel(std::span<const int64_t> pcs);
  void add(_Op op);
  void int_(_Op op, int64_t vi);
  void chr(_Op op, uint8_t vb);
  void tab(_Op op, std::span<const int64_t> vs);
  // Gives the table instruction i (made by tab) the list vs instead.
  void retarget(int64_t i, std::span<const int64_t> vs);
  void rtt(_Op op, const rtype::Type* vt);
  void rtti(_Op op, const rtype::Type* vt, int64_t iv);
  void fmv(_Op op, const caching::FieldMap* vf);
  // An instruction with an opaque pointer operand that must outlive the program's routine.
  void ptr(_Op op, const void* vp);

  size_t size() const { return ins_.size(); }
  const _Instr& operator[](size_t i) const { return ins_[i]; }
  const std::vector<_Instr>& Instrs() const { return ins_; }

 private:
  std::vector<_Instr> ins_;
  std::vector<std::shared_ptr<const std::vector<int64_t>>> tables_;
};

}  // namespace brisa::internal::decoder::jitdec
