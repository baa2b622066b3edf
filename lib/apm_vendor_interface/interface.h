// What the metrics SDK and the monitoring vendors share: the per-tenant settings record and
// the provider interfaces. Records are plain values; implementations of the interfaces must
// accept calls from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/base/error.h"

namespace apm_vendor_interface {

using TagMap = std::map<std::string, std::string>;

// The settings of one tenant; an absent field expresses no opinion.
struct MetricsConfig {
  std::optional<std::string> Tenant;
  std::optional<bool> IsTenantActive;
  std::optional<int64_t> MinIntervalInSecond;
  std::optional<std::map<std::string, std::string>> Extras;
};

class MetricsConfigProvider {
 public:
  virtual ~MetricsConfigProvider() = default;
  // A provider that answers without error returns a record.
  virtual std::pair<std::shared_ptr<const MetricsConfig>, base::Error> GetConfig(
      const std::string& tenant) = 0;
};

class VendorTagsProvider {
 public:
  virtual ~VendorTagsProvider() = default;
  // Each answer is a new map; nullopt means no tags at all.
  virtual std::optional<TagMap> GetImmutableTags() const = 0;
  virtual std::optional<TagMap> GetRewritableTags() const = 0;
  virtual std::optional<TagMap> GetTags() const = 0;
};

inline std::optional<std::string> StringReference(std::string v) { return v; }
inline std::optional<int64_t> IntReference(int64_t v) { return v; }
inline std::optional<bool> BoolReference(bool v) { return v; }

}  // namespace apm_vendor_interface
