/*
 * Lends buffers against a count of tokens: Get waits until fewer than size_ are out and takes a
 * token, then take() reuses an idle buffer or makes one. Put stores the buffer, gives the token
 * back and wakes a waiter. Buffers are made on demand, not up front. A reload swaps the whole pool
 * in the atomic slot, so a borrower must return a buffer to the pool that lent it.
 */
#include "migrator/bounded_buffer_pool.h"

#include <cstdint>

#include "config/config.h"
#include "lib/base/atomic_shared_ptr.h"

namespace migrator {

namespace {

// The static is built on first use, so GetBufferPool has a pool even before
// InitBufferPoolFromConfig runs.
base::AtomicSharedPtr<BoundedBufferPool>& bufferPool() {
  static base::AtomicSharedPtr<BoundedBufferPool> slot(newBufferPoolFromConfig());
  return slot;
}

int PositiveOr(int64_t v, int fallback) {
  // The upper bound keeps the cast from changing the value: 3000000000 gives the fallback.
  if (v <= 0 || v > INT32_MAX) return fallback;
  return static_cast<int>(v);
}

}  // namespace

BoundedBufferPool::BoundedBufferPool(int size, int chunkSize)
    : size_(size <= 0 ? 1 : size), chunkSize_(chunkSize <= 0 ? DefaultBufferChunkSize : chunkSize) {}

Buffer BoundedBufferPool::take() {
  // Called with a token held; the lock is already released.
  Buffer buf;
  {
    std::lock_guard<std::mutex> g(mu_);
    if (!free_.empty()) {
      buf = std::move(free_.back());
      free_.pop_back();
    }
  }
  // Dropping a buffer that is too small spares resize from copying its old bytes into new storage.
  if (buf.capacity() < static_cast<size_t>(chunkSize_)) buf = Buffer();
  buf.resize(static_cast<size_t>(chunkSize_));
  return buf;
}

Buffer BoundedBufferPool::Get() {
  {
    std::unique_lock<std::mutex> l(mu_);
    cv_.wait(l, [this] { return out_ < size_; });
    ++out_;
  }
  return take();
}

base::Result<Buffer> BoundedBufferPool::Get(const base::Context& ctx) {
  // Registered outside the lock: the callback takes it, and may run at once.
  base::CancelRegistration reg = ctx.OnDone([this] {
    // Taking the lock stops the wake-up from falling between a waiter's check of ctx and its
    // sleep, where it would be lost.
    std::lock_guard<std::mutex> g(mu_);
    cv_.notify_all();
  });
  {
    std::unique_lock<std::mutex> l(mu_);
    cv_.wait(l, [&] { return out_ < size_ || ctx.IsDone(); });
    // A free buffer wins over an ended context: the error is returned only while the pool is still
    // full.
    if (out_ >= size_) return ctx.Err();
    ++out_;
  }
  reg.Stop();
  return take();
}

void BoundedBufferPool::Put(Buffer buf) {
  buf.resize(buf.capacity());
  std::lock_guard<std::mutex> g(mu_);
  if (free_.size() < static_cast<size_t>(size_)) free_.push_back(std::move(buf));
  if (out_ > 0) --out_;
  cv_.notify_one();
}

std::pair<int, int> BoundedBufferPool::Stats() const {
  std::lock_guard<std::mutex> g(mu_);
  return {out_, size_};
}

std::shared_ptr<BoundedBufferPool> newBufferPoolFromConfig() {
  std::shared_ptr<const config::Config> cfg = config::GetConfig();
  if (!cfg) return std::make_shared<BoundedBufferPool>(DefaultBufferPoolSize, DefaultBufferChunkSize);
  return std::make_shared<BoundedBufferPool>(PositiveOr(cfg->Task.BufferPoolSize, DefaultBufferPoolSize),
                                             PositiveOr(cfg->Task.BufferChunkSize, DefaultBufferChunkSize));
}

void InitBufferPoolFromConfig() { bufferPool().store(newBufferPoolFromConfig()); }

void RefreshBufferPool() {
  std::shared_ptr<const config::Config> cfg = config::GetConfig();
  int size = cfg ? PositiveOr(cfg->Task.BufferPoolSize, DefaultBufferPoolSize) : DefaultBufferPoolSize;
  std::shared_ptr<BoundedBufferPool> current = bufferPool().load();
  int chunk = current && current->chunkSize() > 0 ? current->chunkSize() : DefaultBufferChunkSize;
  // Buffers still out from the replaced pool do not count against the new one.
  bufferPool().store(std::make_shared<BoundedBufferPool>(size, chunk));
}

std::shared_ptr<BoundedBufferPool> GetBufferPool() { return bufferPool().load(); }

}  // namespace migrator
