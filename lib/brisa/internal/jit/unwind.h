// Unwind tables for generated routines, so that an exception thrown by a user's hook or a failed
// allocation under a helper call passes through the routine's frame to the caller, as it does
// through the interpreters. A table is registered once per routine and is read by the unwinder
// from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

namespace brisa::internal::jit {

class UnwindTable {
 public:
  // A register the prologue saved: its DWARF number and its slot, in bytes below the frame
  // address (the stack pointer at the routine's entry plus 8).
  struct Saved {
    uint8_t reg;
    int64_t below;
  };
  // The table of a routine at [entry, entry + size) whose stack pointer, from the end of its
  // prologue to its exit (where every call it makes happens), lies frame bytes below the frame
  // address, with the registers saved as listed.
  UnwindTable(uintptr_t entry, size_t size, int64_t frame, std::initializer_list<Saved> saved);
  ~UnwindTable();
  UnwindTable(const UnwindTable&) = delete;
  UnwindTable& operator=(const UnwindTable&) = delete;

 private:
  std::vector<uint8_t> eh_;
};

// DWARF numbers of the x86-64 registers that routines save.
inline constexpr uint8_t kDwarfBX = 3;
inline constexpr uint8_t kDwarfBP = 6;
inline constexpr uint8_t kDwarfR12 = 12;
inline constexpr uint8_t kDwarfR13 = 13;
inline constexpr uint8_t kDwarfR14 = 14;
inline constexpr uint8_t kDwarfR15 = 15;

// The table of a routine whose prologue lowers the stack pointer by size bytes and stores BP at
// 16 and BX, R12, R13, R14, R15 at 56, 48, 40, 32, 24 bytes below the frame address.
inline std::unique_ptr<UnwindTable> NewStoredFrameTable(uintptr_t entry, size_t code,
                                                        int64_t size) {
  return std::make_unique<UnwindTable>(
      entry, code, size + 8,
      std::initializer_list<UnwindTable::Saved>{{kDwarfBP, 16}, {kDwarfBX, 56}, {kDwarfR12, 48},
                                                {kDwarfR13, 40}, {kDwarfR14, 32},
                                                {kDwarfR15, 24}});
}

}  // namespace brisa::internal::jit
