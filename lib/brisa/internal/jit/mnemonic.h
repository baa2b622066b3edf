// The front end's mnemonic table: each mnemonic of the generators (size suffixes B, W, L, Q for
// 8, 16, 32 and 64 bits, operands in source, destination order) with the machine instruction it
// stands for, its operand sizes and its effect on the stack depth. Immutable; any thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace brisa::internal::jit {

// How an instruction changes the stack depth (GetPcspTable).
enum class StackEffect : uint8_t {
  None,
  Ret,    // the walk stops after it
  SubSP,  // depth + source constant when the destination is SP
  AddSP,  // depth - source constant when the destination is SP
  Push,   // depth + bytes
  Pop,    // depth - bytes
};

enum class MnemonicForm : uint8_t {
  Instruction,
  Jump,  // a branch whose destination is a label or a register
  Data,  // BYTE, WORD, LONG, QUAD: the source constant as bytes bytes of data
};

struct Mnemonic {
  std::string_view name;
  uint32_t inst;          // the assembler library's instruction id
  uint8_t src_size;       // operand sizes in bytes, 0 = as the operand comes
  uint8_t dst_size;
  bool intel_order;       // operands already in the library's order (the compares)
  MnemonicForm form;
  StackEffect stack;
  uint8_t bytes;          // Push, Pop: bytes moved; Data: bytes emitted
};

// The entry of a mnemonic; an unknown one panics with "invalid instruction: " + name.
const Mnemonic& As(std::string_view name);

}  // namespace brisa::internal::jit
