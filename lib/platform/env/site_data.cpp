// Site data of the deployment: the built-in data-centre regions and the data centres of the
// offline test environment. Hosts carry the rest in their region file.
#include "lib/platform/env/dc_lookup.h"
#include "lib/platform/env/env.h"

namespace platform::env {

const std::map<std::string, std::string>& dcToRegionMap() {
  static const auto* table = new std::map<std::string, std::string>{
      {"dcn1", "north-1"}, {"dcn2", "north-1"}, {"dcn3", "north-2"}, {"dce1", "east-1"},
      {"dce2", "east-1"},  {"dcs1", "south-1"}, {"dcw1", "west-1"},
  };
  return *table;
}

const std::vector<std::string>& fallowIDCs() {
  static const auto* names = new std::vector<std::string>{
      "fallow1", "fallow2", "fallow3", "fallow4", "fallow5", "fallow6", "fallow7",
  };
  return *names;
}

}  // namespace platform::env
