// Uniform random integers from a fast per-thread generator: no locks, no
// allocation, not for cryptography. Every function may be called from any thread.
#pragma once

#include <cstdint>

namespace utils::lang::fastrand {

// One uniformly distributed 32-bit value from the calling thread's generator.
uint32_t Uint32();

// Two draws: the first in bits 63..32, the second in bits 31..0.
uint64_t Uint64();

// Uint64 with bit 63 cleared: a value in [0, 2^63).
int64_t Int63();

// Exactly uniform values in [0, n). n <= 0 raises a base::Panic with the text
// "invalid argument to Int63n" / "invalid argument to Int31n" /
// "invalid argument to Intn".
int64_t Int63n(int64_t n);
int32_t Int31n(int32_t n);
int64_t Intn(int64_t n);

// The high 32 bits of Uint32() * n: a value in [0, n), 0 for n == 0. Cheaper
// than Int31n and uniform up to 1 in 2^32; uniform for powers of two.
uint32_t Uint32n(uint32_t n);

}  // namespace utils::lang::fastrand
