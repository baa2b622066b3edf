/*
 * Chooses, by vendor name, the pair of configuration and tags providers that a caller works with.
 * Options run first on an empty vendorImp, and the chosen family then fills only the providers
 * still unset. That order lets an option replace a default without the default being built, which
 * matters for the configuration service client because building it can start a router fetch.
 */
#include "lib/apm_vendor_quorv/vendor_provider/vendor_provider.h"

#include "lib/apm_vendor_quorv/config_service/config_service.h"
#include "lib/apm_vendor_quorv/vendor_tags/providers.h"

namespace apm_vendor_quorv::vendor_provider {

namespace {

using apm_vendor_interface::MetricsConfig;

// Answers without a lookup: the tenant name is echoed unchecked, each call makes a new record, and
// the error is always null.
std::pair<std::shared_ptr<const MetricsConfig>, base::Error> activeTenant(const std::string& tenant,
                                                                         int64_t interval) {
  return {std::make_shared<const MetricsConfig>(MetricsConfig{tenant, true, interval, std::nullopt}),
          nullptr};
}

std::shared_ptr<vendorImp> newVendorProvider(const std::vector<VendorOption>& opts) {
  auto v = std::make_shared<vendorImp>();
  // Options run in the order given, so the later of two that set the same provider wins.
  for (const VendorOption& o : opts) o(*v);
  return v;
}

std::shared_ptr<VendorProvider> GetQuorvVendorProvider(const std::vector<VendorOption>& opts,
                                                       const vendor_tags::Host& h) {
  auto v = newVendorProvider(opts);
  if (!v->configProvider) v->configProvider = config_service::NewQuorvMetricConfigProvider({}, h);
  if (!v->tagsProvider) v->tagsProvider = vendor_tags::NewQuorvVendorTagsProvider({}, h);
  return v;
}

std::shared_ptr<VendorProvider> GetCloudVendorProvider(const std::string& envName,
                                                       const std::vector<VendorOption>& opts,
                                                       const vendor_tags::Host& h) {
  auto v = newVendorProvider(opts);
  if (!v->configProvider) v->configProvider = std::make_shared<cloudMonitorMetricConfigProvider>();
  if (!v->tagsProvider) {
    // The vendor name is passed on as the environment name, so "default" and "kubernetes" differ
    // only in their tags provider.
    v->tagsProvider = vendor_tags::NewCloudVendorTagsProvider({vendor_tags::WithEnvName(envName)}, h);
  }
  return v;
}

std::shared_ptr<VendorProvider> getNoopVendorProvider(const std::vector<VendorOption>& opts) {
  auto v = newVendorProvider(opts);
  if (!v->configProvider) v->configProvider = std::make_shared<noopMetricConfigProvider>();
  if (!v->tagsProvider) v->tagsProvider = std::make_shared<noopVendorTagsProvider>();
  return v;
}

}  // namespace

std::pair<std::shared_ptr<const MetricsConfig>, base::Error> noopMetricConfigProvider::GetConfig(
    const std::string& tenant) {
  return activeTenant(tenant, 30);
}

std::pair<std::shared_ptr<const MetricsConfig>, base::Error> cloudMonitorMetricConfigProvider::GetConfig(
    const std::string& tenant) {
  return activeTenant(tenant, 1);
}

std::shared_ptr<VendorProvider> GetVendorProvider(const std::string& vendor,
                                                  const std::vector<VendorOption>& opts,
                                                  const vendor_tags::Host& h) {
  // Names are matched exactly, including case. Any other name, the empty one included, ends at the
  // no-op family and raises no error.
  if (vendor == "KRAL" || vendor == "TessalDRAVIK" || vendor == "TessalDefault" ||
      vendor == "TessalDRAVIKSidecar") {
    return GetQuorvVendorProvider(opts, h);
  }
  if (vendor == "default" || vendor == "kubernetes") return GetCloudVendorProvider(vendor, opts, h);
  return getNoopVendorProvider(opts);
}

VendorOption SetConfigProviderWith(const ConfigServerType& name, const vendor_tags::Host& h) {
  // The name is copied but the host is held by reference, so h must live until the option has run.
  // The provider is built at that moment, not when the option is made. An unknown name changes
  // nothing, and the vendor's default then fills the gap.
  return [name, &h](vendorImp& v) {
    if (name == "none") {
      v.configProvider = std::make_shared<noopMetricConfigProvider>();
    } else if (name == "metrics") {
      v.configProvider = config_service::NewQuorvMetricConfigProvider({}, h);
    } else if (name == "cloudmonitor") {
      v.configProvider = std::make_shared<cloudMonitorMetricConfigProvider>();
    }
  };
}

}  // namespace apm_vendor_quorv::vendor_provider
