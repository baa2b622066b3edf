/*
 * Encodes and decodes single items of the Thrift binary protocol in byte regions supplied by the
 * caller. No position is kept between calls, so a caller moves on by the length each one returns.
 * Writers that store bytes check the room first and then put integers down highest byte first.
 * Readers report bad input in the err of their result instead of throwing, and leave the length
 * and values accepted so far filled in.
 */
#include "lib/cobble/unknown/binary.h"

#include <bit>
#include <cstring>

#include "lib/base/panic.h"
#include "lib/cobble/unknown/fields.h"

namespace cobble::unknown {
namespace {

// Checks the room rule before anything is written.
void need(std::span<uint8_t> buf, size_t n) {
  // Has to run before the first store, because putBE and the direct stores check no bounds
  // themselves.
  if (buf.size() < n) base::ThrowPanic(std::string("binary protocol: write past the end of its region"));
}

// Stores the low n bytes of v, highest first: 0x0102 with n 2 gives 01 02. The caller has already
// checked the room.
void putBE(uint8_t* p, uint64_t v, int n) {
  for (int i = n - 1; i >= 0; i--) *p++ = static_cast<uint8_t>(v >> (8 * i));
}

// Does not sign-extend; callers narrow the result to get negatives back. FF FF gives 65535, which
// becomes -1 as int16_t.
uint64_t getBE(const uint8_t* p, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; i++) v = (v << 8) | p[i];
  return v;
}

// The step through int8_t makes bytes from 0x80 up negative: 0xFF gives -1, while 0x0C gives 12.
int64_t typeOf(uint8_t b) { return static_cast<int8_t>(b); }

// All or nothing: a short region leaves the value zero and the length 0, unlike the container
// headers, which report a partial length.
template <class T>
ReadResult<T> fixed(std::span<const uint8_t> buf, int n) {
  ReadResult<T> r;
  if (buf.size() < static_cast<size_t>(n)) {
    r.err = InvalidDataLength();
    return r;
  }
  uint64_t v = getBE(buf.data(), n);
  // The 64 bits are the double's own pattern. A static_cast would convert the number instead,
  // turning 3FF0000000000000 into about 4.6e18 rather than 1.0.
  if constexpr (std::is_same_v<T, double>) {
    r.value = std::bit_cast<double>(v);
  } else {
    r.value = static_cast<T>(v);
  }
  r.length = n;
  return r;
}

}  // namespace

// The name is dropped, since the binary form carries only type and id. An id of -1 is stored as FF
// FF.
int binaryProtocol::WriteFieldBegin(std::span<uint8_t> buf, std::string_view, int64_t typeID, int16_t id) const {
  need(buf, 3);
  buf[0] = static_cast<uint8_t>(typeID);
  putBE(buf.data() + 1, static_cast<uint16_t>(id), 2);
  return 3;
}

int binaryProtocol::WriteFieldStop(std::span<uint8_t> buf) const {
  need(buf, 1);
  buf[0] = 0;
  return 1;
}

int binaryProtocol::WriteMapBegin(std::span<uint8_t> buf, int64_t keyType, int64_t valueType, int64_t size) const {
  need(buf, 6);
  buf[0] = static_cast<uint8_t>(keyType);
  buf[1] = static_cast<uint8_t>(valueType);
  // ReadMapBegin takes these four bytes as a signed number, so a size must fit a non-negative
  // int32_t to be read back.
  putBE(buf.data() + 2, static_cast<uint32_t>(size), 4);
  return 6;
}

int binaryProtocol::WriteListBegin(std::span<uint8_t> buf, int64_t elemType, int64_t size) const {
  need(buf, 5);
  buf[0] = static_cast<uint8_t>(elemType);
  putBE(buf.data() + 1, static_cast<uint32_t>(size), 4);
  return 5;
}

int binaryProtocol::WriteSetBegin(std::span<uint8_t> buf, int64_t elemType, int64_t size) const {
  return WriteListBegin(buf, elemType, size);
}

int binaryProtocol::WriteBool(std::span<uint8_t> buf, bool v) const { return WriteByte(buf, v ? 1 : 0); }

int binaryProtocol::WriteByte(std::span<uint8_t> buf, int8_t v) const {
  need(buf, 1);
  buf[0] = static_cast<uint8_t>(v);
  return 1;
}

int binaryProtocol::WriteI16(std::span<uint8_t> buf, int16_t v) const {
  need(buf, 2);
  putBE(buf.data(), static_cast<uint16_t>(v), 2);
  return 2;
}

int binaryProtocol::WriteI32(std::span<uint8_t> buf, int32_t v) const {
  need(buf, 4);
  putBE(buf.data(), static_cast<uint32_t>(v), 4);
  return 4;
}

int binaryProtocol::WriteI64(std::span<uint8_t> buf, int64_t v) const {
  need(buf, 8);
  putBE(buf.data(), static_cast<uint64_t>(v), 8);
  return 8;
}

int binaryProtocol::WriteDouble(std::span<uint8_t> buf, double v) const {
  return WriteI64(buf, std::bit_cast<int64_t>(v));
}

int binaryProtocol::WriteString(std::span<uint8_t> buf, std::string_view v) const {
  need(buf, 4 + v.size());
  putBE(buf.data(), static_cast<uint32_t>(v.size()), 4);
  // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
  if (!v.empty()) std::memcpy(buf.data() + 4, v.data(), v.size());
  return 4 + static_cast<int>(v.size());
}

ReadResult<FieldBeginItem> binaryProtocol::ReadFieldBegin(std::span<const uint8_t> buf) const {
  ReadResult<FieldBeginItem> r;
  if (buf.empty()) {
    r.err = InvalidDataLength();
    return r;
  }
  r.value.typeID = typeOf(buf[0]);
  r.length = 1;
  // No id follows a stop byte, so this return must precede the 3-byte check; otherwise a stop at
  // the end of the region would fail.
  if (buf[0] == 0) return r;
  if (buf.size() < 3) {
    r.err = InvalidDataLength();
    return r;
  }
  r.value.id = static_cast<int16_t>(getBE(buf.data() + 1, 2));
  r.length = 3;
  return r;
}

ReadResult<MapBeginItem> binaryProtocol::ReadMapBegin(std::span<const uint8_t> buf) const {
  ReadResult<MapBeginItem> r;
  // Takes the type bytes one by one so that a cut-off header still tells what was there: the
  // single byte 0B gives keyType 11, length 1 and an error.
  for (size_t i = 0; i < 2; i++) {
    if (buf.size() <= i) {
      r.err = InvalidDataLength();
      return r;
    }
    (i == 0 ? r.value.keyType : r.value.valueType) = typeOf(buf[i]);
    r.length = static_cast<int>(i + 1);
  }
  if (buf.size() < 6) {
    r.err = InvalidDataLength();
    return r;
  }
  // Set before the sign check, so a negative size reports 6 bytes consumed while value.size stays
  // 0.
  r.length = 6;
  int32_t size = static_cast<int32_t>(getBE(buf.data() + 2, 4));
  if (size < 0) {
    r.err = InvalidDataLength();
    return r;
  }
  r.value.size = size;
  return r;
}

ReadResult<ListBeginItem> binaryProtocol::ReadListBegin(std::span<const uint8_t> buf) const {
  ReadResult<ListBeginItem> r;
  if (buf.empty()) {
    r.err = InvalidDataLength();
    return r;
  }
  r.value.elemType = typeOf(buf[0]);
  r.length = 1;
  if (buf.size() < 5) {
    r.err = InvalidDataLength();
    return r;
  }
  r.length = 5;
  int32_t size = static_cast<int32_t>(getBE(buf.data() + 1, 4));
  if (size < 0) {
    r.err = InvalidDataLength();
    return r;
  }
  r.value.size = size;
  return r;
}

ReadResult<bool> binaryProtocol::ReadBool(std::span<const uint8_t> buf) const {
  ReadResult<bool> r;
  ReadResult<int8_t> b = ReadByte(buf);
  r.value = b.length == 1 && b.value == 1;
  r.length = b.length;
  r.err = b.err;
  return r;
}

ReadResult<int8_t> binaryProtocol::ReadByte(std::span<const uint8_t> buf) const { return fixed<int8_t>(buf, 1); }
ReadResult<int16_t> binaryProtocol::ReadI16(std::span<const uint8_t> buf) const { return fixed<int16_t>(buf, 2); }
ReadResult<int32_t> binaryProtocol::ReadI32(std::span<const uint8_t> buf) const { return fixed<int32_t>(buf, 4); }
ReadResult<int64_t> binaryProtocol::ReadI64(std::span<const uint8_t> buf) const { return fixed<int64_t>(buf, 8); }
ReadResult<double> binaryProtocol::ReadDouble(std::span<const uint8_t> buf) const { return fixed<double>(buf, 8); }

ReadResult<std::string> binaryProtocol::ReadString(std::span<const uint8_t> buf) const {
  ReadResult<std::string> r;
  if (buf.size() < 4) {
    r.err = InvalidDataLength();
    return r;
  }
  r.length = 4;
  int32_t n = static_cast<int32_t>(getBE(buf.data(), 4));
  // The sign is tested before the cast, which would make a negative n huge. The subtraction cannot
  // wrap, as at least 4 bytes are known to exist. With 8 bytes and n 5, 4 < 5 fails the read and
  // the length stays 4.
  if (n < 0 || buf.size() - 4 < static_cast<size_t>(n)) {
    r.err = InvalidDataLength();
    return r;
  }
  r.value.assign(reinterpret_cast<const char*>(buf.data() + 4), static_cast<size_t>(n));
  r.length = 4 + n;
  return r;
}

}  // namespace cobble::unknown
