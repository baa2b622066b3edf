// The object-store core library's metric definition record (MetricItem) with its variants and
// priorities, and the package state of its metric layer fixed at start-up (enterprise mode,
// metrics version, tenant, the start-up tags). Records are plain values; the state is set
// once by Init before other threads use it.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "lib/metrics_core/tag.h"

namespace kov_corelib::wrappermetrics {

enum class MetricPriority : int64_t { P2 = 0, P1 = 1, P0 = 2 };
std::string String(MetricPriority p);

using mType = uint8_t;
inline constexpr mType metricCounter = 1, metricTimer = 2, metricRateCounter = 3, metricStore = 4,
                       metricMeter = 5;

using MetricTimerField = std::string;

struct tagLess {
  bool operator()(const metrics_core::T& a, const metrics_core::T& b) const {
    return a.Name != b.Name ? a.Name < b.Name : a.Value < b.Value;
  }
};

struct PerSecondItem {
  std::string Name;
  std::vector<std::string> Tags;
};

// The variant of a definition (TobItem, TodItem and Item have these fields).
struct Item {
  std::string Name;
  std::vector<std::string> Tags;
  std::map<metrics_core::T, std::string, tagLess> SplitMetricsByTag;
  std::map<std::string, std::vector<std::string>> SplitMetricsByName;
  PerSecondItem PerSecondMetric;
};
using TobItem = Item;
using TodItem = Item;

struct MetricItem {
  bool DisableOriginMetric = false;
  bool UseMultiFieldTimer = false;
  std::vector<MetricTimerField> TimerAllowField;
  MetricPriority Priority = MetricPriority::P2;
  std::vector<std::string> FullTags;
  TobItem ToBMetric;
  TodItem ToDMetric;

  // The timer fields the metric reports: its own list, else the component default.
  std::vector<std::string> timerFields() const;
};

// Start-up of the package (once, after the legacy metrics package's): reads the environment,
// sets the mode, the version and the tenant, and adds the start-up tags.
void Init();

bool enterpriseMode();
const std::string& metricsVersion();
const std::string& metricsTenant();
const std::map<std::string, std::string>& commonGlobalTagsForKov();

// "v2", "v3" or "v4" from METRICS_VERSION; "v3" for anything else.
std::string getComponentMetricsVersion();
// The second "-"-separated field of a pod name, or "".
std::string componentName(const std::string& podName);
// The list without the entries equal to tag.
std::vector<std::string> getSplitMetricTags(const std::string& tag, const std::vector<std::string>& tags);

// Tests set the state directly.
void SetStateForTest(bool enterprise, std::string version);

}  // namespace kov_corelib::wrappermetrics
