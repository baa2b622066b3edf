// The protocol-object interface of the records' slow path: struct, field, container and
// scalar reads and writes, Skip and Flush. One protocol object serves one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/base/error.h"
#include "lib/base/result.h"

namespace cobble::apache {

// Thrift type codes.
inline constexpr uint8_t T_STOP = 0, T_VOID = 1, T_BOOL = 2, T_BYTE = 3, T_DOUBLE = 4, T_I16 = 6, T_I32 = 8,
                         T_I64 = 10, T_STRING = 11, T_STRUCT = 12, T_MAP = 13, T_SET = 14, T_LIST = 15;

// The nesting limit of Skip.
inline constexpr int kDefaultSkipDepth = 64;

struct FieldHeader {
  std::string name;
  uint8_t type = 0;
  int16_t id = 0;
};
struct MapHeader {
  uint8_t key = 0;
  uint8_t value = 0;
  uint32_t size = 0;
};
struct ListHeader {
  uint8_t elem = 0;
  uint32_t size = 0;
};

class TProtocol {
 public:
  virtual ~TProtocol() = default;

  virtual base::Error ReadStructBegin() = 0;
  virtual base::Error ReadStructEnd() = 0;
  virtual base::Result<FieldHeader> ReadFieldBegin() = 0;
  virtual base::Error ReadFieldEnd() = 0;
  virtual base::Result<MapHeader> ReadMapBegin() = 0;
  virtual base::Error ReadMapEnd() = 0;
  virtual base::Result<ListHeader> ReadListBegin() = 0;
  virtual base::Error ReadListEnd() = 0;
  virtual base::Result<ListHeader> ReadSetBegin() = 0;
  virtual base::Error ReadSetEnd() = 0;
  virtual base::Result<bool> ReadBool() = 0;
  virtual base::Result<int8_t> ReadByte() = 0;
  virtual base::Result<int16_t> ReadI16() = 0;
  virtual base::Result<int32_t> ReadI32() = 0;
  virtual base::Result<int64_t> ReadI64() = 0;
  virtual base::Result<double> ReadDouble() = 0;
  virtual base::Result<std::string> ReadString() = 0;
  // Skips one value of type t, nesting at most kDefaultSkipDepth levels.
  virtual base::Error Skip(uint8_t t) = 0;

  virtual base::Error WriteStructBegin(std::string_view name) = 0;
  virtual base::Error WriteStructEnd() = 0;
  virtual base::Error WriteFieldBegin(std::string_view name, uint8_t type, int16_t id) = 0;
  virtual base::Error WriteFieldEnd() = 0;
  virtual base::Error WriteFieldStop() = 0;
  virtual base::Error WriteMapBegin(uint8_t key, uint8_t value, int32_t size) = 0;
  virtual base::Error WriteMapEnd() = 0;
  virtual base::Error WriteListBegin(uint8_t elem, int32_t size) = 0;
  virtual base::Error WriteListEnd() = 0;
  virtual base::Error WriteSetBegin(uint8_t elem, int32_t size) = 0;
  virtual base::Error WriteSetEnd() = 0;
  virtual base::Error WriteBool(bool v) = 0;
  virtual base::Error WriteByte(int8_t v) = 0;
  virtual base::Error WriteI16(int16_t v) = 0;
  virtual base::Error WriteI32(int32_t v) = 0;
  virtual base::Error WriteI64(int64_t v) = 0;
  virtual base::Error WriteDouble(double v) = 0;
  virtual base::Error WriteString(std::string_view v) = 0;
  virtual base::Error Flush() = 0;

  // Charges bytes of records, list elements or map entries a read makes; false once a read has
  // made more than its protocol allows (a protocol that cannot tell its input's size allows
  // everything). Readers of generated records charge what they make before they make it.
  virtual bool ChargeMemory(size_t) { return true; }
};

// prefix followed by the cause's text; the cause stays reachable and keeps its kind.
base::Error PrependError(std::string_view prefix, const base::Error& err);

}  // namespace cobble::apache
