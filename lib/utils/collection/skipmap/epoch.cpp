#include "lib/utils/collection/skipmap/epoch.h"

#include <atomic>
#include <deque>
#include <mutex>
#include <vector>

namespace utils::collection::skipmap::epoch {
namespace {

// Retired objects are tagged with an epoch and freed once the global epoch
// is two steps past the tag.
//
// While a thread is pinned at local epoch L, the global epoch is L or L + 1
// (Pin re-reads it after publishing its state, and an advance needs every
// pinned thread to be at the current epoch). An object retired at local
// epoch L is tagged L + 1, an upper bound of the global epoch at the moment
// it was unlinked. Any thread that could have loaded the object was pinned
// at an epoch <= L + 1 before the unlink, and so holds back the advance from
// L + 2 to L + 3 until it leaves its Guard; the object is freed at L + 3.

struct Retired {
  void* p;
  void (*deleter)(void*);
  uint64_t tag;
};

constexpr uint64_t kActive = 1;
constexpr uint32_t kCollectEvery = 64;

struct Record {
  // (local epoch << 1) | kActive while pinned, 0 while not.
  std::atomic<uint64_t> state{0};
  std::atomic<bool> in_use{false};
  Record* next = nullptr;  // fixed before the record is published

  // Used only by the thread that owns the record.
  uint32_t nesting = 0;
  uint32_t since_collect = 0;
  std::deque<Retired> retired;
};

class Domain {
 public:
  Record* Acquire() {
    for (Record* r = head_.load(std::memory_order_acquire); r; r = r->next) {
      bool expected = false;
      if (!r->in_use.load(std::memory_order_relaxed) &&
          r->in_use.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) {
        return r;
      }
    }
    Record* r = new Record;
    r->in_use.store(true, std::memory_order_relaxed);
    Record* head = head_.load(std::memory_order_relaxed);
    do {
      r->next = head;
    } while (!head_.compare_exchange_weak(head, r, std::memory_order_release,
                                          std::memory_order_relaxed));
    return r;
  }

  // The record's thread is ending: its waiting objects become orphans.
  void Release(Record* r) {
    {
      std::lock_guard<std::mutex> g(orphan_mu_);
      for (Retired& x : r->retired) orphans_.push_back(x);
    }
    r->retired.clear();
    r->nesting = 0;
    r->since_collect = 0;
    r->state.store(0, std::memory_order_seq_cst);
    r->in_use.store(false, std::memory_order_release);
  }

  void Pin(Record* r) {
    if (r->nesting++ != 0) return;
    uint64_t e = epoch_.load(std::memory_order_seq_cst);
    for (;;) {
      r->state.exchange((e << 1) | kActive, std::memory_order_seq_cst);
      uint64_t again = epoch_.load(std::memory_order_seq_cst);
      if (again == e) return;
      e = again;
    }
  }

  void Unpin(Record* r) {
    if (--r->nesting != 0) return;
    r->state.store(0, std::memory_order_release);
  }

  void Retire(Record* r, void* p, void (*deleter)(void*)) {
    uint64_t local = r->state.load(std::memory_order_relaxed) >> 1;
    if (r->nesting == 0) local = epoch_.load(std::memory_order_seq_cst);
    r->retired.push_back({p, deleter, local + 1});
    if (++r->since_collect >= kCollectEvery) {
      r->since_collect = 0;
      TryAdvance();
      Collect(r);
    }
  }

  // Moves the global epoch one step when every pinned thread is at it.
  bool TryAdvance() {
    uint64_t e = epoch_.load(std::memory_order_seq_cst);
    for (Record* r = head_.load(std::memory_order_acquire); r; r = r->next) {
      uint64_t s = r->state.load(std::memory_order_seq_cst);
      if ((s & kActive) && (s >> 1) != e) return false;
    }
    return epoch_.compare_exchange_strong(e, e + 1, std::memory_order_seq_cst);
  }

  // Frees what is safe from r's list (r may be null) and from the orphans.
  void Collect(Record* r) {
    const uint64_t now = epoch_.load(std::memory_order_seq_cst);
    std::vector<Retired> ready;
    if (r) {
      while (!r->retired.empty() && r->retired.front().tag + 2 <= now) {
        ready.push_back(r->retired.front());
        r->retired.pop_front();
      }
    }
    {
      std::lock_guard<std::mutex> g(orphan_mu_);
      std::erase_if(orphans_, [&](const Retired& x) {
        if (x.tag + 2 > now) return false;
        ready.push_back(x);
        return true;
      });
    }
    // Deleters run last, so one that reaches a skip map again finds the
    // lists in a consistent state.
    for (const Retired& x : ready) x.deleter(x.p);
  }

  size_t Waiting(Record* r) {
    std::lock_guard<std::mutex> g(orphan_mu_);
    return orphans_.size() + (r ? r->retired.size() : 0);
  }

 private:
  std::atomic<uint64_t> epoch_{1};
  std::atomic<Record*> head_{nullptr};
  std::mutex orphan_mu_;
  std::deque<Retired> orphans_;
};

// Never destroyed: threads (and their thread_local holders) may end after
// static destructors have run.
Domain& TheDomain() {
  static Domain* d = new Domain;
  return *d;
}

struct Holder {
  Record* record = nullptr;
  ~Holder() {
    if (record) TheDomain().Release(record);
  }
};

Record* ThreadRecord() {
  thread_local Holder holder;
  if (!holder.record) holder.record = TheDomain().Acquire();
  return holder.record;
}

}  // namespace

Guard::Guard() { TheDomain().Pin(ThreadRecord()); }

Guard::~Guard() { TheDomain().Unpin(ThreadRecord()); }

void Retire(void* p, void (*deleter)(void*)) { TheDomain().Retire(ThreadRecord(), p, deleter); }

size_t Synchronize() {
  Domain& d = TheDomain();
  Record* r = ThreadRecord();
  for (int i = 0; i < 3; i++) d.TryAdvance();
  d.Collect(r);
  return d.Waiting(r);
}

}  // namespace utils::collection::skipmap::epoch
