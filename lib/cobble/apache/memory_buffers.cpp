// In-memory buffered reader and writer.
#include "lib/cobble/apache/memory_buffers.h"

#include <cstring>

#include "lib/base/io.h"

namespace cobble::apache {

base::Result<std::span<const uint8_t>> MemoryReader::Peek(size_t n) {
  if (data_.size() - pos_ < n) return base::ErrUnexpectedEOF;
  return std::span<const uint8_t>(data_.data() + pos_, n);
}

base::Result<std::span<const uint8_t>> MemoryReader::Next(size_t n) {
  base::Result<std::span<const uint8_t>> b = Peek(n);
  if (b.ok()) pos_ += n;
  return b;
}

base::IoResult MemoryReader::ReadBinary(std::span<uint8_t> bs) {
  base::Result<std::span<const uint8_t>> b = Next(bs.size());
  if (!b.ok()) return {0, b.err()};
  if (!bs.empty()) std::memcpy(bs.data(), b->data(), bs.size());
  return {bs.size(), nullptr};
}

base::Result<std::span<uint8_t>> MemoryWriter::Malloc(size_t n) {
  out.resize(out.size() + n);
  return std::span<uint8_t>(out.data() + out.size() - n, n);
}

base::IoResult MemoryWriter::WriteBinary(std::span<const uint8_t> bs) {
  out.insert(out.end(), bs.begin(), bs.end());
  return {bs.size(), nullptr};
}

}  // namespace cobble::apache
