// Bit lists, their views and the binary pointer maps built from them.
#include "lib/brisa/loader/internal/rt/stackmap.h"

#include "lib/base/fmt.h"
#include "lib/base/panic.h"

namespace brisa::loader::internal::rt {

void Bitmap::Append(int bv) {
  if (N >= 8 * static_cast<int>(B.size())) B.push_back(0);
  if (bv) {
    B[N / 8] |= static_cast<uint8_t>(1u << (N % 8));
  } else {
    B[N / 8] &= static_cast<uint8_t>(~(1u << (N % 8)));
  }
  ++N;
}

void Bitmap::AppendMany(int n, int bv) {
  for (int i = 0; i < n; ++i) Append(bv);
}

std::string BitVec::String() const {
  std::string bits;
  for (uintptr_t i = 0; i < N; ++i) {
    if (i) bits += ", ";
    bits += std::to_string(Bit(i));
  }
  return base::Sprintf("BitVec { %s }", bits);
}

BitVec StackMap::Get(int i) const {
  return BitVec{static_cast<uintptr_t>(l_), bin_.data() + StackMapHeaderSize() + i * BitmapBytes()};
}

std::string StackMap::String() const {
  std::string s = "StackMap {";
  for (int i = 0; i < n_; ++i) s += "\n    " + Get(i).String();
  return s + "\n}";
}

StackMap StackMapBuilder::Build() const {
  int nb = static_cast<int>(b_.B.size());
  StackMap m;
  m.n_ = 1;
  m.l_ = b_.N;
  m.bin_.assign(_StackMapSize + nb - 1, 0);
  for (int i = 0; i < 4; ++i) {
    m.bin_[i] = static_cast<uint8_t>(uint32_t(m.n_) >> (8 * i));
    m.bin_[4 + i] = static_cast<uint8_t>(uint32_t(m.l_) >> (8 * i));
  }
  for (int i = 0; i < nb; ++i) m.bin_[8 + i] = b_.B[i];
  if (static_cast<int>(m.bin_.size()) < m.BinaryLen()) {
    base::ThrowPanic(base::Sprintf("stackmap allocation too small: allocated %d, required %d",
                                   m.bin_.size(), m.BinaryLen()));
  }
  // The binary form is exactly BinaryLen bytes (an empty map allocates one spare byte).
  m.bin_.resize(m.BinaryLen());
  return m;
}

}  // namespace brisa::loader::internal::rt
