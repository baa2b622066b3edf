/*
 * Turns two environment variables into a log level and a default logger at Start, and builds
 * further loggers that carry the same record prefix. Level and default logger sit behind one
 * mutex; the accessors return copies, so a caller can go on using a logger that a later Start has
 * replaced.
 */
#include "lib/metrics/logger_copy.h"

#include <cstdlib>

namespace metrics {
namespace {

// Unset and empty both come out as an empty view. The view points into the environment, so use it
// before the variable can change.
std::string_view Getenv(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string_view(v) : std::string_view();
}

}  // namespace

std::string fileLogPath(std::string_view dir, std::string_view brast, std::string_view value) {
  std::string name = brast == "-" ? std::string(value) : std::string(brast) + "." + std::string(value);
  return std::string(dir) + "/" + name + ".log";
}

void LoggerCopy::setLogLevelByEnv() {
  metrics_core::logs::LogLevel level = metrics_core::logs::ParseLogLevel(Getenv("METRICS_LOG_LEVEL"));
  std::lock_guard<std::mutex> g(mu_);
  level_ = level;
}

void LoggerCopy::Start(std::string_view brast, std::string_view dir) {
  setLogLevelByEnv();
  std::string_view value = Getenv("METRICS_FILE_LOG");
  auto logger = value.empty() ? NewDefaultLogger() : NewDefaultFileLogger(fileLogPath(dir, brast, value));
  // The new logger is built before the lock is taken, so its construction never holds up level()
  // or defaultLogger().
  std::lock_guard<std::mutex> g(mu_);
  defaultLogger_ = std::move(logger);
}

metrics_core::logs::LogLevel LoggerCopy::level() const {
  std::lock_guard<std::mutex> g(mu_);
  return level_;
}

std::shared_ptr<metrics_core::logs::MetricLogger> LoggerCopy::defaultLogger() const {
  std::lock_guard<std::mutex> g(mu_);
  return defaultLogger_;
}

std::shared_ptr<metrics_core::logs::MetricLogger> LoggerCopy::NewLogger(
    std::shared_ptr<metrics_core::logs::writers::LineWriter> w, std::vector<metrics_core::logs::KV> kvs) const {
  return metrics_core::logs::NewLogger(std::move(w), std::move(kvs), prefix_);
}

std::shared_ptr<metrics_core::logs::MetricLogger> LoggerCopy::NewDefaultLogger() const {
  return metrics_core::logs::NewDefaultLogger(prefix_);
}

std::shared_ptr<metrics_core::logs::MetricLogger> LoggerCopy::NewDefaultFileLogger(const std::string& filename) const {
  return metrics_core::logs::NewDefaultFileLogger(filename, prefix_);
}

}  // namespace metrics
