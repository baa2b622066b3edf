// One picture of a task (or of the whole agent) per adjustment cycle: smoothed rates, CPU,
// utilisations against the quotas, pool figures and the network verdict. A plain value.
#pragma once

#include <cstdint>

#include "lib/base/time.h"
#include "pkg/adaptive/network_action.h"

namespace adaptive {

struct Snapshot {
  double QPS = 0;      // smoothed finished objects per second
  double BW = 0;       // smoothed source bytes per second
  double CPU = 0;      // smoothed percent of the whole machine
  double BWUtil = 0;   // BW / BWQuota when there is a quota, else 0
  double QPSUtil = 0;  // QPS / QPSQuota when there is a quota, else 0
  int64_t Running = 0;
  int64_t PoolCap = 0;
  base::Time Timestamp;
  AdjustAction NetworkAction;
  int64_t BWQuota = 0;   // 0 or less: none
  int64_t QPSQuota = 0;  // 0 or less: none
  bool Warmup = false;   // the first snapshot of a collector: no rates yet
};

}  // namespace adaptive
