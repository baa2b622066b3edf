// The sharding collector: a metric's series spread over a fixed number of inner collectors by
// the FNV-1a hash of the tag values, the tag validator applied before a shard is chosen; and
// the package's collector factories. Any number of threads may call Get; the shards guard
// themselves.
#pragma once

#include <memory>
#include <vector>

#include "lib/metrics_core/emitter.h"

namespace metrics_core {

// The number of shards: the processor threads that may run at once.
int shardP();

class shardingCollector final : public Collector {
 public:
  shardingCollector(std::vector<std::unique_ptr<Collector>> shards, metric* m, validator v)
      : shards_(std::move(shards)), metric_(m), validator_(std::move(v)) {}

  std::pair<EmitterPtr, base::Error> Get(std::span<const std::string> index) override;
  void GC() override;
  void Send(base::Time sendTime) override;
  void Pack(base::Time sendTime, std::span<metrics_codec::Message* const> messages) override;

  // The shard of these tag values.
  size_t shardOf(std::span<const std::string> index) const;

 private:
  std::vector<std::unique_ptr<Collector>> shards_;
  metric* metric_;
  validator validator_;
};

// shardP shards made by `shard` without a validator; the validator stays with the sharding.
std::unique_ptr<Collector> newSharding(int d, metric* m, int64_t forceDrop, validator v, const CollectorFactory& shard);
std::unique_ptr<Collector> newShardingSyncMap(int d, metric* m, int64_t forceDrop, validator v);
std::unique_ptr<Collector> newMap(int d, metric* m, int64_t forceDrop, validator v);

// The factories a client may install.
extern const CollectorFactory SyncMapCollectorFactory;
extern const CollectorFactory ShardingSyncMapCollectorFactory;

}  // namespace metrics_core
