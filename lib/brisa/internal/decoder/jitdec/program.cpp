/*
 * Packs decoder instructions into two words and appends them to a program, where the current
 * length is the pc of the next instruction. A jump whose target is not known yet is appended first
 * and patched by pin or rel when the program reaches that target. The program owns copies of its
 * pc lists, while types, field maps and other pointer operands are borrowed.
 */
#include "lib/brisa/internal/decoder/jitdec/program.h"

#include <array>

#include "lib/base/panic.h"
#include "lib/brisa/internal/rt/rt.h"

namespace brisa::internal::decoder::jitdec {

namespace {

// Bits 0-47, the integer operand; the complement keeps the opcode and the byte operand.
constexpr uint64_t kViMask = (uint64_t{1} << 48) - 1;

constexpr std::array<std::string_view, 256> makeNames() {
  // Value-initialised, so an opcode without an entry below keeps an empty name, which String turns
  // into "<invalid>".
  std::array<std::string_view, 256> n{};
  n[_OP_any] = "any";
  n[_OP_dyn] = "dyn";
  n[_OP_str] = "str";
  n[_OP_bin] = "bin";
  n[_OP_bool] = "bool";
  n[_OP_num] = "num";
  n[_OP_i8] = "i8";
  n[_OP_i16] = "i16";
  n[_OP_i32] = "i32";
  n[_OP_i64] = "i64";
  n[_OP_u8] = "u8";
  n[_OP_u16] = "u16";
  n[_OP_u32] = "u32";
  n[_OP_u64] = "u64";
  n[_OP_f32] = "f32";
  n[_OP_f64] = "f64";
  n[_OP_unquote] = "unquote";
  n[_OP_nil_1] = "nil_1";
  n[_OP_nil_2] = "nil_2";
  n[_OP_nil_3] = "nil_3";
  n[_OP_empty_bytes] = "empty bytes";
  n[_OP_deref] = "deref";
  n[_OP_index] = "index";
  n[_OP_is_null] = "is_null";
  n[_OP_is_null_quote] = "is_null_quote";
  n[_OP_map_init] = "map_init";
  n[_OP_map_key_i8] = "map_key_i8";
  n[_OP_map_key_i16] = "map_key_i16";
  n[_OP_map_key_i32] = "map_key_i32";
  n[_OP_map_key_i64] = "map_key_i64";
  n[_OP_map_key_u8] = "map_key_u8";
  n[_OP_map_key_u16] = "map_key_u16";
  n[_OP_map_key_u32] = "map_key_u32";
  n[_OP_map_key_u64] = "map_key_u64";
  n[_OP_map_key_f32] = "map_key_f32";
  n[_OP_map_key_f64] = "map_key_f64";
  n[_OP_map_key_str] = "map_key_str";
  n[_OP_map_key_utext] = "map_key_utext";
  n[_OP_map_key_utext_p] = "map_key_utext_p";
  n[_OP_array_skip] = "array_skip";
  n[_OP_slice_init] = "slice_init";
  n[_OP_slice_append] = "slice_append";
  n[_OP_object_next] = "object_next";
  n[_OP_struct_field] = "struct_field";
  n[_OP_unmarshal] = "unmarshal";
  n[_OP_unmarshal_p] = "unmarshal_p";
  n[_OP_unmarshal_text] = "unmarshal_text";
  n[_OP_unmarshal_text_p] = "unmarshal_text_p";
  n[_OP_lspace] = "lspace";
  n[_OP_match_char] = "match_char";
  n[_OP_check_char] = "check_char";
  n[_OP_load] = "load";
  n[_OP_save] = "save";
  n[_OP_drop] = "drop";
  n[_OP_drop_2] = "drop_2";
  n[_OP_recurse] = "recurse";
  n[_OP_goto] = "goto";
  n[_OP_switch] = "switch";
  n[_OP_check_char_0] = "check_char_0";
  n[_OP_dismatch_err] = "dismatch_err";
  n[_OP_go_skip] = "go_skip";
  n[_OP_add] = "add";
  n[_OP_check_empty] = "check_empty";
  n[_OP_unsupported] = "unsupported type";
  n[_OP_debug] = "debug";
  return n;
}

}  // namespace

// The initialiser is a constant expression, so the table is filled before dynamic initialisation
// in any other file could read it.
const std::array<std::string_view, 256> _OpNames = makeNames();

std::string_view String(_Op op) {
  std::string_view n = _OpNames[op];
  return n.empty() ? "<invalid>" : n;
}

int64_t _Instr::vi() const { return rt::UnpackInt(u); }

// Meaningful just for instructions made by newInsVs: p is read as a list whose length is the
// integer operand.
std::span<const int64_t> _Instr::vs() const {
  return std::span<const int64_t>(static_cast<const int64_t*>(p), static_cast<size_t>(vi()));
}

uint64_t packOp(_Op op) { return static_cast<uint64_t>(op) << 56; }

_Instr newInsOp(_Op op) { return _Instr{packOp(op), nullptr}; }

// The OR relies on the packed integer staying within the low 48 bits; a higher bit would change
// the byte operand or the opcode.
_Instr newInsVi(_Op op, int64_t vi) { return _Instr{packOp(op) | rt::PackInt(vi), nullptr}; }

// For example, _OP_check_char (53, 0x35) with ',' (0x2C) gives u = 0x352C000000000000.
_Instr newInsVb(_Op op, uint8_t vb) {
  return _Instr{packOp(op) | (static_cast<uint64_t>(vb) << 48), nullptr};
}

_Instr newInsVs(_Op op, std::span<const int64_t> vs) {
  return _Instr{packOp(op) | rt::PackInt(static_cast<int64_t>(vs.size())), vs.data()};
}

_Instr newInsVt(_Op op, const rtype::Type* vt) { return _Instr{packOp(op), vt}; }

_Instr newInsVtI(_Op op, const rtype::Type* vt, int64_t iv) {
  return _Instr{packOp(op) | rt::PackInt(iv), vt};
}

_Instr newInsVf(_Op op, const caching::FieldMap* vf) { return _Instr{packOp(op), vf}; }

const _Instr& _Instr_End() {
  static const _Instr end = newInsOp(_OP_nil_1);
  return end;
}

void _Program::tag(int64_t n) const {
  // A depth of 4095 passes, 4096 panics.
  if (n >= _MaxStack) base::ThrowPanic("type nesting too deep");
}

// With 12 instructions present, pin(5) makes instruction 5 point at pc 12, the one appended next.
// An earlier integer operand is overwritten, and an index outside the program throws from at().
void _Program::pin(int64_t i) {
  _Instr& v = ins_.at(static_cast<size_t>(i));
  v.u = (v.u & ~kViMask) | rt::PackInt(pc());
}

void _Program::rel(std::span<const int64_t> pcs) {
  for (int64_t i : pcs) pin(i);
}

void _Program::add(_Op op) { ins_.push_back(newInsOp(op)); }
void _Program::int_(_Op op, int64_t vi) { ins_.push_back(newInsVi(op, vi)); }
void _Program::chr(_Op op, uint8_t vb) { ins_.push_back(newInsVb(op, vb)); }

void _Program::tab(_Op op, std::span<const int64_t> vs) {
  // The list lives in its own heap block, so the address stored in the instruction stays valid
  // when tables_ grows or the program is copied.
  auto copy = std::make_shared<const std::vector<int64_t>>(vs.begin(), vs.end());
  ins_.push_back(newInsVs(op, *copy));
  tables_.push_back(std::move(copy));
}

void _Program::retarget(int64_t i, std::span<const int64_t> vs) {
  _Instr& v = ins_.at(static_cast<size_t>(i));
  auto copy = std::make_shared<const std::vector<int64_t>>(vs.begin(), vs.end());
  // The opcode is read from the old instruction before it is replaced. The old list stays in
  // tables_, so spans taken from it earlier remain valid as long as the program lives.
  v = newInsVs(v.op(), *copy);
  tables_.push_back(std::move(copy));
}

void _Program::rtt(_Op op, const rtype::Type* vt) { ins_.push_back(newInsVt(op, vt)); }
void _Program::rtti(_Op op, const rtype::Type* vt, int64_t iv) {
  ins_.push_back(newInsVtI(op, vt, iv));
}
void _Program::fmv(_Op op, const caching::FieldMap* vf) { ins_.push_back(newInsVf(op, vf)); }
// The pointer is stored without a type or a length, so whoever reads it back through vp() must
// know from the opcode what it refers to.
void _Program::ptr(_Op op, const void* vp) { ins_.push_back(_Instr{packOp(op), vp}); }

}  // namespace brisa::internal::decoder::jitdec
