// CPU time and context switches of the whole process, read with getrusage, for the transfer
// benchmarks' per-object figures. Safe from any thread (each call reads the kernel's counters).
#pragma once

#include <sys/resource.h>

namespace bench_transfer {

// CPU seconds (user and system) and context switches of the process so far.
struct Usage {
  double cpuSeconds = 0;
  long switches = 0;
};

inline Usage ProcessUsage() {
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  Usage u;
  u.cpuSeconds = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                 static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  u.switches = ru.ru_nvcsw + ru.ru_nivcsw;
  return u;
}

}  // namespace bench_transfer
