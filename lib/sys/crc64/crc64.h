// CRC-64/ECMA-182 in its reflected form with all-ones initial value and final
// XOR (the checksum the kov store reports): the wide folding kernel where the processor has
// it (crc64_fold.h), ISA-L's vectorised kernel elsewhere.
// Update chains like a streaming update: Update(Update(0, a), b) == Checksum(a + b).
// Pure functions; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lib/base/io.h"
#include "lib/base/result.h"

namespace sys::crc64 {

// The checksum of data appended to a stream whose checksum so far is crc
// (0 for an empty stream).
uint64_t Update(uint64_t crc, const uint8_t* data, size_t n);
inline uint64_t Update(uint64_t crc, std::string_view data) {
  return Update(crc, reinterpret_cast<const uint8_t*>(data.data()), data.size());
}

// The checksum of one buffer.
inline uint64_t Checksum(std::string_view data) { return Update(0, data); }

// Reads r to its end and returns the checksum of everything read, or the
// first read error (io.EOF ends the stream and is no error).
base::Result<uint64_t> ChecksumReader(base::Reader& r);

}  // namespace sys::crc64
