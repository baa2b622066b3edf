// The float32 of a number text: the double the text reads as, rounded to float32, except where
// that double lies exactly half way between two float32 values (the half step past the largest
// one included), where rounding it again could go the wrong way: there the text itself decides.
// Pure functions; any thread.
#pragma once

#include <string_view>

namespace brisa::internal::decoder::optdec {

// The largest float32 plus half its last step, 2^128 - 2^103: a double. At or past it a text
// rounds to infinity (the half step itself to even, away from the largest float32).
inline constexpr double kFloat32HalfStep = 0x1.ffffffp127;

// Whether rounding the double v to float32 needs its text: v lies half way between two float32
// values (either sign).
bool Float32NeedsText(double v);

// The float32 nearest to the number text s that reads as the double v, in *out; false when it
// is infinite. s is a JSON number or any text the float reader accepts (hexadecimal mantissas,
// a plus sign, underscores between digits), compared by its exact value; it is read only where
// Float32NeedsText(v). A v that is not a number gives a float32 that is not one.
bool Float32FromText(double v, std::string_view s, float* out);

}  // namespace brisa::internal::decoder::optdec
