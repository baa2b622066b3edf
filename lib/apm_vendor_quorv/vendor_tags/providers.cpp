/*
 * Builds the tag maps that describe where the process runs. Each provider's constructor sets its
 * default switches, applies the caller's options over them and fills the immutable and rewritable
 * maps from the Host; after that the getters only copy or merge those maps. The internal provider
 * keeps "-" as a value, while the cloud provider removes empty and "-" tags.
 */
#include "lib/apm_vendor_quorv/vendor_tags/providers.h"

#include <algorithm>

#include "lib/apm_vendor_quorv/vendor_tags/tags.h"
#include "lib/base/strings.h"

namespace apm_vendor_quorv::vendor_tags {

namespace {

std::string orDash(const std::string& v) { return v.empty() ? "-" : v; }

void dravikTags(const Host& h, TagMap& imm, TagMap& rew) {
  const platform::env::Environment& e = *h.env;
  imm["_pod_ip"] = GetPodIP(h);
  imm["_pod_name"] = e.PodName();
  imm["_cluster"] = e.Cluster();
  imm["_dravik_physical_cluster"] = GetPhysicalCluster(h);
  imm["_deploy_stage"] = e.Stage();
  imm["_env"] = e.Env();
  imm["_env_type"] = h.varOr("DRAVIK_HOST_ENV", "-");
  imm["_image_version"] = e.ImageVersion();
  imm["_is_sidecar"] = IsSidecar(h) ? "1" : "0";
  // These two tags exist only when the variable is "true" in any letter case; otherwise the keys
  // are absent rather than "-".
  if (base::ToLower(h.var("SERVICE_INLINE_ENABLE")) == "true") {
    imm["_service_inline_brast"] = h.varOr("SERVICE_INLINE_REAL_BRAST", "-");
    imm["_service_inline_cluster"] = h.varOr("SERVICE_INLINE_REAL_CLUSTER", "-");
  }
  rew["_brast"] = e.BRAST();
  rew["_ipv4"] = orDash(e.HostIPV4());
  rew["_ipv6"] = orDash(e.HostIPV6());
  rew["_primary_brast"] = GetPrimaryBrast(h);
}

void tessalOSTags(const Host& h, TagMap& imm, TagMap& rew) {
  imm["_cluster"] = h.varOr("ZSERVICE_cluster", "-");
  imm["_ipv4"] = h.varOr("QUORV_HOST_IP", "-");
  imm["_ipv6"] = h.varOr("QUORV_HOST_IPV6", "-");
  // No default is needed: the constructor comes here only when this variable is not empty.
  rew["_brast"] = h.var("ZSERVICE_brast");
}

void removeUnsetTags(TagMap& m) {
  std::erase_if(m, [](const auto& kv) { return kv.second.empty() || kv.second == "-"; });
}

}  // namespace

Option WithEnvName(std::string name) {
  return [name = std::move(name)](config& c) { c.envName = name; };
}

std::optional<TagMap> fixedTagsProvider::GetTags() const {
  TagMap out = rewritableTags_;
  // Assignment replaces an existing value, so the immutable one wins for a key in both maps;
  // insert would keep the rewritable one.
  for (const auto& [k, v] : immutableTags_) out[k] = v;
  return out;
}

quorvVendorTagsProvider::quorvVendorTagsProvider(const std::vector<Option>& opts, const Host& h) {
  conf_.withDcHost = true;
  for (const Option& o : opts) o(conf_);
  // DRAVIK is tested first, so a process with both signs gets only the DRAVIK tags; with neither
  // sign, at most dc and host are set.
  if (h.env->InDRAVIK()) {
    dravikTags(h, immutableTags_, rewritableTags_);
  } else if (!h.var("ZSERVICE_brast").empty()) {
    tessalOSTags(h, immutableTags_, rewritableTags_);
  }
  if (conf_.withDcHost) {
    immutableTags_["dc"] = GetDC(h);
    immutableTags_["host"] = GetHost(h);
  }
}

cloudVendorTagsProvider::cloudVendorTagsProvider(const std::vector<Option>& opts, const Host& h) {
  conf_.withDcHost = conf_.withAz = conf_.withRegion = true;
  // Options run after the defaults and so can switch them off.
  for (const Option& o : opts) o(conf_);
  const platform::env::Environment& e = *h.env;
  immutableTags_["_cluster"] = h.varOr("METRICS_CLOUD_CLUSTER", "-");
  if (conf_.envName == "kubernetes") {
    std::string host = GetHost(h);
    // The name from GetHost is preferred as the pod name; PodName is used only when GetHost finds
    // nothing.
    immutableTags_["_pod_name"] = host == "-" ? e.PodName() : host;
    immutableTags_["_pod_ip"] = GetPodIP(h);
  }
  rewritableTags_["_ipv4"] = h.varOr("METRICS_CLOUD_IPV4", orDash(e.HostIPV4()));
  rewritableTags_["_ipv6"] = h.varOr("METRICS_CLOUD_IPV6", orDash(e.HostIPV6()));
  rewritableTags_["_brast"] = h.varOr("METRICS_CLOUD_BRAST", GetPrimaryBrast(h));
  removeUnsetTags(immutableTags_);
  removeUnsetTags(rewritableTags_);
  if (conf_.withAz) immutableTags_["_az"] = h.varOr("METRICS_CLOUD_AZ", "-");
  if (conf_.withRegion) immutableTags_["_region"] = h.varOr("METRICS_CLOUD_REGION", "-");
  if (conf_.withDcHost) {
    immutableTags_["dc"] = GetDC(h);
    immutableTags_["host"] = GetHost(h);
  }
  // Needed after the steps above, which can add "-" for _az, _region, dc or host.
  removeUnsetTags(immutableTags_);
  removeUnsetTags(rewritableTags_);
}

std::shared_ptr<apm_vendor_interface::VendorTagsProvider> NewQuorvVendorTagsProvider(
    const std::vector<Option>& opts, const Host& h) {
  return std::make_shared<quorvVendorTagsProvider>(opts, h);
}

std::shared_ptr<apm_vendor_interface::VendorTagsProvider> NewCloudVendorTagsProvider(
    const std::vector<Option>& opts, const Host& h) {
  return std::make_shared<cloudVendorTagsProvider>(opts, h);
}

}  // namespace apm_vendor_quorv::vendor_tags
