// BinaryProtocol: stateless writers, readers and length functions of the Thrift binary
// protocol over caller-provided byte buffers, and Skip, which measures one encoded value
// without decoding it. No state; safe from any number of threads.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "lib/base/error.h"
#include "lib/cobble/thrift/exception.h"
#include "lib/cobble/thrift/types.h"

namespace cobble::thrift {

inline uint16_t LoadBE16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t LoadBE32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return __builtin_bswap32(v);
}
inline uint64_t LoadBE64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return __builtin_bswap64(v);
}
inline void StoreBE16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
inline void StoreBE32(uint8_t* p, uint32_t v) {
  v = __builtin_bswap32(v);
  std::memcpy(p, &v, 4);
}
inline void StoreBE64(uint8_t* p, uint64_t v) {
  v = __builtin_bswap64(v);
  std::memcpy(p, &v, 8);
}

struct FieldBegin {
  TType type = STOP;
  int16_t id = 0;
  int l = 0;
  base::Error err;
};

template <class T>
struct ReadValue {
  T v{};
  int l = 0;
  base::Error err;
};

struct BinaryProtocol {
  // Writers: each returns the bytes written. The caller sizes b with the length functions.
  static int WriteFieldBegin(std::span<uint8_t> b, TType type_id, int16_t id) {
    b[0] = static_cast<uint8_t>(type_id);
    StoreBE16(&b[1], static_cast<uint16_t>(id));
    return 3;
  }
  static int WriteByte(std::span<uint8_t> b, int8_t v) {
    b[0] = static_cast<uint8_t>(v);
    return 1;
  }
  static int WriteI32(std::span<uint8_t> b, int32_t v) {
    StoreBE32(&b[0], static_cast<uint32_t>(v));
    return 4;
  }
  // Copies as much of v as fits after the 4-byte prefix, which holds that count.
  static int WriteString(std::span<uint8_t> b, std::string_view v);

  static int MessageBeginLength(std::string_view method) { return static_cast<int>(method.size()) + 12; }
  static int FieldBeginLength() { return 3; }
  static int FieldStopLength() { return 1; }
  static int I32Length() { return 4; }
  static int StringLength(std::string_view v) { return static_cast<int>(v.size()) + 4; }

  static FieldBegin ReadFieldBegin(std::span<const uint8_t> b);
  static ReadValue<int32_t> ReadI32(std::span<const uint8_t> b);
  static ReadValue<std::string> ReadString(std::span<const uint8_t> b);
};

// The length of the one encoded value of type t at the start of b; never more than b holds.
Consumed Skip(std::span<const uint8_t> b, TType t);

// "unknown data type %d" (INVALID_DATA), the id shown as a signed byte.
base::Error UnknownDataType(TType t);

}  // namespace cobble::thrift
