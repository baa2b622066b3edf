/*
 * Computes CRC32C and CRC32 and compares them chunk by chunk with the sums that came with the
 * data.
 */
#include "lib/sys/hdfs/checksum.h"

#include <isa-l/crc.h>
#include <zlib.h>

#include <string>

namespace sys::hdfs {

uint32_t Crc32c(const uint8_t* p, size_t n) {
  // The ISA-L function leaves out the usual inversions, so the all-ones seed and the final
  // complement supply them.
  return ~crc32_iscsi(const_cast<unsigned char*>(p), static_cast<int>(n), 0xFFFFFFFFu);
}

uint32_t Crc32(const uint8_t* p, size_t n) {
  return static_cast<uint32_t>(::crc32_z(0, p, n));
}

base::Error VerifyChunks(ChecksumType type, uint32_t bytesPerChecksum, const uint8_t* data, size_t n,
                         const uint8_t* sums, size_t sumsLen) {
  if (type == ChecksumType::Null) return nullptr;
  if (bytesPerChecksum == 0) return base::New("checksum: zero bytes per checksum");
  // Rounds up for a short last chunk: 1100 bytes in 512-byte chunks make 3 chunks, 12 checksum
  // bytes and a last chunk of 76 bytes.
  const size_t chunks = (n + bytesPerChecksum - 1) / bytesPerChecksum;
  if (sumsLen != chunks * 4) {
    return base::New("checksum: " + std::to_string(sumsLen) + " checksum bytes for " + std::to_string(n) +
                     " data bytes");
  }
  for (size_t i = 0; i < chunks; i++) {
    const size_t off = i * bytesPerChecksum;
    const size_t len = std::min<size_t>(bytesPerChecksum, n - off);
    const uint32_t got = type == ChecksumType::Crc32c ? Crc32c(data + off, len) : Crc32(data + off, len);
    const uint8_t* s = sums + i * 4;
    // Big-endian, whatever the byte order of the host.
    const uint32_t want = (uint32_t(s[0]) << 24) | (uint32_t(s[1]) << 16) | (uint32_t(s[2]) << 8) | s[3];
    if (got != want) return base::New("checksum mismatch in chunk " + std::to_string(i));
  }
  return nullptr;
}

}  // namespace sys::hdfs
