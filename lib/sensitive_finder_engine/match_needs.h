// What every match of a rule expression must hold, worked out from the expression's text: at
// least a number of bytes and, unless any will do, one byte of a set. A caller that knows a text
// holds neither can skip searching it. Conservative: an expression the reader does not follow
// needs nothing. Pure values: safe from any thread.
#pragma once

#include <bitset>
#include <cstddef>
#include <string_view>

namespace sensitive_finder_engine {

struct MatchNeeds {
  size_t minBytes = 0;
  // Unless anyByte, every match holds one of these bytes: the ASCII bytes in ascii, or (when
  // nonAscii) a byte of a longer or invalid character.
  bool anyByte = true;
  std::bitset<128> ascii;
  bool nonAscii = false;

  // The needs of every match of the RE2 expression exp (nothing for one not followed).
  static MatchNeeds Of(std::string_view exp);

  // Whether a text whose longest stretch a match could lie in is `longest` bytes, holding the
  // ASCII bytes `present` (and bytes of longer characters when `longer`), may hold a match.
  bool MayMatch(size_t longest, const std::bitset<128>& present, bool longer) const {
    if (longest < minBytes) return false;
    return anyByte || (ascii & present).any() || (nonAscii && longer);
  }
};

}  // namespace sensitive_finder_engine
