// The reflection encoder: writes a record as a Thrift binary struct (no message envelope),
// driven by its descriptors, and computes the exact encoded size beforehand. The container
// routines (lists, sets, maps) are declared here too. Any number of threads may encode at
// once; a record must not change while it is measured or encoded.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/result.h"
#include "lib/cobble/reflect/desc.h"
#include "lib/rtype/type_of.h"

namespace cobble::reflect {

inline constexpr int fieldHeaderLen = 3;
inline constexpr int listHeaderLen = 5;
inline constexpr int mapHeaderLen = 6;
inline constexpr int strHeaderLen = 4;

// The growable output of the encoder routines. Over a vector it appends and grows it; over
// a fixed buffer it records an overflow instead of writing past the end.
class Writer {
 public:
  // Appends after v's current contents, with room for `reserve` bytes at first.
  explicit Writer(std::vector<uint8_t>& v, size_t reserve = 0);
  Writer(uint8_t* buf, size_t n);
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Ends the writing: a vector is cut to what was written. Returns the bytes written.
  size_t Finish();
  bool overflowed() const { return overflow_; }
  size_t Written() const { return static_cast<size_t>(cur_ - start_) + spilled_; }

  void PutU8(uint8_t v) {
    if (cur_ == end_) Grow(1);
    *cur_++ = v;
  }
  void PutBE16(uint16_t v) {
    if (end_ - cur_ < 2) Grow(2);
    cur_[0] = static_cast<uint8_t>(v >> 8);
    cur_[1] = static_cast<uint8_t>(v);
    cur_ += 2;
  }
  void PutBE32(uint32_t v) {
    if (end_ - cur_ < 4) Grow(4);
    v = __builtin_bswap32(v);
    std::memcpy(cur_, &v, 4);
    cur_ += 4;
  }
  void PutBE64(uint64_t v) {
    if (end_ - cur_ < 8) Grow(8);
    v = __builtin_bswap64(v);
    std::memcpy(cur_, &v, 8);
    cur_ += 8;
  }
  void PutBytes(const void* p, size_t n) {
    if (static_cast<size_t>(end_ - cur_) < n) Grow(n);
    if (n) std::memcpy(cur_, p, n);
    cur_ += n;
  }
  // A field header: wire type and big-endian id.
  void PutFieldHeader(uint8_t wt, uint16_t id) {
    if (end_ - cur_ < 3) Grow(3);
    cur_[0] = wt;
    cur_[1] = static_cast<uint8_t>(id >> 8);
    cur_[2] = static_cast<uint8_t>(id);
    cur_ += 3;
  }

 private:
  void Grow(size_t n);

  uint8_t* start_;
  uint8_t* cur_;
  uint8_t* end_;
  std::vector<uint8_t>* vec_ = nullptr;
  size_t base_ = 0;          // vector mode: where this writer started
  std::vector<uint8_t> scratch_;  // fixed mode: where writes go after an overflow
  size_t spilled_ = 0;
  bool overflow_ = false;
};

void appendUint16(Writer& b, uint16_t v);
void appendUint32(Writer& b, uint32_t v);
void appendUint64(Writer& b, uint64_t v);

// Entry points over a type descriptor: t is a record type (v addresses the record) or a
// reference to one (v addresses the reference; a null reference is the stop byte alone).
size_t EncodedSize(const rtype::Type* t, const void* v);
base::Error Append(std::vector<uint8_t>& b, const rtype::Type* t, const void* v);
// Into a caller's buffer: the bytes written, or an error when the buffer is too small.
base::Result<size_t> AppendTo(std::span<uint8_t> out, const rtype::Type* t, const void* v);

template <class T>
size_t EncodedSize(const T& v) {
  return EncodedSize(rtype::TypeOf<T>(), &v);
}
template <class T>
size_t EncodedSize(T* v) {
  const T* p = v;
  return EncodedSize(rtype::TypeOf<const T*>(), &p);
}
template <class T>
size_t EncodedSize(const std::shared_ptr<T>& v) {
  return EncodedSize(v.get());
}
template <class T>
base::Error Append(std::vector<uint8_t>& b, const T& v) {
  return Append(b, rtype::TypeOf<T>(), &v);
}
template <class T>
base::Error Append(std::vector<uint8_t>& b, T* v) {
  const T* p = v;
  return Append(b, rtype::TypeOf<const T*>(), &p);
}
template <class T>
base::Error Append(std::vector<uint8_t>& b, const std::shared_ptr<T>& v) {
  return Append(b, v.get());
}

// The routines the descriptors name.
base::Error appendStruct(const tType* t, Writer& b, const void* base);
base::Error appendAny(const tType* t, Writer& b, const void* p);
size_t encodedStructSize(const tType* t, const void* base);
size_t encodedListSize(const tType* t, const void* p);
size_t encodedMapSize(const tType* t, const void* p);
base::Error withFieldErr(const base::Error& err, const structDesc* sd, const tField* f);

// Container encoders.
void registerListAppendFunc(ttype kind, appendFuncType f);
void registerMapAppendFunc(ttype kind, ttype vkind, appendFuncType f);
void registerContainerEncoders();
void updateListAppendFunc(tType* t);
void updateMapAppendFunc(tType* t);
base::Error appendListAny(const tType* t, Writer& b, const void* p);
base::Error appendMapAnyAny(const tType* t, Writer& b, const void* p);
base::Error checkMapN(int64_t remaining);

}  // namespace cobble::reflect
