// A stack of untyped values in fixed blocks mapped from the system, where the generated generic
// decoder gathers the elements of the lists it has open: a slot stays where it is until it is
// popped, and a block no element uses any more goes back to the system at once. One per thread;
// not shared.
#pragma once

#include <cstddef>
#include <vector>

#include "lib/rtype/any.h"

namespace brisa::internal::decoder::jitdec {

class SlotStack {
 public:
  static constexpr size_t kBlockSlots = 16384;  // 256 KiB a block

  SlotStack() = default;
  SlotStack(const SlotStack&) = delete;
  SlotStack& operator=(const SlotStack&) = delete;
  ~SlotStack();

  size_t size() const { return size_; }
  // A new null slot at the top; std::bad_alloc when no block can be mapped.
  rtype::Any* Push();
  // Moves the values from index `from` to the top, in order, into *out (exactly their number)
  // and pops them. Blocks that held only these values are given back as they empty, so that
  // the stack and the list together stay about one list's size.
  void MoveTopInto(size_t from, std::vector<rtype::Any>* out);
  // Destroys the values from index n to the top.
  void Truncate(size_t n);

 private:
  rtype::Any* at(size_t i) const { return blocks_[i / kBlockSlots] + i % kBlockSlots; }
  // Gives back the blocks above the top, but for one spare.
  void releaseAbove();

  std::vector<rtype::Any*> blocks_;  // null: given back while its values moved out
  size_t size_ = 0;
};

}  // namespace brisa::internal::decoder::jitdec
