/*
 * Creates or finds the registered client for a key, and turns its definitions and emits into
 * entities for the client's batches. An emit looks up the name under its prefix, converts the
 * value, has the tag cache build the entity and passes it to the metric cache. With ignoreCheck_
 * set, definitions are not recorded and emits skip the lookup.
 */
#include "lib/metrics/client.h"

#include <mutex>

#include "lib/metrics/errors.h"

namespace metrics {

// The parameter has been moved from, so conf_ reads the member server_. Members initialize in
// declaration order: server_, conf_, s_ and c_ must stay declared in that sequence, as each uses
// the one before.
MetricsClient::MetricsClient(std::string server, std::string namespacePrefix, bool ignoreCheck)
    : namespacePrefix_(std::move(namespacePrefix)),
      server_(std::move(server)),
      ignoreCheck_(ignoreCheck),
      conf_{server_, false},
      s_(std::make_unique<sender>(&conf_)),
      c_(s_.get()) {}

MetricsClient* NewMetricsClient(const std::string& server, const std::string& namespacePrefix,
                                bool ignoreCheck) {
  clientRegistry& reg = clients();
  std::string key = clientKey(server, namespacePrefix, ignoreCheck);
  // Held across lookup, construction and insertion, so two threads asking for the same key get one
  // client.
  std::unique_lock lk(reg.mu);
  if (auto it = reg.v1Clients.find(key); it != reg.v1Clients.end()) return it->second;
  auto* c = new MetricsClient(server, namespacePrefix, ignoreCheck);  // kept for the process
  reg.v1Clients.emplace(std::move(key), c);
  return c;
}

MetricsClient* NewDefaultMetricsClient(const std::string& namespacePrefix, bool ignoreCheck) {
  return NewMetricsClient(DefaultMetricsServer(), namespacePrefix, ignoreCheck);
}

base::Error MetricsClient::defineMetrics(const std::string& name, const std::string& prefix,
                                         metricsType mt) {
  if (ignoreCheck_) return nullptr;
  const std::string& p = prefix.empty() ? namespacePrefix_ : prefix;
  std::unique_lock lk(mu_);
  // emplace leaves an existing entry alone, so a conflicting definition is refused and the first
  // type stays.
  auto [it, inserted] = allMetrics_[p].emplace(name, mt);
  if (inserted || it->second == mt) return nullptr;
  return errDuplicatedMetrics();
}

base::Error MetricsClient::emit(metricsType mt, const std::string& name, const Value& v,
                                const std::string& prefix, const TagMap& tagkv) {
  const std::string& p = prefix.empty() ? namespacePrefix_ : prefix;
  if (!ignoreCheck_) {
    // Lookups use find because operator[] could insert, which a shared lock does not permit.
    std::shared_lock lk(mu_);
    auto table = allMetrics_.find(p);
    if (table == allMetrics_.end()) return errEmitUndefinedMetrics();
    auto it = table->second.find(name);
    if (it == table->second.end()) return errEmitUndefinedMetrics();
    if (it->second != mt) return errEmitBadMetricsType();
  }
  auto [f, err] = toFloat64(v);
  if (err) return err;
  return c_.Send(t_.MakeMetricEntity(mt, p, name, f, 0, Map2Tags(tagkv)));
}

}  // namespace metrics
