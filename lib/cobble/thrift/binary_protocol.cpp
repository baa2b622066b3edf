// Byte-buffer readers and Skip of the Thrift binary protocol.
#include "lib/cobble/thrift/binary_protocol.h"

#include <algorithm>

namespace cobble::thrift {

int BinaryProtocol::WriteString(std::span<uint8_t> b, std::string_view v) {
  size_t n = std::min(v.size(), b.size() >= 4 ? b.size() - 4 : 0);
  StoreBE32(&b[0], static_cast<uint32_t>(n));
  // With a 4-byte buffer n is 0 and b[4] would index past the end, so the copy must be skipped.
  if (n) std::memcpy(&b[4], v.data(), n);
  return static_cast<int>(n) + 4;
}

// On return l is 0 after an error, 1 for a stop byte, which has no id, and 3 for a full header.
FieldBegin BinaryProtocol::ReadFieldBegin(std::span<const uint8_t> b) {
  FieldBegin r;
  if (b.empty()) {
    r.err = errReadField();
    return r;
  }
  r.type = static_cast<TType>(b[0]);
  // Tested before the length check, because a stop byte may be the last byte of the buffer.
  if (r.type == STOP) {
    r.l = 1;
    return r;
  }
  if (b.size() < 3) {
    r.err = errReadField();
    return r;
  }
  r.id = static_cast<int16_t>(LoadBE16(&b[1]));
  r.l = 3;
  return r;
}

ReadValue<int32_t> BinaryProtocol::ReadI32(std::span<const uint8_t> b) {
  ReadValue<int32_t> r;
  if (b.size() < 4) {
    r.err = errReadI32();
    return r;
  }
  r.v = static_cast<int32_t>(LoadBE32(b.data()));
  r.l = 4;
  return r;
}

ReadValue<std::string> BinaryProtocol::ReadString(std::span<const uint8_t> b) {
  ReadValue<std::string> r;
  ReadValue<int32_t> len = ReadI32(b);
  // Replaces the integer reader's error, so that a cut prefix and a cut body look the same to the
  // caller.
  if (len.err) {
    r.err = errReadStr();
    return r;
  }
  if (len.v < 0) {
    r.err = errDataLength();
    return r;
  }
  // Checked before the copy, so a false length cannot cause a large allocation. The sum is made in
  // size_t because 4 plus the largest int32_t does not fit an int.
  if (b.size() < 4 + static_cast<size_t>(len.v)) {
    r.err = errReadStr();
    return r;
  }
  r.v.assign(reinterpret_cast<const char*>(b.data()) + 4, static_cast<size_t>(len.v));
  r.l = 4 + len.v;
  return r;
}

base::Error UnknownDataType(TType t) {
  return NewProtocolException(INVALID_DATA, "unknown data type " + std::to_string(static_cast<int>(t)));
}

namespace {

// Measures a string at b[0..rem).
Consumed SkipString(const uint8_t* b, int64_t rem) {
  if (rem < 4) return {0, errBufferTooShort()};
  int32_t l = static_cast<int32_t>(LoadBE32(b));
  if (l < 0) return {0, errDataLength()};
  if (rem < 4 + static_cast<int64_t>(l)) return {0, errBufferTooShort()};
  return {4 + static_cast<int64_t>(l), nullptr};
}

Consumed SkipType(const uint8_t* b, int64_t rem, TType t, int budget);

// One member of a container or struct: fixed-size members by their size (the caller checks
// the end), strings in place, everything else one level deeper.
inline Consumed SkipMember(const uint8_t* b, int64_t rem, TType t, int budget) {
  // The size comes back without a look at rem, so the result may point past the end; each caller
  // must compare its offset with rem before reading on.
  int sz = FixedSize(t);
  if (sz > 0) return {sz, nullptr};
  if (t == STRING) return SkipString(b, rem);
  return SkipType(b, rem, t, budget - 1);
}

// The budget counts nested levels, and it is tested before the type. Fixed-size members and
// strings are settled in SkipMember and spend none of it. On failure the length is 0.
Consumed SkipType(const uint8_t* b, int64_t rem, TType t, int budget) {
  if (budget == 0) return {0, errDepthLimitExceeded()};
  int sz = FixedSize(t);
  if (sz > 0) {
    if (rem >= sz) return {sz, nullptr};
    return {0, errBufferTooShort()};
  }
  switch (t) {
    case STRING:
      return SkipString(b, rem);
    case STRUCT: {
      int64_t off = 0;
      for (;;) {
        // Also catches a fixed-size member that overran on the pass before: an I64 field in 6
        // bytes moves off to 3 + 8 = 11, which is past rem.
        if (off >= rem) return {0, errBufferTooShort()};
        TType ft = static_cast<TType>(b[off]);
        off++;
        if (ft == STOP) return {off, nullptr};
        off += 2;
        // After the type and the two id bytes at least one byte must remain, since no encoded
        // value is empty.
        if (off >= rem) return {0, errBufferTooShort()};
        Consumed c = SkipMember(b + off, rem - off, ft, budget);
        if (c.err) return c;
        off += c.n;
      }
    }
    case MAP: {
      if (rem < 6) return {0, errBufferTooShort()};
      TType kt = static_cast<TType>(b[0]);
      TType vt = static_cast<TType>(b[1]);
      int32_t count = static_cast<int32_t>(LoadBE32(b + 2));
      if (count < 0) return {0, errDataLength()};
      int ks = FixedSize(kt), vs = FixedSize(vt);
      if (ks > 0 && vs > 0) {
        // Fixed-size pairs are measured by one multiplication, in 64 bits because count can be
        // near 2^31 and a pair may take 16 bytes.
        int64_t total = 6 + static_cast<int64_t>(count) * (ks + vs);
        if (rem < total) return {0, errBufferTooShort()};
        return {total, nullptr};
      }
      int64_t off = 6;
      for (int32_t i = 0; i < count; i++) {
        // Each item takes at least one byte, so this check ends the loop once the input runs out,
        // however large the count claims to be.
        if (off >= rem) return {0, errBufferTooShort()};
        Consumed c = SkipMember(b + off, rem - off, kt, budget);
        if (c.err) return c;
        off += c.n;
        if (off >= rem) return {0, errBufferTooShort()};
        c = SkipMember(b + off, rem - off, vt, budget);
        if (c.err) return c;
        off += c.n;
      }
      // The last value may be of fixed size and not yet checked. Ending exactly at rem is fine, as
      // a map has no stop byte. With count 0 the loop never runs and the key and value types go
      // unexamined.
      if (off > rem) return {0, errBufferTooShort()};
      return {off, nullptr};
    }
    case SET:
    case LIST: {
      if (rem < 5) return {0, errBufferTooShort()};
      TType et = static_cast<TType>(b[0]);
      int32_t count = static_cast<int32_t>(LoadBE32(b + 1));
      if (count < 0) return {0, errDataLength()};
      int es = FixedSize(et);
      if (es > 0) {
        // Three I32 elements give 5 + 3 * 4 = 17 bytes.
        int64_t total = 5 + static_cast<int64_t>(count) * es;
        if (rem < total) return {0, errBufferTooShort()};
        return {total, nullptr};
      }
      int64_t off = 5;
      for (int32_t i = 0; i < count; i++) {
        if (off >= rem) return {0, errBufferTooShort()};
        Consumed c = SkipMember(b + off, rem - off, et, budget);
        if (c.err) return c;
        off += c.n;
      }
      if (off > rem) return {0, errBufferTooShort()};
      return {off, nullptr};
    }
    default:
      return {0, UnknownDataType(t)};
  }
}

}  // namespace

Consumed Skip(std::span<const uint8_t> b, TType t) {
  // Comes before any look at t, so empty input with an unknown type reports a short buffer, not
  // the type.
  if (b.empty()) return {0, errBufferTooShort()};
  return SkipType(b.data(), static_cast<int64_t>(b.size()), t, defaultRecursionDepth);
}

}  // namespace cobble::thrift
