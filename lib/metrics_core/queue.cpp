/*
 * Keeps the values of one series in a linked list that threads walk without a lock. mergeOrInsert
 * goes from the head, merges into the node that accepts the value or appends a new one at the
 * tail, and marshal turns a node's values into a report. The list changes by swapping a node's
 * whole nState record, mark and successor together, so an exchange fails if either changed.
 * Removal first marks a node and then unlinks it, which getNext finishes where needed.
 */
#include "lib/metrics_core/queue.h"

#include <thread>

#include "lib/base/fmt.h"
#include "lib/metrics_core/metric.h"
#include "lib/metrics_core/utils/utils.h"

namespace metrics_core {

queue::queue(metric* m) : m_(m) {
  // The head is a sentinel without a reservoir, so getReservoir on it would wait forever; values
  // start at its successor.
  head_ = newNode();
  head_->nState_.store(newState(false, nullptr), std::memory_order_release);
}

queue::~queue() {
  // Replaced records are in states_; each node's current one is freed here.
  for (auto& n : nodes_) delete n->nState_.load();
}

nState* queue::newState(bool deleted, qNode* next) {
  auto s = std::make_unique<nState>();
  s->deleted = deleted;
  s->next = next;
  return s.release();
}

bool queue::casState(qNode* n, nState* old, nState* s) {
  if (n->nState_.compare_exchange_strong(old, s, std::memory_order_acq_rel)) {
    std::lock_guard<std::mutex> g(keepMu_);
    states_.emplace_back(old);  // a walk may still read the replaced record
    return true;
  }
  delete s;
  return false;
}

qNode* queue::newNode() {
  auto n = std::make_unique<qNode>();
  qNode* raw = n.get();
  std::lock_guard<std::mutex> g(keepMu_);
  nodes_.push_back(std::move(n));
  return raw;
}

void queue::countNode(qNode* n, int sign) {
  if (!m_ || !m_->selfMonitorEnabled()) return;
  m_->status().addCacheSeries(sign);
  m_->status().addCacheMem(sign * n->size());
}

base::Error queue::mergeOrInsert(const Value& v) {
  if (!v.suffix.empty() && !utils::IsValidString(v.suffix)) {
    return base::Errorf("invalid metric name suffix: %s", std::string(v.suffix));
  }
  // A value whose type has no reservoir is refused before a node could be linked for it.
  switch (v.mType) {
    case StoreType: case RateCounterType: case CounterType: case TimerType: case HistogramType:
    case DeltaCounterType: break;
    default: return base::Errorf("wrong metric type");
  }
  qNode* p = head_;
  qNode* fresh = nullptr;
  // A node made for an append that another thread won is never seen by anyone: freed here.
  auto dropFresh = [&fresh] {
    if (!fresh) return;
    delete fresh->nState_.load();
    delete fresh;
  };
  for (;;) {
    nState* s = p->nState_.load(std::memory_order_acquire);
    if (s->next) {
      if (s->next->merge(v)) {
        dropFresh();
        return nullptr;
      }
      p = s->next;
      continue;
    }
    // A node appended behind a removed tail would be lost with it, so the walk starts over.
    if (s->deleted) {
      p = head_;
      continue;
    }
    if (!fresh) {
      // Made once and only published by a winning exchange; a loser keeps it for the retry.
      auto n = std::make_unique<qNode>();
      n->nState_.store(newState(false, nullptr), std::memory_order_relaxed);
      fresh = n.release();
    }
    // Nodes are appended at the tail alone, so of two threads adding the same field one loses
    // here, finds the winner's node on the next round and merges into it.
    if (!casState(p, s, newState(false, fresh))) continue;
    {
      std::lock_guard<std::mutex> g(keepMu_);
      nodes_.emplace_back(fresh);
    }
    fresh->ignoreUnchangedCounter_ = m_ && m_->ignoreUnchangedCounter();
    (void)fresh->set(v);  // the type was checked above
    // Must follow set, because size() waits for the reservoir that set publishes.
    countNode(fresh, 1);
    return nullptr;
  }
}

bool queue::remove(qNode* node, qNode* prev) {
  if (node == head_) return false;
  nState* old = nullptr;
  for (;;) {
    old = node->nState_.load(std::memory_order_acquire);
    if (old->deleted) return false;
    // The mark keeps the successor. If a node was appended meanwhile the exchange fails and the
    // retry picks that node up. One caller alone gets past this loop, so the node is uncounted
    // once.
    if (casState(node, old, newState(true, old->next))) break;
  }
  if (prev) {
    nState* ps = prev->nState_.load(std::memory_order_acquire);
    // If this exchange fails, the marked node stays linked until getNext passes it.
    if (ps->next == node) (void)casState(prev, ps, newState(ps->deleted, old->next));
  }
  countNode(node, -1);
  return true;
}

std::pair<qNode*, bool> qNode::getNext(queue& q) {
  for (;;) {
    nState* s = nState_.load(std::memory_order_acquire);
    if (!s->next) return {nullptr, false};
    nState* succ = s->next->nState_.load(std::memory_order_acquire);
    if (!succ->deleted) return {s->next, true};
    (void)q.casState(this, s, q.newState(s->deleted, succ->next));
  }
}

base::Error qNode::set(const Value& v) {
  auto r = newReservoir(v);
  if (!r.ok()) return r.err();
  res_ = std::move(r).value();
  // Stored after res_ with release order, so a thread that sees the flag also sees the reservoir.
  init_.store(qNodeFlagHasValue, std::memory_order_release);
  return nullptr;
}

reservoir* qNode::getReservoir() {
  while (init_.load(std::memory_order_acquire) == qNodeFlagDefault) std::this_thread::yield();
  return res_.get();
}

bool qNode::merge(const Value& v) {
  reservoir* r = getReservoir();
  if (!r->merge(v)) return false;
  init_.store(qNodeFlagHasValue, std::memory_order_release);
  return true;
}

std::vector<value> qNode::marshal(int64_t nowUnixNano) {
  int32_t expected = qNodeFlagHasValue;
  // The active time moves only if a value arrived since the last packing.
  if (init_.compare_exchange_strong(expected, qNodeFlagNoValue, std::memory_order_acq_rel)) {
    lastActiveTime_.store(nowUnixNano, std::memory_order_release);
  }
  reservoir* r = getReservoir();
  const mType t = r->getType();
  const bool counterLike = t == CounterType || t == RateCounterType || t == DeltaCounterType;
  // The flag also counts packings without a new value. It is 1 after a merge; the next three
  // packings report and leave it at 3, 4 and 5, and the fourth finds 5 > 4 and reports nothing.
  if (ignoreUnchangedCounter_ && counterLike &&
      init_.load(std::memory_order_acquire) > qNodeFlagNoValue + activeWindowsForUnchangedCounter - 1) {
    r->setReportLastValues();
    return {};
  }
  int32_t cur = init_.load(std::memory_order_acquire);
  // A merge during this loop sets the flag back to 1, which ends the loop without overwriting it.
  while (cur > qNodeFlagHasValue && !init_.compare_exchange_weak(cur, cur + 1, std::memory_order_acq_rel)) {
  }
  return r->values();
}

}  // namespace metrics_core
