// Names of the system's log files: the file pattern (the file in use carries
// "Active.log"), the link, the finished ("Dormant.log") name and the glob of
// finished files. Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace kov_corelib::logbackup {

inline constexpr std::string_view kActiveMarker = "Active.log";
inline constexpr std::string_view kDormantMarker = "Dormant.log";
inline constexpr std::string_view kPeriodPattern = "%Y_%m_%d_%H_%M";

// logPath joined with C.%Y_%m_%d_%H_%M.H.A[.T].Active.log.
std::string generateLogName(std::string_view logPath, std::string_view component,
                            std::string_view logType, std::string_view hostName,
                            std::string_view hostAddr);

// logPath joined with C.log, or C.T.log with a log type.
std::string generateLinkName(std::string_view logPath, std::string_view component,
                             std::string_view logType);

// name with every "Active.log" replaced by "Dormant.log".
std::string generateNewLogName(std::string_view name);

// The finished name of the file pattern with its conversions made "*",
// followed by "*" (which also matches generation suffixes).
std::string generateDormantLogGlobPattern(std::string_view filePattern);

}  // namespace kov_corelib::logbackup
