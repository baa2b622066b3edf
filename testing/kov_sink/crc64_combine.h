// The CRC-64/XZ of a concatenation from the checksums of its pieces (GF(2) zero-operator
// method), so the sink can report a multipart object's checksum without its bytes.
// The operator tables are built once (thread-safe static); calls are safe from any thread.
#pragma once

#include <cstdint>

namespace testing_util::kov_sink {

// The checksum of A followed by B, given crc_a = CRC(A), crc_b = CRC(B) and len_b = |B|.
uint64_t Crc64Concat(uint64_t crc_a, uint64_t crc_b, uint64_t len_b);

}  // namespace testing_util::kov_sink
