// Readies the allocator before a large untyped tree is built, so that the tree's many small
// blocks lie close together rather than scattered over the heap. Safe from any thread.
#pragma once

#include <cstddef>

namespace brisa::internal::decoder::jitdec {

// Documents of fewer bytes build trees too small to gain from it.
inline constexpr size_t kTreeHeapMinText = 16 * 1024;

// Before a document of textBytes bytes is decoded into untyped values: asks the allocator to
// merge the small blocks freed since it last did (one request of a size above its small
// sizes). Costs one allocation and its release; nothing is kept.
void PrepareTreeHeap(size_t textBytes);

}  // namespace brisa::internal::decoder::jitdec
