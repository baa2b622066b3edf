// Constants of the Thrift binary protocol: type ids, their fixed sizes, message types and the
// strict message header. Read-only tables; safe from any thread.
#pragma once

#include <cstdint>

#include "lib/base/error.h"

namespace cobble::thrift {

using TType = int8_t;

inline constexpr TType STOP = 0;
inline constexpr TType VOID = 1;
inline constexpr TType BOOL = 2;
inline constexpr TType BYTE = 3;
inline constexpr TType I08 = 3;
inline constexpr TType DOUBLE = 4;
inline constexpr TType I16 = 6;
inline constexpr TType I32 = 8;
inline constexpr TType I64 = 10;
inline constexpr TType STRING = 11;
inline constexpr TType UTF7 = 11;
inline constexpr TType STRUCT = 12;
inline constexpr TType MAP = 13;
inline constexpr TType SET = 14;
inline constexpr TType LIST = 15;
inline constexpr TType UTF8 = 16;
inline constexpr TType UTF16 = 17;

using TMessageType = int32_t;
inline constexpr TMessageType INVALID_TMESSAGE_TYPE = 0;
inline constexpr TMessageType CALL = 1;
inline constexpr TMessageType REPLY = 2;
inline constexpr TMessageType EXCEPTION = 3;
inline constexpr TMessageType ONEWAY = 4;

inline constexpr uint32_t msgVersion1 = 0x80010000;
inline constexpr uint32_t msgVersionMask = 0xFFFF0000;
inline constexpr uint32_t msgTypeMask = 0x0000FFFF;

inline constexpr int defaultRecursionDepth = 64;

namespace detail {
struct SizeTable {
  int8_t v[256] = {};
  constexpr SizeTable() {
    v[BOOL] = 1;
    v[BYTE] = 1;
    v[DOUBLE] = 8;
    v[I16] = 2;
    v[I32] = 4;
    v[I64] = 8;
  }
};
}  // namespace detail

// The fixed encoded size of a type id, indexed by the id as an unsigned byte; 0 for types
// without a fixed size.
inline constexpr detail::SizeTable typeToSize{};

inline int FixedSize(TType t) { return typeToSize.v[static_cast<uint8_t>(t)]; }

// Byte counts read or written, with the error that ended the operation (null when none).
struct Consumed {
  int64_t n = 0;
  base::Error err;
};

}  // namespace cobble::thrift
