// The client of the version-3 metrics facade: a metric-name prefix whose metrics report no error
// on creation (a refused one is the no-op metric). Built over a client of the metrics SDK, which
// does the batching and sending. Any thread may call the operations.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "lib/metrics_core/client.h"
#include "lib/metrics_core/metric.h"

namespace metrics::v3 {

// A metric of the facade: series looked up by tag pairs, tag values or a tag index, as the SDK's.
using Metric = metrics_core::Metric;
using MetricPtr = metrics_core::MetricPtr;

class Client {
 public:
  virtual ~Client() = default;
  virtual void Close() = 0;
  virtual void Flush() = 0;
  // The metric of the name with the tag names; the no-op metric when the SDK refuses it.
  virtual MetricPtr NewMetric(const std::string& name, const std::vector<std::string>& tagNames) = 0;
};
using ClientPtr = std::shared_ptr<Client>;

// The facade over one SDK client (not null).
ClientPtr NewClient(metrics_core::ClientPtr core);

}  // namespace metrics::v3
