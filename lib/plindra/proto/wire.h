// The wire-format primitives every generated codec of the key-value store's
// schema files shares: varint and length readers with the decoding rules'
// checks and error texts, the unknown-field skipper, and bounds-checked
// back-to-front writers. Stateless; callable from any thread.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/io.h"
#include "lib/plindra/proto/message.h"

namespace plindra::proto::wire {

// The three shared error values of one schema file.
struct FileErrors {
  const base::Error* intOverflow;
  const base::Error* invalidLength;
  const base::Error* endOfGroup;
};

// The length of the varint of x, (bit length of (x | 1) + 6) / 7, computed as
// (bit length * 9 + 64) / 64, which gives the same value for 1 to 64 bits.
inline int64_t Sov(uint64_t x) { return (static_cast<int64_t>(std::bit_width(x | 1)) * 9 + 64) >> 6; }

// 1 + varint length + n: a nested message or a length-delimited value of n bytes.
inline int64_t NestedSize(int64_t n) { return 1 + Sov(static_cast<uint64_t>(n)) + n; }

// ---- the room of lists

// What a decode's lists may hold: at each growth a list takes room for the elements it holds and
// those the input was found to hold (the fields of its key in the rest of the input; the ends of
// the varints of a packed run), or for twice its capacity when that is more and still at most
// twice those elements. So no list holds more than twice its elements, every element is one
// record the input encodes (one record per element is the least any decoder keeps), and a
// message a server sends always decodes. Copied texts and kept unknown fields are bounded by
// the input itself.

// "proto: message needs more memory than its size allows" (a count whose records do not fit in
// the address space).
const base::Error& ErrBudgetExceeded();

// Makes room in list for `more` elements that the input holds. A list with elements grows to at
// least twice its capacity, so that a list filled by many short runs or merged occurrences moves
// a logarithmic number of times; an empty list, whose count is all this input gives it, is
// sized exactly.
template <class List>
base::Error GrowFor(List& list, size_t more) {
  const size_t size = list.size(), cap = list.capacity();
  if (more <= cap - size) return {};
  if (more > (std::numeric_limits<size_t>::max() / 4) / sizeof(list[0]) ||
      more > list.max_size() / 2 - size) {
    return ErrBudgetExceeded();
  }
  list.reserve(size == 0 ? more : std::max(size + more, 2 * cap));
  return {};
}

// The number of fields with this key in b[i..l), counted while stepping over every field; the
// count stops at the first field that does not parse (the decode fails there).
size_t CountKey(const uint8_t* b, int64_t i, int64_t l, uint64_t key, const FileErrors& errs);

// Makes room for one more element in list and, when it must grow, for every later element of
// the same field (key) in b[from..l).
template <class List>
base::Error GrowForField(List& list, const uint8_t* b, int64_t from, int64_t l, uint64_t key,
                         const FileErrors& errs) {
  if (list.size() < list.capacity()) return {};
  return GrowFor(list, 1 + CountKey(b, from, l, key, errs));
}

// ---- decoding

// Reads one varint at b[i..l): up to ten bytes, of the tenth only the lowest bit kept.
base::Error ReadVarintSlow(const uint8_t* b, int64_t l, int64_t& i, uint64_t& v,
                           const FileErrors& errs);
inline base::Error ReadVarint(const uint8_t* b, int64_t l, int64_t& i, uint64_t& v,
                              const FileErrors& errs) {
  if (i < l && b[i] < 0x80) {
    v = b[i++];
    return {};
  }
  return ReadVarintSlow(b, l, i, v, errs);
}

// Reads a length and checks the value's range: on success the value is
// b[i..post) and i still points at its first byte.
inline base::Error ReadLength(const uint8_t* b, int64_t l, int64_t& i, int64_t& post,
                              const FileErrors& errs) {
  uint64_t n;
  if (base::Error err = ReadVarint(b, l, i, n, errs)) return err;
  if (n > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ||
      static_cast<int64_t>(n) > std::numeric_limits<int64_t>::max() - i) {
    return *errs.invalidLength;
  }
  post = i + static_cast<int64_t>(n);
  if (post > l) return base::ErrUnexpectedEOF;
  return {};
}

// Reads a packed run of varints and appends them to out.
base::Error ReadPackedVarints(const uint8_t* b, int64_t l, int64_t& i, std::vector<uint64_t>& out,
                              const FileErrors& errs);

// The encoded length of the field that starts at b[0] (key included, through
// the closing end-group key for a group), or 0 and an error.
Count Skip(const uint8_t* b, int64_t l, const FileErrors& errs);

// Skips the unknown field starting at preIndex, appends its bytes to unknown
// and moves i past it.
base::Error SkipUnknown(const uint8_t* b, int64_t l, int64_t preIndex, int64_t& i, Bytes& unknown,
                        const FileErrors& errs);

// The texts made at a failure.
base::Error EndGroupError(std::string_view message);
base::Error IllegalTagError(std::string_view message, int32_t fieldNum, int wireType);
base::Error WrongWireTypeError(int wireType, std::string_view member);
base::Error IllegalWireTypeError(int wireType);

// ---- encoding (back to front: i is the write position and moves towards 0)

inline Count ShortBuffer() { return {0, base::ErrShortBuffer}; }

// Records a writer's failure and gives its count, 0.
inline int64_t Fail(base::Error& err, base::Error cause) {
  err = std::move(cause);
  return 0;
}

// Writes the varint of v so that it ends at `end`.
[[gnu::always_inline]] inline void WriteVarintEndingAt(uint8_t* d, int64_t end, int64_t len, uint64_t v) {
  uint8_t* p = d + end - len;
  while (v >= 0x80) {
    *p++ = static_cast<uint8_t>(v | 0x80);
    v >>= 7;
  }
  *p = static_cast<uint8_t>(v);
}

// Writes the varint of v ending just in front of offset; returns where it
// begins, or -1 when there is no room.
inline int64_t EncodeVarint(std::span<uint8_t> dAtA, int64_t offset, uint64_t v) {
  const int64_t len = Sov(v);
  if (offset > static_cast<int64_t>(dAtA.size()) || len > offset) return -1;
  WriteVarintEndingAt(dAtA.data(), offset, len, v);
  return offset - len;
}

// The writers are small and called for every field: always inlined.
[[gnu::always_inline]] inline bool PutRaw(uint8_t* d, int64_t& i, const void* p, size_t n) {
  if (static_cast<int64_t>(n) > i) return false;
  i -= static_cast<int64_t>(n);
  if (n != 0) std::memcpy(d + i, p, n);
  return true;
}

// A one-byte tag and the varint of v.
[[gnu::always_inline]] inline bool PutVarintTag(uint8_t* d, int64_t& i, uint8_t tag, uint64_t v) {
  if (v < 0x80) {
    if (i < 2) return false;
    d[i - 1] = static_cast<uint8_t>(v);
    d[i - 2] = tag;
    i -= 2;
    return true;
  }
  const int64_t len = Sov(v);
  if (len + 1 > i) return false;
  WriteVarintEndingAt(d, i, len, v);
  i -= len + 1;
  d[i] = tag;
  return true;
}

[[gnu::always_inline]] inline bool PutBoolTag(uint8_t* d, int64_t& i, uint8_t tag, bool v) {
  if (i < 2) return false;
  d[i - 1] = v ? 1 : 0;
  d[i - 2] = tag;
  i -= 2;
  return true;
}

// A one-byte tag, the length and n bytes.
[[gnu::always_inline]] inline bool PutLengthDelimited(uint8_t* d, int64_t& i, uint8_t tag, const void* p, size_t n) {
  return PutRaw(d, i, p, n) && PutVarintTag(d, i, tag, n);
}

}  // namespace plindra::proto::wire
