/*
 * Builds encoder programs, derives the form the interpreter runs and prints the listing. The
 * builder operations append to one instruction vector, and forward jumps are patched by Pin once
 * their target is known. Finish then copies that vector and replaces some sequences with fused
 * instructions, keeping all indices so that jump targets hold in both forms. It has to run after
 * the last append or Pin, since later changes would not reach the copy. The listing is made from
 * the unfused instructions.
 */
#include "lib/brisa/internal/encoder/ir.h"

#include <array>
#include <cstdio>

#include "lib/base/fmt.h"
#include "lib/base/panic.h"
#include "lib/base/strconv.h"

namespace brisa::internal::encoder {

namespace {

// Slots not set here stay empty, which OpName turns into "<invalid>"; the fused opcodes 64 and 65
// are among them.
constexpr std::array<std::string_view, 256> MakeNames() {
  std::array<std::string_view, 256> n{};
  n[OP_null] = "null";
  n[OP_empty_arr] = "empty_arr";
  n[OP_empty_obj] = "empty_obj";
  n[OP_bool] = "bool";
  n[OP_i8] = "i8";
  n[OP_i16] = "i16";
  n[OP_i32] = "i32";
  n[OP_i64] = "i64";
  n[OP_u8] = "u8";
  n[OP_u16] = "u16";
  n[OP_u32] = "u32";
  n[OP_u64] = "u64";
  n[OP_f32] = "f32";
  n[OP_f64] = "f64";
  n[OP_str] = "str";
  n[OP_bin] = "bin";
  n[OP_quote] = "quote";
  n[OP_number] = "number";
  n[OP_eface] = "eface";
  n[OP_iface] = "iface";
  n[OP_byte] = "byte";
  n[OP_text] = "text";
  n[OP_deref] = "deref";
  n[OP_index] = "index";
  n[OP_load] = "load";
  n[OP_save] = "save";
  n[OP_drop] = "drop";
  n[OP_drop_2] = "drop_2";
  n[OP_recurse] = "recurse";
  n[OP_is_nil] = "is_nil";
  n[OP_is_nil_p1] = "is_nil_p1";
  n[OP_is_zero_1] = "is_zero_1";
  n[OP_is_zero_2] = "is_zero_2";
  n[OP_is_zero_4] = "is_zero_4";
  n[OP_is_zero_8] = "is_zero_8";
  n[OP_is_zero_map] = "is_zero_map";
  n[OP_goto] = "goto";
  n[OP_map_iter] = "map_iter";
  n[OP_map_stop] = "map_stop";
  n[OP_map_check_key] = "map_check_key";
  n[OP_map_write_key] = "map_write_key";
  n[OP_map_value_next] = "map_value_next";
  n[OP_slice_len] = "slice_len";
  n[OP_slice_next] = "slice_next";
  n[OP_marshal] = "marshal";
  n[OP_marshal_p] = "marshal_p";
  n[OP_marshal_text] = "marshal_text";
  n[OP_marshal_text_p] = "marshal_text_p";
  n[OP_cond_set] = "cond_set";
  n[OP_cond_testc] = "cond_testc";
  n[OP_unsupported] = "unsupported type";
  n[OP_is_zero] = "is_zero";
  n[OP_is_nil_opt] = "is_nil_opt";
  n[OP_is_empty_vec] = "is_empty_vec";
  return n;
}

constexpr std::array<std::string_view, 256> kOpNames = MakeNames();

// Opcodes whose target (in u) the listing labels.
bool labelsTarget(Op o) {
  // The range test relies on the numeric order of the opcodes: 30 to 37 are all jumps. An opcode
  // given a number in that range would have its u listed as a label.
  return (o >= OP_is_nil && o <= OP_goto) || o == OP_map_check_key || o == OP_map_write_key ||
         o == OP_slice_next || o == OP_cond_testc || o == OP_is_nil_opt || o == OP_is_empty_vec;
}

std::string typeName(const void* p) {
  return p == nullptr ? "<nil>" : std::string(static_cast<const rtype::Type*>(p)->String());
}

// The raw record of an instruction without a dedicated operand form.
std::string rawForm(Op o, int64_t u, const void* p) {
  // The longest record, with a three-digit opcode, a 20-character integer and 16 hex digits, takes
  // 51 characters, so 96 bytes hold it.
  char buf[96];
  std::snprintf(buf, sizeof buf, "{o:%d u:%lld p:0x%llx}", static_cast<int>(o), static_cast<long long>(u),
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
  return buf;
}

}  // namespace

std::string_view OpName(uint8_t op) {
  std::string_view n = kOpNames[op];
  return n.empty() ? "<invalid>" : n;
}

bool Instr::isBranch() const { return labelsTarget(o); }

std::string Instr::Disassemble() const {
  std::string name(OpName(o));
  // Pads the name to 18 columns so that the operands line up.
  std::string s = base::Sprintf("%-18s", name);
  switch (o) {
    case OP_byte:
      return s + base::QuoteRune(static_cast<char32_t>(Byte()));
    case OP_text:
      return s + base::Quote(Vs());
    case OP_index:
      return s + std::to_string(u);
    case OP_recurse:
    case OP_map_iter:
      return s + typeName(p);
    case OP_slice_next:
      return s + "L_" + std::to_string(u) + ", " + typeName(p);
    case OP_marshal:
    case OP_marshal_p:
    case OP_marshal_text:
    case OP_marshal_text_p:
      return s + typeName(Vtab()->vt);
    default:
      // Jumps with a second operand, such as the offset in OP_is_nil_opt, show only their label.
      if (labelsTarget(o)) return s + "L_" + std::to_string(u);
      return s + rawForm(o, u, p);
  }
}

void Program::Str(Op op, std::string_view vs) {
  // The instruction keeps a raw pointer to the text. Appending to a deque does not move its
  // elements, so earlier pointers stay valid, even for short strings stored inside the string
  // object; a vector would break them when it grew.
  texts_.emplace_back(vs);
  const std::string& t = texts_.back();
  ins_.push_back(Instr{op, static_cast<int64_t>(t.size()), t.data()});
}

void Program::Vtab(Op op, const MarshalTarget& m) {
  // Kept in a deque for the same reason: the instruction points at the stored element.
  tabs_.push_back(m);
  ins_.push_back(Instr{op, 0, &tabs_.back()});
}

// JSON member names must be strings, so a key written by a scalar opcode gets quotes around it: an
// integer key 5 becomes "5".
void Program::Key(Op op) {
  Int(OP_byte, '"');
  Add(op);
  Int(OP_byte, '"');
}

void Program::Finish() {
  exec_ = ins_;
  // Written as i + 2 < size because size - 2 would wrap around for programs of fewer than two
  // instructions.
  for (size_t i = 0; i + 2 < ins_.size(); i++) {
    const Instr& t = ins_[i];
    const Instr& c = ins_[i + 1];
    const Instr& k = ins_[i + 2];
    // Fuses only when the test jumps exactly past the comma to the text. With cond_testc at 4, its
    // target must be 6, the comma at 5 and the key text at 6; slot 4 then becomes OP_key_comma,
    // while 5 and 6 stay in place so that no index shifts.
    if (t.o != OP_cond_testc || t.u != static_cast<int64_t>(i + 2) || c.o != OP_byte || c.u != ',' ||
        k.o != OP_text) {
      continue;
    }
    // One text holding the comma and the key: the first member skips the comma.
    texts_.emplace_back("," + std::string(k.Vs()));
    const std::string& txt = texts_.back();
    exec_[i] = Instr{OP_key_comma, static_cast<int64_t>(txt.size()), txt.data()};
  }
  // The fused instruction skips the one after it; a jump to that one still runs it alone.
  for (size_t i = 0; i + 1 < ins_.size(); i++) {
    if (ins_[i].o == OP_load && ins_[i + 1].o == OP_index) {
      // Takes over the offset of the index instruction: load followed by index 16 becomes
      // load_index 16.
      exec_[i] = Instr{OP_load_index, ins_[i + 1].u, nullptr};
    }
  }
}

// PC() is the index the next append will get: pinning instruction 3 when seven exist sets its
// target to 7. An i that does not exist yet makes at() throw.
void Program::Pin(size_t i) { ins_.at(i).u = static_cast<int64_t>(PC()); }

void Program::Tag(int64_t n) {
  if (n >= 4096) base::ThrowPanic(std::string("type nesting too deep"));
}

std::string Program::Disassemble() const {
  // One slot more than there are instructions, because a jump pinned after the last append targets
  // the end of the program; that label is printed just before "end".
  std::vector<bool> marked(ins_.size() + 1, false);
  for (const Instr& in : ins_) {
    if (in.isBranch()) marked.at(static_cast<size_t>(in.u)) = true;
  }
  std::string out;
  for (size_t i = 0; i < ins_.size(); i++) {
    if (marked[i]) out += "L_" + std::to_string(i) + ":\n";
    out += "\t" + ins_[i].Disassemble() + "\n";
  }
  if (marked[ins_.size()]) out += "L_" + std::to_string(ins_.size()) + ":\n";
  out += "\tend";
  return out;
}

}  // namespace brisa::internal::encoder
