// The encoder's instruction set: opcodes, the instruction record, the program with the builder
// operations the compiler uses (forward jumps patched with Pin/Rel) and the text listing.
// A program is built once by one compiler and read-only afterwards, shared by any threads.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/brisa/internal/resolver/resolver.h"
#include "lib/rtype/type.h"

namespace brisa::internal::encoder {

enum Op : uint8_t {
  OP_null = 1,
  OP_empty_arr = 2,
  OP_empty_obj = 3,
  OP_bool = 4,
  OP_i8 = 5,
  OP_i16 = 6,
  OP_i32 = 7,
  OP_i64 = 8,
  OP_u8 = 9,
  OP_u16 = 10,
  OP_u32 = 11,
  OP_u64 = 12,
  OP_f32 = 13,
  OP_f64 = 14,
  OP_str = 15,
  OP_bin = 16,
  OP_quote = 17,
  OP_number = 18,
  OP_eface = 19,
  OP_iface = 20,
  OP_byte = 21,
  OP_text = 22,
  OP_deref = 23,
  OP_index = 24,
  OP_load = 25,
  OP_save = 26,
  OP_drop = 27,
  OP_drop_2 = 28,
  OP_recurse = 29,
  OP_is_nil = 30,
  OP_is_nil_p1 = 31,
  OP_is_zero_1 = 32,
  OP_is_zero_2 = 33,
  OP_is_zero_4 = 34,
  OP_is_zero_8 = 35,
  OP_is_zero_map = 36,
  OP_goto = 37,
  OP_map_iter = 38,
  OP_map_stop = 39,
  OP_map_check_key = 40,
  OP_map_write_key = 41,
  OP_map_value_next = 42,
  OP_slice_len = 43,
  OP_slice_next = 44,
  OP_marshal = 45,
  OP_marshal_p = 46,
  OP_marshal_text = 47,
  OP_marshal_text_p = 48,
  OP_cond_set = 49,
  OP_cond_testc = 50,
  OP_unsupported = 51,
  OP_is_zero = 52,
  // The C++ layouts: std::optional keeps an engaged byte after its value (the offset in p),
  // std::vector is {begin, end, end of storage}.
  OP_is_nil_opt = 53,    // jump (target u) when the byte at p + (offset in p) is zero
  OP_is_empty_vec = 54,  // jump (target u) when the first two words at p are equal
  // Fused forms the interpreter runs in place of a listed sequence (never listed).
  OP_key_comma = 64,  // cond_testc; byte ','; text: the key text (p, u) with a comma unless first
  OP_load_index = 65, // load; index u
};

// The listing name of an opcode, "<invalid>" for codes without one.
std::string_view OpName(uint8_t op);

// The operand of the marshaler opcodes: the type whose method is called and how the receiver
// is reached from p (a pointer type's target is the receiver).
struct MarshalTarget {
  const rtype::Type* vt = nullptr;    // the instruction's type (a pointer type for deref)
  const rtype::Type* recv = nullptr;  // the type carrying the method
  bool deref = false;
};

struct Instr {
  Op o = Op(0);
  int64_t u = 0;
  const void* p = nullptr;

  Op op() const { return o; }
  int64_t Vi() const { return u; }
  uint8_t Byte() const { return static_cast<uint8_t>(u); }
  std::string_view Vs() const { return std::string_view(static_cast<const char*>(p), static_cast<size_t>(u)); }
  const rtype::Type* Vr() const { return static_cast<const rtype::Type*>(p); }
  size_t Vlen() const { return Vr()->size; }
  const MarshalTarget* Vtab() const { return static_cast<const MarshalTarget*>(p); }
  const resolver::FieldMeta* VField() const { return static_cast<const resolver::FieldMeta*>(p); }
  bool isBranch() const;
  std::string Disassemble() const;
};

class Program {
 public:
  size_t PC() const { return ins_.size(); }
  const std::vector<Instr>& Ins() const { return ins_; }
  // The instructions the interpreter runs: Ins() with fused sequences, same indices and targets.
  const std::vector<Instr>& Exec() const { return exec_.empty() ? ins_ : exec_; }
  // Builds Exec() once the program is complete.
  void Finish();
  size_t size() const { return ins_.size(); }
  const Instr& operator[](size_t i) const { return ins_[i]; }

  void Add(Op op) { ins_.push_back(Instr{op, 0, nullptr}); }
  void Int(Op op, int64_t vi) { ins_.push_back(Instr{op, vi, nullptr}); }
  // The text is kept by the program.
  void Str(Op op, std::string_view vs);
  void Rtt(Op op, const rtype::Type* vt) { ins_.push_back(Instr{op, 0, vt}); }
  void Vp(Op op, const rtype::Type* vt, bool pv) { ins_.push_back(Instr{op, pv ? 1 : 0, vt}); }
  void Vtab(Op op, const MarshalTarget& m);
  void VField(Op op, const resolver::FieldMeta* fv) { ins_.push_back(Instr{op, 0, fv}); }
  // An instruction with both an integer and a pointer operand.
  void Raw(Op op, int64_t u, const void* p) { ins_.push_back(Instr{op, u, p}); }
  // OP_byte '"', op, OP_byte '"'.
  void Key(Op op);
  // Instruction i now jumps to the next instruction to be appended.
  void Pin(size_t i);
  void Rel(const std::vector<size_t>& list) {
    for (size_t i : list) Pin(i);
  }
  // The depth guard: a panic "type nesting too deep" at 4096 or more.
  static void Tag(int64_t n);
  std::string Disassemble() const;

 private:
  std::vector<Instr> ins_;
  std::vector<Instr> exec_;
  std::deque<std::string> texts_;
  std::deque<MarshalTarget> tabs_;
};

}  // namespace brisa::internal::encoder
