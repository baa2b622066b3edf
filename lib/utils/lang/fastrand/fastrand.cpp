#include "lib/utils/lang/fastrand/fastrand.h"

#include <atomic>
#include <chrono>
#include <random>

#include "lib/base/panic.h"
#include "lib/utils/internal/wyhash/wyhash.h"

namespace utils::lang::fastrand {
namespace {

// Per-thread wyrand state: a Weyl sequence mixed by one 64x64->128 product.
struct Generator {
  uint64_t state;

  Generator() {
    static std::atomic<uint64_t> threads{0};
    std::random_device rd;
    uint64_t seed = (static_cast<uint64_t>(rd()) << 32) ^ rd();
    seed ^= static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    seed += threads.fetch_add(1, std::memory_order_relaxed) * 0x9e3779b97f4a7c15ull;
    state = seed;
  }

  uint64_t Next() {
    state += internal::wyhash::s0;
    return internal::wyhash::_wymix(state, state ^ internal::wyhash::s1);
  }
};

Generator& ThreadGenerator() {
  thread_local Generator g;
  return g;
}

}  // namespace

uint32_t Uint32() { return static_cast<uint32_t>(ThreadGenerator().Next()); }

uint64_t Uint64() {
  uint64_t hi = Uint32();
  uint64_t lo = Uint32();
  return hi << 32 | lo;
}

int64_t Int63() { return static_cast<int64_t>(Uint64() & 0x7fffffffffffffffull); }

int64_t Int63n(int64_t n) {
  if (n <= 0) base::ThrowPanic("invalid argument to Int63n");
  if ((n & (n - 1)) == 0) return Int63() & (n - 1);
  const uint64_t max = 0x7fffffffffffffffull - ((uint64_t{1} << 63) % static_cast<uint64_t>(n));
  int64_t v = Int63();
  while (static_cast<uint64_t>(v) > max) v = Int63();
  return v % n;
}

int32_t Int31n(int32_t n) {
  if (n <= 0) base::ThrowPanic("invalid argument to Int31n");
  const uint32_t un = static_cast<uint32_t>(n);
  uint64_t prod = static_cast<uint64_t>(Uint32()) * un;
  uint32_t low = static_cast<uint32_t>(prod);
  if (low < un) {
    const uint32_t thresh = static_cast<uint32_t>(-un) % un;
    while (low < thresh) {
      prod = static_cast<uint64_t>(Uint32()) * un;
      low = static_cast<uint32_t>(prod);
    }
  }
  return static_cast<int32_t>(prod >> 32);
}

int64_t Intn(int64_t n) {
  if (n <= 0) base::ThrowPanic("invalid argument to Intn");
  if (n <= 0x7fffffff) return Int31n(static_cast<int32_t>(n));
  return Int63n(n);
}

uint32_t Uint32n(uint32_t n) {
  return static_cast<uint32_t>((static_cast<uint64_t>(Uint32()) * n) >> 32);
}

}  // namespace utils::lang::fastrand
