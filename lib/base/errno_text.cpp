/*
 * Turns errno values into text in two layers, the C library's own wording and a variant with a
 * lower-case start, and can put either one behind an operation and a path.
 */
#include "lib/base/errno_text.h"

#include <cstring>

namespace base {

std::string HostErrnoText(int err) {
  char buf[256];
  // The GNU strerror_r returns the text, in buf or in static storage.
  const char* s = strerror_r(err, buf, sizeof buf);
  // The returned string copies the text before buf goes out of scope.
  return s != nullptr ? s : "unknown error";
}

std::string ErrnoText(int err) {
  std::string text = HostErrnoText(err);
  // A capital is lowered only when no second capital follows: "No such" becomes "no such", while a
  // text starting with "RFS" stays as it is.
  bool upper0 = !text.empty() && text[0] >= 'A' && text[0] <= 'Z';
  bool upper1 = text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z';
  if (upper0 && !upper1) text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

namespace {

std::string opPath(std::string_view op, std::string_view path, const std::string& text) {
  std::string out(op);
  out += ' ';
  out += path;
  out += ": ";
  out += text;
  return out;
}

}  // namespace

std::string PathErrorText(std::string_view op, std::string_view path, int err) {
  return opPath(op, path, ErrnoText(err));
}

std::string HostPathErrorText(std::string_view op, std::string_view path, int err) {
  return opPath(op, path, HostErrnoText(err));
}

}  // namespace base
