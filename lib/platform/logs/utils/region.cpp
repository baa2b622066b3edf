/*
 * Classifies the process by ordered tests in which the first match returns; DetermineRegion feeds
 * the host's values and real environment into determineRegion.
 */
#include "lib/platform/logs/utils/region.h"

#include <array>
#include <cstdlib>

#include "lib/platform/env/env.h"

namespace platform::logs::utils {
namespace {

// Deployment data: the regulated-region platform's regions and the data centre hosted on
// Google Cloud Platform.
constexpr std::array<std::string_view, 4> kNerithRegions = {"nerith-east", "nerith-east2",
                                                             "nerith-west", "nerith-west2"};
constexpr std::string_view kGCPIDC = "gcpsg1";

}  // namespace

RegionType determineRegion(std::string_view region, std::string_view idc,
                           const std::function<std::string(const char*)>& getenv) {
  for (std::string_view name : kNerithRegions) {
    if (region == name) return REGION_NERITH;
  }
  // Both regulated tests precede the GCP ones, so "nerith-west" with LOGS_IN_GCP=true still gives
  // REGION_NERITH. The match is exact: "TRUE" leaves a switch off.
  if (getenv("LOGS_IN_NERITH") == "true") return REGION_NERITH;
  if (idc == kGCPIDC) return REGION_GCP;
  if (getenv("LOGS_IN_GCP") == "true") return REGION_GCP;
  return REGION_NORMAL;
}

RegionType DetermineRegion() {
  env::Environment& e = env::Default();
  return determineRegion(e.Region(), e.IDC(), [](const char* name) {
    const char* v = std::getenv(name);
    // std::getenv returns null for an unset variable, and a std::string must not be built from
    // null.
    return std::string(v ? v : "");
  });
}

}  // namespace platform::logs::utils
