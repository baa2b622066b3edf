// MetricsClient, the deprecated legacy client: definitions and emissions name their own
// prefix (empty: the namespace prefix), tags come as a map. One per (server, namespace
// prefix, check flag), kept for the life of the process and flushed by the periodic flush.
// Every operation may be called from any thread.
#pragma once

#include <map>
#include <memory>
#include <shared_mutex>
#include <string>

#include "lib/metrics/metric_cache.h"
#include "lib/metrics/registry.h"

namespace metrics {

using TagMap = std::map<std::string, std::string>;

class MetricsClient final : public Flusher {
 public:
  MetricsClient(const MetricsClient&) = delete;
  MetricsClient& operator=(const MetricsClient&) = delete;

  base::Error DefineCounter(const std::string& name, const std::string& prefix) {
    return defineMetrics(name, prefix, metricsTypeCounter);
  }
  base::Error DefineTimer(const std::string& name, const std::string& prefix) {
    return defineMetrics(name, prefix, metricsTypeTimer);
  }
  base::Error DefineStore(const std::string& name, const std::string& prefix) {
    return defineMetrics(name, prefix, metricsTypeStore);
  }

  base::Error EmitCounter(const std::string& name, const Value& v, const std::string& prefix,
                          const TagMap& tagkv) {
    return emit(metricsTypeCounter, name, v, prefix, tagkv);
  }
  base::Error EmitTimer(const std::string& name, const Value& v, const std::string& prefix,
                        const TagMap& tagkv) {
    return emit(metricsTypeTimer, name, v, prefix, tagkv);
  }
  base::Error EmitStore(const std::string& name, const Value& v, const std::string& prefix,
                        const TagMap& tagkv) {
    return emit(metricsTypeStore, name, v, prefix, tagkv);
  }

  void Flush() override { c_.Flush(); }

  const std::string& NamespacePrefix() const { return namespacePrefix_; }
  const std::string& Server() const { return server_; }

 private:
  friend MetricsClient* NewMetricsClient(const std::string&, const std::string&, bool);
  MetricsClient(std::string server, std::string namespacePrefix, bool ignoreCheck);

  base::Error defineMetrics(const std::string& name, const std::string& prefix, metricsType mt);
  base::Error emit(metricsType mt, const std::string& name, const Value& v,
                   const std::string& prefix, const TagMap& tagkv);

  mutable std::shared_mutex mu_;
  const std::string namespacePrefix_;
  std::map<std::string, std::map<std::string, metricsType>> allMetrics_;
  const std::string server_;
  const bool ignoreCheck_;
  senderConf conf_;
  tagCache t_;
  std::unique_ptr<sender> s_;
  metricCache c_;
};

MetricsClient* NewMetricsClient(const std::string& server, const std::string& namespacePrefix,
                                bool ignoreCheck);
// NewMetricsClient on the current default agent address.
MetricsClient* NewDefaultMetricsClient(const std::string& namespacePrefix, bool ignoreCheck);

}  // namespace metrics
