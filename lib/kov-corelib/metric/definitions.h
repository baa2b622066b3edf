// The object-store core library's metric definitions (57, keyed by metric name) and the
// start-up tags that go with them. The table and the tag lists are fixed by Init and only
// read afterwards, from any thread.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "lib/kov-corelib/wrappermetrics/metric_item.h"
#include "lib/metrics/v3/v3.h"

namespace kov_corelib::wrappermetrics {
class WrapMetricsClient;
}

namespace kov_corelib::metric {

const std::map<std::string, wrappermetrics::MetricItem>& definitions();

// Start-up (once, after the wrapper package's): the legacy global tags "kov_version" and
// "MetricNamespace" from CLUSTER_VERSION and METRIC_NAMESPACE, and the two global-tag lists
// the older metrics facade's clients would take.
void Init();
const std::vector<metrics_core::T>& globalTags();
const std::vector<metrics_core::T>& globalQLNTags();
// The two lists of version-3 client options built from them (one SetGlobalTags each); nothing
// in the agent makes a version-3 client, so they are only kept.
const std::vector<metrics::v3::ClientOption>& v3GlobalMetricOps();
const std::vector<metrics::v3::ClientOption>& v3GlobalQLNMetricOps();

// Pre-creates every definition on the client; failures are dropped.
void PreRegisterMetrics(wrappermetrics::WrapMetricsClient& c);

}  // namespace kov_corelib::metric
