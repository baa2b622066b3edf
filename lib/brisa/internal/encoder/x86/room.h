// Where one capacity check can stand for several: runs of instructions whose output has a known
// bound, entered from outside only at their first instruction (jumps inside a run go forward),
// get one check for all of them.
// Pure functions of a program; any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "lib/brisa/internal/encoder/ir.h"

namespace brisa::internal::encoder::x86 {

// The room the emitters check for: an integer's text, and a short constant text (stored as
// whole 8-byte words).
inline constexpr int64_t kIntegerRoom = 24;
inline constexpr int64_t TextRoom(size_t n) { return n == 0 ? 0 : n > 8 ? 16 : 8; }
// Texts longer than this go through a helper that finds its own room.
inline constexpr size_t kInlineTextMax = 16;

// The most bytes instruction v's code checks room for, 0 for code that writes nothing and
// leaves the buffer alone, -1 when its output has no bound or a helper writes it.
int64_t MaxOutput(const Instr& v);

struct RoomPlan {
  std::vector<int64_t> reserve;  // bytes to check for before instruction i (0: no check)
  std::vector<bool> covered;     // instruction i's own checks are covered by its run's
};

RoomPlan PlanRoom(const Program& p);

}  // namespace brisa::internal::encoder::x86
