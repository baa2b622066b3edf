/*
 * Turns an instruction list into a stack-depth table in one pass that stops at the first RET,
 * checking on the way that the records are contiguous.
 */
#include "lib/brisa/internal/jit/pcsp.h"

#include <algorithm>

#include "lib/base/panic.h"

namespace brisa::internal::jit {

loader::Pcdata GetPcspTable(const std::vector<InstRecord>& insts, uint64_t codeSize) {
  loader::Pcdata table;
  int32_t depth = 0;
  int32_t maxdepth = 0;
  size_t i = 0;
  bool after_ret = false;
  for (; i < insts.size(); i++) {
    const InstRecord& p = insts[i];
    const uint64_t end = p.pc + p.size;
    if (i + 1 < insts.size() && insts[i + 1].pc != end) {
      base::ThrowPanic("p.PC + p.Isize != p.Link.PC");
    }
    // Such a record adds no entry, so its bytes fall under the next entry appended.
    if (p.effect == StackEffect::None) continue;
    if (p.effect == StackEffect::Ret && depth != 0) base::ThrowPanic("unbalanced PUSH/POP");
    // Appended before the depth changes: a push of 8 ending at 2 from depth 0 adds {2, 0}, and the
    // next entry carries 8.
    table.push_back({static_cast<uint32_t>(end), depth});
    switch (p.effect) {
      case StackEffect::SubSP:
      case StackEffect::Push:
        depth += p.change;
        maxdepth = std::max(maxdepth, depth);
        break;
      case StackEffect::AddSP:
      case StackEffect::Pop:
        depth -= p.change;
        break;
      default:
        break;
    }
    if (p.effect == StackEffect::Ret) {
      after_ret = i + 1 < insts.size();
      break;
    }
  }
  if (after_ret) table.push_back({static_cast<uint32_t>(codeSize), maxdepth});
  return table;
}

}  // namespace brisa::internal::jit
