// A per-thread staging area for the elements of a list of references (records held by
// shared_ptr or unique_ptr): the decoder fills the elements there and moves them into the
// list's storage at the end, so the storage's one large block is allocated after the
// elements' small ones. (The allocator merges its free small blocks when a large block is
// asked for; asked for last, the small blocks are first served from those just freed.)
// Used by the thread that decodes; nested lists take their room after their parent's.
#pragma once

#include <cstddef>

#include "lib/rtype/type.h"

namespace cobble::reflect {

class StagedElements {
 public:
  // The whole area of one thread; lists that do not fit are decoded in place.
  static constexpr size_t kAreaBytes = 32 * 1024;

  // Room for n zero values of t, or none (ok() false) when t is null or the area cannot hold
  // them.
  StagedElements(const rtype::Type* t, size_t n);
  // Destroys the elements still held and gives the room back.
  ~StagedElements();
  StagedElements(const StagedElements&) = delete;
  StagedElements& operator=(const StagedElements&) = delete;

  bool ok() const { return data_ != nullptr; }
  void* at(size_t i) const { return data_ + i * type_->size; }
  // Moves every element into dst (storage for n values of the type); the staged ones are
  // left as moved-from values.
  void MoveInto(void* dst) const;

 private:
  const rtype::Type* type_;
  size_t n_ = 0;
  size_t start_ = 0;  // where this list's room starts in the area
  char* data_ = nullptr;
};

}  // namespace cobble::reflect
