/*
 * Forwards the facade's logger functions to one process-wide LoggerCopy, so loggers, level and
 * start-up settings all come from the same object; the two writer factories make independent
 * objects and do not touch it.
 */
#include "lib/metrics/v3/logger.h"

namespace metrics::v3 {
namespace {

LoggerCopy& copy() {
  // Made on first use, by one thread while others wait, and never deleted, so code that runs
  // during static destruction can still reach it.
  static auto* c = new LoggerCopy(std::string(logPrefix));
  return *c;
}

}  // namespace

std::shared_ptr<MetricLogger> NewLogger(std::shared_ptr<metrics_core::logs::writers::LineWriter> w,
                                        std::vector<KV> keyValues) {
  return copy().NewLogger(std::move(w), std::move(keyValues));
}
std::shared_ptr<MetricLogger> NewDefaultLogger() { return copy().NewDefaultLogger(); }
std::shared_ptr<MetricLogger> NewDefaultFileLogger(const std::string& filename) {
  return copy().NewDefaultFileLogger(filename);
}

metrics_core::logs::LogLevel LogLevel() { return copy().level(); }
void setLogLevelByEnv() { copy().setLogLevelByEnv(); }
std::shared_ptr<MetricLogger> defaultLogger() { return copy().defaultLogger(); }
void InitLogger(std::string_view brast, std::string_view dir) { copy().Start(brast, dir); }

std::shared_ptr<ConsoleWriter> NewConsoleWriter() { return std::make_shared<ConsoleWriter>(); }
std::shared_ptr<FileWriter> NewFileWriter(const std::string& filename, RotationWindow window,
                                          std::vector<FileOption> options) {
  return std::make_shared<FileWriter>(filename, window, std::move(options));
}

}  // namespace metrics::v3
