// The service logger's level scale (its own, not the leveled logger's) and the level names that
// records carry. Constants only.
#pragma once

#include <string_view>

namespace platform::logs {

using Level = int;

inline constexpr Level LevelTrace = 0;
inline constexpr Level LevelDebug = 1;
inline constexpr Level LevelInfo = 2;
inline constexpr Level LevelNotice = 3;
inline constexpr Level LevelWarn = 4;
inline constexpr Level LevelError = 5;
inline constexpr Level LevelFatal = 6;

// "Trace" ... "Fatal" for levels 0 to 6; only those levels reach the providers.
inline std::string_view LevelName(Level level) {
  static constexpr std::string_view kNames[] = {"Trace", "Debug", "Info", "Notice",
                                                "Warn",  "Error", "Fatal"};
  return level >= LevelTrace && level <= LevelFatal ? kNames[level] : std::string_view("?");
}

}  // namespace platform::logs
