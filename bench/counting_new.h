// Counting replacements of the global allocation functions for benchmarks that report heap
// allocations per operation: include in exactly one source file of a benchmark executable.
// Each thread counts its own allocations in countedAllocations.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <new>

namespace bench {
inline thread_local uint64_t countedAllocations = 0;
}  // namespace bench

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t n) {
  bench::countedAllocations++;
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
