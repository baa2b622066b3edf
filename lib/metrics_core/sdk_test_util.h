// Test helpers of the metrics SDK: a collector that keeps one emitter per tag-value list and
// counts its passes and sends, and the option that installs it. Safe from any thread.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lib/metrics_core/emitter.h"
#include "lib/metrics_core/options.h"

namespace metrics_core::testing {

class countingEmitter final : public Emitter {
 public:
  base::Error Emit(std::span<const Value> v) override {
    emits += static_cast<int>(v.size());
    std::lock_guard<std::mutex> g(mu);
    last.clear();
    for (const auto& x : v) last.push_back(x.mType == StoreType && x.valuef < -1e300 ? double(x.value) : x.number());
    return nullptr;
  }
  std::mutex mu;
  std::vector<double> last;  // the numbers of the latest Emit
  base::Error Emit1(const Value&, std::span<const Value> more) override {
    emits += 1 + static_cast<int>(more.size());
    return nullptr;
  }
  base::Error Emit2(const Value&, const Value&, std::span<const Value> more) override {
    emits += 2 + static_cast<int>(more.size());
    return nullptr;
  }
  std::atomic<int> emits{0};
};

class mapCollector final : public Collector {
 public:
  std::pair<EmitterPtr, base::Error> Get(std::span<const std::string> values) override {
    std::lock_guard<std::mutex> g(mu_);
    auto& e = series_[std::vector<std::string>(values.begin(), values.end())];
    if (!e) e = std::make_shared<countingEmitter>();
    return {e, nullptr};
  }
  void GC() override { ++gcs; }
  // A removed metric's own send.
  void Send(base::Time) override { ++sends; }
  // The metric's part of a client's send pass.
  void Pack(base::Time t, std::span<metrics_codec::Message* const>) override {
    ++packs;
    std::lock_guard<std::mutex> g(mu_);
    sendTimes.push_back(t);
  }
  std::vector<base::Time> times() {
    std::lock_guard<std::mutex> g(mu_);
    return sendTimes;
  }
  std::atomic<int> sends{0};
  std::atomic<int> packs{0};
  std::atomic<int> gcs{0};

 private:
  std::mutex mu_;
  std::map<std::vector<std::string>, EmitterPtr> series_;
  std::vector<base::Time> sendTimes;
};

inline CollectorFactory mapCollectorFactory(std::shared_ptr<std::atomic<mapCollector*>> last = nullptr) {
  return [last](int, metric*, int64_t, validator) -> std::unique_ptr<Collector> {
    auto c = std::make_unique<mapCollector>();
    if (last) last->store(c.get());
    return c;
  };
}

// Installs mapCollector; `last` (when given) sees the most recent one made.
inline ClientOption WithMapCollector(std::shared_ptr<std::atomic<mapCollector*>> last = nullptr) {
  return SetCollectorFactory(mapCollectorFactory(std::move(last)));
}

}  // namespace metrics_core::testing
