// The k-d tree series collector: a concurrent k-d tree over the tag values with lock-free
// lookup, a hot and a cold root that let garbage collection rebuild the tree while lookups and
// insertions go on, and a generation chain of every live series for packing. Get may run on
// any number of threads; GC runs on one thread; Pack and Send on the sending thread. Lookups and
// chain walks run inside epoch read sections: a node a collection replaced is freed only once
// every section that could have reached it has ended.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string_view>
#include <vector>

#include "lib/base/time.h"
#include "lib/metrics_core/cursor.h"
#include "lib/metrics_core/emitter.h"

namespace metrics_core {

enum nodeStatus : int32_t { nodeStatusDefault = 0, nodeStatusRebuilt = 1, nodeStatusFinalizing = 2 };

// The first eight bytes of v, big-endian and zero-padded: comparing two of them orders the
// texts byte-wise, up to a tie that the texts themselves decide.
uint64_t keyPrefix(std::string_view v);

// A lookup key as the tree compares it: the tag values, a hash of all of them and the prefixes
// of the values, computed once per lookup so that a node that is not the series is passed over
// without reading its tag values.
struct lookupKey {
  explicit lookupKey(std::span<const std::string> index);
  std::span<const std::string> index;
  uint64_t hash;
  // The prefixes of the first values (most metrics have no more tag names than this).
  static constexpr size_t cachedPrefixes = 8;
  uint64_t prefixes[cachedPrefixes] = {};
  uint64_t prefix(size_t axis) const {
    return axis < cachedPrefixes ? prefixes[axis] : keyPrefix(index[axis]);
  }
};

struct node {
  // What a descent reads at every level first: the children, the series' hash and the value
  // at the node's own axis (with its prefix), so that passing a node touches only the node.
  std::atomic<node*> left{nullptr};
  std::atomic<node*> right{nullptr};
  uint64_t hash = 0;
  uint64_t axisPrefix = 0;
  std::string_view axisValue;  // in the cursor's own tag values
  std::shared_ptr<cursor> value;
  const std::vector<std::string>* idx = nullptr;  // value's tag values
  std::atomic<node*> previousGen{nullptr};
  std::atomic<int32_t> writingL{0};
  std::atomic<int32_t> writingR{0};
  std::atomic<int32_t> status{nodeStatusDefault};

  // Takes the series; axis is the node's depth modulo the dimension.
  void hold(std::shared_ptr<cursor> c, int axis);
  bool is(const lookupKey& key) const { return hash == key.hash && sameIndex(key.index); }
  bool sameIndex(std::span<const std::string> index) const;
  // Whether the key's value at axis, the node's own, is byte-wise less than the node's value.
  bool keyLess(const lookupKey& key, size_t axis) const {
    const uint64_t p = key.prefix(axis);
    if (p != axisPrefix) return p < axisPrefix;
    return key.index[axis] < axisValue;
  }
  int64_t size() const { return 16 * static_cast<int64_t>(value->index().size()) + 128; }
};

struct rootNode {
  std::atomic<node*> root{nullptr};
  std::atomic<int32_t> rootWriting{0};
};

class kdTree final : public Collector {
 public:
  kdTree(int d, metric* m, int64_t forceDrop, validator v);
  ~kdTree() override;

  std::pair<EmitterPtr, base::Error> Get(std::span<const std::string> index) override;
  void GC() override;
  void Send(base::Time sendTime) override;
  void Pack(base::Time sendTime, std::span<metrics_codec::Message* const> messages) override;

  int64_t nodeNum() const { return nodeNum_.load(); }
  // The series of the generation chain, newest first (tests and the benchmark).
  std::vector<std::shared_ptr<cursor>> chain();
  // The nodes a lookup of index passes in the hot tree, from the root down to the series' own.
  // They stay readable only while the caller's epoch read section lasts (tests).
  std::vector<const node*> path(std::span<const std::string> index) const;

 private:
  using createFunc = std::function<node*(std::span<const std::string>, int axis)>;
  using visitFunc = std::function<void(node*)>;

  std::pair<node*, base::Error> getOrCreateNode(std::span<const std::string> index, bool tryFindCold,
                                                const createFunc& create);
  node* newNode(std::span<const std::string> index, int axis);
  // The node of index under root, or null; each node passed is appended to `passed` when given.
  node* findNode(const lookupKey& key, rootNode* root, std::vector<const node*>* passed = nullptr) const;
  static size_t walkNodes(node* n, const visitFunc& visit);
  node* buildNode(std::vector<node*>& nodes, size_t from, size_t to, int axis);
  void rebuild(rootNode* r);
  void switchHotColdRoot();
  void doFinalizing();
  void cleanColdRoot();
  void addToGenChain(node* n);
  void compressGenChain(int32_t status, const visitFunc& callback);
  static void retire(node* n);

  std::atomic<int64_t> nodeNum_{0};
  rootNode roots_[2];
  std::atomic<rootNode*> hotRoot_;
  std::atomic<rootNode*> coldRoot_;
  int d_;
  std::atomic<node*> curGenNode_{nullptr};
  metric* metric_;
  int64_t forceDrop_;
  std::once_flag print_;
  validator validator_;
  std::shared_mutex hcLock_;
  std::shared_mutex sdLock_;
};

std::unique_ptr<Collector> newKDTree(int d, metric* m, int64_t forceDrop, validator v);
std::unique_ptr<Collector> newShardingKDTree(int d, metric* m, int64_t forceDrop, validator v);
extern const CollectorFactory KDTree;
extern const CollectorFactory ShardingKdTreeCollectorFactory;

}  // namespace metrics_core
