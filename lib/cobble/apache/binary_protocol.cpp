// The Thrift binary encoding of the protocol operations, big-endian throughout.
#include "lib/cobble/apache/binary_protocol.h"

#include <cstring>

#include "lib/cobble/thrift/exception.h"

namespace cobble::apache {
namespace {

uint64_t LoadBE(std::span<const uint8_t> b) {
  uint64_t v = 0;
  for (uint8_t c : b) v = (v << 8) | c;
  return v;
}

const base::Error& errNoReader() {
  static const base::Error e = base::New("binary protocol: no reader");
  return e;
}
const base::Error& errNoWriter() {
  static const base::Error e = base::New("binary protocol: no writer");
  return e;
}

}  // namespace

base::Error PrependError(std::string_view prefix, const base::Error& err) {
  return base::WrapWithMessage(err, std::string(prefix) + err.Message());
}

base::Result<std::span<const uint8_t>> BinaryProtocol::Next(size_t n) {
  if (!r_) return errNoReader();
  base::Result<std::span<const uint8_t>> b = r_->Next(n);
  if (!b.ok()) return thrift::NewProtocolExceptionWithErr(b.err());
  return b;
}

base::Error BinaryProtocol::Put(const void* p, size_t n) {
  if (!w_) return errNoWriter();
  base::Result<std::span<uint8_t>> b = w_->Malloc(n);
  if (!b.ok()) return b.err();
  std::memcpy(b->data(), p, n);
  return nullptr;
}

base::Result<FieldHeader> BinaryProtocol::ReadFieldBegin() {
  base::Result<std::span<const uint8_t>> t = Next(1);
  if (!t.ok()) return t.err();
  FieldHeader h;
  h.type = (*t)[0];
  if (h.type == T_STOP) return h;
  base::Result<std::span<const uint8_t>> id = Next(2);
  if (!id.ok()) return id.err();
  h.id = static_cast<int16_t>(LoadBE(*id));
  return h;
}

base::Result<MapHeader> BinaryProtocol::ReadMapBegin() {
  base::Result<std::span<const uint8_t>> b = Next(6);
  if (!b.ok()) return b.err();
  return MapHeader{(*b)[0], (*b)[1], static_cast<uint32_t>(LoadBE(b->subspan(2, 4)))};
}

base::Result<ListHeader> BinaryProtocol::ReadListBegin() {
  base::Result<std::span<const uint8_t>> b = Next(5);
  if (!b.ok()) return b.err();
  return ListHeader{(*b)[0], static_cast<uint32_t>(LoadBE(b->subspan(1, 4)))};
}

base::Result<bool> BinaryProtocol::ReadBool() {
  base::Result<std::span<const uint8_t>> b = Next(1);
  if (!b.ok()) return b.err();
  return (*b)[0] == 1;
}
base::Result<int8_t> BinaryProtocol::ReadByte() {
  base::Result<std::span<const uint8_t>> b = Next(1);
  if (!b.ok()) return b.err();
  return static_cast<int8_t>((*b)[0]);
}
base::Result<int16_t> BinaryProtocol::ReadI16() {
  base::Result<std::span<const uint8_t>> b = Next(2);
  if (!b.ok()) return b.err();
  return static_cast<int16_t>(LoadBE(*b));
}
base::Result<int32_t> BinaryProtocol::ReadI32() {
  base::Result<std::span<const uint8_t>> b = Next(4);
  if (!b.ok()) return b.err();
  return static_cast<int32_t>(LoadBE(*b));
}
base::Result<int64_t> BinaryProtocol::ReadI64() {
  base::Result<std::span<const uint8_t>> b = Next(8);
  if (!b.ok()) return b.err();
  return static_cast<int64_t>(LoadBE(*b));
}
base::Result<double> BinaryProtocol::ReadDouble() {
  base::Result<int64_t> bits = ReadI64();
  if (!bits.ok()) return bits.err();
  double d;
  int64_t v = *bits;
  std::memcpy(&d, &v, 8);
  return d;
}
base::Result<std::string> BinaryProtocol::ReadString() {
  base::Result<int32_t> n = ReadI32();
  if (!n.ok()) return n.err();
  if (*n < 0) return thrift::NewProtocolException(thrift::INVALID_DATA, "invalid data length");
  base::Result<std::span<const uint8_t>> b = Next(static_cast<size_t>(*n));
  if (!b.ok()) return b.err();
  return std::string(reinterpret_cast<const char*>(b->data()), b->size());
}

base::Error BinaryProtocol::SkipDepth(uint8_t t, int depth) {
  if (depth <= 0) return thrift::NewProtocolException(thrift::DEPTH_LIMIT, "depth limit exceeded");
  switch (t) {
    case T_BOOL: case T_BYTE: return Next(1).err();
    case T_I16: return Next(2).err();
    case T_I32: return Next(4).err();
    case T_I64: case T_DOUBLE: return Next(8).err();
    case T_STRING: return ReadString().err();
    case T_STRUCT:
      for (;;) {
        base::Result<FieldHeader> h = ReadFieldBegin();
        if (!h.ok()) return h.err();
        if (h->type == T_STOP) return nullptr;
        if (base::Error e = SkipDepth(h->type, depth - 1)) return e;
      }
    case T_MAP: {
      base::Result<MapHeader> h = ReadMapBegin();
      if (!h.ok()) return h.err();
      for (uint32_t i = 0; i < h->size; i++) {
        if (base::Error e = SkipDepth(h->key, depth - 1)) return e;
        if (base::Error e = SkipDepth(h->value, depth - 1)) return e;
      }
      return nullptr;
    }
    case T_SET: case T_LIST: {
      base::Result<ListHeader> h = ReadListBegin();
      if (!h.ok()) return h.err();
      for (uint32_t i = 0; i < h->size; i++) {
        if (base::Error e = SkipDepth(h->elem, depth - 1)) return e;
      }
      return nullptr;
    }
    default:
      return thrift::NewProtocolException(thrift::INVALID_DATA, "unknown data type " + std::to_string(t));
  }
}

base::Error BinaryProtocol::WriteFieldBegin(std::string_view, uint8_t type, int16_t id) {
  uint8_t b[3] = {type, static_cast<uint8_t>(static_cast<uint16_t>(id) >> 8), static_cast<uint8_t>(id)};
  return Put(b, 3);
}
base::Error BinaryProtocol::WriteFieldStop() { return WriteByte(0); }
base::Error BinaryProtocol::WriteMapBegin(uint8_t key, uint8_t value, int32_t size) {
  uint8_t b[2] = {key, value};
  if (base::Error e = Put(b, 2)) return e;
  return WriteI32(size);
}
base::Error BinaryProtocol::WriteListBegin(uint8_t elem, int32_t size) {
  if (base::Error e = Put(&elem, 1)) return e;
  return WriteI32(size);
}
base::Error BinaryProtocol::WriteBool(bool v) { return WriteByte(v ? 1 : 0); }
base::Error BinaryProtocol::WriteByte(int8_t v) { return Put(&v, 1); }
base::Error BinaryProtocol::WriteI16(int16_t v) {
  uint16_t be = __builtin_bswap16(static_cast<uint16_t>(v));
  return Put(&be, 2);
}
base::Error BinaryProtocol::WriteI32(int32_t v) {
  uint32_t be = __builtin_bswap32(static_cast<uint32_t>(v));
  return Put(&be, 4);
}
base::Error BinaryProtocol::WriteI64(int64_t v) {
  uint64_t be = __builtin_bswap64(static_cast<uint64_t>(v));
  return Put(&be, 8);
}
base::Error BinaryProtocol::WriteDouble(double v) {
  int64_t bits;
  std::memcpy(&bits, &v, 8);
  return WriteI64(bits);
}
base::Error BinaryProtocol::WriteString(std::string_view v) {
  if (base::Error e = WriteI32(static_cast<int32_t>(v.size()))) return e;
  if (!w_) return errNoWriter();
  base::IoResult r = w_->WriteBinary({reinterpret_cast<const uint8_t*>(v.data()), v.size()});
  return r.err;
}
base::Error BinaryProtocol::Flush() { return w_ ? w_->Flush() : nullptr; }

}  // namespace cobble::apache
