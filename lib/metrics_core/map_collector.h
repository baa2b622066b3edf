// The map collector: a metric's series in a concurrent map keyed by the joined tag values
// ("|" before each value), with the tag validator applied to new lists and garbage collection
// dropping expired series. Any number of threads may call Get; GC and Pack run one at a time.
#pragma once

#include <atomic>
#include <memory>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "lib/metrics_core/cursor.h"
#include "lib/metrics_core/emitter.h"

namespace metrics_core {

class mMap final : public Collector {
 public:
  mMap(metric* m, validator v) : metric_(m), validator_(std::move(v)) {}

  std::pair<EmitterPtr, base::Error> Get(std::span<const std::string> index) override;
  void GC() override;
  void Send(base::Time sendTime) override;
  void Pack(base::Time sendTime, std::span<metrics_codec::Message* const> messages) override;

  int64_t nodeNum() const { return nodeNum_.load(); }
  size_t size() const;

 private:
  std::shared_ptr<cursor> find(const std::string& key) const;
  // The stored cursor under key, or c stored there.
  std::shared_ptr<cursor> loadOrStore(const std::string& key, std::shared_ptr<cursor> c, bool* stored);

  mutable std::shared_mutex mu_;  // guards the two maps
  std::unordered_map<std::string, std::shared_ptr<cursor>> map_;
  std::unordered_map<std::string, std::string> renamingMap_;
  std::atomic<int64_t> nodeNum_{0};
  metric* metric_;
  validator validator_;
};

// "|" and the value, for each value in order.
void seriesKey(std::string& out, std::span<const std::string> index);
// The error of an invalid tag value: "tag name: \"%s\", %w" with the tag name at pos.
base::Error invalidTagError(const metric& m, int pos, const base::Error& cause);
// The tag values with every value the rules refuse replaced by "-".
std::vector<std::string> repairedIndex(std::span<const std::string> index);
// The collector's cursor for a new series of m.
std::shared_ptr<cursor> newCursor(metric* m, std::span<const std::string> index);

}  // namespace metrics_core
