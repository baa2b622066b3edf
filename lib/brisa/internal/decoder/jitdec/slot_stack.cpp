#include "lib/brisa/internal/decoder/jitdec/slot_stack.h"

#include <sys/mman.h>

#include <new>
#include <utility>

namespace brisa::internal::decoder::jitdec {

namespace {

constexpr size_t kBlockBytes = SlotStack::kBlockSlots * sizeof(rtype::Any);

rtype::Any* mapBlock() {
  void* p = mmap(nullptr, kBlockBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  return static_cast<rtype::Any*>(p);
}

void unmapBlock(rtype::Any* b) {
  if (b) munmap(b, kBlockBytes);
}

}  // namespace

SlotStack::~SlotStack() {
  Truncate(0);
  for (rtype::Any* b : blocks_) unmapBlock(b);
}

rtype::Any* SlotStack::Push() {
  const size_t b = size_ / kBlockSlots;
  if (b == blocks_.size()) {
    blocks_.reserve(b + 1);  // so that a mapped block is never lost to a failed push_back
    blocks_.push_back(mapBlock());
  }
  rtype::Any* slot = new (at(size_)) rtype::Any();
  size_++;
  return slot;
}

void SlotStack::MoveTopInto(size_t from, std::vector<rtype::Any>* out) {
  out->clear();
  out->reserve(size_ - from);
  for (size_t i = from; i < size_; i++) {
    rtype::Any* slot = at(i);
    out->push_back(std::move(*slot));
    slot->~Any();
    // A block whose values all belonged to this list goes back once its last one moved.
    if ((i + 1) % kBlockSlots == 0 && i + 1 - kBlockSlots >= from) {
      rtype::Any*& b = blocks_[i / kBlockSlots];
      unmapBlock(b);
      b = nullptr;
    }
  }
  size_ = from;
  releaseAbove();
}

void SlotStack::Truncate(size_t n) {
  while (size_ > n) {
    size_--;
    at(size_)->~Any();
  }
  releaseAbove();
}

void SlotStack::releaseAbove() {
  const size_t used = (size_ + kBlockSlots - 1) / kBlockSlots;
  while (blocks_.size() > used + 1 || (blocks_.size() > used && blocks_.back() == nullptr)) {
    unmapBlock(blocks_.back());
    blocks_.pop_back();
  }
}

}  // namespace brisa::internal::decoder::jitdec
