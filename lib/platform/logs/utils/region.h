// Which kind of region the process runs in, deciding the logger's marked record form. Reads the
// host environment and two environment switches on every call; safe from any thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace platform::logs::utils {

enum RegionType : int { REGION_NORMAL = 0, REGION_NERITH = 1, REGION_GCP = 2 };

// From the process's region and data centre and the switches "LOGS_IN_NERITH"/"LOGS_IN_GCP".
RegionType DetermineRegion();

// The same decision from given values; getenv answers "" for an unset variable.
RegionType determineRegion(std::string_view region, std::string_view idc,
                           const std::function<std::string(const char*)>& getenv);

}  // namespace platform::logs::utils
