// Metric definitions: a full name, tag names in a fixed order, optional declared fields and
// timer options, and the collector that keeps one series per tag-value combination. Lookups
// (WithTags, WithTagValues, WithTagIndex) never fail the call: a failure comes back as an
// error cursor. All operations may be called from any number of threads; a TagIndex belongs to
// one thread from NewTagIndex until WithTagIndex.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "lib/metrics_codec/types.h"
#include "lib/metrics_core/emitter.h"
#include "lib/metrics_core/options.h"
#include "lib/metrics_core/status.h"
#include "lib/metrics_core/tag.h"

namespace metrics_core {

// Tag values in the declared order. A failed AppendTag marks the index with its error text
// (kept apart from the values, so no tag value can pass for an error).
struct tagIndex {
  std::vector<std::string> values;
  bool marked = false;
  std::string err;
};
using TagIndex = std::unique_ptr<tagIndex>;

inline constexpr std::string_view errorMarker = "[Metrics(v4)]";

class Metric {
 public:
  virtual ~Metric() = default;
  virtual void AppendTag(TagIndex& index, std::string_view name, std::string_view value) = 0;
  virtual void Close() = 0;
  virtual void Flush() = 0;
  virtual TagIndex NewTagIndex() = 0;
  // Gives a well-formed index back to the metric's pool (index is then empty).
  virtual EmitterPtr WithTagIndex(TagIndex& index) = 0;
  virtual EmitterPtr WithTagValues(std::span<const std::string> values) = 0;
  virtual EmitterPtr WithTags(std::span<const T> tags) = 0;
};
using MetricPtr = std::shared_ptr<Metric>;

class noopMetric final : public Metric {
 public:
  void AppendTag(TagIndex&, std::string_view, std::string_view) override {}
  void Close() override {}
  void Flush() override {}
  // 128 empty texts.
  TagIndex NewTagIndex() override;
  EmitterPtr WithTagIndex(TagIndex&) override { return noop(); }
  EmitterPtr WithTagValues(std::span<const std::string>) override { return noop(); }
  EmitterPtr WithTags(std::span<const T>) override { return noop(); }

 private:
  static EmitterPtr noop();
};
MetricPtr NoopMetric();

class client;

// What a metric is made from: its own names and options and what it takes of its client.
struct metricSpec {
  std::string name;  // full name
  std::vector<std::string> tags;
  std::vector<MetricOption> options;
  const std::vector<metrics_codec::Tag>* globalTags = nullptr;
  bool foundDCInGlobalTags = false;
  bool foundHostInGlobalTags = false;
  int64_t packerID = 0;
  int64_t maxFieldsPerMetric = 1024;
  int64_t forceDrop = 8191;
  CollectorFactory collectorFactory;
  validator tagValidator;
  std::function<void(metric&)> preparer;
  // Called by Close: the last send of the series and the removal from the client's registry.
  std::function<void(metric&)> onClose;
  // The client the series send through (absent in tests of a bare metric).
  std::weak_ptr<client> owner;
  bool selfMonitor = false;  // the SDK's self-monitoring switch, fixed at creation
  bool ignoreUnchangedCounter = false;
};

class metric final : public Metric {
 public:
  // Positions of the tag names and global keys in their merged sorted list, filled by the
  // SDK's preparation.
  struct layout {
    std::vector<int> sortedUserTagPos;
    std::vector<int> sortedGlobalTagPos;
    std::vector<int> fnv32aIndices;
    int32_t flags = 11;
  };

  // Checks the names, applies the options, prepares the layout and expands the fields.
  static std::pair<std::shared_ptr<metric>, base::Error> newMetric(metricSpec spec);

  void AppendTag(TagIndex& index, std::string_view name, std::string_view value) override;
  void Close() override;
  void Flush() override {}
  TagIndex NewTagIndex() override;
  EmitterPtr WithTagIndex(TagIndex& index) override;
  EmitterPtr WithTagValues(std::span<const std::string> values) override;
  EmitterPtr WithTags(std::span<const T> tags) override;

  const std::string& name() const { return spec_.name; }
  const std::vector<std::string>& tags() const { return spec_.tags; }
  const std::vector<metrics_codec::Tag>& globalTags() const { return *spec_.globalTags; }
  bool foundDCInGlobalTags() const { return spec_.foundDCInGlobalTags; }
  bool foundHostInGlobalTags() const { return spec_.foundHostInGlobalTags; }
  int64_t packerID() const { return spec_.packerID; }
  bool closed() const { return closed_.load(std::memory_order_acquire) != 0; }
  const metricSettings& settings() const { return settings_; }
  layout& mutableLayout() { return layout_; }
  const layout& getLayout() const { return layout_; }
  Collector* collector() { return matrix_.get(); }
  metricStatus& status() { return status_; }
  std::shared_ptr<client> owner() const { return spec_.owner.lock(); }
  bool selfMonitorEnabled() const { return spec_.selfMonitor; }
  bool ignoreUnchangedCounter() const { return spec_.ignoreUnchangedCounter; }

  explicit metric(metricSpec spec) : spec_(std::move(spec)) {}

 private:
  base::Error checkConfig();
  std::pair<TagIndex, base::Error> constructIndex(std::span<const T> tags);
  TagIndex takeIndex();
  void putIndex(TagIndex idx);
  EmitterPtr lookup(std::span<const std::string> values);

  metricSpec spec_;
  std::unique_ptr<Collector> matrix_;
  int d_ = 0;
  metricSettings settings_;
  layout layout_;
  std::atomic<int32_t> closed_{0};
  metricStatus status_;
  std::mutex poolMu_;
  std::vector<TagIndex> indexPool_;
};

// A client's metrics by full name; several records share a name when duplicates are allowed.
using metricRegistry = std::map<std::string, std::vector<std::shared_ptr<metric>>>;

}  // namespace metrics_core
