// Buffered byte streams as the stream reader and writer use them (the Reader and Writer
// contracts of the buffered-I/O layer), and implementations over base::Reader and
// base::Writer. One stream object belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/io.h"
#include "lib/base/result.h"

namespace cobble::thrift {

class BufReader {
 public:
  virtual ~BufReader() = default;
  // The next n bytes, consumed; valid until the next call.
  virtual base::Result<std::span<const uint8_t>> Next(size_t n) = 0;
  // The next n bytes, not consumed.
  virtual base::Result<std::span<const uint8_t>> Peek(size_t n) = 0;
  // Fills bs; the count and an error.
  virtual base::IoResult ReadBinary(std::span<uint8_t> bs) = 0;
  // Bytes consumed so far.
  virtual int64_t ReadLen() const = 0;
  // Frees what was read (nothing to do for a copying reader).
  virtual base::Error Release(base::Error e) = 0;
  // Discards n bytes.
  virtual base::Error Skip(size_t n) = 0;
};

class BufWriter {
 public:
  virtual ~BufWriter() = default;
  virtual base::Error Flush() = 0;
  // Reserves n bytes at the end of the output for the caller to fill before the next call.
  virtual base::Result<std::span<uint8_t>> Malloc(size_t n) = 0;
  // Appends bs (it may be kept by reference until Flush).
  virtual base::IoResult WriteBinary(std::span<const uint8_t> bs) = 0;
  virtual int64_t WrittenLen() const = 0;
};

// A BufReader over a base::Reader, reading ahead in chunks of `chunk` bytes. Input that
// ends inside a requested run fails with base::ErrUnexpectedEOF (base::ErrEOF when nothing
// of it was there).
class IoBufReader : public BufReader {
 public:
  explicit IoBufReader(base::Reader* r, size_t chunk = 4096) : r_(r), chunk_(chunk) {}
  base::Result<std::span<const uint8_t>> Next(size_t n) override;
  base::Result<std::span<const uint8_t>> Peek(size_t n) override;
  base::IoResult ReadBinary(std::span<uint8_t> bs) override;
  int64_t ReadLen() const override { return consumed_; }
  base::Error Release(base::Error e) override { return e; }
  base::Error Skip(size_t n) override;

 private:
  // The most the buffer grows by for one read of the source.
  static constexpr size_t kFillStep = 64 << 10;
  base::Error Fill(size_t n);  // makes n bytes available after pos_
  base::Reader* r_;
  size_t chunk_;
  std::vector<uint8_t> buf_;
  size_t pos_ = 0;
  int64_t consumed_ = 0;
};

// A BufWriter over a base::Writer: output collects in memory until Flush writes it.
class IoBufWriter : public BufWriter {
 public:
  explicit IoBufWriter(base::Writer* w) : w_(w) {}
  base::Error Flush() override;
  base::Result<std::span<uint8_t>> Malloc(size_t n) override;
  base::IoResult WriteBinary(std::span<const uint8_t> bs) override;
  int64_t WrittenLen() const override { return written_; }

 private:
  base::Writer* w_;
  std::vector<uint8_t> buf_;
  int64_t written_ = 0;
};

}  // namespace cobble::thrift
