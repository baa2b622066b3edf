// The masker: turns one text into its masked form by a data kind (or a caller's own rule):
// leading and trailing characters stay, the middle becomes "*" except listed characters.
// The kind table is built once and read-only afterwards; every function is safe from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sensitive_finder_engine::masker {

// Computes (start, end) kept-character counts from a value.
using DynamicPositionFunc = std::function<std::pair<int64_t, int64_t>(std::string_view)>;

// The masking rule of one data kind.
struct MaskPosition {
  int64_t Start = 0;                         // leading characters kept
  int64_t End = 0;                           // trailing characters kept
  std::vector<std::string> UnmarkedChar;     // characters never masked, one per entry
  std::map<char32_t, bool> UnmarkedCharRune; // the same as code points (carried, not consulted)
  std::string SplitChar;                     // parts between separators are masked on their own
  DynamicPositionFunc DynamicPosition;       // when set, replaces Start and End
  bool NotMaskLeast = false;                 // too short a value stays unchanged
  int64_t StartOffset = 0;                   // added to the start
  int64_t EndOffset = 0;                     // added to the end
};

// The built-in table of the 17 data kinds ("unknown" is the rule of every other kind).
const std::map<std::string, MaskPosition, std::less<>>& SensitiveMarkPosition();

// The table rule of kind, or the rule of "unknown" when kind is not listed.
const MaskPosition& PositionOfKind(std::string_view kind);

// Masks data by the table rule of kind, or by the rule of "unknown" when kind is not listed.
std::string MaskDataWithKind(std::string_view data, std::string_view kind);

// Masks data by a rule of the caller's own. Negative start or end counts count as zero. A value
// no longer than the kept characters together is masked whole (NotMaskLeast: left unchanged).
std::string MaskDataCustom(std::string_view data, const MaskPosition& position);

// The (start, end) character counts the rule keeps for data, offsets included.
std::pair<int64_t, int64_t> GetStartAndEnd(std::string_view data, const MaskPosition& position);

// Every character of data that is one of chars stays, every other becomes mask.
std::string StringRepeatWithUnrepeatedChar(std::string_view data, std::string_view mask,
                                           const std::vector<std::string>& chars);

// Appends to b, for the characters start..end-1 of data, the character itself when it is one
// of chars, else mask. Requires 0 <= start <= end <= data.size().
void StringRepeatWithUnrepeatedCharRune(std::u32string_view data, std::string_view mask,
                                        const std::vector<std::string>& chars, size_t start,
                                        size_t end, std::string& b);

// Builds the table; the engine's start-up calls it (later calls do nothing).
void Init();

}  // namespace sensitive_finder_engine::masker
