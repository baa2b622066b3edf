#include "lib/brisa/internal/encoder/x86/room.h"

namespace brisa::internal::encoder::x86 {

int64_t MaxOutput(const Instr& v) {
  switch (v.op()) {
    case OP_null:
    case OP_empty_arr:
    case OP_empty_obj:
    case OP_bool:
      return TextRoom(5);
    case OP_i8: case OP_i16: case OP_i32: case OP_i64:
    case OP_u8: case OP_u16: case OP_u32: case OP_u64:
      return kIntegerRoom;
    case OP_byte:
      return 1;
    case OP_text:
      return v.Vs().size() > kInlineTextMax ? -1 : TextRoom(v.Vs().size());
    // Pointer moves, the state stack, the flag and the tests that only compare and jump.
    case OP_deref: case OP_index: case OP_load: case OP_save: case OP_drop: case OP_drop_2:
    case OP_cond_set: case OP_cond_testc: case OP_goto: case OP_slice_len: case OP_slice_next:
    case OP_is_nil: case OP_is_nil_p1: case OP_is_zero_1: case OP_is_zero_2: case OP_is_zero_4:
    case OP_is_zero_8: case OP_is_nil_opt: case OP_is_empty_vec:
      return 0;
    default:
      return -1;
  }
}

namespace {

// For each instruction, the instructions that jump to it.
std::vector<std::vector<size_t>> jumpSources(const Program& p) {
  std::vector<std::vector<size_t>> from(p.size() + 1);
  for (size_t i = 0; i < p.size(); i++) {
    const Instr& v = p[i];
    if ((v.isBranch() || v.op() == OP_is_zero) && v.Vi() >= 0 && static_cast<size_t>(v.Vi()) <= p.size()) {
      from[static_cast<size_t>(v.Vi())].push_back(i);
    }
  }
  return from;
}

// Whether every jump to j comes forward from inside the run that starts at head.
bool enteredFromRun(const std::vector<size_t>& sources, size_t head, size_t j) {
  for (size_t s : sources) {
    if (s < head || s >= j) return false;
  }
  return true;
}

}  // namespace

RoomPlan PlanRoom(const Program& p) {
  const size_t n = p.size();
  RoomPlan plan{std::vector<int64_t>(n, 0), std::vector<bool>(n, false)};
  const std::vector<std::vector<size_t>> from = jumpSources(p);
  size_t i = 0;
  while (i < n) {
    if (MaxOutput(p[i]) < 0) {
      i++;
      continue;
    }
    int64_t sum = 0;
    int writers = 0;
    size_t j = i;
    // A path through the run writes at most the sum of its writers' rooms, whichever forward
    // jumps inside the run it takes; it is entered from outside only at its head.
    for (; j < n && (j == i || enteredFromRun(from[j], i, j)); j++) {
      const int64_t m = MaxOutput(p[j]);
      if (m < 0) break;
      sum += m;
      writers += m > 0 ? 1 : 0;
    }
    if (writers >= 2) {
      plan.reserve[i] = sum;
      for (size_t k = i; k < j; k++) plan.covered[k] = true;
    }
    i = j;
  }
  return plan;
}

}  // namespace brisa::internal::encoder::x86
