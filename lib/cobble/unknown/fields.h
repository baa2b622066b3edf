// The kept bytes of fields that a record received without declaring them (the records'
// `_unknownFields`): appending one field read from a protocol object, and replaying them all
// to a protocol object. A buffer belongs to its record: one thread at a time.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "lib/cobble/apache/protocol.h"

namespace cobble::unknown {

// "unknown data type <t>": a field type no Thrift type id names.
base::Error ErrUnknownType(int64_t t);

// Each field is its type byte, its big-endian i16 id and its value in the Thrift binary
// encoding, back to back, with no stop byte.
using Fields = std::vector<uint8_t>;

// Nesting bound of Append and of Write.
inline constexpr int maxNestingDepth = 64;

const base::Error& ErrExceedDepthLimit();  // "depth limit exceeded"
const base::Error& InvalidDataLength();    // "invalid data length"

// Reads the value of the field whose header (type, id) was just read from p and appends the
// header and the value to f. On failure f keeps what was appended up to it.
base::Error Append(Fields& f, apache::TProtocol& p, std::string_view name, int type, int16_t id);

// Sends every kept field to p as field begin, value and field end, in the order kept.
base::Error Write(const Fields& f, apache::TProtocol& p);

}  // namespace cobble::unknown
