/*
 * Fills and drains byte buffers and recycles them through a pool that tunes itself. Put counts
 * each returned length in a size class; once one class passes the threshold, calibrate turns the
 * counts into the capacity Get reserves and the limit above which Put drops a buffer. Both sizes
 * are 0 until the first calibration.
 */
#include "lib/tamber/pkg/common/bytebufferpool/bytebufferpool.h"

#include <algorithm>
#include <bit>

namespace tamber::pkg::common::bytebufferpool {

namespace {

struct callSize {
  uint64_t calls;
  uint64_t size;
};

}  // namespace

int index(size_t n) {
  if (n == 0) return 0;
  // Taking one off keeps exact powers in the lower class: 128 gives 127 >> 6 = 1, class 1, while
  // 129 gives 128 >> 6 = 2, class 2.
  n--;
  n >>= minBitSize;
  int idx = std::bit_width(n);
  return idx >= steps ? steps - 1 : idx;
}

base::CopyResult ByteBuffer::ReadFrom(base::Reader& r) {
  size_t start = B.size();
  if (B.capacity() < minSize) B.reserve(minSize);
  for (;;) {
    if (B.size() == B.capacity()) B.reserve(B.capacity() * 2);
    size_t at = B.size();
    size_t room = B.capacity() - at;
    // Resizing to the full capacity lets Read write straight into the string; the resize
    // afterwards cuts B back to the bytes delivered, also when an error came with them.
    B.resize(B.capacity());
    base::IoResult res = r.Read(reinterpret_cast<uint8_t*>(B.data()) + at, room);
    B.resize(at + res.n);
    if (res.err) {
      base::CopyResult out{static_cast<int64_t>(B.size() - start), {}};
      if (res.err != base::ErrEOF) out.err = res.err;
      return out;
    }
  }
}

base::CopyResult ByteBuffer::WriteTo(base::Writer& w) {
  base::IoResult res = w.Write(B);
  return {static_cast<int64_t>(res.n), res.err};
}

std::unique_ptr<ByteBuffer> Pool::Get() {
  if (auto idle = idle_.Get()) return idle;
  auto b = std::make_unique<ByteBuffer>();
  uint64_t size = defaultSize_.load(std::memory_order_relaxed);
  if (size > 0) b->B.reserve(size);
  return b;
}

void Pool::Put(std::unique_ptr<ByteBuffer> b) {
  if (!b) return;
  int idx = index(b->Len());
  if (calls_[idx].fetch_add(1, std::memory_order_relaxed) + 1 > calibrateCallsThreshold) {
    calibrate();
  }
  // Loaded after a possible calibration, so the buffer that triggered it is already judged by the
  // new limit.
  uint64_t max = maxSize_.load(std::memory_order_relaxed);
  if (max != 0 && b->Cap() > max) return;
  b->Reset();
  idle_.Put(std::move(b));
}

size_t Pool::Idle() const { return idle_.Idle(); }

void Pool::calibrate() {
  uint64_t expected = 0;
  // One thread calibrates at a time; another that gets here meanwhile returns at once and goes on
  // with the sizes in force.
  if (!calibrating_.compare_exchange_strong(expected, 1)) return;
  callSize a[steps];
  uint64_t callsSum = 0;
  for (int i = 0; i < steps; i++) {
    // Reading and zeroing in one step loses no count that another thread adds meanwhile.
    uint64_t calls = calls_[i].exchange(0);
    callsSum += calls;
    a[i] = {calls, uint64_t{minSize} << i};
  }
  std::sort(a, a + steps, [](const callSize& x, const callSize& y) { return x.calls > y.calls; });
  uint64_t defaultSize = a[0].size;
  uint64_t max = defaultSize;
  uint64_t maxSum = static_cast<uint64_t>(static_cast<double>(callsSum) * maxPercentile);
  uint64_t callsSeen = 0;
  // Goes from the busiest class down until more than 95 percent of the returns are covered; the
  // largest class met on the way becomes the limit.
  for (int i = 0; i < steps; i++) {
    if (callsSeen > maxSum) break;
    callsSeen += a[i].calls;
    if (a[i].size > max) max = a[i].size;
  }
  defaultSize_.store(defaultSize);
  maxSize_.store(max);
  calibrating_.store(0);
}

namespace {
Pool& DefaultPool() {
  static Pool* pool = new Pool();  // lives to the end of the process
  return *pool;
}
}  // namespace

std::unique_ptr<ByteBuffer> Get() { return DefaultPool().Get(); }
void Put(std::unique_ptr<ByteBuffer> b) { DefaultPool().Put(std::move(b)); }

}  // namespace tamber::pkg::common::bytebufferpool
