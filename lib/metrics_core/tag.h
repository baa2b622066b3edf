// The metrics library's tag pair. A plain value type.
#pragma once

#include <string>

namespace metrics_core {

// One metric tag: a name and a value.
struct T {
  std::string Name;
  std::string Value;
  friend bool operator==(const T&, const T&) = default;
};

}  // namespace metrics_core
