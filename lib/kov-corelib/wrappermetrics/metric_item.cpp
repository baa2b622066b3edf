/*
 * Holds the process-wide settings of the metric layer and the small string rules around metric
 * definitions. Init fills one shared state object from the environment, and the accessors and
 * timerFields read it without a lock. Init settles the metrics version before it adds tags, since
 * the version decides where they go: v2 hands them to the legacy metrics package, the others
 * collect them in a map.
 */
#include "lib/kov-corelib/wrappermetrics/metric_item.h"

#include <cstdlib>

#include "lib/metrics/global_tags.h"
#include "lib/platform/env/env.h"
#include "lib/trace/tracer.h"

namespace kov_corelib::wrappermetrics {

namespace {

struct packageState {
  std::map<std::string, std::string> mp{{"]", "["}, {"}", "{"}, {")", "("}};
  std::map<std::string, std::string> commonGlobalTagsForKov;
  std::set<std::string> components{"api", "kmeta", "index"};
  bool enterpriseMode = false;
  std::string metricsVersion = "v3";
  std::string metricsTenant = "default";
};

packageState& state() {
  // Never destroyed, so references returned by the accessors stay valid even while static objects
  // are torn down at exit.
  static packageState* s = new packageState;  // fixed at start, kept for the process
  return *s;
}

std::string env(const char* name) {
  // getenv gives null for an unset variable, and a std::string must not be built from null.
  const char* v = std::getenv(name);
  return v ? v : "";
}

void addGlobalTag(const std::string& key, const std::string& value) {
  if (state().metricsVersion == "v2") {
    metrics::AddGlobalTag(key, value);
    return;
  }
  state().commonGlobalTagsForKov[key] = value;
}

}  // namespace

std::string String(MetricPriority p) {
  switch (p) {
    case MetricPriority::P0: return "P0";
    case MetricPriority::P1: return "P1";
    default: return "P2";
  }
}

std::string getComponentMetricsVersion() {
  std::string v = env("METRICS_VERSION");
  return v == "v2" || v == "v4" ? v : "v3";
}

// For "kov-index-7f" the dashes are at 3 and 9, so the 5 characters from position 4 give "index".
// Without a second dash the rest of the name is taken.
std::string componentName(const std::string& podName) {
  size_t first = podName.find('-');
  if (first == std::string::npos) return "";
  size_t second = podName.find('-', first + 1);
  return podName.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
}

std::vector<std::string> getSplitMetricTags(const std::string& tag, const std::vector<std::string>& tags) {
  std::vector<std::string> out;
  for (const auto& t : tags) {
    if (t != tag) out.push_back(t);
  }
  return out;
}

std::vector<std::string> MetricItem::timerFields() const {
  if (!TimerAllowField.empty()) return TimerAllowField;
  // A pod named "kov-index-7f" yields "index", which is in the set, so pct50 and pct90 are left
  // out.
  if (state().components.count(componentName(env("POD_NAME")))) {
    return {"sum", "max", "avg", "counter", "pct95", "pct99", "pct999"};
  }
  return {"sum", "max", "avg", "counter", "pct50", "pct90", "pct95", "pct99", "pct999"};
}

void Init() {
  packageState& s = state();
  s.enterpriseMode = env("METRICS_MODE") == "ToB";
  s.metricsVersion = getComponentMetricsVersion();
  const platform::env::Environment& e = platform::env::Default();
  const std::pair<const char*, std::string> rows[] = {
      {"kov_cluster", env("KOV_CLUSTER_NAME")},
      {"kov_cluster_group", env("KOV_CLUSTER_GROUP_NAME")},
      {"pod_ip", env("POD_IP")},
      {"env_name", env("ENV_NAME")},
      {"varrow_cluster", env("VARROW_CLUSTER_NAME")},
      {"kov_version", env("CLUSTER_VERSION")},
      {"MetricNamespace", env("METRIC_NAMESPACE")},
      {"service_name", env("SERVICE_NAME")},
      {"container_name", env("CONTAINER_NAME")},
      {"component_name", trace::GetComponentNameOrExecName()},
      {"_brast", e.BRAST()},
      {"host_v6", e.HasIPV6() ? e.HostIPV6() : ""},
      {"brast", env("DRAVIK_BRAST")},
  };
  for (const auto& [key, value] : rows) {
    // Variables that are unset add no tag rather than one without a value.
    if (!value.empty()) addGlobalTag(key, value);
  }
  if (std::string t = env("METRICS_TENANT"); !t.empty()) s.metricsTenant = t;
}

bool enterpriseMode() { return state().enterpriseMode; }
const std::string& metricsVersion() { return state().metricsVersion; }
const std::string& metricsTenant() { return state().metricsTenant; }
const std::map<std::string, std::string>& commonGlobalTagsForKov() { return state().commonGlobalTagsForKov; }

// Changes the mode and the version only; the tenant and the tags gathered by an earlier Init stay
// as they are.
void SetStateForTest(bool enterprise, std::string version) {
  state().enterpriseMode = enterprise;
  state().metricsVersion = std::move(version);
}

}  // namespace kov_corelib::wrappermetrics
