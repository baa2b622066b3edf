// A metrics client: a metric-name prefix, one tenant, a send interval and global tags shared by
// every series of its metrics. It owns a sender task that, aligned to whole multiples of the
// interval since the Unix epoch, has every metric's collector pack and write its series; a
// garbage-collection task; and, for a tenant other than the SDK's default, a one-off task that
// activates the tenant from its configuration. Any thread may call the operations; emits take
// no client lock. The client's lock is held for a whole send pass.
#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "lib/base/clock.h"
#include "lib/base/thread.h"
#include "lib/metrics_core/config/manager.h"
#include "lib/metrics_core/exporter.h"
#include "lib/metrics_core/metric.h"
#include "lib/metrics_core/options.h"
#include "lib/metrics_core/sdk.h"

namespace metrics_core {

enum senderState : int32_t { StatusStop = 0, StatusRunning = 1 };
enum tenantState : int32_t { tenantInitializing = 0, tenantInactive = 1, tenantActive = 2 };

inline constexpr base::Duration minGCInterval = 300 * base::Second;
inline constexpr int64_t defaultMessageSizeLimit = 131071;

class Client {
 public:
  virtual ~Client() = default;
  virtual void Close() = 0;
  virtual void Flush() = 0;
  virtual std::shared_ptr<config::MetricsConfigService> GetConfigService() = 0;
  virtual std::string GetTenant() const = 0;
  virtual bool IsTenantActive() const = 0;
  virtual std::pair<MetricPtr, base::Error> NewMetric(const std::string& name,
                                                      std::vector<std::string> tagNames) = 0;
  // On failure the metric is the no-op metric, never null.
  virtual std::pair<MetricPtr, base::Error> NewMetricWithOps(const std::string& name,
                                                             std::vector<std::string> tagNames,
                                                             std::vector<MetricOption> opts) = 0;
};

// The next aligned send time after now (now itself when aligned) and the wait until it.
std::pair<base::Time, base::Duration> getSendTime(base::Time now, int64_t intervalSec);
bool inSameWindow(base::Time a, base::Time b, int64_t intervalSec);
// The whole intervals a tick at `actual` is late for `sendTime`: -1 when it is in the send
// window (or before it), so the pass is not logged as skipping.
int64_t skippedIntervals(base::Time sendTime, base::Time actual, int64_t intervalSec);

class packer;

class client final : public Client,
                     public config::ConfigListener,
                     public std::enable_shared_from_this<client> {
 public:
  // Use newClient: the record is made, checked and started there.
  client(std::shared_ptr<sdk> owner, std::string prefix, bool isMonitorClient);
  // Signals the tasks and waits for them.
  ~client() override;

  // Creation steps: defaults, options, checks, global tags, writer, properties, tenant state,
  // then the tasks.
  static std::pair<std::shared_ptr<client>, base::Error> newClient(const std::shared_ptr<sdk>& owner,
                                                                   const std::string& prefix,
                                                                   bool isMonitorClient,
                                                                   std::vector<ClientOption> opts);

  void Close() override;
  void Flush() override {}
  std::shared_ptr<config::MetricsConfigService> GetConfigService() override;
  std::string GetTenant() const override { return settings_.tenant; }
  bool IsTenantActive() const override {
    return tenantStatus_.load(std::memory_order_acquire) == tenantActive;
  }
  std::pair<MetricPtr, base::Error> NewMetric(const std::string& name,
                                              std::vector<std::string> tagNames) override;
  std::pair<MetricPtr, base::Error> NewMetricWithOps(const std::string& name,
                                                     std::vector<std::string> tagNames,
                                                     std::vector<MetricOption> opts) override;
  void Load(const config::MetricsConfigPtr& conf) override;

  bool isTenantInvalid() const { return tenantStatus_.load(std::memory_order_acquire) == tenantInactive; }
  int64_t timeIntervalSec() const { return timeIntervalSec_.load(std::memory_order_relaxed); }
  const std::vector<metrics_codec::Tag>& globalTags() const { return settings_.globalTags; }
  const std::vector<std::string>& messageProperties() const { return messageProperties_; }
  const clientSettings& settings() const { return settings_; }
  bool senderRunning() const { return senderStatus_.load() == StatusRunning; }
  base::Duration gcInterval() const;
  size_t metricNames();
  // One status report: the cache totals of every metric name, on the monitor's "metric" metric.
  void reportMetricStatus(const MetricPtr& emitMetric);
  // One send pass stamped with sendTime (the sender task's body calls it).
  void sendMetrics(base::Time sendTime);
  void removeMetric(metric& m);
  // The number of packers; only before the first metric and the first pass (tests).
  base::Error setPackerParallelism(int64_t n);
  // Makes e the writer of the client's messages, its batch size the message size limit.
  base::Error setExporter(std::shared_ptr<MetricsExporter> e);
  int64_t messageSizeLimit() const { return messageSizeLimit_; }
  bool writesToExporter() const { return exporter_ != nullptr; }
  const std::string& prefix() const { return prefix_; }
  bool isMonitorClient() const { return isMonitorClient_; }
  bool withCodecV4() const { return withCodecV4_; }
  bool cacheTags() const { return cacheTags_; }
  bool deepCopyTagIndex() const { return deepCopyTagIndex_; }
  bool debugMode() const { return sdkConfig_.DebugMode; }
  bool selfMonitorEnabled() const { return sdkConfig_.SelfMonitor.Enabled; }
  double metricGCThreshold() const { return metricGCThreshold_; }
  // Writes one encoded message to the agent's writer or the exporter in its place; safe while
  // a send pass holds the client's lock.
  base::Result<size_t> writeOut(std::span<const uint8_t> message);
  // After a message failed all its tries because the agent is gone, the writer rests for
  // kWriterRest: the messages of that time are dropped at once instead of each paying the tries
  // (a send of many small messages, or the last one at Close, to an agent that is gone). Any
  // thread.
  static constexpr base::Duration kWriterRest = 1 * base::Second;
  bool writerResting() const;
  void restWriter();
  // True for the first write that met the closed writer, false for all later ones: a closed
  // writer is reported once. Any thread.
  bool firstClosedWriterFailure() { return !closedWriterTold_.exchange(true, std::memory_order_relaxed); }
  // False when the writer could not be made and no exporter took its place.
  bool hasWriter();
  // The SDK that made the client, while it exists.
  std::shared_ptr<sdk> owner() const { return sdk_.lock(); }

 private:
  void checkConfig();
  void checkTenant();
  void startSender();
  // Runs every packer's pass, each on its own thread when there are several; mu_ is held.
  void runPackers(base::Time sendTime);
  void send();
  std::pair<base::Time, bool> waitForSending();
  void gc();
  void updateTenantStatus(bool active);
  // Waits on the close signal at most d; true when it was raised.
  bool waitClose(base::Duration d);

  std::weak_ptr<sdk> sdk_;
  std::shared_ptr<config::MetricsConfigProviderManager> manager_;
  config::GlobalConfig sdkConfig_;
  std::string sdkVersion_;
  std::shared_ptr<TagValidator> tagValidator_;
  std::shared_ptr<MetricPreparer> metricPreparer_;
  std::shared_ptr<apm_vendor_interface::VendorTagsProvider> vendorTagsProvider_;
  const base::Clock* clock_ = &base::SystemClock();

  std::string prefix_;
  clientSettings settings_;
  std::atomic<int64_t> timeIntervalSec_{30};
  std::atomic<int32_t> senderStatus_{StatusStop};
  std::atomic<int32_t> tenantStatus_{tenantInitializing};
  std::atomic<int64_t> packerIdx_{0};
  std::atomic<int64_t> writerRestUntil_{0};  // monotonic nanoseconds
  std::atomic<bool> closedWriterTold_{false};
  bool isMonitorClient_;
  bool withCodecV4_ = true;
  int64_t forceDrop_ = 8191;
  double metricGCInterval_ = 0.25;
  double metricGCThreshold_ = 0.3;
  int64_t messageSizeLimit_ = defaultMessageSizeLimit;
  int64_t packerParallelism_ = 1;
  bool cacheTags_ = false;
  bool deepCopyTagIndex_ = true;
  std::vector<std::string> messageProperties_;
  std::shared_ptr<writers::WriterSignalReceiver> writer_;  // the local agent's writer, or
  std::shared_ptr<MetricsExporter> exporter_;             // an exporter in its place

  std::mutex outMu_;  // the writer and exporter as writeOut reads them (taken after mu_)
  std::mutex mu_;  // the registry, the writer swap and every send pass
  metricRegistry metrics_;
  std::vector<std::unique_ptr<packer>> packers_;  // made at the first pass, kept for the client's life

  std::mutex closeMu_;
  std::condition_variable closeCv_;
  bool closeRaised_ = false;
  bool closed_ = false;
  int workers_ = 0;
  std::once_flag once_;
  base::Thread sender_, gcTask_, activation_;
};

}  // namespace metrics_core
