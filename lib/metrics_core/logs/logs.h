// The metrics libraries' own levelled logger: plain lines with the prefix "[Metrics(v4)] " on
// standard output (standard error for errors), or, in the detail style, one logfmt record per
// message (level, ts, caller, msg) written with one write. Configured once per process by Setup;
// the print functions may be called from any thread.
#pragma once

#include <source_location>
#include <string>
#include <string_view>

#include "lib/base/fmt.h"

namespace metrics_core::logs {

enum LogLevel : int {
  VerboseLevel = 0,
  DebugLevel = 1,
  InfoLevel = 2,
  WarnLevel = 3,
  ErrorLevel = 4,
  NoneLevel = 5,
};

inline constexpr LogLevel defaultLogLevel = InfoLevel;
inline constexpr std::string_view logPrefix = "[Metrics(v4)] ";

// The level of an exact configuration word ("0"/"verb"/"verbose" ... "5"/"none"); any other
// text is InfoLevel.
LogLevel ParseLogLevel(std::string_view text);

// Only the first call in the process has an effect: the style, the level and, for a non-empty
// logFile, the daily-rotated file that detail records go to.
void Setup(std::string_view logLevel, bool polishStyle, std::string_view logFile);
// Writes out what the log file's buffer holds: for the ordered shutdown of the process.
void Flush();

// A format text with the position of the statement that passed it.
struct Format {
  Format(const char* text, std::source_location where = std::source_location::current())
      : text(text), where(where) {}
  Format(std::string_view text, std::source_location where = std::source_location::current())
      : text(text), where(where) {}
  std::string_view text;
  std::source_location where;
};

namespace detail {
bool Enabled(LogLevel level);
void Print(LogLevel level, const std::source_location& where, const std::string& message);
}  // namespace detail

template <class... Args>
void Log(LogLevel level, Format f, const Args&... args) {
  if (!detail::Enabled(level)) return;
  detail::Print(level, f.where, base::Sprintf(f.text, args...));
}
template <class... Args>
void Debug(Format f, const Args&... args) { Log(DebugLevel, f, args...); }
template <class... Args>
void Info(Format f, const Args&... args) { Log(InfoLevel, f, args...); }
template <class... Args>
void Warn(Format f, const Args&... args) { Log(WarnLevel, f, args...); }
template <class... Args>
void Error(Format f, const Args&... args) { Log(ErrorLevel, f, args...); }

// A logfmt value: bare, or in double quotes when it holds a blank, a control character, '=',
// '"' or invalid UTF-8 (with \" \\ \n \r \t, \u00XX and \ufffd escapes); "null" is quoted.
std::string LogfmtValue(std::string_view v);

}  // namespace metrics_core::logs
