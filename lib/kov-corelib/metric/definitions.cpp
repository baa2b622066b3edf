#include "lib/kov-corelib/metric/definitions.h"

#include <cstdlib>

#include "lib/kov-corelib/wrappermetrics/wrap_client.h"
#include "lib/metrics/global_tags.h"

namespace kov_corelib::metric {

namespace {

using wrappermetrics::MetricItem;
using wrappermetrics::MetricPriority;

struct group {
  std::vector<std::string> tags;
  std::vector<std::string> names;
};

const std::vector<group>& groups() {
  static const auto* g = new std::vector<group>{
      {{"type", "client", "endpoint"}, {"backend.nodes.change"}},
      {{"endpoint", "client"}, {"choose.node.empty", "health.check.latency", "invoke.retry"}},
      {{"client", "endpoint"},
       {"down.node.num", "invoke.retry.cost.latency", "resolve.endpoint.fail", "resolve.endpoint.num",
        "resolve.latency"}},
      {{"node", "endpoint", "client"}, {"invoke"}},
      {{"node", "reason", "client", "endpoint"}, {"node.not.ready"}},
      {{"endpoint", "resolve_mode"}, {"dailcontext.endpoint.fail"}},
      {{"file_name"}, {"compress.file.fail", "compress.file.size", "compress.file.success"}},
      {{"cluster", "component"}, {"fail"}},
      {{"md5", "cluster", "component"}, {"md5"}},
      {{"method", "err"}, {"marshal.increment.payload.err", "unmarshal.increment.payload.err"}},
      {{}, {"panic"}},
      {{"name"},
       {"retry.strategy.fail", "retry.strategy.qos", "retry.strategy.retry", "retry.strategy.token",
        "retry.strategy.total", "retry.strategy.tryok"}},
      {{"type"}, {"buffer.pool.invalid.buffer"}},
      {{"id", "type", "err"}, {"reconf.kmeta.fail"}},
      {{"cluster", "component", "confK"}, {"reconf.kmeta.rule_change"}},
      {{"type", "component"}, {"reconf.kmeta.get_common_rule"}},
      {{"roleName", "role", "peer", "async"}, {"acquire.latency"}},
      {{"roleName", "role", "action", "subAction", "quotaType", "async"},
       {"client.latency", "acquire.wasted", "acquire.quota.count", "acq.token.count"}},
      {{"roleName", "role", "method", "applyModel", "async"},
       {"acquire.qps.outOfQuota", "acquire.rate.outOfQuota", "acquire.count.outOfQuota"}},
      {{"roleName", "role", "action", "subAction", "quotaType", "perSec", "async"},
       {"acquire.quota.count.per.second", "acq.token.count.per.second"}},
      {{"roleName", "role", "action"}, {"discard.overdraft"}},
      {{"code"}, {"acquire.report"}},
      {{"roleName", "role", "action", "subAction", "quotaType", "async", "localFrom"}, {"local_acquire.quota.count"}},
      {{"roleName", "role", "action", "subAction", "quotaType", "perSec", "async", "localFrom"},
       {"local_acquire.quota.count.per.second"}},
      {{"roleName", "role", "action", "subAction", "quotaType", "localFrom"}, {"local_sdk_quota.quota"}},
      {{"roleName", "role", "action", "subAction", "quotaType"},
       {"local_sdk_quota.prop", "acq.async.to.sync", "mirror.task.drop"}},
      {{"result", "reason", "roleName", "role", "action", "subAction", "quotaType"}, {"mirror.result"}},
      {{"size", "key"}, {"acquire.localLimiterQos"}},
      {{"size", "key", "code"}, {"acquire.locallSecLimiterQos", "acquire.localThirdLimiterQos"}},
      {{"role", "op"}, {"acquire.role.local.limiter"}},
      {{"role", "op", "reason"}, {"acquire.role.local.err"}},
      {{"reason"}, {"apply.client.error"}},
      {{"Type", "SrcModule", "Module", "OwnerType", "OwnerID", "Method", "Path", "Action", "TargetHost",
        "UserAgent", "Status", "StatusCode"},
       {"fan_out.count", "fan_out.latency_us"}},
  };
  return *g;
}

struct tagLists {
  std::vector<metrics_core::T> global, qln;
  std::vector<metrics::v3::ClientOption> v3Global, v3QLN;
};

tagLists& lists() {
  static tagLists* l = new tagLists;  // fixed at start
  return *l;
}

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

}  // namespace

const std::map<std::string, MetricItem>& definitions() {
  static const auto* table = [] {
    auto* t = new std::map<std::string, MetricItem>;
    for (const group& g : groups()) {
      for (const std::string& name : g.names) {
        MetricItem m;
        m.Priority = MetricPriority::P0;
        m.FullTags = g.tags;
        m.ToBMetric.Name = m.ToDMetric.Name = name;
        m.ToBMetric.Tags = m.ToDMetric.Tags = g.tags;
        (*t)[name] = m;
      }
    }
    return t;
  }();
  return *table;
}

static std::vector<metrics::v3::T> asV3(const std::vector<metrics_core::T>& tags) {
  std::vector<metrics::v3::T> out;
  for (const auto& t : tags) out.push_back({t.Name, t.Value});
  return out;
}

void Init() {
  tagLists& l = lists();
  if (std::string v = env("CLUSTER_VERSION"); !v.empty()) {
    metrics::AddGlobalTag("kov_version", v);
    l.global.push_back({"kov_version", v});
    l.qln.push_back({"kov_version", v});
  }
  if (std::string ns = env("METRIC_NAMESPACE"); !ns.empty()) {
    l.global.push_back({"MetricNamespace", ns});
    metrics::AddGlobalTag("MetricNamespace", ns);
  }
  l.qln.push_back({"MetricNamespace", "QLN_KOV"});
  if (std::string ip = env("POD_IP"); !ip.empty()) l.qln.push_back({"pod_ip", ip});
  l.v3Global = {metrics::v3::SetGlobalTags(asV3(l.global))};
  l.v3QLN = {metrics::v3::SetGlobalTags(asV3(l.qln))};
}

const std::vector<metrics::v3::ClientOption>& v3GlobalMetricOps() { return lists().v3Global; }
const std::vector<metrics::v3::ClientOption>& v3GlobalQLNMetricOps() { return lists().v3QLN; }

const std::vector<metrics_core::T>& globalTags() { return lists().global; }
const std::vector<metrics_core::T>& globalQLNTags() { return lists().qln; }

void PreRegisterMetrics(wrappermetrics::WrapMetricsClient& c) {
  for (const auto& [name, item] : definitions()) (void)c.PreCreateMetricDirectly(name, item);
}

}  // namespace kov_corelib::metric
