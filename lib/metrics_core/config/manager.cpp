/*
 * Answers configuration lookups per tenant from a cache, and fills the cache by merging what the
 * registered providers return. A background task sleeps on a condition variable and, at each
 * timeout, runs a refresh pass over the tenants that have listeners, calling those listeners when
 * the merged result differs from the one cached before. Lookups, registrations and the pass share
 * one non-recursive mutex, so a method that already holds it must use getConfigLocked and not
 * GetConfig. Shutdown sets a flag under that mutex, wakes the task and joins it.
 */
#include "lib/metrics_core/config/manager.h"

#include <algorithm>

#include "lib/metrics_core/logs/logs.h"

namespace metrics_core::config {

using apm_vendor_interface::MetricsConfig;

MetricsConfigProviderManager::MetricsConfigProviderManager(const std::vector<Option>& opts) {
  // Options must be applied before the task starts, since run reads conf_ from the other thread.
  // If the start fails, lookups still work but nothing refreshes in the background.
  for (const auto& o : opts) o(conf_);
  base::Error err = task_.Start([this] { run(); }, {.name = "metrics_config"});
  if (err) logs::Error("failed to start the metrics config refresh task: %v", err);
}

// Joining here, in the destructor's body, ends the task before the members it uses are destroyed.
MetricsConfigProviderManager::~MetricsConfigProviderManager() { stopTask(); }

std::shared_ptr<MetricsConfigProviderManager> NewMetricsConfigProviderManager(
    const std::vector<Option>& opts) {
  return std::make_shared<MetricsConfigProviderManager>(opts);
}

void MetricsConfigProviderManager::RegisterConfigServiceProvider(
    std::shared_ptr<apm_vendor_interface::MetricsConfigProvider> p) {
  if (!p) return;
  // Done before mu_ is taken, because RegisterConfigService locks it too, and before p is moved
  // away. The cast shares ownership with p.
  if (auto service = std::dynamic_pointer_cast<MetricsConfigService>(p)) {
    RegisterConfigService(std::move(service));
  }
  std::lock_guard<std::mutex> g(mu_);
  if (std::find(providers_.begin(), providers_.end(), p) == providers_.end()) {
    providers_.push_back(std::move(p));
  }
}

void MetricsConfigProviderManager::RegisterConfigService(std::shared_ptr<MetricsConfigService> s) {
  std::lock_guard<std::mutex> g(mu_);
  configService_ = std::move(s);
}

std::shared_ptr<MetricsConfigService> MetricsConfigProviderManager::GetConfigService() {
  std::lock_guard<std::mutex> g(mu_);
  return configService_;
}

void MetricsConfigProviderManager::RegisterListener(const std::shared_ptr<ConfigListener>& l) {
  if (!l) return;
  // The tenant is read once, outside the lock; a later change of GetTenant's answer does not move
  // the listener.
  const std::string tenant = l->GetTenant();
  RegisterListener(std::weak_ptr<ConfigListener>(l), tenant);
}

void MetricsConfigProviderManager::RegisterListener(std::weak_ptr<ConfigListener> l,
                                                    const std::string& tenant) {
  std::lock_guard<std::mutex> g(mu_);
  registeredListeners_[tenant].push_back(std::move(l));
}

std::pair<MetricsConfigPtr, base::Error> MetricsConfigProviderManager::GetConfig(
    const std::string& tenant) {
  std::lock_guard<std::mutex> g(mu_);
  return getConfigLocked(tenant);
}

// The caller must hold mu_. Providers are merged in registration order and the last one to set a
// field wins: extras {a:1} followed by {a:2, b:3} give {a:2, b:3}. A failed lookup leaves the old
// cache entry in place but returns an error, not the expired configuration.
std::pair<MetricsConfigPtr, base::Error> MetricsConfigProviderManager::getConfigLocked(
    const std::string& tenant) {
  const base::Time now = conf_.clock->Now();
  if (auto it = configCache_.find(tenant); it != configCache_.end()) {
    // Strictly less: with a lifetime of 1800 s, an entry aged 1799 s is served and one aged 1800 s
    // is fetched again.
    if (now.Sub(it->second.updateBy) < conf_.cacheLivetime) return {it->second.config, nullptr};
  }
  if (providers_.empty()) {
    return {nullptr, base::Errorf("metrics config provider manager has no available config providers")};
  }
  auto merged = std::make_shared<MetricsConfig>();
  merged->Tenant = tenant;
  bool worked = false;
  for (size_t i = 0; i < providers_.size(); ++i) {
    auto [conf, err] = providers_[i]->GetConfig(tenant);
    if (err || !conf) {
      logs::Warn("failed to get the config from provider %d: %v", i, err);
      continue;
    }
    worked = true;
    if (conf->IsTenantActive) merged->IsTenantActive = conf->IsTenantActive;
    if (conf->MinIntervalInSecond) merged->MinIntervalInSecond = conf->MinIntervalInSecond;
    if (conf->Extras) {
      // Created only when a provider sends extras, so absent extras stay distinct from an empty
      // map, a difference ConfigEqual sees.
      if (!merged->Extras) merged->Extras.emplace();
      for (const auto& [k, v] : *conf->Extras) (*merged->Extras)[k] = v;
    }
  }
  if (!worked) return {nullptr, base::Errorf("all config provider doesn't work")};
  // The clock is read again so that time spent in the providers does not count against the entry's
  // lifetime.
  configCache_[tenant] = cacheConfig{conf_.clock->Now(), merged};
  return {merged, nullptr};
}

void MetricsConfigProviderManager::Notify(
    const MetricsConfigPtr& conf, const std::vector<std::weak_ptr<ConfigListener>>& listeners) {
  for (const auto& w : listeners) {
    // The lock keeps the listener alive for the length of its Load call.
    if (auto l = w.lock()) l->Load(conf);
  }
}

bool ConfigEqual(const MetricsConfigPtr& a, const MetricsConfigPtr& b) {
  // Two nulls also count as different, so a tenant with nothing cached gets its listeners called
  // on the first successful pass.
  if (!a || !b) return false;
  return a->Tenant == b->Tenant && a->IsTenantActive == b->IsTenantActive &&
         a->MinIntervalInSecond == b->MinIntervalInSecond && a->Extras == b->Extras;
}

void MetricsConfigProviderManager::refreshOnce() {
  std::lock_guard<std::mutex> g(mu_);
  for (const auto& [tenant, listeners] : registeredListeners_) {
    MetricsConfigPtr remembered;
    // Must be read before getConfigLocked, which replaces the entry once it has expired.
    if (auto it = configCache_.find(tenant); it != configCache_.end()) remembered = it->second.config;
    auto [conf, err] = getConfigLocked(tenant);
    if (err) {
      logs::Warn("failed to get configuration for tenant: %s due to %v", tenant, err);
      continue;
    }
    if (ConfigEqual(conf, remembered)) continue;
    configCache_[tenant] = cacheConfig{conf_.clock->Now(), conf};
    Notify(conf, listeners);
  }
}

void MetricsConfigProviderManager::run() {
  std::unique_lock<std::mutex> lk(mu_);
  for (;;) {
    // The flag is tested before sleeping, so a stop requested during a pass is seen at once and
    // not after another interval.
    const bool stop = stopCv_.wait_for(lk, std::chrono::nanoseconds(conf_.refreshInterval.Nanoseconds()),
                                       [this] { return stopping_; });
    if (stop) return;
    // refreshOnce takes mu_ itself and would deadlock if it were still held here.
    lk.unlock();
    refreshOnce();
    lk.lock();
  }
}

void MetricsConfigProviderManager::stopTask() {
  {
    std::lock_guard<std::mutex> g(mu_);
    stopping_ = true;
  }
  stopCv_.notify_all();
  // Joined after the lock is released, because run needs mu_ to wake up and see the flag.
  task_.Join();
}

void MetricsConfigProviderManager::Stop() {
  // Read before the join, after which the thread is no longer joinable; this keeps a second Stop
  // from logging again.
  const bool wasRunning = task_.joinable();
  stopTask();
  if (wasRunning) logs::Warn("metrics config provider manager gracefully exited");
}

}  // namespace metrics_core::config
