// The choice of monitoring vendor from one word: a tag provider and a configuration provider
// for the metrics SDK. Each call builds a new vendor; the providers may then be used from any
// thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/apm_vendor_interface/interface.h"
#include "lib/apm_vendor_quorv/vendor_tags/host.h"

namespace apm_vendor_quorv::vendor_provider {

class VendorProvider {
 public:
  virtual ~VendorProvider() = default;
  virtual std::shared_ptr<apm_vendor_interface::MetricsConfigProvider> GetConfigProvider() const = 0;
  virtual std::shared_ptr<apm_vendor_interface::VendorTagsProvider> GetTagsProvider() const = 0;
};

class vendorImp final : public VendorProvider {
 public:
  std::shared_ptr<apm_vendor_interface::MetricsConfigProvider> GetConfigProvider() const override {
    return configProvider;
  }
  std::shared_ptr<apm_vendor_interface::VendorTagsProvider> GetTagsProvider() const override {
    return tagsProvider;
  }
  std::shared_ptr<apm_vendor_interface::VendorTagsProvider> tagsProvider;
  std::shared_ptr<apm_vendor_interface::MetricsConfigProvider> configProvider;
};

using VendorOption = std::function<void(vendorImp&)>;
using ConfigServerType = std::string;

// Every tenant active, at most every 30 s (noop) or every second (cloud monitor).
class noopMetricConfigProvider final : public apm_vendor_interface::MetricsConfigProvider {
 public:
  std::pair<std::shared_ptr<const apm_vendor_interface::MetricsConfig>, base::Error> GetConfig(
      const std::string& tenant) override;
};
class cloudMonitorMetricConfigProvider final : public apm_vendor_interface::MetricsConfigProvider {
 public:
  std::pair<std::shared_ptr<const apm_vendor_interface::MetricsConfig>, base::Error> GetConfig(
      const std::string& tenant) override;
};
// No tags at all.
class noopVendorTagsProvider final : public apm_vendor_interface::VendorTagsProvider {
 public:
  std::optional<apm_vendor_interface::TagMap> GetImmutableTags() const override { return std::nullopt; }
  std::optional<apm_vendor_interface::TagMap> GetRewritableTags() const override { return std::nullopt; }
  std::optional<apm_vendor_interface::TagMap> GetTags() const override { return std::nullopt; }
};

std::shared_ptr<VendorProvider> GetVendorProvider(
    const std::string& vendor, const std::vector<VendorOption>& opts = {},
    const vendor_tags::Host& h = vendor_tags::DefaultHost());
// Sets the configuration provider by server name: "none", "metrics" or "cloudmonitor".
VendorOption SetConfigProviderWith(const ConfigServerType& name,
                                   const vendor_tags::Host& h = vendor_tags::DefaultHost());

}  // namespace apm_vendor_quorv::vendor_provider
