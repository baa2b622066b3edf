// Client and metric options (functions applied in order while a client or a metric is made),
// the no-op metric that stands in for one that could not be made, and the tag pair T. Options
// are applied by the creating thread; the no-op metric may be used from any thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "lib/base/duration.h"
#include "lib/base/error.h"
#include "lib/metrics_codec/types.h"
#include "lib/metrics_core/emitter.h"
#include "lib/metrics_core/fields.h"
#include "lib/metrics_core/tag.h"

namespace metrics_core {

// The send intervals a client accepts.
inline constexpr int64_t candidateTimeIntervals[] = {1, 5, 15, 30, 60, 300, 600, 900};
inline constexpr base::Duration defaultExpireDuration = 86400 * base::Second;

// What client options set; the client reads it once built.
struct clientSettings {
  std::vector<metrics_codec::Tag> globalTags;
  bool foundDCInGlobalTags = false;
  bool foundHostInGlobalTags = false;
  std::string tenant;
  int64_t timeIntervalSec = 30;
  base::Duration metricExpireDuration = defaultExpireDuration;
  bool allowDuplicateMetrics = false;
  bool discardInvalidTag = false;
  bool reportInitialValue = false;
  bool ignoreUnchangedCounter = false;
  CollectorFactory collectorFactory;
};
using ClientOption = std::function<void(clientSettings&)>;

// What metric options set.
struct metricSettings {
  fields fieldSet;  // the declared fields, expanded at creation
  bool forceMultiFields = false;
  timerOption timerOps;
};
using MetricOption = std::function<base::Error(metricSettings&)>;

ClientOption SetGlobalTags(std::vector<T> tags);
ClientOption SetTenant(std::string tenant);
// Only a candidate interval is taken; any other logs the error and keeps the interval.
ClientOption SetTimeInterval(int64_t seconds);
ClientOption SetMetricsExpireDuration(base::Duration d);
ClientOption SetAllowDuplicateMetricNames();
ClientOption SetDiscardInvalidTag();
ClientOption SetReportInitialCounter();
ClientOption SetIgnoreUnchangedCounter();
ClientOption SetReportUnchangedCounter(bool enable);
ClientOption SetCollectorFactory(CollectorFactory f);

MetricOption SetCompactTimer();
MetricOption SetMultiFields(std::vector<Field> fs);
MetricOption setMultiFields(std::vector<Field> fs, bool force, bool compatTimer);
// "empty timer field filter" for an empty list.
MetricOption SetTimerFieldFilter(std::vector<std::string> allow);
// The compact-timer option under its older name.
inline MetricOption SetMultiFieldTimer() { return SetCompactTimer(); }

// Accepts exactly the names of the list (case matters).
timerFilter newTimerFilter(std::vector<std::string> allow);

}  // namespace metrics_core
