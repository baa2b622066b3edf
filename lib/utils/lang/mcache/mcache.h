// Byte-buffer caches: 46 pools of uncleared buffers, one per power of two
// from 1 byte to 2^45 bytes. Malloc and Free may be called from any thread.
// A Buffer can only come from Malloc, so the pools never adopt foreign memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "lib/utils/lang/dirtmake/dirtmake.h"

namespace utils::lang::mcache {

inline constexpr int maxSize = 46;

// A buffer handed out by Malloc: capacity 2^i, length at most that. The
// content is not cleared. Give it back with Free; a Buffer that is simply
// destroyed returns its memory to the heap instead.
class Buffer {
 public:
  Buffer() = default;
  Buffer(Buffer&&) noexcept = default;
  Buffer& operator=(Buffer&&) noexcept = default;

  uint8_t* data() { return slice_.data(); }
  const uint8_t* data() const { return slice_.data(); }
  size_t size() const { return slice_.size(); }
  size_t capacity() const { return slice_.capacity(); }
  // Changes the length within the capacity; above it raises a base::Panic.
  void resize(size_t n) { slice_.resize(n); }
  std::span<uint8_t> span() { return slice_.span(); }
  std::span<const uint8_t> span() const { return slice_.span(); }

 private:
  friend Buffer Malloc(int64_t size, int64_t capacity);
  friend void Free(Buffer buf);
  explicit Buffer(dirtmake::Slice s) : slice_(std::move(s)) {}
  dirtmake::Slice slice_;
};

// A buffer of length size and capacity 2^calcIndex(max(size, capacity)).
// A size or capacity below 0 or above 2^45 raises a base::Panic
// "mcache.Malloc: size out of range".
Buffer Malloc(int64_t size, int64_t capacity);
inline Buffer Malloc(int64_t size) { return Malloc(size, 0); }

// Keeps the buffer for a later Malloc of its class. An empty (moved-from)
// Buffer is dropped. Pools keep a bounded number of idle buffers.
void Free(Buffer buf);

// The index of the highest set bit of x; -1 for 0.
int bsr(uint64_t x);
// x is non-zero and x & -x == x.
bool isPowerOfTwo(int64_t x);
// The smallest i with 2^i >= size (0 for 0).
int calcIndex(int64_t size);

// The number of idle buffers kept for class i (for tests).
size_t IdleCount(int i);

}  // namespace utils::lang::mcache
