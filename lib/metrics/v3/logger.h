// The version-3 facade's copy of the metrics library logger and its writers: records carry the
// prefix "[Metrics(v3)] "; the level and the default logger are set at start from
// METRICS_LOG_LEVEL and METRICS_FILE_LOG (InitLogger, on the start-up thread). The rest may be
// used from any thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/metrics/logger_copy.h"
#include "lib/metrics_core/logs/logger.h"
#include "lib/metrics_core/logs/writers/writers.h"

namespace metrics::v3 {

inline constexpr std::string_view logPrefix = "[Metrics(v3)] ";

using metrics_core::logs::ComponentLogger;
using metrics_core::logs::KV;
using metrics_core::logs::MetricLogger;

std::shared_ptr<MetricLogger> NewLogger(std::shared_ptr<metrics_core::logs::writers::LineWriter> w,
                                        std::vector<KV> keyValues);
std::shared_ptr<MetricLogger> NewDefaultLogger();
std::shared_ptr<MetricLogger> NewDefaultFileLogger(const std::string& filename);

// The level read from METRICS_LOG_LEVEL at start.
metrics_core::logs::LogLevel LogLevel();
void setLogLevelByEnv();
// The default logger: a daily-rotated file logger of "<dir>/<name>.log" when METRICS_FILE_LOG
// is set (name: its value, after "<service>." unless the service name is "-"), else the console
// logger; null before InitLogger.
std::shared_ptr<MetricLogger> defaultLogger();
// The start-up of the copy; a later call starts it afresh (tests).
void InitLogger(std::string_view brast, std::string_view dir = kFileLogDir);

// The writers of the copy.
using metrics_core::logs::writers::ConsoleWriter;
using metrics_core::logs::writers::Daily;
using metrics_core::logs::writers::FileOption;
using metrics_core::logs::writers::FileWriter;
using metrics_core::logs::writers::Hourly;
using metrics_core::logs::writers::RotationWindow;
std::shared_ptr<ConsoleWriter> NewConsoleWriter();
std::shared_ptr<FileWriter> NewFileWriter(const std::string& filename, RotationWindow window,
                                          std::vector<FileOption> options = {});

}  // namespace metrics::v3
