// The JSON number text type (the value of a number kept as its text), a named string type of
// the run-time type layer; the codec's users know it as brisa::Number, and errors print it so.
// Plain value; no shared state.
#pragma once

#include <string>

#include "lib/rtype/record.h"

namespace brisa {

struct Number : std::string {
  using std::string::string;
  Number() = default;
  explicit Number(std::string s) : std::string(std::move(s)) {}
};
RTYPE_NAMED(Number, std::string);

namespace internal::rt {
using JsonNumber = ::brisa::Number;
}  // namespace internal::rt

}  // namespace brisa
