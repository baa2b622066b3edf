// The stack-depth table of assembled code: from the list of emitted instructions with their
// positions and sizes, the depth of the stack below the entry's stack pointer at each code
// position. Pure function; any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "lib/brisa/internal/jit/mnemonic.h"
#include "lib/brisa/loader/pcdata.h"

namespace brisa::internal::jit {

// One emitted instruction (or data directive) as the table needs it.
struct InstRecord {
  StackEffect effect = StackEffect::None;
  int32_t change = 0;  // bytes the depth grows (Sub, Push) or shrinks (Add, Pop) by
  uint64_t pc = 0;     // code position
  uint8_t size = 0;    // encoded size
};

// Walks the records from the first, up to and including the first RET: each counted instruction
// appends {end of the instruction, depth before it} and then changes the depth. When records
// follow the RET, a last entry {codeSize, deepest depth} describes the code after it. Panics
// with "unbalanced PUSH/POP" when the depth at the RET is not 0, and with
// "p.PC + p.Isize != p.Link.PC" when a record does not start where the previous one ends.
loader::Pcdata GetPcspTable(const std::vector<InstRecord>& insts, uint64_t codeSize);

}  // namespace brisa::internal::jit
