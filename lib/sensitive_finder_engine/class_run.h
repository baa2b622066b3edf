// Rule expressions that say only "the whole group is a run of m to n characters of one ASCII
// class" (^C{m,n}$), recognised when a rule is decoded and then tested on a group directly, as
// a regexp engine would decide them. Read-only once built: safe from any thread.
#pragma once

#include <bitset>
#include <cstddef>
#include <optional>
#include <string_view>

namespace sensitive_finder_engine {

class ClassRun {
 public:
  // The run exp states, when it is exactly "^", one class ("\d" or a bracket of ASCII letters,
  // digits and ranges of them), an optional count ("{m}" or "{m,n}") and "$"; none otherwise.
  static std::optional<ClassRun> Of(std::string_view exp);

  // Whether the whole of group is such a run (a group holds no line feed).
  bool Matches(std::string_view group) const {
    if (group.size() < min_ || group.size() > max_) return false;
    for (char c : group) {
      if (!bytes_[static_cast<unsigned char>(c)]) return false;
    }
    return true;
  }

 private:
  std::bitset<256> bytes_;  // ASCII only: a longer character is never in the class
  size_t min_ = 1;
  size_t max_ = 1;
};

}  // namespace sensitive_finder_engine
