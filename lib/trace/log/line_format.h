// Rendering of the leveled logger's line header, without a general-purpose
// formatter. Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/trace/log/level.h"

namespace trace::log {

// The broken-down local time a header shows.
struct HeaderTime {
  int year = 1, month = 1, day = 1;
  int hour = 0, minute = 0, second = 0;
  int microsecond = 0;
};

// Appends `value` (taken as unsigned) in decimal, filled with leading zeros
// up to `width` digits and never cut; a width of -1 adds no zeros.
void itoa(std::string& buf, int64_t value, int width);

// Appends the header: prefix, "YYYY/MM/DD hh:mm:ss.uuuuuu [LEVEL] file:line ".
// An empty file renders as "???".
void formatOutput(std::string& buf, std::string_view prefix, const HeaderTime& t, Level level,
                  std::string_view file, int64_t line);

// The part of a path after its last slash.
std::string_view BaseName(std::string_view path);

}  // namespace trace::log
