// In-memory buffered reader and writer for the binary protocol object: the reader serves a
// byte vector, the writer appends to one. One thread at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "lib/cobble/thrift/bufio.h"

namespace cobble::apache {

class MemoryReader : public thrift::BufReader {
 public:
  explicit MemoryReader(std::vector<uint8_t> data) : data_(std::move(data)) {}
  base::Result<std::span<const uint8_t>> Next(size_t n) override;
  base::Result<std::span<const uint8_t>> Peek(size_t n) override;
  base::IoResult ReadBinary(std::span<uint8_t> bs) override;
  int64_t ReadLen() const override { return static_cast<int64_t>(pos_); }
  base::Error Release(base::Error e) override { return e; }
  base::Error Skip(size_t n) override { return Next(n).err(); }

 private:
  std::vector<uint8_t> data_;
  size_t pos_ = 0;
};

class MemoryWriter : public thrift::BufWriter {
 public:
  base::Error Flush() override { return nullptr; }
  base::Result<std::span<uint8_t>> Malloc(size_t n) override;
  base::IoResult WriteBinary(std::span<const uint8_t> bs) override;
  int64_t WrittenLen() const override { return static_cast<int64_t>(out.size()); }

  std::vector<uint8_t> out;
};

}  // namespace cobble::apache
