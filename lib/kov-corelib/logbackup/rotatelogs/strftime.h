// A compiled strftime-style pattern for log-file names. A compiled Pattern
// is immutable and may be used from several threads at once.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/base/result.h"
#include "lib/base/time.h"

namespace kov_corelib::logbackup::rotatelogs {

// Conversions: %Y (year, 4 digits), %y (2 digits), %m, %d, %H, %I, %M, %S
// (2 digits each), %e (day, blank-padded), %j (day of year, 3 digits), %p
// (AM/PM), %a %A %b %h %B (English names), %F (%Y-%m-%d), %T (%H:%M:%S),
// %D (%m/%d/%y), %R (%H:%M), %n, %t and %%. Every other character is copied;
// any other conversion, or a lone % at the end, is rejected.
class Pattern {
 public:
  static base::Result<Pattern> Compile(std::string_view pattern);

  // The calendar fields of t in t's own zone, formatted by the pattern.
  std::string Format(const base::Time& t) const;

 private:
  struct Segment {
    char verb;            // 0 for literal text
    std::string literal;  // the text of a literal segment
  };
  std::vector<Segment> segments_;
};

// The glob that matches every name the pattern can produce: each conversion
// (`%` followed by a letter, `+` or `%`) becomes `*`, then runs of `*` one.
std::string GlobFromPattern(std::string_view pattern);

}  // namespace kov_corelib::logbackup::rotatelogs
