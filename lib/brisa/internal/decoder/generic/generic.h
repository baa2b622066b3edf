// The generic value decoder, interpreted form: decodes one JSON value from a position of a
// text into an untyped value (maps, lists, texts, numbers, booleans, null) with an explicit
// state stack instead of recursion. Reentrant: any number of threads may decode at once.
#pragma once

#include <cstdint>
#include <string_view>

#include "lib/rtype/any.h"

namespace brisa::internal::decoder::generic {

// States of the state stack: what the next token may be.
inline constexpr int64_t _S_val = 1;        // the slot waits for a value
inline constexpr int64_t _S_arr = 2;        // open list, last element complete
inline constexpr int64_t _S_arr_0 = 3;      // slot of element 0 of a new list
inline constexpr int64_t _S_obj = 4;        // open object, last member complete
inline constexpr int64_t _S_obj_0 = 5;      // new object
inline constexpr int64_t _S_obj_delim = 6;  // slot of the value of a key just read
inline constexpr int64_t _S_obj_sep = 7;    // open object after a comma

inline constexpr uint64_t _S_vmask = (1u << _S_val) | (1u << _S_arr_0);
inline constexpr uint64_t _S_omask_key = (1u << _S_obj_0) | (1u << _S_obj_sep);
inline constexpr uint64_t _S_omask_end = (1u << _S_obj) | (1u << _S_obj_0);

// Entries of the state stack.
inline constexpr int64_t _MaxStack = 4096;

// The outcome of one decode: the position just past the value (or where it failed) and 0 or a
// parsing code (1 eof, 2 invalid char, 7 nesting, or the kernels' codes).
struct Outcome {
  int64_t pos;
  uint64_t code;
};

// Decodes the value that starts at pos (blanks allowed before it) into *dst; trailing text is
// left to the caller. opts is the decoder option word (OptionUseInt64, OptionUseNumber,
// OptionUseUnicodeErrors, OptionValidateString; texts are always copies). On failure *dst is
// empty. Containers nest at most rt::MaxNativeNesting levels, so that the result can be
// destroyed on a worker stack.
Outcome DecodeValue(std::string_view text, int64_t pos, uint64_t opts, rtype::Any* dst);

}  // namespace brisa::internal::decoder::generic
