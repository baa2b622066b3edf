// The value queue of one series: a lock-free singly linked list of value nodes, one per suffix
// and metric type, each aggregating its values in a reservoir until the next packing. Any
// number of threads may emit (mergeOrInsert); one packing walk and one garbage collection may
// run at the same time. Removed nodes and replaced state records stay readable until the queue
// is destroyed, so a walk never touches freed memory.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "lib/base/error.h"
#include "lib/metrics_core/reservoir.h"

namespace metrics_core {

class metric;
class qNode;

enum qNodeFlag : int32_t { qNodeFlagDefault = 0, qNodeFlagHasValue = 1, qNodeFlagNoValue = 2 };
inline constexpr int32_t activeWindowsForUnchangedCounter = 3;

// A node's deletion mark and successor; never changed once published.
struct nState {
  bool deleted = false;
  qNode* next = nullptr;
};

class qNode {
 public:
  // The successor that is not marked deleted, unlinking marked ones on the way.
  std::pair<qNode*, bool> getNext(class queue& q);
  // What this packing reports, or nothing (an unchanged counter past its active windows).
  std::vector<value> marshal(int64_t nowUnixNano);
  bool merge(const Value& v);
  base::Error set(const Value& v);
  reservoir* getReservoir();
  int64_t getLastActiveTime() const { return lastActiveTime_.load(std::memory_order_acquire); }
  int64_t size() { return getReservoir()->size() + 31; }
  int32_t initFlag() const { return init_.load(std::memory_order_acquire); }

 private:
  friend class queue;
  std::atomic<nState*> nState_{nullptr};
  std::atomic<int32_t> init_{qNodeFlagDefault};
  std::unique_ptr<reservoir> res_;
  std::atomic<int64_t> lastActiveTime_{0};
  bool ignoreUnchangedCounter_ = false;
};

class queue {
 public:
  // m may be null (a queue without status counting).
  explicit queue(metric* m);
  ~queue();
  queue(const queue&) = delete;
  queue& operator=(const queue&) = delete;

  qNode* getHead() { return head_; }
  // "invalid metric name suffix: %s" for a suffix the name rules refuse.
  base::Error mergeOrInsert(const Value& v);
  bool remove(qNode* node, qNode* prev);

 private:
  friend class qNode;
  nState* newState(bool deleted, qNode* next);
  // Publishes s in n when n still holds old; a losing record is freed (it was never seen).
  bool casState(qNode* n, nState* old, nState* s);
  qNode* newNode();
  void countNode(qNode* n, int sign);

  metric* m_;
  qNode* head_;
  std::mutex keepMu_;  // guards the two lists below (taken on structural changes only)
  std::vector<std::unique_ptr<qNode>> nodes_;
  std::vector<std::unique_ptr<nState>> states_;
};

}  // namespace metrics_core
