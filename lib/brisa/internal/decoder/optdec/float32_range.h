// Where a number text stops being a finite float32: decided from the double the text reads as,
// and from the text itself when that double is the half step above the largest float32 (the
// double rounding there would refuse texts just below it). Pure functions; any thread.
#pragma once

#include <cfloat>
#include <cmath>
#include <string_view>

namespace brisa::internal::decoder::optdec {

// The largest float32 plus half its last step, 2^128 - 2^103: a double.
inline constexpr double kFloat32HalfStep = 0x1.ffffffp127;

// Whether the double v is the half step (either sign), where only its text tells the way.
inline bool AtFloat32HalfStep(double v) { return std::fabs(v) == kFloat32HalfStep; }

// Whether the number text s (the JSON grammar), read as the double v, rounds to a float32
// infinity: its exact value is at least the half step, which rounds to even, away from the
// largest float32. s is read only when v is at the half step.
bool Float32Overflows(double v, std::string_view s);

// The float32 of v, which Float32Overflows let through: the largest float32 (of v's sign) at
// the half step, whose text lies below it; else v rounded.
inline float ToFloat32(double v) {
  if (AtFloat32HalfStep(v)) return std::copysign(FLT_MAX, static_cast<float>(v));
  return static_cast<float>(v);
}

}  // namespace brisa::internal::decoder::optdec
