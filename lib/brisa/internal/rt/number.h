// The JSON number text type (the value of a number kept as its text), a named string type of
// the run-time type layer. Plain value; no shared state.
#pragma once

#include <string>

#include "lib/rtype/record.h"

namespace brisa::internal::rt {

struct JsonNumber : std::string {
  using std::string::string;
  JsonNumber() = default;
  explicit JsonNumber(std::string s) : std::string(std::move(s)) {}
};
RTYPE_NAMED(JsonNumber, std::string);

}  // namespace brisa::internal::rt
