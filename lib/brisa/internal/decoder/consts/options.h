// The decoder option word of the whole codec: the bits that Froze sets from a Config and that
// the front end, the parser and the decoder objects test. Constants only.
#pragma once

#include <cstdint>

namespace brisa::internal::decoder {

inline constexpr uint64_t OptionUseInt64 = 1;
inline constexpr uint64_t OptionUseNumber = 2;
inline constexpr uint64_t OptionUseUnicodeErrors = 4;
inline constexpr uint64_t OptionDisableUnknown = 8;
inline constexpr uint64_t OptionCopyString = 16;
inline constexpr uint64_t OptionValidateString = 32;
inline constexpr uint64_t OptionNoValidateJSON = 64;
inline constexpr uint64_t OptionCaseSensitive = 128;

}  // namespace brisa::internal::decoder
