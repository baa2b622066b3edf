// The per-tenant configuration manager: merges the answers of its providers per tenant, caches
// them for 30 minutes and, every 30 minutes, hands changed settings to the tenant's listeners.
// One lock serialises every operation (the refresh pass holds it while providers and listeners
// run, so a listener's Load must not call back into the manager); any thread may call.
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "lib/apm_vendor_interface/interface.h"
#include "lib/base/clock.h"
#include "lib/base/duration.h"
#include "lib/base/error.h"
#include "lib/base/thread.h"

namespace metrics_core::config {

using MetricsConfigPtr = std::shared_ptr<const apm_vendor_interface::MetricsConfig>;

// A configuration service: nothing here implements one; a provider that also is one is kept
// as the manager's service and handed on by GetConfigService.
class MetricsConfigService {
 public:
  virtual ~MetricsConfigService() = default;
  virtual std::string Description() = 0;
  virtual std::pair<MetricsConfigPtr, base::Error> GetConfig(const std::string& tenant) = 0;
};

class ConfigListener {
 public:
  virtual ~ConfigListener() = default;
  virtual std::string GetTenant() const = 0;
  virtual void Load(const MetricsConfigPtr& conf) = 0;
};

inline constexpr base::Duration defaultRefreshInterval = 1800 * base::Second;
inline constexpr base::Duration defaultCacheLiveTime = 1800 * base::Second;

struct managerConfig {
  base::Duration refreshInterval = defaultRefreshInterval;
  base::Duration cacheLivetime = defaultCacheLiveTime;
  const base::Clock* clock = &base::SystemClock();  // the cache's clock (tests inject one)
};
using Option = std::function<void(managerConfig&)>;

class MetricsConfigProviderManager {
 public:
  // Starts the refresh task.
  explicit MetricsConfigProviderManager(const std::vector<Option>& opts = {});
  // Ends the refresh task without the exit line of Stop.
  ~MetricsConfigProviderManager();
  MetricsConfigProviderManager(const MetricsConfigProviderManager&) = delete;
  MetricsConfigProviderManager& operator=(const MetricsConfigProviderManager&) = delete;

  // Skips a provider object already registered; one that is also a configuration service
  // becomes the service.
  void RegisterConfigServiceProvider(std::shared_ptr<apm_vendor_interface::MetricsConfigProvider> p);
  void RegisterConfigService(std::shared_ptr<MetricsConfigService> s);
  std::shared_ptr<MetricsConfigService> GetConfigService();
  // Listeners are held weakly: a listener that has gone is skipped.
  void RegisterListener(const std::shared_ptr<ConfigListener>& l);
  void RegisterListener(std::weak_ptr<ConfigListener> l, const std::string& tenant);
  std::pair<MetricsConfigPtr, base::Error> GetConfig(const std::string& tenant);
  static void Notify(const MetricsConfigPtr& conf,
                     const std::vector<std::weak_ptr<ConfigListener>>& listeners);
  // Ends the refresh task and logs "metrics config provider manager gracefully exited".
  void Stop();

  // One refresh pass, as the task runs it on every tick (tests).
  void refreshOnce();

 private:
  struct cacheConfig {
    base::Time updateBy;
    MetricsConfigPtr config;
  };

  std::pair<MetricsConfigPtr, base::Error> getConfigLocked(const std::string& tenant);
  void run();
  void stopTask();

  managerConfig conf_;
  std::mutex mu_;
  std::condition_variable stopCv_;
  bool stopping_ = false;
  base::Thread task_;
  std::vector<std::shared_ptr<apm_vendor_interface::MetricsConfigProvider>> providers_;
  std::shared_ptr<MetricsConfigService> configService_;
  std::map<std::string, cacheConfig> configCache_;
  std::map<std::string, std::vector<std::weak_ptr<ConfigListener>>> registeredListeners_;
};

std::shared_ptr<MetricsConfigProviderManager> NewMetricsConfigProviderManager(
    const std::vector<Option>& opts = {});

// Deep equality: tenant, presence and values of the flag, the interval and the extras.
bool ConfigEqual(const MetricsConfigPtr& a, const MetricsConfigPtr& b);

}  // namespace metrics_core::config
