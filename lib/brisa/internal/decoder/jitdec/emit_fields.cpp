// The record key emitter: a key written as one of the record's names is matched in place (a
// jump on its first byte, then the name and its closing quote compared in words of 8, 4, 2 and
// 1 bytes); any other key goes through the string kernel and the key helper (escapes, case
// folding, unknown keys). Every read is bounded by the length.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "lib/brisa/internal/decoder/jitdec/assembler.h"
#include "lib/brisa/internal/decoder/jitdec/fieldtable.h"
#include "lib/brisa/internal/decoder/jitdec/values.h"

namespace brisa::internal::decoder::jitdec {

using jit::Imm;
using jit::Ptr;
using jit::Sib;

namespace {

// Up to 8 bytes of s from at as the little-endian word a load of that width reads.
int64_t word(const std::string& s, size_t at, size_t width) {
  uint64_t w = 0;
  for (size_t i = 0; i < width; i++) {
    w |= static_cast<uint64_t>(static_cast<uint8_t>(s[at + i])) << (8 * i);
  }
  return static_cast<int64_t>(w);
}

}  // namespace

// Compares the text at the position with lit (a name and its closing quote), going to miss at
// the first difference.
void _Assembler::match_literal(const std::string& lit, std::string_view miss) {
  Emit("LEAQ", {Ptr(_IC, static_cast<int64_t>(lit.size())), _AX});
  Emit("CMPQ", {_AX, _IL});
  Sjmp("JA", miss);
  size_t at = 0;
  while (at < lit.size()) {
    const size_t left = lit.size() - at;
    const size_t width = left >= 8 ? 8 : left >= 4 ? 4 : left >= 2 ? 2 : 1;
    const AsmOperand mem = Sib(_IP, _IC, 1, static_cast<int64_t>(at));
    const int64_t w = word(lit, at, width);
    switch (width) {
      case 8:
        Emit("MOVQ", {Imm(w), _CX});
        Emit("CMPQ", {mem, _CX});
        break;
      case 4:
        Emit("CMPL", {mem, Imm(static_cast<int32_t>(static_cast<uint32_t>(w)))});
        break;
      case 2:
        Emit("CMPW", {mem, Imm(static_cast<int16_t>(static_cast<uint16_t>(w)))});
        break;
      default:
        Emit("CMPB", {mem, Imm(static_cast<int8_t>(static_cast<uint8_t>(w)))});
        break;
    }
    Sjmp("JNE", miss);
    at += width;
  }
}

// At the key's content; the field index goes to _VAR_sr for the switch.
void _Assembler::_asm_OP_struct_field(const _Instr& p) {
  const auto* table = static_cast<const _FieldTable*>(p.vp());
  const std::vector<std::string>& names = table->InlineNames();
  // The fields by the first byte of their names, in field order.
  std::map<uint8_t, std::vector<size_t>> byFirst;
  for (size_t i = 0; i < names.size(); i++) {
    if (!names[i].empty()) byFirst[static_cast<uint8_t>(names[i][0])].push_back(i);
  }
  if (!byFirst.empty()) {
    Emit("CMPQ", {_IC, _IL});
    Sjmp("JAE", "_key_slow_{n}");
    Emit("MOVBQZX", {Sib(_IP, _IC, 1, 0), _AX});
    Byte({0x48, 0x8D, 0x3D});  // LEAQ _key_table_{n}(RIP), DI
    Sref("_key_table_{n}", 4);
    Emit("MOVLQSX", {Sib(_DI, _AX, 4, 0), _AX});
    Emit("ADDQ", {_DI, _AX});
    Rjmp("JMP", _AX);
    Link("_key_table_{n}");
    for (int b = 0; b < 256; b++) {
      const bool used = byFirst.count(static_cast<uint8_t>(b)) != 0;
      Sref(used ? "_key_first_" + std::to_string(b) + "_{n}" : std::string("_key_slow_{n}"), -4 * b);
    }
    for (const auto& [first, fields] : byFirst) {
      Link("_key_first_" + std::to_string(first) + "_{n}");
      for (size_t k = 0; k < fields.size(); k++) {
        const std::string miss = k + 1 < fields.size()
                                     ? "_key_miss_" + std::to_string(fields[k]) + "_{n}"
                                     : std::string("_key_slow_{n}");
        match_literal(names[fields[k]] + '"', miss);
        Emit("MOVQ", {_AX, _IC});
        Emit("MOVQ", {Imm(static_cast<int64_t>(fields[k])), _VAR_sr});
        Sjmp("JMP", "_key_end_{n}");
        if (k + 1 < fields.size()) Link(miss);
      }
    }
  }
  Link("_key_slow_{n}");
  string_helper(reinterpret_cast<const void*>(&jitdec_struct_field), table->Lookup(), {},
                "_unknown_field_{n}");
  Sjmp("JMP", "_key_end_{n}");
  // An unknown field under DisallowUnknownFields ends the record: the error is kept and the
  // rest of the record skipped up to its end (instruction vi).
  Link("_unknown_field_{n}");
  keep_error(true);
  Byte({0x4C, 0x8D, 0x0D});  // LEAQ <instruction vi>(RIP), R9
  Xref(p.vi(), 4);
  Emit("MOVQ", {_R9, _VAR_pc});
  Sjmp("JMP", "_skip_object_rest");
  Link("_key_end_{n}");
}

}  // namespace brisa::internal::decoder::jitdec
