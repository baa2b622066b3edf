// The host's texts of errno values: as the platform prints them in errors (first letter in
// lower case, "no such file or directory"), as the C library has them, and the
// "<op> <path>: <text>" form of a failed file operation. Pure functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace base {

// The C library's text of err with its first letter in lower case (unless the text starts
// with an acronym): "no such file or directory".
std::string ErrnoText(int err);
// The C library's text of err unchanged: "No such file or directory".
std::string HostErrnoText(int err);
// "<op> <path>: <ErrnoText(err)>".
std::string PathErrorText(std::string_view op, std::string_view path, int err);
// "<op> <path>: <HostErrnoText(err)>".
std::string HostPathErrorText(std::string_view op, std::string_view path, int err);

}  // namespace base
