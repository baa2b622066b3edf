// The Thrift binary primitives of the unknown-field buffer: each write puts one item of the
// binary protocol into a byte region and returns its length, each length operation tells that
// length without touching memory, each read takes one item from a region. Integers are
// big-endian; type ids travel as signed 64-bit values (a write stores the low byte, a read
// sign-extends it) and container sizes as the low 32 bits. Stateless: any number of threads
// may use the shared value Binary on separate regions.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "lib/base/error.h"

namespace cobble::unknown {

// The result of one read: the item's values, the bytes consumed and an error (none on
// success). A failed read returns what it accepted before the failure.
template <class T>
struct ReadResult {
  T value{};
  int length = 0;
  base::Error err;
};
struct FieldBeginItem {
  std::string name;
  int64_t typeID = 0;
  int16_t id = 0;
};
struct MapBeginItem {
  int64_t keyType = 0;
  int64_t valueType = 0;
  int64_t size = 0;
};
struct ListBeginItem {
  int64_t elemType = 0;
  int64_t size = 0;
};
struct Nothing {};

// A write needs a region of at least its length; a smaller one raises a panic and writes
// nothing.
struct binaryProtocol {
  int WriteStructBegin(std::span<uint8_t>, std::string_view) const { return 0; }
  int WriteStructEnd(std::span<uint8_t>) const { return 0; }
  int WriteFieldBegin(std::span<uint8_t> buf, std::string_view name, int64_t typeID, int16_t id) const;
  int WriteFieldEnd(std::span<uint8_t>) const { return 0; }
  int WriteFieldStop(std::span<uint8_t> buf) const;
  int WriteMapBegin(std::span<uint8_t> buf, int64_t keyType, int64_t valueType, int64_t size) const;
  int WriteMapEnd(std::span<uint8_t>) const { return 0; }
  int WriteListBegin(std::span<uint8_t> buf, int64_t elemType, int64_t size) const;
  int WriteListEnd(std::span<uint8_t>) const { return 0; }
  int WriteSetBegin(std::span<uint8_t> buf, int64_t elemType, int64_t size) const;
  int WriteSetEnd(std::span<uint8_t>) const { return 0; }
  int WriteBool(std::span<uint8_t> buf, bool v) const;
  int WriteByte(std::span<uint8_t> buf, int8_t v) const;
  int WriteI16(std::span<uint8_t> buf, int16_t v) const;
  int WriteI32(std::span<uint8_t> buf, int32_t v) const;
  int WriteI64(std::span<uint8_t> buf, int64_t v) const;
  int WriteDouble(std::span<uint8_t> buf, double v) const;
  int WriteString(std::span<uint8_t> buf, std::string_view v) const;

  int StructBeginLength(std::string_view) const { return 0; }
  int StructEndLength() const { return 0; }
  int FieldBeginLength(std::string_view, int64_t, int16_t) const { return 3; }
  int FieldEndLength() const { return 0; }
  int FieldStopLength() const { return 1; }
  int MapBeginLength(int64_t, int64_t, int64_t) const { return 6; }
  int MapEndLength() const { return 0; }
  int ListBeginLength(int64_t, int64_t) const { return 5; }
  int ListEndLength() const { return 0; }
  int SetBeginLength(int64_t, int64_t) const { return 5; }
  int SetEndLength() const { return 0; }
  int BoolLength(bool) const { return 1; }
  int ByteLength(int8_t) const { return 1; }
  int I16Length() const { return 2; }
  int I32Length() const { return 4; }
  int I64Length() const { return 8; }
  int DoubleLength() const { return 8; }
  int StringLength(std::string_view v) const { return 4 + static_cast<int>(v.size()); }

  // Failures are InvalidDataLength (fields.h).
  ReadResult<std::string> ReadStructBegin(std::span<const uint8_t>) const { return {}; }
  ReadResult<Nothing> ReadStructEnd(std::span<const uint8_t>) const { return {}; }
  // A stop byte reads as type 0 and id 0 and consumes 1.
  ReadResult<FieldBeginItem> ReadFieldBegin(std::span<const uint8_t> buf) const;
  ReadResult<Nothing> ReadFieldEnd(std::span<const uint8_t>) const { return {}; }
  ReadResult<MapBeginItem> ReadMapBegin(std::span<const uint8_t> buf) const;
  ReadResult<Nothing> ReadMapEnd(std::span<const uint8_t>) const { return {}; }
  ReadResult<ListBeginItem> ReadListBegin(std::span<const uint8_t> buf) const;
  ReadResult<Nothing> ReadListEnd(std::span<const uint8_t>) const { return {}; }
  ReadResult<ListBeginItem> ReadSetBegin(std::span<const uint8_t> buf) const { return ReadListBegin(buf); }
  ReadResult<Nothing> ReadSetEnd(std::span<const uint8_t>) const { return {}; }
  ReadResult<bool> ReadBool(std::span<const uint8_t> buf) const;  // true only for the byte 1
  ReadResult<int8_t> ReadByte(std::span<const uint8_t> buf) const;
  ReadResult<int16_t> ReadI16(std::span<const uint8_t> buf) const;
  ReadResult<int32_t> ReadI32(std::span<const uint8_t> buf) const;
  ReadResult<int64_t> ReadI64(std::span<const uint8_t> buf) const;
  ReadResult<double> ReadDouble(std::span<const uint8_t> buf) const;
  // A copy of the bytes, never a view into the region.
  ReadResult<std::string> ReadString(std::span<const uint8_t> buf) const;
};

inline constexpr binaryProtocol Binary{};

}  // namespace cobble::unknown
