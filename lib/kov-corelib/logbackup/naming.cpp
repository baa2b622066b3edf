/*
 * Builds log file names by string formatting and search alone, without touching the file system.
 * The result of generateLogName is still a strftime pattern, because kPeriodPattern goes in as an
 * argument and its conversions pass through unexpanded. The dormant name and its glob are derived
 * from that same pattern, which keeps them in step with it.
 */
#include "lib/kov-corelib/logbackup/naming.h"

#include "lib/base/fmt.h"
#include "lib/base/path.h"
#include "lib/kov-corelib/logbackup/rotatelogs/strftime.h"

namespace kov_corelib::logbackup {

std::string generateLogName(std::string_view logPath, std::string_view component,
                            std::string_view logType, std::string_view hostName,
                            std::string_view hostAddr) {
  std::string name;
  // The type and its dot are left out together, so an empty type gives no doubled dot.
  if (logType.empty()) {
    name = base::Sprintf("%s.%s.%s.%s.%s", component, kPeriodPattern, hostName, hostAddr,
                         kActiveMarker);
  } else {
    name = base::Sprintf("%s.%s.%s.%s.%s.%s", component, kPeriodPattern, hostName, hostAddr,
                         logType, kActiveMarker);
  }
  return base::path::Join(logPath, name);
}

std::string generateLinkName(std::string_view logPath, std::string_view component,
                             std::string_view logType) {
  if (logType.empty()) return base::path::Join(logPath, base::Sprintf("%s.log", component));
  return base::path::Join(logPath, base::Sprintf("%s.%s.log", component, logType));
}

std::string generateNewLogName(std::string_view name) {
  std::string out;
  size_t at = 0;
  for (;;) {
    size_t hit = name.find(kActiveMarker, at);
    if (hit == std::string_view::npos) break;
    out.append(name.substr(at, hit - at));
    out.append(kDormantMarker);
    // Resumes behind the marker, so what follows it is kept: app.Active.log.1 becomes
    // app.Dormant.log.1.
    at = hit + kActiveMarker.size();
  }
  out.append(name.substr(at));
  return out;
}

std::string generateDormantLogGlobPattern(std::string_view filePattern) {
  return base::Sprintf("%s*", rotatelogs::GlobFromPattern(generateNewLogName(filePattern)));
}

}  // namespace kov_corelib::logbackup
