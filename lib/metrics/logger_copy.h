// A copy of the metrics library logger for one of the metrics facades (version 3, version 4):
// its own record prefix, level and default logger, set at start from METRICS_LOG_LEVEL and
// METRICS_FILE_LOG (a daily-rotated file named after the service, or the console). Start runs
// on the start-up thread; the accessors and constructors may be used from any thread.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "lib/metrics_core/logs/logger.h"
#include "lib/metrics_core/logs/logs.h"

namespace metrics {

// Where the facades' file loggers write: "<dir>/<name>.log".
inline constexpr const char* kFileLogDir = "/opt/ostrel/larvo/log/app";

// The file of a facade's logger for METRICS_FILE_LOG = value: named value when the service name
// is "-", else "<service>.<value>".
std::string fileLogPath(std::string_view dir, std::string_view brast, std::string_view value);

class LoggerCopy {
 public:
  explicit LoggerCopy(std::string prefix) : prefix_(std::move(prefix)) {}

  // The level from METRICS_LOG_LEVEL (exact words; anything else is the info level).
  void setLogLevelByEnv();
  // The level, then the default logger: the file logger of fileLogPath(dir, brast, value) when
  // METRICS_FILE_LOG holds a value, else the console logger.
  void Start(std::string_view brast, std::string_view dir = kFileLogDir);

  metrics_core::logs::LogLevel level() const;
  std::shared_ptr<metrics_core::logs::MetricLogger> defaultLogger() const;

  std::shared_ptr<metrics_core::logs::MetricLogger> NewLogger(
      std::shared_ptr<metrics_core::logs::writers::LineWriter> w, std::vector<metrics_core::logs::KV> kvs) const;
  std::shared_ptr<metrics_core::logs::MetricLogger> NewDefaultLogger() const;
  std::shared_ptr<metrics_core::logs::MetricLogger> NewDefaultFileLogger(const std::string& filename) const;

 private:
  const std::string prefix_;
  mutable std::mutex mu_;
  metrics_core::logs::LogLevel level_ = metrics_core::logs::defaultLogLevel;
  std::shared_ptr<metrics_core::logs::MetricLogger> defaultLogger_;
};

}  // namespace metrics
