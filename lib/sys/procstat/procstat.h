// Process and host statistics read from /proc and the file-system calls: CPU use over an
// interval, memory, open descriptors, limits, disk fill level and network byte counters.
// Every function is stateless and may be called from any thread.
#pragma once

#include <cstdint>
#include <string>

#include "lib/base/duration.h"
#include "lib/base/result.h"

namespace sys::procstat {

struct MemoryInfo {
  uint64_t RSS = 0;  // resident bytes
  uint64_t VMS = 0;  // virtual bytes
};

struct NetCounters {
  uint64_t BytesRecv = 0;
  uint64_t BytesSent = 0;
};

// Logical CPUs this process may run on (its affinity mask).
int CPUCount();

// CPU time of the process over `interval` in percent of one CPU (can exceed 100).
base::Result<double> ProcessCPUPercent(int pid, base::Duration interval);
// Busy share of all the host's CPUs together over `interval`, 0 to 100.
base::Result<double> HostCPUPercent(base::Duration interval);

base::Result<MemoryInfo> ProcessMemory(int pid);
// Resident memory in percent of the host's total memory.
base::Result<float> ProcessMemoryPercent(int pid);
// Number of open descriptors of the process.
base::Result<int32_t> ProcessNumFDs(int pid);
// Soft limit of open files of the calling process.
base::Result<uint64_t> OpenFilesSoftLimit();
// Used percent of the file system holding `path`: used / (used + available) * 100.
base::Result<double> DiskUsagePercent(const std::string& path);
// Bytes received and sent over all interfaces together, loopback included.
base::Result<NetCounters> HostNetCounters();
// Absolute path of the running executable ("" when it cannot be found).
std::string ExecutablePath();

// Whether the process with this id exists (for the process handle of a collector).
base::Error CheckProcess(int pid);

}  // namespace sys::procstat
