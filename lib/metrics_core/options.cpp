/*
 * Builds the option functions that fill clientSettings or metricSettings. Making an option changes
 * nothing yet: the factory captures its arguments in a lambda, and the settings change when that
 * lambda is called. Options run one after another on the same settings, so where two write the
 * same field the later one wins. Client options return nothing, whereas metric options return a
 * base::Error, with nullptr for success.
 */
#include "lib/metrics_core/options.h"

#include <algorithm>
#include <memory>

#include "lib/metrics_core/logs/logs.h"
#include "lib/metrics_core/utils/utils.h"

namespace metrics_core {

ClientOption SetGlobalTags(std::vector<T> tags) {
  return [tags = std::move(tags)](clientSettings& c) {
    for (const auto& t : tags) {
      // Appends, so a second SetGlobalTags adds to the first and repeated names are kept. The
      // flags below need the exact lower-case name.
      c.globalTags.push_back({t.Name, t.Value});
      if (t.Name == "dc") c.foundDCInGlobalTags = true;
      if (t.Name == "host") c.foundHostInGlobalTags = true;
    }
  };
}

ClientOption SetTenant(std::string tenant) {
  return [tenant = std::move(tenant)](clientSettings& c) { c.tenant = tenant; };
}

ClientOption SetTimeInterval(int64_t seconds) {
  return [seconds](clientSettings& c) {
    if (utils::Contains(candidateTimeIntervals, seconds)) {
      c.timeIntervalSec = seconds;
      return;
    }
    const std::vector<int64_t> list(std::begin(candidateTimeIntervals), std::end(candidateTimeIntervals));
    logs::Error("invalid interval %ds, reset to default 30s, supported intervals are %v.", seconds, list);
  };
}

ClientOption SetMetricsExpireDuration(base::Duration d) {
  return [d](clientSettings& c) { c.metricExpireDuration = d; };
}
ClientOption SetAllowDuplicateMetricNames() {
  return [](clientSettings& c) { c.allowDuplicateMetrics = true; };
}
ClientOption SetDiscardInvalidTag() {
  return [](clientSettings& c) { c.discardInvalidTag = true; };
}
ClientOption SetReportInitialCounter() {
  return [](clientSettings& c) { c.reportInitialValue = true; };
}
ClientOption SetIgnoreUnchangedCounter() {
  return [](clientSettings& c) { c.ignoreUnchangedCounter = true; };
}
// Writes the same flag as SetIgnoreUnchangedCounter, inverted: true here clears
// ignoreUnchangedCounter.
ClientOption SetReportUnchangedCounter(bool enable) {
  return [enable](clientSettings& c) { c.ignoreUnchangedCounter = !enable; };
}
ClientOption SetCollectorFactory(CollectorFactory f) {
  return [f = std::move(f)](clientSettings& c) { c.collectorFactory = f; };
}

MetricOption SetCompactTimer() {
  return [](metricSettings& m) -> base::Error {
    m.timerOps.compatTimer = false;
    return nullptr;
  };
}

MetricOption setMultiFields(std::vector<Field> fs, bool force, bool compatTimer) {
  return [fs = std::move(fs), force, compatTimer](metricSettings& m) -> base::Error {
    // Replaces the fields declared so far instead of adding to them.
    m.fieldSet.fields_ = fs;
    m.forceMultiFields = force;
    m.timerOps.compatTimer = compatTimer;
    return nullptr;
  };
}

MetricOption SetMultiFields(std::vector<Field> fs) { return setMultiFields(std::move(fs), true, false); }

timerFilter newTimerFilter(std::vector<std::string> allow) {
  // Shared and const, so copies of the returned filter read one list without copying the strings.
  auto list = std::make_shared<const std::vector<std::string>>(std::move(allow));
  return [list](std::string_view name) {
    return std::find(list->begin(), list->end(), name) != list->end();
  };
}

MetricOption SetTimerFieldFilter(std::vector<std::string> allow) {
  return [allow = std::move(allow)](metricSettings& m) -> base::Error {
    // Checked when the option is applied, since the factory has no way to return an error; a
    // filter set earlier stays in place.
    if (allow.empty()) return base::Errorf("empty timer field filter");
    m.timerOps.timerFieldFilter = newTimerFilter(allow);
    return nullptr;
  };
}

}  // namespace metrics_core
