// Unwind tables for generated routines, so that an exception thrown by a marshaler or a failed
// allocation under a helper call passes through the routine's frame to the encode's caller, as
// it does through the interpreter. A table is registered once per routine and is read by the
// unwinder from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace brisa::internal::encoder::x86 {

class UnwindTable {
 public:
  // The table of a routine at [entry, entry + size) whose prologue pushes BP, BX, R12, R13,
  // R14 and R15 in this order and then lowers SP by locals bytes; every call it makes happens
  // after the prologue and before the exit.
  UnwindTable(uintptr_t entry, size_t size, int64_t locals);
  ~UnwindTable();
  UnwindTable(const UnwindTable&) = delete;
  UnwindTable& operator=(const UnwindTable&) = delete;

 private:
  std::vector<uint8_t> eh_;
};

}  // namespace brisa::internal::encoder::x86
