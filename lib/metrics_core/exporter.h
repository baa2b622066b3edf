// A metrics exporter: a destination for encoded messages other than the local agent's sockets,
// bound to a tenant and taking messages up to its batch size. Implementations accept calls from
// any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "lib/base/error.h"
#include "lib/base/result.h"

namespace metrics_core {

class MetricsExporter {
 public:
  virtual ~MetricsExporter() = default;
  virtual base::Error Close() = 0;
  // The largest message in bytes; 0 or less: no limit of its own.
  virtual int64_t GetBatchSize() = 0;
  // The tenant the exporter is bound to; empty: any.
  virtual std::string GetTenant() = 0;
  virtual base::Result<size_t> Write(std::span<const uint8_t> message) = 0;
};

}  // namespace metrics_core
