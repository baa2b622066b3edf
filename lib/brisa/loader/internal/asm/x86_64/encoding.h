// Register-code and operand-value helpers shared by the form encoders of the codec's own
// assembler (low and high register bits, immediates, relative offsets, addresses). Pure
// functions; any thread.
#pragma once

#include <cstdint>

#include "lib/brisa/loader/internal/asm/x86_64/operands.h"

namespace brisa::loader::internal::asm_::x86_64 {

// The low three bits and bit 3 of a register's number; "v is not a register" otherwise.
int lcode(const Operand& v);
int hcode(const Operand& v);
// hcode, or 0 for an absent register.
int toHcodeOpt(const Operand& v);
// The sign-extended value of an integer immediate.
int64_t toImmAny(const Operand& v);
// The value of a relative offset, 0 for a label (a placeholder until assembly).
int32_t relv(const Operand& v);
// What a memory operand addresses.
const Addressable& addr(const Operand& v);

}  // namespace brisa::loader::internal::asm_::x86_64
