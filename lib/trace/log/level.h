// Log levels of the leveled logger: Ldebug 0 ... Lfatal 5, their printed
// names and their JSON and YAML decoding. Levels are plain values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/base/error.h"

namespace trace::log {

struct Level {
  int64_t value = 1;

  constexpr Level() = default;
  constexpr Level(int64_t v) : value(v) {}
  constexpr operator int64_t() const { return value; }

  // True for 0 to 5 (negative values are not valid).
  constexpr bool Valid() const { return static_cast<uint64_t>(value) < 6; }
  // "DEBUG" ... "FATAL" for a valid level, the empty text otherwise.
  std::string String() const;

  // A raw JSON text: a decimal integer becomes the level as it is; otherwise
  // a JSON string naming a level in any letter case. A miss fails with
  // "invalid log level: <raw>" and leaves the level unchanged.
  base::Error UnmarshalJSON(std::string_view raw);
  // A YAML scalar decoded as a string; numbers name no level.
  base::Error UnmarshalYAML(std::string_view scalar);
};

inline constexpr Level Ldebug{0};
inline constexpr Level Linfo{1};
inline constexpr Level Lwarn{2};
inline constexpr Level Lerror{3};
inline constexpr Level Lpanic{4};
inline constexpr Level Lfatal{5};
inline constexpr Level MaxLevel{6};

// Looks a lower- or upper-case level name up; false when it names none.
bool ParseLevel(std::string_view name, Level* out);

}  // namespace trace::log
