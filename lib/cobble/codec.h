// The public entry points of the Thrift binary codec: the encoded size of a tagged record,
// encoding into a caller's buffer and decoding one struct body. Stateless; any number of
// threads may call them at once, but a record must not change while it is sized or encoded.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "lib/base/error.h"
#include "lib/cobble/reflect/decoder.h"
#include "lib/cobble/reflect/encoder.h"
#include "lib/cobble/thrift/exception.h"
#include "lib/cobble/thrift/types.h"
#include "lib/rtype/type_of.h"

namespace cobble {

// The writer argument (thrift::NocopyWriter) is accepted and ignored: every caller passes none.
using thrift::NocopyWriter;

// The result of EncodeObject: the bytes written at the start of the buffer, and an error.
struct Written {
  int64_t n = 0;
  base::Error err;
};

// Encodes the record that v addresses (t a record type, or a pointer type to one with v the
// address of the pointer) at the start of buf. Never writes beyond buf.
Written EncodeObject(std::span<uint8_t> buf, NocopyWriter* writer, const rtype::Type* t, const void* v);

// The number of bytes EncodeObject writes for the record now; 1 for a null record pointer.
template <class T>
int64_t EncodedSize(const T* v) {
  return static_cast<int64_t>(reflect::EncodedSize(v));
}
template <class T>
int64_t EncodedSize(const T& v) {
  return static_cast<int64_t>(reflect::EncodedSize(v));
}
template <class T>
int64_t EncodedSize(const std::shared_ptr<T>& v) {
  return EncodedSize(static_cast<const T*>(v.get()));
}

template <class T>
Written EncodeObject(std::span<uint8_t> buf, NocopyWriter* writer, const T* v) {
  return EncodeObject(buf, writer, rtype::TypeOf<const T*>(), &v);
}
template <class T>
Written EncodeObject(std::span<uint8_t> buf, NocopyWriter* writer, const T& v) {
  return EncodeObject(buf, writer, rtype::TypeOf<T>(), &v);
}
template <class T>
Written EncodeObject(std::span<uint8_t> buf, NocopyWriter* writer, const std::shared_ptr<T>& v) {
  return EncodeObject(buf, writer, static_cast<const T*>(v.get()));
}

// Decodes one struct body from the start of buf into *v. Returns the bytes consumed up to and
// including the stop byte; bytes after it are not read.
template <class T>
thrift::Consumed DecodeObject(std::span<const uint8_t> buf, T* v) {
  return reflect::Decode(buf, rtype::TypeOf<T*>(), &v);
}
// A record passed by value cannot be filled.
template <class T>
thrift::Consumed DecodeObject(std::span<const uint8_t>, const T&) {
  return {0, base::New("not a pointer")};
}

}  // namespace cobble
