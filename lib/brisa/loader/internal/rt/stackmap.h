// Pointer maps of a frame's argument or local area in their binary form (an 8-byte header N, L,
// then N bitmaps of ceil(L / 8) bytes, least significant bit first), and the builder the
// calling-convention adapter fills. Values; a builder belongs to one thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace brisa::loader::internal::rt {

// A growing bit list: bit i in byte i / 8 at position i % 8.
struct Bitmap {
  int N = 0;
  std::vector<uint8_t> B;
  void Append(int bv);
  void AppendMany(int n, int bv);
};

// A read-only view of one bitmap.
struct BitVec {
  uintptr_t N = 0;
  const uint8_t* B = nullptr;
  int Bit(uintptr_t i) const { return (B[i / 8] >> (i % 8)) & 1; }
  std::string String() const;
};

inline constexpr int _StackMapSize = 12;

class StackMap {
 public:
  int32_t BitmapNums() const { return n_; }
  int32_t BitmapLen() const { return l_; }
  int BitmapBytes() const { return (l_ + 7) / 8; }
  static constexpr int StackMapHeaderSize() { return 8; }
  int BinaryLen() const { return StackMapHeaderSize() + BitmapBytes() * n_; }
  BitVec Get(int i) const;
  // The binary form: exactly BinaryLen bytes.
  const std::vector<uint8_t>& MarshalBinary() const { return bin_; }
  std::string String() const;

 private:
  friend class StackMapBuilder;
  int32_t n_ = 0;
  int32_t l_ = 0;
  std::vector<uint8_t> bin_;
};

class StackMapBuilder {
 public:
  void AddField(bool ptr) { b_.Append(ptr ? 1 : 0); }
  void AddFields(int n, bool ptr) { b_.AppendMany(n, ptr ? 1 : 0); }
  // A map of one bitmap holding the bits added so far; the builder stays unchanged.
  StackMap Build() const;

 private:
  Bitmap b_;
};

}  // namespace brisa::loader::internal::rt
