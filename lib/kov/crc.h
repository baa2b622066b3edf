// The kov CRC-64 (CRC-64/XZ: reflected ECMA-182 polynomial, all-ones initial value and final
// XOR): the shared lookup table, a streaming digest and CRC64Combine for concatenations.
// The table is built once and read-only; a digest belongs to one thread at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kov {

inline constexpr uint64_t kCrc64Poly = 0xC96C5795D7870F42ULL;
inline constexpr int gf2Dim = 64;

using CrcTable = std::array<uint64_t, 256>;

// The package's 64-bit hash interface.
class Hash64 {
 public:
  virtual ~Hash64() = default;
  // Accepts every byte; never fails.
  virtual size_t Write(const uint8_t* p, size_t n) = 0;
  size_t Write(std::string_view s) {
    return Write(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  }
  // Appends the 8 bytes of the running value, most significant first, to b.
  virtual std::vector<uint8_t> Sum(std::vector<uint8_t> b) const = 0;
  virtual uint64_t Sum64() const = 0;
  virtual void Reset() = 0;
  virtual int Size() const { return 8; }
  virtual int BlockSize() const { return 1; }
};

// The process-wide table provider; every call returns the same table.
extern std::function<const CrcTable*()> DefaultCrcTable;

// The streaming CRC-64. The table is taken for the interface only; updates run the vectorised kernel,
// which computes the same checksum as the table loop.
class digest final : public Hash64 {
 public:
  digest(const CrcTable* /*tab*/, uint64_t init) : crc(init) {}
  using Hash64::Write;
  size_t Write(const uint8_t* p, size_t n) override;
  std::vector<uint8_t> Sum(std::vector<uint8_t> b) const override;
  uint64_t Sum64() const override { return crc; }
  void Reset() override { crc = 0; }

 private:
  uint64_t crc;
};

// A new digest whose running value is init (0: empty input; the CRC-64 of A: continue after A).
std::unique_ptr<Hash64> NewCRC(const CrcTable* tab, uint64_t init);

// The table loop of the checksum (the reference the vectorised kernel is checked against).
uint64_t crc64TableUpdate(const CrcTable& tab, uint64_t crc, const uint8_t* p, size_t n);

// The CRC-64 of A followed by B from crc1 = CRC(A), crc2 = CRC(B) and len2 = len(B). The
// zero-byte operators are built once (thread-safe static), so a call costs one matrix product
// per set bit of len2.
uint64_t CRC64Combine(uint64_t crc1, uint64_t crc2, uint64_t len2);
uint64_t gf2MatrixTimes(const uint64_t* mat, uint64_t vec);
void gf2MatrixSquare(uint64_t* square, const uint64_t* mat);

// Standard base64 (with padding) of the 8-byte big-endian form of crc.
std::string crc64Base64(uint64_t crc);

}  // namespace kov
