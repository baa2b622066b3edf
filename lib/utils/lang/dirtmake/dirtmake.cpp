#include "lib/utils/lang/dirtmake/dirtmake.h"

#include "lib/base/panic.h"

namespace utils::lang::dirtmake {

void Slice::resize(size_t n) {
  if (n > cap_) base::ThrowPanic("dirtmake.Slice: length above capacity");
  len_ = n;
}

Slice Bytes(int64_t len, int64_t cap) {
  if (len < 0 || cap < len) base::ThrowPanic("dirtmake.Bytes: len out of range");
  Slice s;
  s.data_ = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(cap));
  s.len_ = static_cast<size_t>(len);
  s.cap_ = static_cast<size_t>(cap);
  return s;
}

}  // namespace utils::lang::dirtmake
