// The two environment tag providers: the internal-environment one (container platform,
// TessalOS or a plain host) and the cloud one. Each computes its two tag maps once, when it is
// made, and never changes them; every operation may be called from any thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/apm_vendor_interface/interface.h"
#include "lib/apm_vendor_quorv/vendor_tags/host.h"

namespace apm_vendor_quorv::vendor_tags {

using apm_vendor_interface::TagMap;

struct config {
  std::string envName;
  bool withDcHost = false;
  bool withAz = false;
  bool withRegion = false;
};

using Option = std::function<void(config&)>;
Option WithEnvName(std::string name);

// What both providers answer.
class fixedTagsProvider : public apm_vendor_interface::VendorTagsProvider {
 public:
  std::optional<TagMap> GetImmutableTags() const override { return immutableTags_; }
  std::optional<TagMap> GetRewritableTags() const override { return rewritableTags_; }
  // Every rewritable tag, then every immutable tag written over them.
  std::optional<TagMap> GetTags() const override;

 protected:
  config conf_;
  TagMap immutableTags_;
  TagMap rewritableTags_;
};

class quorvVendorTagsProvider final : public fixedTagsProvider {
 public:
  quorvVendorTagsProvider(const std::vector<Option>& opts, const Host& h);
};

class cloudVendorTagsProvider final : public fixedTagsProvider {
 public:
  cloudVendorTagsProvider(const std::vector<Option>& opts, const Host& h);
};

std::shared_ptr<apm_vendor_interface::VendorTagsProvider> NewQuorvVendorTagsProvider(
    const std::vector<Option>& opts = {}, const Host& h = DefaultHost());
std::shared_ptr<apm_vendor_interface::VendorTagsProvider> NewCloudVendorTagsProvider(
    const std::vector<Option>& opts = {}, const Host& h = DefaultHost());

}  // namespace apm_vendor_quorv::vendor_tags
