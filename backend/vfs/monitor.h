// Request samples and their receivers: IOSample, LatencyMonitor (implemented by the migration
// engine; Record is called concurrently from many request threads and must guard itself) and
// LatencyMonitorAware (a store that reports samples; SetMonitor is called once before the
// store's first request).
#pragma once

#include <cstdint>
#include <memory>

#include "lib/base/duration.h"
#include "lib/base/error.h"
#include "lib/base/time.h"

namespace backend::vfs {

enum OperationType : int {
  OpStat = 0,   // a metadata request (stat, head)
  OpRead = 1,   // an object read (open, ranged get)
  OpWrite = 2,  // a whole-object write
  OpChunk = 3,  // one part of a multipart upload
};

// One measured storage request.
struct IOSample {
  OperationType Op = OpStat;
  int64_t Bytes = 0;  // bytes carried; 0 for metadata requests
  base::Duration Elapsed;
  base::Error Err;  // the request's final error; none on success
};

class LatencyMonitor {
 public:
  virtual ~LatencyMonitor() = default;
  // Called on the thread that made the request, after it ended, with now read at that moment.
  virtual void Record(const IOSample& sample, base::Time now) = 0;
};

class LatencyMonitorAware {
 public:
  virtual ~LatencyMonitorAware() = default;
  virtual void SetMonitor(std::shared_ptr<LatencyMonitor> monitor) = 0;
};

}  // namespace backend::vfs
