// Route parameters: the values a route tree captured for the named
// parameters and the catch-all of the matched path, in path order. A list
// belongs to one request context and is used by one task at a time.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tamber::pkg::route::param {

struct Param {
  std::string Key;
  std::string Value;
};

class Params : public std::vector<Param> {
 public:
  using std::vector<Param>::vector;
  // The value of the first parameter named name, and whether there is one.
  std::pair<std::string_view, bool> Get(std::string_view name) const {
    for (const Param& p : *this) {
      if (p.Key == name) return {p.Value, true};
    }
    return {{}, false};
  }
  // Get without the flag (empty when absent).
  std::string_view ByName(std::string_view name) const { return Get(name).first; }
};

}  // namespace tamber::pkg::route::param
