/*
 * Decodes percent escapes for both public functions in one left-to-right pass; they differ only in
 * the flag that turns "+" into a blank.
 */
#include "lib/base/url_escape.h"

#include "lib/base/fmt.h"
#include "lib/base/strconv.h"

namespace base {
namespace {

Result<std::string> Unescape(std::string_view s, bool plusIsBlank) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      // A digit past the end counts as -1, so "a%2" fails just as "%zz" does.
      int hi = i + 1 < s.size() ? HexDigitValue(s[i + 1]) : -1;
      int lo = i + 2 < s.size() ? HexDigitValue(s[i + 2]) : -1;
      if (hi < 0 || lo < 0) {
        return New(Sprintf("invalid URL escape %q", std::string(s.substr(i, 3))));
      }
      out.push_back(static_cast<char>(hi << 4 | lo));
      // Decoded bytes are not scanned again: "%2541" gives "%41".
      i += 2;
    } else if (c == '+' && plusIsBlank) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

Result<std::string> PathUnescape(std::string_view s) { return Unescape(s, false); }

Result<std::string> QueryUnescape(std::string_view s) { return Unescape(s, true); }

}  // namespace base
