/*
 * Collects the logger's host values and metrics clients into one LoggerSetup. The first
 * PackageSetup call runs makeSetup, which reads the environment and the region and cuts the zone
 * out of the current local time with zoneFromTimeText. Later calls return the same object, so a
 * change of environment or zone goes unnoticed.
 */
#include "lib/platform/logs/package_values.h"

#include <mutex>

#include "lib/base/time.h"
#include "lib/platform/env/env.h"
#include "lib/platform/logs/utils/region.h"

namespace platform::logs {

std::array<char, 5> zoneFromTimeText(const std::string& text) {
  std::array<char, 5> zone{};
  size_t start = 0;
  for (int piece = 0; piece < 2; ++piece) {
    start = text.find(' ', start);
    if (start == std::string::npos) return zone;
    ++start;
  }
  size_t end = text.find(' ', start);
  std::string third = text.substr(start, end == std::string::npos ? end : end - start);
  // A piece shorter than five bytes leaves zeros at the end; a longer one is cut.
  for (size_t i = 0; i < zone.size() && i < third.size(); ++i) zone[i] = third[i];
  return zone;
}

namespace {

LoggerSetup makeSetup() {
  env::Environment& e = env::Default();
  LoggerSetup s;
  s.values.brast = e.BRAST();
  s.values.hostIP = e.HostIP();
  s.values.cluster = e.Cluster();
  s.values.stage = e.Stage();
  s.values.podName = e.PodName();
  s.values.env = e.Env();
  s.values.inDRAVIK = e.InDRAVIK();
  utils::RegionType region = utils::DetermineRegion();
  s.values.enableSecMark = region == utils::REGION_NERITH || region == utils::REGION_GCP;
  s.values.currVersion = e.ImageVersion();
  s.values.zone = zoneFromTimeText(base::Now().Local().String());
  s.metrics = std::make_shared<LogMetrics>(e.Cluster(), e.Env(),
                                           defaultMetricsClient("larvo.service.log"),
                                           defaultMetricsClient("larvo.infra.quillsink.wexsdk"));
  return s;
}

}  // namespace

const LoggerSetup& PackageSetup() {
  // Never deleted, so the reference stays valid even while other static objects are being
  // destroyed.
  static const LoggerSetup* setup = new LoggerSetup(makeSetup());
  return *setup;
}

}  // namespace platform::logs
