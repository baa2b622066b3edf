// The metrics SDK record: the library configuration, the per-tenant configuration manager, the
// vendor tag provider, the tag validator and metric preparer of its metrics, one connection-pool
// manager per tenant, and the clients made through it. A process-wide default SDK lives in an
// atomic slot. SDK operations may be called from any thread; lock order is the SDK's lock
// before a client's.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "lib/apm_vendor_interface/interface.h"
#include "lib/base/error.h"
#include "lib/base/thread.h"
#include "lib/metrics_core/config/global_config.h"
#include "lib/metrics_core/config/manager.h"
#include "lib/metrics_core/emitter.h"
#include "lib/metrics_core/metric.h"
#include "lib/metrics_core/options.h"
#include "lib/metrics_core/writers/agent_writer.h"

namespace metrics_core {

enum CodecVersion : int8_t { CodecV3 = 0, CodecV4 = 1 };

inline constexpr const char* internalTenant = "inf.metrics";
inline constexpr int64_t selfMonitorFlushInterval = 30;

class Client;
using ClientPtr = std::shared_ptr<Client>;

class SDK {
 public:
  virtual ~SDK() = default;
  virtual std::shared_ptr<config::MetricsConfigService> GetConfigService() = 0;
  virtual std::pair<ClientPtr, base::Error> NewClient(const std::string& prefix,
                                                      std::vector<ClientOption> opts = {}) = 0;
  // Logs "sdk has %d clients. vendor tags: %#v"; never fails.
  virtual base::Error PrintStatus() = 0;
};
using SDKPtr = std::shared_ptr<SDK>;

class TagValidator {
 public:
  virtual ~TagValidator() = default;
  virtual std::pair<int, base::Error> Validate(std::span<const std::string> index) const = 0;
};
std::shared_ptr<TagValidator> newValidator(validator f);
// "invalid tag value: %q" at the first value that fails the codec's rule.
std::pair<int, base::Error> defaultValidate(std::span<const std::string> values);

class MetricPreparer {
 public:
  virtual ~MetricPreparer() = default;
  virtual void Prepare(metric& m) const = 0;
};
std::shared_ptr<MetricPreparer> newPreparer(std::function<void(metric&)> f);
// Sorted positions of the tag names and global keys; flags |= 7 with both "dc" and "host".
std::shared_ptr<MetricPreparer> newDefaultPreparer();

class NoopVendorTagProvider final : public apm_vendor_interface::VendorTagsProvider {
 public:
  std::optional<apm_vendor_interface::TagMap> GetImmutableTags() const override { return std::nullopt; }
  std::optional<apm_vendor_interface::TagMap> GetRewritableTags() const override { return std::nullopt; }
  std::optional<apm_vendor_interface::TagMap> GetTags() const override { return std::nullopt; }
};

// Every tenant active with a minimum interval of 1 s.
class NoopMetricConfigProvider final : public apm_vendor_interface::MetricsConfigProvider {
 public:
  std::pair<std::shared_ptr<const apm_vendor_interface::MetricsConfig>, base::Error> GetConfig(
      const std::string& tenant) override;
};

class client;
class sdk;
using SDKOption = std::function<void(sdk&)>;

// The self-monitor: its client and five metrics (no-op metrics when the client failed).
struct sdkMonitor {
  base::Error err;
  std::shared_ptr<client> monitorClient;
  MetricPtr versionMetric, emitMetric, senderMetric, senderLatencyMetric, senderFailMetric;
};

class sdk final : public SDK, public std::enable_shared_from_this<sdk> {
 public:
  sdk();
  // Closes the self-monitor and logs "sdk with id: %d is cleaned".
  ~sdk() override;

  std::shared_ptr<config::MetricsConfigService> GetConfigService() override;
  std::pair<ClientPtr, base::Error> NewClient(const std::string& prefix,
                                              std::vector<ClientOption> opts = {}) override;
  base::Error PrintStatus() override;

  std::pair<std::shared_ptr<client>, base::Error> newMonitorClient(const std::string& prefix,
                                                                   std::vector<ClientOption> opts);
  void RemoveClient(const Client* c);
  std::shared_ptr<writers::ConnPoolManager> getOrCreateConnPoolManager(const std::string& tenant,
                                                                      int64_t timeIntervalSec);

  int64_t id() const { return sdkID_; }
  const std::string& version() const { return sdkVersion_; }
  CodecVersion codec() const { return codec_; }
  const config::GlobalConfig& sdkConfig() const { return sdkConfig_; }
  config::GlobalConfig& mutableConfig() { return sdkConfig_; }
  const std::shared_ptr<TagValidator>& tagValidator() const { return tagValidator_; }
  const std::shared_ptr<MetricPreparer>& metricPreparer() const { return metricPreparer_; }
  const std::shared_ptr<apm_vendor_interface::VendorTagsProvider>& vendorTagsProvider() const {
    return vendorTagsProvider_;
  }
  const std::shared_ptr<config::MetricsConfigProviderManager>& configManager() const { return manager_; }
  const sdkMonitor& monitor() const { return sdkMonitor_; }
  size_t clientCount();

  void setVendorTagsProvider(std::shared_ptr<apm_vendor_interface::VendorTagsProvider> p) {
    vendorTagsProvider_ = std::move(p);
  }
  void setVersion(std::string v) { sdkVersion_ = std::move(v); }
  // Builds the self-monitor and starts its reporter (NewSDK, when the switch is on).
  void startMonitor();
  // One pass of the status reporter: the version value, then each client's cache totals.
  void reportOnce();

 private:
  void newMonitor();
  void reportStatus();
  std::pair<std::shared_ptr<client>, base::Error> makeClient(const std::string& prefix, bool monitor,
                                                              std::vector<ClientOption> opts);

  int64_t sdkID_;
  std::mutex lock_;
  std::vector<std::weak_ptr<Client>> clients_;
  sdkMonitor sdkMonitor_;
  std::string sdkVersion_ = "unknown";
  std::shared_ptr<TagValidator> tagValidator_;
  std::shared_ptr<MetricPreparer> metricPreparer_;
  std::shared_ptr<apm_vendor_interface::VendorTagsProvider> vendorTagsProvider_;
  std::shared_ptr<config::MetricsConfigProviderManager> manager_;
  config::GlobalConfig sdkConfig_;
  std::map<std::string, std::shared_ptr<writers::ConnPoolManager>> tenantConnPools_;
  CodecVersion codec_ = CodecV4;
  // The status reporter, stopped by the destructor.
  std::mutex reporterMu_;
  std::condition_variable reporterCv_;
  bool stopping_ = false;
  base::Thread reporter_;
};

// The collector factory of clients that set none (the series collectors install theirs here).
void SetDefaultCollectorFactory(CollectorFactory f);
CollectorFactory DefaultCollectorFactory();

SDKPtr NewSDK(std::vector<SDKOption> opts);
// Stores newSDK when present and not already the default.
void SetDefaultSDK(const SDKPtr& newSDK);
SDKPtr GetDefaultSDK();
// The package's start-up: the first SDK, with the no-op configuration provider, stored directly
// as the default. Later calls do nothing.
void Init();
// The end of the process: releases the default SDK (its tasks end) while the libraries it logs
// through still stand. GetDefaultSDK answers null afterwards.
void Shutdown();

SDKOption SetVendorTagsProvider(std::shared_ptr<apm_vendor_interface::VendorTagsProvider> p);
SDKOption SetMetricsConfigProvider(
    std::vector<std::shared_ptr<apm_vendor_interface::MetricsConfigProvider>> providers);
SDKOption SetStaticConfig(std::vector<config::GlobalConfigOption> opts);
SDKOption SetVersion(std::string version);

}  // namespace metrics_core
