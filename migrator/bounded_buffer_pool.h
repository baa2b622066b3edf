// The process-wide pool of equally sized byte buffers lent to streamed
// uploads: at most `size` buffers are out at once per pool, and returned
// buffers are reused. Get and Put may be called from any thread; the pool in
// use is published through an atomic slot and replaced whole on reload.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/default_init_allocator.h"
#include "lib/base/result.h"

namespace migrator {

inline constexpr int DefaultBufferChunkSize = 33554432;  // 32 MiB
inline constexpr int DefaultBufferPoolSize = 100;

// Pool buffers are read into before they are sent: their bytes are not zero-filled when made.
using Buffer = std::vector<uint8_t, base::DefaultInitAllocator<uint8_t>>;

class BoundedBufferPool {
 public:
  // A size of 0 or less becomes 1; a chunk size of 0 or less becomes
  // DefaultBufferChunkSize.
  BoundedBufferPool(int size, int chunkSize);
  BoundedBufferPool(const BoundedBufferPool&) = delete;
  BoundedBufferPool& operator=(const BoundedBufferPool&) = delete;

  // A buffer of chunkSize() bytes; waits while every buffer is out.
  Buffer Get();
  // As Get, but gives up with the context's error when ctx ends first.
  base::Result<Buffer> Get(const base::Context& ctx);
  // Gives back a buffer an earlier Get of this pool lent; it is kept at its
  // full capacity, however it was shortened.
  void Put(Buffer buf);

  // The buffers out and the pool size.
  std::pair<int, int> Stats() const;
  int chunkSize() const { return chunkSize_; }

 private:
  Buffer take();

  const int size_;
  const int chunkSize_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  int out_ = 0;                // tokens taken
  std::vector<Buffer> free_;   // idle buffers, at most size_
};

// A pool built from the current configuration (100 buffers of 32 MiB
// without one).
std::shared_ptr<BoundedBufferPool> newBufferPoolFromConfig();
// Publishes a pool built from the current configuration.
void InitBufferPoolFromConfig();
// Publishes a pool with the configured pool size and the chunk size of the
// pool published now (so a reload never changes the chunk size).
void RefreshBufferPool();
// The published pool; an upload loads it once and uses it throughout.
std::shared_ptr<BoundedBufferPool> GetBufferPool();

}  // namespace migrator
