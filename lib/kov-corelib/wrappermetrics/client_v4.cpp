/*
 * Turns a definition's timer settings into SDK options, creates the metric with them and keeps it
 * by name.
 */
#include "lib/kov-corelib/wrappermetrics/client_v4.h"

#include "lib/metrics/v4/v4.h"

namespace kov_corelib::wrappermetrics {

base::Error ClientV4::newMetric(const std::string& name, const std::vector<std::string>& tagNames,
                                bool multiFieldTimer, const std::vector<std::string>& timerFields) {
  std::vector<metrics_core::MetricOption> opts;
  if (multiFieldTimer) opts.push_back(metrics::v4::SetMultiFieldTimer());
  opts.push_back(metrics::v4::SetTimerFieldFilter(timerFields));
  auto [m, err] = Client->NewMetricWithOps(name, tagNames, std::move(opts));
  // A refused creation leaves the name table untouched, so a metric kept earlier still serves its
  // emits.
  if (err) return err;
  keep(name, std::move(m));
  return nullptr;
}

}  // namespace kov_corelib::wrappermetrics
