/*
 * Checks which tag and configuration providers a vendor word and a configuration server name lead
 * to. Each test builds its vendors on a FakeHost instead of the default host and recognises the
 * result by its dynamic type, by the tags it holds or by its interval. Service clients are also
 * counted, through ProvidersMadeForTest.
 */
#include "lib/apm_vendor_quorv/vendor_provider/vendor_provider.h"

#include <gtest/gtest.h>

#include "lib/apm_vendor_quorv/config_service/config_service.h"
#include "lib/apm_vendor_quorv/host_fixture_test.h"
#include "lib/apm_vendor_quorv/vendor_tags/providers.h"

namespace apm_vendor_quorv::vendor_provider {
namespace {

using Vars = std::map<std::string, std::string>;
using config_service::ProvidersMadeForTest;
using config_service::QuorvMetricsConfigProvider;

template <class T, class P>
bool is(const std::shared_ptr<P>& p) {
  // The cast yields null both for another type and for an empty pointer, so a missing provider
  // fails the check too.
  return dynamic_cast<const T*>(p.get()) != nullptr;
}

TEST(MonitoringVendor, WordsChooseTheVendor) {
  testutil::FakeHost h(Vars{{"MY_POD_NAME", "pod-1"}, {"MY_POD_IP", "10.0.0.3"}});
  // Matching is case-sensitive: "Default" and "KUBERNETES" are treated like the empty word and get
  // no tags and the 30-second interval, while the lower-case words below get real providers.
  for (const char* word : {"Default", "KUBERNETES", ""}) {
    auto v = GetVendorProvider(word, {}, h.host());
    EXPECT_FALSE(v->GetTagsProvider()->GetTags()) << word;
    auto [cfg, err] = v->GetConfigProvider()->GetConfig("t");
    EXPECT_FALSE(err);
    EXPECT_TRUE(*cfg->IsTenantActive);
    EXPECT_EQ(*cfg->MinIntervalInSecond, 30) << word;
  }
  auto k = GetVendorProvider("kubernetes", {}, h.host());
  EXPECT_TRUE(k->GetTagsProvider()->GetImmutableTags()->count("_pod_ip"));
  EXPECT_TRUE(is<cloudMonitorMetricConfigProvider>(k->GetConfigProvider()));
  auto d = GetVendorProvider("default", {}, h.host());
  EXPECT_FALSE(d->GetTagsProvider()->GetImmutableTags()->count("_pod_ip"));
  EXPECT_EQ(*d->GetConfigProvider()->GetConfig("t").first->MinIntervalInSecond, 1);
  // Both results stay alive until the comparison ends, so different addresses prove that each call
  // made its own configuration object.
  EXPECT_NE(d->GetConfigProvider()->GetConfig("t").first, d->GetConfigProvider()->GetConfig("t").first);
}

TEST(MonitoringVendor, ConfigServerOptionMakesOneServiceClient) {
  testutil::FakeHost h;
  // The later counts are relative to this value because other tests in the same process may
  // already have made providers.
  uint64_t before = ProvidersMadeForTest();
  auto none = GetVendorProvider("TessalDefault", {SetConfigProviderWith("none", h.host())}, h.host());
  EXPECT_TRUE(is<noopMetricConfigProvider>(none->GetConfigProvider()));
  EXPECT_TRUE(is<vendor_tags::quorvVendorTagsProvider>(none->GetTagsProvider()));
  EXPECT_EQ(ProvidersMadeForTest(), before);

  auto cloud = GetVendorProvider("default", {SetConfigProviderWith("metrics", h.host())}, h.host());
  EXPECT_TRUE(is<QuorvMetricsConfigProvider>(cloud->GetConfigProvider()));
  EXPECT_TRUE(is<vendor_tags::cloudVendorTagsProvider>(cloud->GetTagsProvider()));
  EXPECT_EQ(ProvidersMadeForTest(), before + 1);

  auto internal = GetVendorProvider("TessalDefault", {SetConfigProviderWith("metrics", h.host())}, h.host());
  EXPECT_TRUE(is<QuorvMetricsConfigProvider>(internal->GetConfigProvider()));
  EXPECT_EQ(ProvidersMadeForTest(), before + 2);

  // An unknown vendor word does not cancel the option, and an unknown server name still ends in
  // the service client.
  auto other = GetVendorProvider("KRAL", {SetConfigProviderWith("bogus", h.host())}, h.host());
  EXPECT_TRUE(is<QuorvMetricsConfigProvider>(other->GetConfigProvider()));
}

}  // namespace
}  // namespace apm_vendor_quorv::vendor_provider
