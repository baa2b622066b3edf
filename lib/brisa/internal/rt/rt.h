// Memory helpers of the codec over the run-time type layer: 48-bit packed integers, buffer
// growth, base64 of byte lists as JSON strings, and small type questions. Pure functions;
// safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/result.h"
#include "lib/rtype/type.h"

namespace brisa::internal::rt {

// The 48-bit two's-complement form of v; outside [-2^47, 2^47-1] a panic "int48 out of range".
uint64_t PackInt(int64_t v);
// Sign-extends bits 0 to 47.
int64_t UnpackInt(uint64_t w);

// buf with room for n more bytes: unchanged when capacity - length >= n, else a copy of the
// same length and capacity length + n + old capacity / 2 (at least 32).
void GuardSlice2(std::string* buf, size_t n);

// Appends src as one JSON string of standard base64 ("" for an empty source).
void EncodeBase64(std::string* out, std::string_view src);
// The bytes of standard base64 text, or base64fast's error.
base::Result<std::vector<uint8_t>> DecodeBase64(std::string_view text);

// True when a pooled buffer of this capacity may go back to its pool.
bool CanSizeResue(int64_t cap);

bool IsInt64(const rtype::Type* t);
bool IsUint32(const rtype::Type* t);

}  // namespace brisa::internal::rt
