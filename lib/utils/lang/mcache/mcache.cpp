#include "lib/utils/lang/mcache/mcache.h"

#include <array>
#include <memory>
#include <mutex>
#include <vector>

#include "lib/base/panic.h"

namespace utils::lang::mcache {
namespace {

// Idle memory a class may hold: at most kMaxIdle buffers and kMaxIdleBytes
// bytes, so classes above kMaxIdleBytes keep nothing.
constexpr size_t kMaxIdle = 64;
constexpr size_t kMaxIdleBytes = size_t{64} << 20;

class Pool {
 public:
  void Init(int index) {
    const size_t cap = size_t{1} << index;
    limit_ = cap > kMaxIdleBytes ? 0 : std::min(kMaxIdle, kMaxIdleBytes / cap);
  }
  bool Take(dirtmake::Slice* out) {
    std::lock_guard<std::mutex> g(mu_);
    if (idle_.empty()) return false;
    *out = std::move(idle_.back());
    idle_.pop_back();
    return true;
  }
  void Put(dirtmake::Slice s) {
    std::lock_guard<std::mutex> g(mu_);
    if (idle_.size() < limit_) idle_.push_back(std::move(s));
  }
  size_t Idle() {
    std::lock_guard<std::mutex> g(mu_);
    return idle_.size();
  }

 private:
  std::mutex mu_;
  size_t limit_ = 0;
  std::vector<dirtmake::Slice> idle_;
};

std::array<Pool, maxSize>& Caches() {
  static std::array<Pool, maxSize>* caches = [] {
    auto* c = new std::array<Pool, maxSize>;
    for (int i = 0; i < maxSize; i++) (*c)[i].Init(i);
    return c;
  }();
  return *caches;
}

}  // namespace

int bsr(uint64_t x) { return x == 0 ? -1 : 63 - __builtin_clzll(x); }

bool isPowerOfTwo(int64_t x) { return x != 0 && (x & -x) == x; }

int calcIndex(int64_t size) {
  if (size == 0) return 0;
  if (isPowerOfTwo(size)) return bsr(static_cast<uint64_t>(size));
  return bsr(static_cast<uint64_t>(size)) + 1;
}

Buffer Malloc(int64_t size, int64_t capacity) {
  constexpr int64_t kMax = int64_t{1} << (maxSize - 1);
  if (size < 0 || size > kMax || capacity < 0 || capacity > kMax) {
    base::ThrowPanic("mcache.Malloc: size out of range");
  }
  const int64_t want = capacity > size ? capacity : size;
  const int i = calcIndex(want);
  dirtmake::Slice s;
  if (!Caches()[i].Take(&s)) s = dirtmake::Bytes(0, int64_t{1} << i);
  s.resize(static_cast<size_t>(size));
  return Buffer(std::move(s));
}

void Free(Buffer buf) {
  const size_t cap = buf.capacity();
  if (!isPowerOfTwo(static_cast<int64_t>(cap))) return;
  Caches()[bsr(cap)].Put(std::move(buf.slice_));
}

size_t IdleCount(int i) { return Caches().at(static_cast<size_t>(i)).Idle(); }

}  // namespace utils::lang::mcache
