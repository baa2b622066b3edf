/*
 * Finds or creates the series for a list of tag values, and packs and collects the series it
 * holds. Get descends from the hot root comparing one tag value per level; at an empty slot it
 * looks in the cold tree, then claims the slot and fills it. A collection swaps the roots,
 * rebuilds the tree that is now cold without its expired series, swaps back and moves over what
 * was inserted meanwhile. Pack walks the generation chain instead of the trees. hcLock_ keeps
 * insertions apart from a root swap, and sdLock_ keeps chain walks apart from node replacement.
 */
#include "lib/metrics_core/kd_tree.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <thread>
#include <unordered_set>

#include "lib/base/fmt.h"
#include "lib/metrics_core/client.h"
#include "lib/metrics_core/logs/logs.h"
#include "lib/metrics_core/map_collector.h"
#include "lib/metrics_core/metric.h"
#include "lib/metrics_core/sender.h"
#include "lib/metrics_core/sharding_collector.h"
#include "lib/utils/collection/skipmap/epoch.h"

namespace metrics_core {

namespace epoch = ::utils::collection::skipmap::epoch;

namespace {

// Mixes the values in order. lookupKey and node::hold must both use it: node::is rejects on
// unequal hashes before it reads a value, and sameIndex settles equal ones.
uint64_t hashIndex(std::span<const std::string> index) {
  uint64_t h = 0x9E3779B97F4A7C15ull;
  for (const auto& v : index) {
    h ^= std::hash<std::string_view>{}(v);
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 31;
  }
  return h;
}

}  // namespace

lookupKey::lookupKey(std::span<const std::string> idx) : index(idx), hash(hashIndex(idx)) {
  for (size_t i = 0; i < cachedPrefixes && i < idx.size(); ++i) prefixes[i] = keyPrefix(idx[i]);
}

// The first byte ends up most significant, so integer order follows text order: "ab" is gathered
// as 0x6261 and returned as 0x6162000000000000.
uint64_t keyPrefix(std::string_view v) {
  static_assert(std::endian::native == std::endian::little);
  uint64_t p = 0;
  if (v.size() >= sizeof p) {
    std::memcpy(&p, v.data(), sizeof p);
  } else {
    for (size_t i = 0; i < v.size(); ++i) p |= static_cast<uint64_t>(static_cast<unsigned char>(v[i])) << (8 * i);
  }
  return __builtin_bswap64(p);
}

// idx and axisValue point into the cursor, so they hold only while value keeps it. An axis past
// the index leaves the axis value empty and its prefix zero.
void node::hold(std::shared_ptr<cursor> c, int axis) {
  value = std::move(c);
  idx = &value->index();
  hash = hashIndex(*idx);
  if (static_cast<size_t>(axis) < idx->size()) {
    axisValue = (*idx)[static_cast<size_t>(axis)];
    axisPrefix = keyPrefix(axisValue);
  }
}

bool node::sameIndex(std::span<const std::string> index) const {
  const auto& mine = *idx;
  if (mine.size() != index.size()) return false;
  for (size_t i = 0; i < mine.size(); ++i) {
    if (mine[i] != index[i]) return false;
  }
  return true;
}

kdTree::kdTree(int d, metric* m, int64_t forceDrop, validator v)
    : hotRoot_(&roots_[0]), coldRoot_(&roots_[1]), d_(d), metric_(m), forceDrop_(forceDrop), validator_(std::move(v)) {}

kdTree::~kdTree() {
  std::unordered_set<node*> all;
  for (auto& r : roots_) walkNodes(r.root.load(), [&](node* n) { all.insert(n); });
  for (node* n = curGenNode_.load(); n; n = n->previousGen.load()) all.insert(n);
  // Nodes retired earlier are no longer in either tree or the chain: the epoch frees them.
  for (node* n : all) delete n;
}

std::pair<EmitterPtr, base::Error> kdTree::Get(std::span<const std::string> index) {
  std::vector<std::string> repaired;
  if (validator_) {
    auto [pos, err] = validator_(index);
    if (err) {
      auto c = metric_->owner();
      if (!c || !c->settings().discardInvalidTag) return {nullptr, err};
      repaired = repairedIndex(index);
      index = repaired;
    }
  }
  epoch::Guard reading;
  auto [n, err] = getOrCreateNode(index, true,
                                  [this](std::span<const std::string> idx, int axis) { return newNode(idx, axis); });
  if (err) return {nullptr, err};
  return {n->value, nullptr};
}

std::pair<node*, base::Error> kdTree::getOrCreateNode(std::span<const std::string> index, bool tryFindCold,
                                                      const createFunc& create) {
  const lookupKey key(index);
  for (;;) {
    rootNode* hot = hotRoot_.load(std::memory_order_acquire);
    std::atomic<node*>* slot = &hot->root;
    std::atomic<int32_t>* claim = &hot->rootWriting;
    node* parent = nullptr;
    int axis = 0;
    bool restart = false;
    while (!restart) {
      node* cur = slot->load(std::memory_order_acquire);
      if (!cur) {
        // Checked only at an empty slot, so a series in the hot tree is still served at the limit.
        // Zero or less means no limit. Concurrent insertions may pass the check together, so the
        // limit is approximate.
        if (forceDrop_ > 0 && nodeNum_.load(std::memory_order_relaxed) >= forceDrop_) {
          base::Error err = base::Errorf("%s watermark at %d, dropped", metric_->name(), forceDrop_);
          std::call_once(print_, [&] { logs::Info("%s", err.Message()); });
          return {nullptr, err};
        }
        {
          // Held until the slot is filled, so that the roots cannot be swapped between the check
          // below and the store.
          std::shared_lock<std::shared_mutex> hc(hcLock_);
          if (hotRoot_.load(std::memory_order_acquire) != hot) break;
          // After two swaps the same root is hot again, so the check above can pass for a node the
          // collection has replaced. Its status shows that, and the descent starts over rather
          // than hang a series on a discarded node.
          if (parent && parent->status.load(std::memory_order_acquire) != nodeStatusDefault) break;
          // During a collection the series may exist only in the cold tree; creating it again
          // would give it a second cursor.
          if (tryFindCold) {
            if (node* n = findNode(key, coldRoot_.load(std::memory_order_acquire))) return {n, nullptr};
          }
          int32_t free = 0;
          if (claim->compare_exchange_strong(free, 1, std::memory_order_acq_rel)) {
            node* n = create(index, axis);
            slot->store(n, std::memory_order_release);
            if (metric_->selfMonitorEnabled()) metric_->status().addCacheMem(n->size());
            return {n, nullptr};
          }
        }
        // The claim was lost, so wait for the winner's node, which may be this series or just one
        // more step down. Only a root's claim returns to zero, when its tree is emptied, and then
        // no node is coming.
        while (!(cur = slot->load(std::memory_order_acquire))) {
          if (claim->load(std::memory_order_acquire) == 0) {
            restart = true;
            break;
          }
          std::this_thread::yield();
        }
        if (restart) break;
      }
      if (cur->is(key)) return {cur, nullptr};
      if (cur->keyLess(key, static_cast<size_t>(axis))) {
        slot = &cur->left;
        claim = &cur->writingL;
      } else {
        slot = &cur->right;
        claim = &cur->writingR;
      }
      parent = cur;
      if (++axis == d_) axis = 0;
    }
  }
}

node* kdTree::newNode(std::span<const std::string> index, int axis) {
  nodeNum_.fetch_add(1);
  auto* n = new node;
  n->hold(newCursor(metric_, index), axis);
  addToGenChain(n);
  return n;
}

node* kdTree::findNode(const lookupKey& key, rootNode* root, std::vector<const node*>* passed) const {
  node* cur = root->root.load(std::memory_order_acquire);
  int axis = 0;
  while (cur) {
    if (passed) passed->push_back(cur);
    if (cur->is(key)) return cur;
    cur = cur->keyLess(key, static_cast<size_t>(axis))
              ? cur->left.load(std::memory_order_acquire)
              : cur->right.load(std::memory_order_acquire);
    if (++axis == d_) axis = 0;
  }
  return nullptr;
}

size_t kdTree::walkNodes(node* root, const visitFunc& visit) {
  // Iterative post-order, so a deep tree cannot exhaust a worker's stack.
  if (!root) return 0;
  // Each node is stacked twice, first to queue its children and then to be visited after them: a
  // root with children L and R is visited as L, R, root.
  std::vector<std::pair<node*, bool>> stack{{root, false}};
  size_t count = 0;
  while (!stack.empty()) {
    auto [n, expanded] = stack.back();
    stack.pop_back();
    if (expanded) {
      visit(n);
      ++count;
      continue;
    }
    stack.push_back({n, true});
    if (node* r = n->right.load(std::memory_order_acquire)) stack.push_back({r, false});
    if (node* l = n->left.load(std::memory_order_acquire)) stack.push_back({l, false});
  }
  return count;
}

void kdTree::addToGenChain(node* n) {
  if (n->previousGen.load()) logs::Warn(" unexpected state: adding node with none-nil previousGen to gen-chain");
  // The link is set before the node is published, so a walk of the chain never ends early.
  node* head = curGenNode_.load(std::memory_order_acquire);
  do {
    n->previousGen.store(head, std::memory_order_release);
  } while (!curGenNode_.compare_exchange_weak(head, n, std::memory_order_acq_rel));
}

// Unlinks the nodes in the given status; with C, B, A chained and only B matching, C is linked to
// A and stays prev. next is read before the callback, which may clear the node's links. Get pushes
// new heads without sdLock_, hence the exchange on the head too.
void kdTree::compressGenChain(int32_t status, const visitFunc& callback) {
restart:
  node* prev = nullptr;
  node* cur = curGenNode_.load(std::memory_order_acquire);
  while (cur) {
    node* next = cur->previousGen.load(std::memory_order_acquire);
    if (cur->status.load(std::memory_order_acquire) == status) {
      if (prev) {
        // A lost exchange would leave the node in the chain, packed twice: start the pass again.
        node* expected = cur;
        if (!prev->previousGen.compare_exchange_strong(expected, next)) goto restart;
      } else {
        node* expected = cur;
        if (!curGenNode_.compare_exchange_strong(expected, next)) goto restart;
      }
      if (callback) callback(cur);
    } else {
      prev = cur;
    }
    cur = next;
  }
}

node* kdTree::buildNode(std::vector<node*>& nodes, size_t from, size_t to, int axis) {
  if (from >= to) return nullptr;
  auto* n = new node;
  if (to - from == 1) {
    n->hold(nodes[from]->value, axis);
    return n;
  }
  const auto a = static_cast<size_t>(axis);
  std::sort(nodes.begin() + static_cast<std::ptrdiff_t>(from), nodes.begin() + static_cast<std::ptrdiff_t>(to),
            [a](node* x, node* y) { return (*x->idx)[a] < (*y->idx)[a]; });
  // Lookups send equal values right, so the split must be the first of its equals. For a, b, b, b,
  // c the middle is index 2 and moves to 1, leaving a on the left and b, b, c on the right.
  size_t mid = from + (to - from) / 2;
  while (mid > from && (*nodes[mid - 1]->idx)[a] == (*nodes[mid]->idx)[a]) --mid;
  const int next = d_ == 0 ? 0 : (axis + 1) % d_;
  n->hold(nodes[mid]->value, axis);
  n->left.store(buildNode(nodes, from, mid, next));
  n->right.store(buildNode(nodes, mid + 1, to, next));
  return n;
}

void kdTree::rebuild(rootNode* r) {
  std::vector<node*> expired, others;
  walkNodes(r->root.load(), [&](node* n) { (n->value->IsExpired() ? expired : others).push_back(n); });
  std::vector<node*> sorted = others;
  node* newRoot = buildNode(sorted, 0, sorted.size(), 0);
  // With the claim left at 1 an empty root could never be filled: each insertion would lose the
  // exchange and wait.
  if (!newRoot) r->rootWriting.store(0);
  r->root.store(newRoot, std::memory_order_release);
  nodeNum_.fetch_sub(static_cast<int64_t>(expired.size()));
  for (node* n : others) n->status.store(nodeStatusRebuilt);
  for (node* n : expired) n->status.store(nodeStatusFinalizing);
  // Replacements are chained and old nodes unlinked under one hold, so that a pass does not pack a
  // surviving series twice. Expired nodes stay chained until doFinalizing.
  std::unique_lock<std::shared_mutex> sd(sdLock_);
  walkNodes(newRoot, [&](node* n) { addToGenChain(n); });
  compressGenChain(nodeStatusRebuilt, nullptr);
  for (node* n : others) retire(n);
}

void kdTree::switchHotColdRoot() {
  // Waits out the insertions holding this lock shared; after the swap no new one can fill the old
  // hot root.
  std::unique_lock<std::shared_mutex> hc(hcLock_);
  rootNode* hot = hotRoot_.load();
  hotRoot_.store(coldRoot_.load());
  coldRoot_.store(hot);
}

void kdTree::doFinalizing() {
  // Under the send lock, so a pass never walks the chain while links are cleared.
  std::unique_lock<std::shared_mutex> sd(sdLock_);
  compressGenChain(nodeStatusFinalizing, [this](node* n) {
    // An insertion still standing on n finds an empty slot here, and n's status makes it start
    // over.
    n->left.store(nullptr);
    n->right.store(nullptr);
    n->previousGen.store(nullptr);
    if (metric_->selfMonitorEnabled()) metric_->status().addCacheMem(-n->size());
    retire(n);
  });
}

// Moves the series inserted during the rebuild into the hot tree. The copies share the old nodes'
// cursors and leave nodeNum_ alone, since newNode has counted these series. The cold lookup is off
// because it would find n itself.
void kdTree::cleanColdRoot() {
  rootNode* cold = coldRoot_.load();
  std::vector<node*> drained, copies;
  walkNodes(cold->root.load(), [&](node* n) {
    n->status.store(nodeStatusRebuilt);
    drained.push_back(n);
    auto [found, err] = getOrCreateNode(n->value->index(), false, [&](std::span<const std::string>, int axis) {
      auto* c = new node;
      c->hold(n->value, axis);
      copies.push_back(c);
      return c;
    });
    if (err) return;
    if (found->previousGen.load()) {
      logs::Warn("unexpected state: found duplicate node(ptr:%v, status:%v) on hot-root for cold node(ptr:%v, status:%v)",
                 static_cast<const void*>(found), found->status.load(), static_cast<const void*>(n), n->status.load());
    }
  });
  std::unique_lock<std::shared_mutex> sd(sdLock_);
  for (node* c : copies) addToGenChain(c);
  compressGenChain(nodeStatusRebuilt, nullptr);
  cold->rootWriting.store(0);
  cold->root.store(nullptr, std::memory_order_release);
  for (node* n : drained) retire(n);
}

void kdTree::retire(node* n) {
  // A lookup that stood on n when it was replaced may still read it: freed after its section.
  epoch::RetireObject(n);
}

void kdTree::GC() {
  try {
    epoch::Synchronize();  // frees what earlier collections retired, once no reader holds it
    size_t expired = 0;
    const size_t total = walkNodes(hotRoot_.load()->root.load(), [&](node* n) {
      n->value->GC();
      if (n->value->IsExpired()) ++expired;
    });
    auto c = metric_->owner();
    const double threshold = c ? c->metricGCThreshold() : 0.3;
    // At a threshold of 0.3, two expired of ten nodes end the run here and three of ten go on.
    if (total == 0 || expired == 0 || threshold > static_cast<double>(expired) / static_cast<double>(total)) return;
    // The first swap sends new series to the empty root while the full one is rebuilt. The second
    // brings the rebuilt tree back before the drain, which inserts into whichever root is hot.
    switchHotColdRoot();
    rebuild(coldRoot_.load());
    switchHotColdRoot();
    doFinalizing();
    cleanColdRoot();
  } catch (const std::exception& e) {
    logs::Error("panic on do metrics gc, err: %s", e.what());
  }
}

void kdTree::Pack(base::Time sendTime, std::span<metrics_codec::Message* const> messages) {
  auto c = metric_->owner();
  if (!c) return;
  // The send lock keeps the chain maintenance of a collection out of the walk.
  std::shared_lock<std::shared_mutex> sd(sdLock_);
  epoch::Guard reading;
  try {
    // Newest first; a series chained after the head is read waits for the next pass.
    for (node* n = curGenNode_.load(std::memory_order_acquire); n; n = n->previousGen.load(std::memory_order_acquire)) {
      checkMessages(*c, messages, *metric_);
      n->value->flatPack(sendTime, messages);
    }
  } catch (const std::exception& e) {
    logs::Error("panic on pack metrics, err: %s", e.what());
  }
}

void kdTree::Send(base::Time sendTime) {
  sendMetric(*metric_, sendTime, [this](base::Time t, std::span<metrics_codec::Message* const> msgs) { Pack(t, msgs); });
}

std::vector<std::shared_ptr<cursor>> kdTree::chain() {
  std::shared_lock<std::shared_mutex> sd(sdLock_);
  std::vector<std::shared_ptr<cursor>> out;
  for (node* n = curGenNode_.load(); n; n = n->previousGen.load()) out.push_back(n->value);
  return out;
}

std::vector<const node*> kdTree::path(std::span<const std::string> index) const {
  std::vector<const node*> out;
  findNode(lookupKey(index), hotRoot_.load(std::memory_order_acquire), &out);
  return out;
}

std::unique_ptr<Collector> newKDTree(int d, metric* m, int64_t forceDrop, validator v) {
  return std::make_unique<kdTree>(d, m, forceDrop, std::move(v));
}

std::unique_ptr<Collector> newShardingKDTree(int d, metric* m, int64_t forceDrop, validator v) {
  return newSharding(d, m, forceDrop, std::move(v), newKDTree);
}

// Both names go through newSharding; a bare tree comes only from calling newKDTree.
const CollectorFactory KDTree = newShardingKDTree;
const CollectorFactory ShardingKdTreeCollectorFactory = newShardingKDTree;

}  // namespace metrics_core
