// The system metrics collector: one call samples the agent process and its host (CPU, memory,
// descriptors, disk fill level, network throughput). Calls may run concurrently; each call
// samples on its own helper threads and returns when all of them have ended.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib/base/duration.h"
#include "lib/base/error.h"
#include "lib/base/result.h"
#include "lib/base/time.h"
#include "lib/sys/procstat/procstat.h"

namespace common {

struct SystemMetrics {
  double CPUPercent = 0;
  double SystemCPUPercent = 0;
  int CPUCount = 0;
  uint64_t MemoryRSS = 0;
  uint64_t MemoryVMS = 0;
  float MemoryPercent = 0;
  double DiskUsagePercent = 0;
  int32_t FDCount = 0;
  uint64_t FDLimit = 0;
  double NetRxBytesSec = 0;  // left 0 by the collector
  double NetTxBytesSec = 0;  // left 0 by the collector
  double NetRxBytesSecHost = 0;
  double NetTxBytesSecHost = 0;
  base::Time Timestamp;
  base::Duration Interval;
};

// What the collector reads of the platform; the default reads /proc (sys::procstat).
// Tests substitute failing or fixed sources.
class SystemStatsSource {
 public:
  virtual ~SystemStatsSource() = default;
  virtual base::Error ProcessHandle() = 0;
  virtual base::Result<double> ProcessCPUPercent(base::Duration interval) = 0;
  virtual base::Result<double> HostCPUPercent(base::Duration interval) = 0;
  virtual base::Result<sys::procstat::NetCounters> HostNetCounters() = 0;
  virtual base::Result<sys::procstat::MemoryInfo> Memory() = 0;
  virtual base::Result<float> MemoryPercent() = 0;
  virtual base::Result<int32_t> NumFDs() = 0;
  virtual base::Result<uint64_t> OpenFilesSoftLimit() = 0;
  virtual base::Result<std::string> WorkingDirectory() = 0;
  virtual std::string ExecutablePath() = 0;
  virtual base::Result<double> DiskUsagePercent(const std::string& path) = 0;
};

// The source over this process and /proc.
std::unique_ptr<SystemStatsSource> NewProcSystemStatsSource();

// Samples over `interval` (the call lasts at least that long). The record holds every value
// that could be measured; the error joins the texts of every failed measurement with "; ".
std::pair<SystemMetrics, base::Error> CollectSystemMetrics(base::Duration interval);
std::pair<SystemMetrics, base::Error> CollectSystemMetricsFrom(SystemStatsSource& src,
                                                                base::Duration interval);

// The texts of the errors joined with "; " in list order ("" for an empty list).
std::string joinErrors(const std::vector<base::Error>& errs);

}  // namespace common
