// The reflection decoder: reads one Thrift binary struct (no message envelope) into an
// existing record, keeping unknown fields when the record has an `_unknownFields` member,
// checking required fields, and bounding nesting with a depth budget. Input may be hostile:
// every malformed input ends in an error. Any number of decodes may run at once.
#pragma once

#include <cstdint>
#include <span>

#include "lib/base/error.h"
#include "lib/cobble/reflect/desc.h"
#include "lib/cobble/thrift/types.h"
#include "lib/rtype/type_of.h"

namespace cobble::reflect {

// The depth budget of one decode; a record level costs two units.
inline constexpr int maxDepthLimit = 1023;

// The memory one decode may take for the records, map entries and list elements it makes:
// this many times the input's size, plus a fixed allowance. Past it the decode fails with a
// size-limit protocol exception.
inline constexpr size_t kDecodeMemoryPerInputByte = 16;
inline constexpr size_t kDecodeMemoryAllowance = 1 << 20;

// t must be a reference type to a record and v the address of such a reference.
thrift::Consumed Decode(std::span<const uint8_t> b, const rtype::Type* t, void* v);

template <class T>
thrift::Consumed Decode(std::span<const uint8_t> b, T* v) {
  return Decode(b, rtype::TypeOf<T*>(), &v);
}

// The body of one record at the start of b into the record at base.
thrift::Consumed DecodeStruct(const uint8_t* b, size_t n, void* base, const structDesc* sd, int budget);
// One value of descriptor t into the member at p.
thrift::Consumed decodeType(const tType* t, const uint8_t* b, size_t n, void* p, int budget);

// The name of the record member at offset, "unknown" when none.
std::string lookupFieldName(const rtype::Type* rt, size_t offset);

// "short buffer" (base::ErrShortBuffer): a string or binary longer than the input left.
const base::Error& errShortBuffer();

}  // namespace cobble::reflect
