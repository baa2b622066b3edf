/*
 * Builds the header of a log line by appending to the caller's buffer, with numbers rendered by a
 * small zero-filling routine.
 */
#include "lib/trace/log/line_format.h"

namespace trace::log {

void itoa(std::string& buf, int64_t value, int width) {
  uint64_t u = static_cast<uint64_t>(value);
  // Zero has no digits for the loop to produce, so with width -1 nothing would be written without
  // this case.
  if (u == 0 && width <= 1) {
    buf.push_back('0');
    return;
  }
  char digits[32];
  int i = 31;
  // Digits are filled in from the right: 5 with width 2 stores '5', then '0', giving "05". The
  // index bound caps the output at 32 digits.
  while ((u != 0 || width > 0) && i >= 0) {
    digits[i--] = static_cast<char>('0' + u % 10);
    u /= 10;
    --width;
  }
  buf.append(digits + i + 1, digits + 32);
}

std::string_view BaseName(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

void formatOutput(std::string& buf, std::string_view prefix, const HeaderTime& t, Level level,
                  std::string_view file, int64_t line) {
  buf.append(prefix);
  itoa(buf, t.year, 4);
  buf.push_back('/');
  itoa(buf, t.month, 2);
  buf.push_back('/');
  itoa(buf, t.day, 2);
  buf.push_back(' ');
  itoa(buf, t.hour, 2);
  buf.push_back(':');
  itoa(buf, t.minute, 2);
  buf.push_back(':');
  itoa(buf, t.second, 2);
  buf.push_back('.');
  itoa(buf, t.microsecond, 6);
  buf.append(" [");
  buf.append(level.String());
  buf.append("] ");
  buf.append(file.empty() ? std::string_view("???") : BaseName(file));
  buf.push_back(':');
  itoa(buf, line, -1);
  buf.push_back(' ');
}

}  // namespace trace::log
