// The chunk checksums of HDFS blocks: CRC32C (through ISA-L) and CRC32 (through zlib), each
// chunk's sum stored as 4 big-endian bytes. Pure functions; any thread may call them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/base/error.h"

namespace sys::hdfs {

// The checksum types of the data-transfer protocol.
enum class ChecksumType : int { Null = 0, Crc32 = 1, Crc32c = 2 };

uint32_t Crc32c(const uint8_t* p, size_t n);
uint32_t Crc32(const uint8_t* p, size_t n);

// Checks data (n bytes, cut into chunks of bytesPerChecksum) against sums (4 bytes per chunk).
// An error names the first chunk whose sum differs; no checking for ChecksumType::Null.
base::Error VerifyChunks(ChecksumType type, uint32_t bytesPerChecksum, const uint8_t* data, size_t n,
                         const uint8_t* sums, size_t sumsLen);

}  // namespace sys::hdfs
