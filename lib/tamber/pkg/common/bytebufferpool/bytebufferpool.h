// Growable byte buffers reused through pools that calibrate themselves: a
// pool counts the lengths of the buffers returned to it and from these sets
// the capacity of new buffers and the largest capacity it keeps. Get and Put
// may be called from any thread; one ByteBuffer has one owner at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "lib/base/io.h"
#include "lib/tamber/internal/pool/free_list.h"

namespace tamber::pkg::common::bytebufferpool {

inline constexpr int minBitSize = 6;
inline constexpr int steps = 20;
inline constexpr size_t minSize = size_t{1} << minBitSize;
inline constexpr size_t maxSize = minSize << (steps - 1);
inline constexpr uint64_t calibrateCallsThreshold = 42000;
inline constexpr double maxPercentile = 0.95;

// A growable byte buffer B.
class ByteBuffer : public base::Writer, public base::ReaderFrom, public base::WriterTo {
 public:
  using base::Writer::Write;

  size_t Len() const { return B.size(); }
  size_t Cap() const { return B.capacity(); }
  std::string_view Bytes() const { return B; }
  std::string String() const { return B; }

  base::IoResult Write(const uint8_t* p, size_t n) override {
    B.append(reinterpret_cast<const char*>(p), n);
    return {n, {}};
  }
  void WriteByte(char c) { B.push_back(c); }
  void WriteString(std::string_view s) { B.append(s); }
  void Set(std::string_view p) { B.assign(p); }
  void SetString(std::string_view s) { B.assign(s); }
  void Reset() { B.clear(); }

  // Appends everything r delivers until its end, doubling the room as it
  // fills (64 bytes to start with).
  base::CopyResult ReadFrom(base::Reader& r) override;
  // One write of B to w.
  base::CopyResult WriteTo(base::Writer& w) override;

  std::string B;
};

// The class of a buffer length: 0 for lengths up to 64, then one class per
// doubling, 19 for everything above 16 MiB.
int index(size_t n);

class Pool {
 public:
  Pool() = default;
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // An idle buffer, or a new one with the calibrated default capacity.
  std::unique_ptr<ByteBuffer> Get();
  // Counts the buffer's length, then keeps it empty for reuse unless a
  // maximum has been calibrated and its capacity exceeds it.
  void Put(std::unique_ptr<ByteBuffer> b);

  uint64_t DefaultSize() const { return defaultSize_.load(std::memory_order_relaxed); }
  uint64_t MaxSize() const { return maxSize_.load(std::memory_order_relaxed); }
  // Idle buffers kept (for tests).
  size_t Idle() const;

 private:
  void calibrate();

  std::atomic<uint64_t> calls_[steps] = {};
  std::atomic<uint64_t> calibrating_{0};
  std::atomic<uint64_t> defaultSize_{0};
  std::atomic<uint64_t> maxSize_{0};

  internal::pool::FreeList<ByteBuffer> idle_;
};

// The process-wide default pool.
std::unique_ptr<ByteBuffer> Get();
void Put(std::unique_ptr<ByteBuffer> b);

}  // namespace tamber::pkg::common::bytebufferpool
