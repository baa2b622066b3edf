// Go-style formatting (Go's fmt): Sprintf with Go's verbs, flags, widths,
// precisions and argument indexes, Sprint/Sprintln, and Errorf with %w.
// Output texts match Go's, bad verbs and missing or extra arguments included.
// Every call is independent; call from any thread.
//
// Supported arguments: bool, integers (char types are Go runes), float and
// double, strings (std::string, std::string_view, C strings and literals),
// std::vector<uint8_t> as Go's []byte, lists (std::vector, std::array,
// std::span, ...), maps (printed with Go's sorted keys), std::optional
// (absent prints "<nil>"; an absent optional list or map is Go's nil slice or
// map), pointers and smart pointers, base::Error, base::Duration, enums,
// std::pair, types with `std::string String() const` or `Error() const`, and
// records with an ADL hook `void GoFormat(base::Printer&, const T&)`:
//
//   void GoFormat(base::Printer& p, const Point& v) {
//     p.BeginRecord();
//     p.Field("X", v.x);
//     p.Field("Y", v.y);
//     p.EndRecord();
//   }
//   std::string GoTypeName(const Point*) { return "geo.Point"; }  // %T, %#v
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/fmt_printer.h"
#include "lib/base/fmt_value.h"

namespace base {

namespace detail {
void AppendSprintfArgs(std::string& out, std::string_view format, std::span<const FmtArg> args);
void AppendSprintArgs(std::string& out, std::span<const FmtArg> args);
void AppendSprintlnArgs(std::string& out, std::span<const FmtArg> args);
[[gnu::cold]] Error ErrorfArgs(std::string_view format, std::span<const FmtArg> args);
// For each argument, the verbs with which Sprintf with this format prints its value, in order:
// none for one that the format prints only by its address (%p) or its type (%T), or not at all;
// "v" for a bad verb's value and for an extra argument. Prints nothing.
std::vector<std::u32string> SprintfArgVerbs(std::string_view format, std::span<const FmtArg> args);
}  // namespace detail

// Go's fmt.Sprintf appended to out (no allocation beyond out's growth).
template <class... Args>
void AppendSprintf(std::string& out, std::string_view format, const Args&... args) {
  const std::array<FmtArg, sizeof...(Args)> a{detail::MakeFmtArg(args)...};
  detail::AppendSprintfArgs(out, format, a);
}

// Go's fmt.Sprintf.
template <class... Args>
std::string Sprintf(std::string_view format, const Args&... args) {
  std::string out;
  AppendSprintf(out, format, args...);
  return out;
}

// Go's fmt.Sprint: operands in their %v form, with a blank between two
// operands when neither is a string.
template <class... Args>
std::string Sprint(const Args&... args) {
  const std::array<FmtArg, sizeof...(Args)> a{detail::MakeFmtArg(args)...};
  std::string out;
  detail::AppendSprintArgs(out, a);
  return out;
}

// Go's fmt.Sprintln appended to out: blanks between all operands and a
// final newline.
template <class... Args>
void AppendSprintln(std::string& out, const Args&... args) {
  const std::array<FmtArg, sizeof...(Args)> a{detail::MakeFmtArg(args)...};
  detail::AppendSprintlnArgs(out, a);
}

// Go's fmt.Sprintln.
template <class... Args>
std::string Sprintln(const Args&... args) {
  std::string out;
  AppendSprintln(out, args...);
  return out;
}

// Go's fmt.Errorf. %w prints an error's text and wraps it: one %w gives
// WrapWithMessage(err, text), several give WrapMany(errs, text), none give
// New(text). %w of anything but a non-null base::Error is a bad verb
// ("%!w(<nil>)" for a null one).
template <class... Args>
Error Errorf(std::string_view format, const Args&... args) {
  const std::array<FmtArg, sizeof...(Args)> a{detail::MakeFmtArg(args)...};
  return detail::ErrorfArgs(format, a);
}

}  // namespace base
