// A reader that counts the bytes that pass through it. Read is used by one
// thread at a time; BytesRead may be called from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "lib/base/io.h"

namespace common::reader {

class CountingReader : public base::Reader {
 public:
  // The bytes read so far.
  virtual int64_t BytesRead() const = 0;
};

// A counting reader over r, which must outlive it.
std::unique_ptr<CountingReader> NewCountingReader(base::Reader& r);

namespace detail {
class countingReader final : public CountingReader {
 public:
  explicit countingReader(base::Reader& r) : r_(&r) {}
  base::IoResult Read(uint8_t* p, size_t n) override {
    base::IoResult res = r_->Read(p, n);
    // One thread reads at a time, so a plain store keeps the count exact without a locked
    // add per read; other threads only load it.
    if (res.n > 0) {
      const int64_t total = n_.load(std::memory_order_relaxed) + static_cast<int64_t>(res.n);
      n_.store(total, std::memory_order_relaxed);
    }
    return res;
  }
  int64_t BytesRead() const override { return n_.load(std::memory_order_relaxed); }

 private:
  base::Reader* r_;
  std::atomic<int64_t> n_{0};
};
}  // namespace detail

inline std::unique_ptr<CountingReader> NewCountingReader(base::Reader& r) {
  return std::make_unique<detail::countingReader>(r);
}

}  // namespace common::reader
