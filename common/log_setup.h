// Log set-up of the agent and watchdog processes: InitLog moves the leveled
// logger onto the rotating log files of the component "zelm-agent";
// SetLogLevel sets the logger's minimum level from the configured text.
// Both may be called from any thread; InitLog is meant to run once per process.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "lib/base/io.h"

namespace common {

inline constexpr std::string_view kLogComponent = "zelm-agent";
inline constexpr int64_t kDefaultAliveTimeHours = 48;

// The log_conf section of the configuration; a missing key reads as "" or 0.
struct LogConfig {
  std::string LogPath;       // log_path: directory of the log files
  int64_t RotationTime = 0;  // rotation_time: seconds
  int64_t RotationSize = 0;  // rotation_size: MB
  std::string LogLevel;      // log_level: "DEBUG", "INFO", "WARN" or "ERROR"
  int64_t AliveTimeHout = 0; // alive_time_hout: hours, 0 means 48
};

// Builds the rotating log (with hourly removal of files older than the alive
// time) and makes it the logger's output with an empty prefix and the
// configured level, then writes "Rotate Log Init Success" at warn level. When
// the files cannot be set up, writes "build new log output error, %v" and the
// logger stays as it was. Returns the rotating log, or null when it could not be set up.
std::shared_ptr<base::Writer> InitLog(const LogConfig& logConf);

// "" and "INFO" give Linfo, "WARN" Lwarn, "DEBUG" Ldebug, "ERROR" Lerror
// (exact letter case); any other text keeps the level. Then writes
// "log set log level:%s" at warn level.
void SetLogLevel(std::string_view logLevel);

}  // namespace common
