// What every match of a rule expression must hold, worked out from the expression's text: at
// least a number of bytes, a run of some digits and, unless any will do, one byte of a set. A
// caller that knows a text holds no such match can skip searching it. Conservative: an expression the reader does not follow
// needs nothing. Pure values: safe from any thread.
#pragma once

#include <bitset>
#include <cstddef>
#include <string_view>

namespace sensitive_finder_engine {

// What is known of a text before searching it.
struct TextFacts {
  size_t longest = 0;        // the longest stretch of it a match could lie in, in bytes
  size_t digitRun = 0;       // the longest run of ASCII digits a match could hold
  std::bitset<128> present;  // its ASCII bytes
  bool longer = false;       // whether it holds bytes of longer (or invalid) characters
};

struct MatchNeeds {
  size_t minBytes = 0;
  // Unless anyByte, every match holds one of these bytes: the ASCII bytes in ascii, or (when
  // nonAscii) a byte of a longer or invalid character.
  bool anyByte = true;
  std::bitset<128> ascii;
  bool nonAscii = false;
  size_t minDigitRun = 0;  // every match holds a run of this many ASCII digits

  // The needs of every match of the RE2 expression exp (nothing for one not followed).
  static MatchNeeds Of(std::string_view exp);

  // Whether a text so described may hold a match.
  bool MayMatch(const TextFacts& text) const {
    if (text.longest < minBytes || text.digitRun < minDigitRun) return false;
    return anyByte || (ascii & text.present).any() || (nonAscii && text.longer);
  }
};

}  // namespace sensitive_finder_engine
