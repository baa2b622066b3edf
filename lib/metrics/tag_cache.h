// A client's tag cache: the shared tag text (caller tags, then the global tags) of each
// distinct caller tag list, built once and found again without allocating. Trimmed every
// 16383 insertions. Safe from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/metrics/entity.h"
#include "lib/utils/collection/skipmap/skipmap.h"

namespace metrics {

inline constexpr uint64_t cacheCapacity = 16383;
inline constexpr size_t maxWarnN = 3;

// Parts of an entity to be made; the views must outlive the call that takes it.
struct entityParts {
  metricsType mt = 0;
  std::string_view prefix;
  std::string_view name;
  double v = 0;
  int64_t ts = 0;
  cachedTagsRef tagsRef;

  void assignTo(metricEntity& e) const {
    e.mt = mt;
    e.prefix.assign(prefix);
    e.name.assign(name);
    e.v = v;
    e.ts = ts;
    e.tagsRef = tagsRef;
  }
};

class tagCache {
 public:
  tagCache() : m_(utils::collection::skipmap::NewString<cachedTagsRef>()) {}

  entityParts MakeMetricEntity(metricsType mt, std::string_view prefix, std::string_view name,
                               double v, int64_t ts, const std::vector<T>& tags);
  cachedTagsRef GetOrCreate(const std::vector<T>& tags);
  cachedTagsRef Get(std::string_view key) const { return m_->Load(key).first; }
  void Set(std::string_view key, cachedTagsRef tags);
  int Len() const { return m_->Len(); }

 private:
  void trim();
  void clearAll();

  std::unique_ptr<utils::collection::skipmap::StringMap<cachedTagsRef>> m_;
  std::atomic<uint64_t> setn_{0};
};

}  // namespace metrics
