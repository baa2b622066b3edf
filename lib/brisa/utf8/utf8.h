// UTF-8 checking and correction of the codec: Validate / ValidateString answer whether text is
// well-formed UTF-8, CorrectWith copies text with every invalid byte replaced. Pure functions,
// safe from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace brisa::utf8 {

// Appends src to dst, each byte that is not part of a well-formed UTF-8 sequence replaced by
// repl, and returns dst. Texts of any size are handled (offsets are 64-bit).
std::string CorrectWith(std::string dst, std::string_view src, std::string_view repl);

// True when the bytes are valid UTF-8 (an empty or null buffer is).
bool Validate(std::span<const uint8_t> b);

// True when the string is empty or valid UTF-8.
bool ValidateString(std::string_view s);

}  // namespace brisa::utf8
