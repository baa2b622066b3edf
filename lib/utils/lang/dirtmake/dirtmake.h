// Byte buffers whose memory is not cleared: for callers that write every
// byte before reading it. A Slice is a plain owned value (one thread at a time).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>

namespace utils::lang::dirtmake {

// An owned buffer of `capacity()` bytes of which the first `size()` are in
// use. The content is whatever the memory held until the caller writes it.
class Slice {
 public:
  Slice() = default;
  // A moved-from Slice is empty: no memory, length and capacity 0.
  Slice(Slice&& o) noexcept
      : data_(std::move(o.data_)), len_(std::exchange(o.len_, 0)), cap_(std::exchange(o.cap_, 0)) {}
  Slice& operator=(Slice&& o) noexcept {
    data_ = std::move(o.data_);
    len_ = std::exchange(o.len_, 0);
    cap_ = std::exchange(o.cap_, 0);
    return *this;
  }

  uint8_t* data() { return data_.get(); }
  const uint8_t* data() const { return data_.get(); }
  size_t size() const { return len_; }
  size_t capacity() const { return cap_; }
  // Changes the length within the capacity (Go's buf[:n]); a length above
  // the capacity raises a base::Panic.
  void resize(size_t n);
  std::span<uint8_t> span() { return {data_.get(), len_}; }
  std::span<const uint8_t> span() const { return {data_.get(), len_}; }

 private:
  friend Slice Bytes(int64_t len, int64_t cap);
  std::unique_ptr<uint8_t[]> data_;
  size_t len_ = 0;
  size_t cap_ = 0;
};

// A new buffer of length len and capacity cap, not zeroed. len < 0 or
// cap < len raises a base::Panic "dirtmake.Bytes: len out of range".
Slice Bytes(int64_t len, int64_t cap);

}  // namespace utils::lang::dirtmake
