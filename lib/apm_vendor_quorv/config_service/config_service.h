// The client of the monitoring configuration service and its router, and the configuration
// provider built on it for the internal environment. The router endpoints are deployment
// settings: with none configured nothing is fetched. Every operation may be called from any
// thread; the provider's lock is always taken before its client's.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "lib/apm_vendor_interface/interface.h"
#include "lib/apm_vendor_quorv/vendor_tags/host.h"
#include "lib/base/error.h"
#include "lib/base/thread.h"
#include "lib/sys/http/client.h"

namespace apm_vendor_quorv::config_service {

enum class RegionType : int32_t { REGION_NORMAL = 0, REGION_NERITH = 1, REGION_GCP = 2 };

// The routers of the three regions: "https://host[:port]", or a bare host (https is used);
// empty means none. From METRICS_ROUTER_ENDPOINT, METRICS_ROUTER_ENDPOINT_NERITH and
// METRICS_ROUTER_ENDPOINT_GCP unless set by the caller.
struct RouterEndpoints {
  std::string normal, nerith, gcp;
  static RouterEndpoints FromEnv(const vendor_tags::Host& h);
};

inline constexpr int defaultRetryTimes = 3;
inline constexpr auto defaultTimeOut = std::chrono::seconds(5);
inline constexpr int64_t defaultInterval = 30;

struct config {
  std::string dc;
  bool cacheConfig = true;
  int retryTimes = defaultRetryTimes;
  std::chrono::nanoseconds timeout = defaultTimeOut;
  RegionType regionType = RegionType::REGION_NORMAL;
  bool inFallow = false;
  bool initSync = false;
  RouterEndpoints routers;
  // The host's address families decide which producer endpoints are usable.
  const platform::env::Environment* env = nullptr;
  bool inNERITH() const { return regionType == RegionType::REGION_NERITH; }
  bool inGCP() const { return regionType == RegionType::REGION_GCP; }
};

using Option = std::function<void(config&)>;

RegionType DetermineRegion(const vendor_tags::Host& h = vendor_tags::DefaultHost());

// "https://" or "http://", the domain, the path and key=value pairs with the values
// percent-encoded; "empty domain" or "invalid value" errors.
std::pair<std::string, base::Error> composeUrl(bool secure, const std::string& domain,
                                               const std::string& path, const std::string& key,
                                               const std::vector<std::string>& values);

class metricsHttpClient {
 public:
  explicit metricsHttpClient(std::shared_ptr<const config> conf);
  ~metricsHttpClient();

  // The router address, empty when no router is configured for the region.
  const std::string& routerURL() const { return routerURl_; }
  base::Error initRouterMap();
  std::pair<int64_t, base::Error> getMinInterval(const std::string& tenant);
  std::pair<std::string, base::Error> getProducerDC();
  std::pair<std::string, base::Error> getProducer();
  std::pair<std::vector<std::string>, base::Error> getProducerEndpoints();
  // Waits for the background router fetch (tests).
  void waitInitForTest();
  std::map<std::string, std::string> routerMapForTest() const;

  // The body of the first completely read answer of up to `tries` GETs, 100 ms apart.
  std::pair<std::string, base::Error> getResponseBody(int tries, const std::string& url);

 private:
  std::optional<std::string> lookup(const std::string& key) const;
  bool secureConfigService() const;

  std::shared_ptr<const config> conf_;
  mutable std::shared_mutex rwLock_;
  sys::http::Client cli_;
  std::string routerURl_;
  std::map<std::string, std::string> routerMap_;
  base::Thread init_;
};

class QuorvMetricsConfigProvider final : public apm_vendor_interface::MetricsConfigProvider {
 public:
  explicit QuorvMetricsConfigProvider(const std::vector<Option>& opts,
                                      const vendor_tags::Host& h = vendor_tags::DefaultHost());

  std::pair<std::shared_ptr<const apm_vendor_interface::MetricsConfig>, base::Error> GetConfig(
      const std::string& tenant) override;
  std::pair<std::string, base::Error> GetProducerDC() { return cli_->getProducerDC(); }
  std::pair<std::string, base::Error> GetProducer() { return cli_->getProducer(); }
  std::pair<std::vector<std::string>, base::Error> GetProducerEndpoints() {
    return cli_->getProducerEndpoints();
  }
  metricsHttpClient& clientForTest() { return *cli_; }
  size_t cachedForTest() const;

 private:
  std::shared_ptr<const config> conf_;
  mutable std::shared_mutex mu_;
  std::unique_ptr<metricsHttpClient> cli_;
  std::map<std::string, std::shared_ptr<const apm_vendor_interface::MetricsConfig>> caches_;
};

std::shared_ptr<QuorvMetricsConfigProvider> NewQuorvMetricConfigProvider(
    const std::vector<Option>& opts = {}, const vendor_tags::Host& h = vendor_tags::DefaultHost());

// Tests count the providers made.
uint64_t ProvidersMadeForTest();

}  // namespace apm_vendor_quorv::config_service
