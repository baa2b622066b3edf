/*
 * Encodes Thrift binary values into a BufWriter. Each header or scalar reserves its exact size
 * with Malloc and stores big-endian bytes in the returned span, while WriteBinary sends a length
 * and then hands the payload to the stream. Shells are pooled under a mutex as on the reader side:
 * bind one with NewBufferWriter, write, then Recycle. Nothing here flushes, so the owner of the
 * stream must do that.
 */
#include "lib/cobble/thrift/buffer_writer.h"

#include <bit>
#include <cstring>
#include <mutex>
#include <vector>

#include "lib/cobble/thrift/binary_protocol.h"

namespace cobble::thrift {
namespace {

std::mutex& WriterPoolMutex() {
  static std::mutex m;
  return m;
}
std::vector<BufferWriter*>& WriterPool() {
  // Never deleted, so the vector outlives static destruction at program exit.
  static auto* pool = new std::vector<BufferWriter*>();
  return *pool;
}

}  // namespace

// Takes the most recently recycled shell or makes a new one. The stream stays the caller's and
// must live until Recycle.
BufferWriter* BufferWriter::NewBufferWriter(BufWriter* w) {
  BufferWriter* bw = nullptr;
  {
    std::lock_guard<std::mutex> lock(WriterPoolMutex());
    if (!WriterPool().empty()) {
      bw = WriterPool().back();
      WriterPool().pop_back();
    }
  }
  if (!bw) bw = new BufferWriter();
  bw->w_ = w;
  return bw;
}

void BufferWriter::Recycle() {
  // Cleared before the shell is published in the pool; afterwards another thread may already have
  // bound it to its own stream.
  w_ = nullptr;
  std::lock_guard<std::mutex> lock(WriterPoolMutex());
  WriterPool().push_back(this);
}

base::Error BufferWriter::WriteMessageBegin(std::string_view name, TMessageType type_id, int32_t seq) {
  // Twelve fixed bytes surround the name: version word, name length and sequence number. One
  // reservation covers them all, so a failing Malloc leaves no half-written header. "Ping" takes
  // 16 bytes.
  auto b = w_->Malloc(name.size() + 12);
  if (!b.ok()) return b.err();
  uint8_t* p = b->data();
  // The type is masked so that it cannot disturb the version bits sharing the word; CALL gives 80
  // 01 00 01.
  StoreBE32(p, msgVersion1 | (static_cast<uint32_t>(type_id) & msgTypeMask));
  StoreBE32(p + 4, static_cast<uint32_t>(name.size()));
  if (!name.empty()) std::memcpy(p + 8, name.data(), name.size());
  StoreBE32(p + 8 + name.size(), static_cast<uint32_t>(seq));
  return nullptr;
}

base::Error BufferWriter::WriteFieldBegin(TType type_id, int16_t id) {
  auto b = w_->Malloc(3);
  if (!b.ok()) return b.err();
  (*b)[0] = static_cast<uint8_t>(type_id);
  StoreBE16(b->data() + 1, static_cast<uint16_t>(id));
  return nullptr;
}

base::Error BufferWriter::WriteFieldStop() { return WriteByte(STOP); }

base::Error BufferWriter::WriteMapBegin(TType kt, TType vt, int64_t size) {
  auto b = w_->Malloc(6);
  if (!b.ok()) return b.err();
  (*b)[0] = static_cast<uint8_t>(kt);
  (*b)[1] = static_cast<uint8_t>(vt);
  // Only the low 32 bits of size are sent, and BufferReader reads them back as an unsigned count.
  StoreBE32(b->data() + 2, static_cast<uint32_t>(size));
  return nullptr;
}

base::Error BufferWriter::WriteListBegin(TType et, int64_t size) {
  auto b = w_->Malloc(5);
  if (!b.ok()) return b.err();
  (*b)[0] = static_cast<uint8_t>(et);
  StoreBE32(b->data() + 1, static_cast<uint32_t>(size));
  return nullptr;
}

base::Error BufferWriter::WriteSetBegin(TType et, int64_t size) { return WriteListBegin(et, size); }

base::Error BufferWriter::WriteBool(bool v) { return WriteByte(v ? 1 : 0); }

base::Error BufferWriter::WriteByte(int8_t v) {
  auto b = w_->Malloc(1);
  if (!b.ok()) return b.err();
  (*b)[0] = static_cast<uint8_t>(v);
  return nullptr;
}

base::Error BufferWriter::WriteI16(int16_t v) {
  auto b = w_->Malloc(2);
  if (!b.ok()) return b.err();
  StoreBE16(b->data(), static_cast<uint16_t>(v));
  return nullptr;
}

base::Error BufferWriter::WriteI32(int32_t v) {
  auto b = w_->Malloc(4);
  if (!b.ok()) return b.err();
  StoreBE32(b->data(), static_cast<uint32_t>(v));
  return nullptr;
}

base::Error BufferWriter::WriteI64(int64_t v) {
  auto b = w_->Malloc(8);
  if (!b.ok()) return b.err();
  StoreBE64(b->data(), static_cast<uint64_t>(v));
  return nullptr;
}

// Sends the bit pattern, not a rounded integer: 1.0 goes out as 3F F0 and six zero bytes.
base::Error BufferWriter::WriteDouble(double v) { return WriteI64(std::bit_cast<int64_t>(v)); }

base::Error BufferWriter::WriteBinary(std::span<const uint8_t> v) {
  // The length goes first as its own write. If the payload then fails, the prefix is already in
  // the stream, so the output cannot simply be continued.
  if (base::Error e = WriteI32(static_cast<int32_t>(v.size()))) return e;
  base::IoResult r = w_->WriteBinary(v);
  return r.err;
}

base::Error BufferWriter::WriteString(std::string_view v) {
  return WriteBinary(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(v.data()), v.size()));
}

}  // namespace cobble::thrift
