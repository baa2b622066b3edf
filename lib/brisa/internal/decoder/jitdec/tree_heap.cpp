// An untyped tree is a block per map, member, list and long text. glibc's allocator keeps the
// small blocks freed since its last merge on lists of their size and hands them out last freed
// first: a tree built right after another was freed takes that tree's blocks in an order of
// their own, spread over the heap, and every later walk of it (its destruction above all)
// misses the cache at nearly every block. A request of one of its large sizes makes the
// allocator merge those blocks back into contiguous free memory first, from which the next
// tree is carved in order. The non-generating decoder makes such a request for every document
// (its node array); the generated one makes this one. Allocators that keep no such lists
// (jemalloc, which the agent's executable links) serve it as any other request.
#include "lib/brisa/internal/decoder/jitdec/tree_heap.h"

#include <cstdlib>

namespace brisa::internal::decoder::jitdec {

namespace {

// Above glibc's small sizes (up to 1008 bytes) and its per-thread cache (up to 1032), far
// below the size it maps on its own.
constexpr size_t kMergeRequest = 4096;

}  // namespace

void PrepareTreeHeap(size_t textBytes) {
  if (textBytes < kTreeHeapMinText) return;
  void* p = std::malloc(kMergeRequest);
  // The request is the point, not the block: kept from being optimised away.
  asm volatile("" : : "r"(p) : "memory");
  std::free(p);
}

}  // namespace brisa::internal::decoder::jitdec
