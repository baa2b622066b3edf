// The staging area of the list decoder.
#include "lib/cobble/reflect/staging.h"

#include <cstddef>
#include <memory>

namespace cobble::reflect {
namespace {

struct Area {
  std::unique_ptr<std::max_align_t[]> mem;  // made on first use, kAreaBytes long
  size_t used = 0;
};

Area& ThreadArea() {
  thread_local Area a;
  return a;
}

constexpr size_t kAlign = alignof(std::max_align_t);

}  // namespace

StagedElements::StagedElements(const rtype::Type* t, size_t n) : type_(t) {
  // Dividing instead of multiplying keeps a huge n from overflowing; a zero size counts as 1 so
  // the division is defined.
  if (!t || t->align > kAlign || n > kAreaBytes / (t->size ? t->size : 1)) return;
  Area& a = ThreadArea();
  // Rounded up so that the next list's room starts aligned too: with kAlign 16, three 8-byte
  // elements take 32 bytes, not 24.
  const size_t bytes = (n * t->size + kAlign - 1) / kAlign * kAlign;
  if (bytes > kAreaBytes - a.used) return;
  if (!a.mem) a.mem.reset(new std::max_align_t[kAreaBytes / sizeof(std::max_align_t)]);
  start_ = a.used;
  data_ = reinterpret_cast<char*>(a.mem.get()) + start_;
  a.used += bytes;
  for (; n_ < n; n_++) t->ops->construct(at(n_));
}

StagedElements::~StagedElements() {
  if (!data_) return;
  for (size_t i = 0; i < n_; i++) type_->ops->destroy(at(i));
  // Puts the mark back at this list's start, so lists on a thread must end in the reverse order of
  // their making.
  ThreadArea().used = start_;
}

void StagedElements::MoveInto(void* dst) const {
  char* d = static_cast<char*>(dst);
  for (size_t i = 0; i < n_; i++) type_->ops->move(d + i * type_->size, at(i));
}

}  // namespace cobble::reflect
