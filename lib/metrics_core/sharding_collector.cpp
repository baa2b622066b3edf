/*
 * Spreads one metric's series over several inner collectors. Get validates the tag values, hashes
 * them to a shard and passes the lookup on; GC and Pack visit the shards in turn, and Send hands
 * Pack to sendMetric as a callback. The shard list stays fixed after construction, so equal tag
 * values keep reaching the same shard.
 */
#include "lib/metrics_core/sharding_collector.h"

#include <thread>

#include "lib/metrics_core/client.h"
#include "lib/metrics_core/map_collector.h"
#include "lib/metrics_core/metric.h"
#include "lib/metrics_core/sender.h"

namespace metrics_core {

int shardP() {
  static const int n = [] {
    const unsigned hw = std::thread::hardware_concurrency();
    // hardware_concurrency may return 0 when the count is unknown; one shard is the minimum, since
    // shardOf takes a remainder by the shard count.
    return hw == 0 ? 1 : static_cast<int>(hw);
  }();
  return n;
}

// Values are hashed without separators, so {"ab","c"} and {"a","bc"} share a shard; that shard
// still receives the full list.
size_t shardingCollector::shardOf(std::span<const std::string> index) const {
  uint32_t h = 2166136261u;
  for (const auto& v : index) {
    for (unsigned char ch : v) {
      h ^= ch;
      h *= 16777619u;
    }
  }
  return h % static_cast<uint32_t>(shards_.size());
}

std::pair<EmitterPtr, base::Error> shardingCollector::Get(std::span<const std::string> index) {
  if (validator_) {
    auto [pos, err] = validator_(index);
    if (err) {
      auto c = metric_->owner();
      if (!c || !c->settings().discardInvalidTag) return {nullptr, invalidTagError(*metric_, pos, err)};
      // The repaired values choose the shard as well, so this lookup lands where a caller passing
      // the repaired text directly would.
      const auto repaired = repairedIndex(index);
      return shards_[shardOf(repaired)]->Get(repaired);
    }
  }
  return shards_[shardOf(index)]->Get(index);
}

void shardingCollector::GC() {
  for (auto& s : shards_) s->GC();
}

void shardingCollector::Pack(base::Time sendTime, std::span<metrics_codec::Message* const> messages) {
  if (auto c = metric_->owner()) checkMessages(*c, messages, *metric_);
  for (auto& s : shards_) s->Pack(sendTime, messages);
}

void shardingCollector::Send(base::Time sendTime) {
  sendMetric(*metric_, sendTime, [this](base::Time t, std::span<metrics_codec::Message* const> msgs) { Pack(t, msgs); });
}

std::unique_ptr<Collector> newMap(int, metric* m, int64_t, validator v) {
  return std::make_unique<mMap>(m, std::move(v));
}

std::unique_ptr<Collector> newSharding(int d, metric* m, int64_t forceDrop, validator v, const CollectorFactory& shard) {
  std::vector<std::unique_ptr<Collector>> shards;
  // The shards get no validator because Get has already checked or repaired the index.
  for (int i = 0; i < shardP(); ++i) shards.push_back(shard(d, m, forceDrop, nullptr));
  return std::make_unique<shardingCollector>(std::move(shards), m, std::move(v));
}

std::unique_ptr<Collector> newShardingSyncMap(int d, metric* m, int64_t forceDrop, validator v) {
  return newSharding(d, m, forceDrop, std::move(v), newMap);
}

const CollectorFactory SyncMapCollectorFactory = newMap;
const CollectorFactory ShardingSyncMapCollectorFactory = newShardingSyncMap;

}  // namespace metrics_core
