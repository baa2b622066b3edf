/*
 * Encodes lists of metric entities into pooled buffers and writes them to the agent, as bunches on
 * a batching route or one record per write otherwise. SendCounter can first merge equal counters
 * in place, then follows the same path as Send. The route is chosen at construction and may be
 * switched once, when its writer is discarding and a socket has since been found. Threads read the
 * current route through an atomic pointer, and both routes live as long as the sender, so a route
 * already loaded stays usable.
 */
#include "lib/metrics/sender.h"

#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "lib/metrics/discovery.h"
#include "lib/metrics/errors.h"
#include "lib/metrics/registry.h"

namespace metrics {

namespace {

constexpr size_t wbufSize = 65536;

// Write buffers of 64 KiB, reused between sends: records are encoded straight into them.
struct wbuf {
  std::unique_ptr<char[]> mem = std::make_unique<char[]>(wbufSize);
};

struct wbufPool {
  std::mutex mu;
  std::vector<std::unique_ptr<wbuf>> free;

  std::unique_ptr<wbuf> get() {
    {
      std::lock_guard lk(mu);
      if (!free.empty()) {
        auto b = std::move(free.back());
        free.pop_back();
        return b;
      }
    }
    return std::make_unique<wbuf>();
  }
  void put(std::unique_ptr<wbuf> b) {
    std::lock_guard lk(mu);
    // At most 16 buffers are kept, 1 MiB in all; further ones are freed here.
    if (free.size() < 16) free.push_back(std::move(b));
  }
};

wbufPool& wbufs() {
  static wbufPool* p = new wbufPool;  // lives as long as the process
  return *p;
}

// Borrows a buffer for one scope and gives it back on every way out.
struct borrowedBuf {
  std::unique_ptr<wbuf> b = wbufs().get();
  ~borrowedBuf() { wbufs().put(std::move(b)); }
  char* data() { return b->mem.get(); }
};

// Identifies counters that may be added together. The strings are views into an entity, so a key
// is good only while that entity stays in place. Tags are compared by address: equal tags held in
// two cachedTags objects count as different.
struct aggregatekey {
  std::string_view prefix;
  std::string_view name;
  const cachedTags* tagsRef;
  metricsType mt;
  friend bool operator==(const aggregatekey&, const aggregatekey&) = default;
};

struct aggregatekeyHash {
  size_t operator()(const aggregatekey& k) const {
    size_t h = std::hash<std::string_view>()(k.prefix);
    h = h * 31 + std::hash<std::string_view>()(k.name);
    h = h * 31 + std::hash<const void*>()(k.tagsRef);
    return h * 31 + static_cast<size_t>(k.mt);
  }
};

// The map of one merge; kept between merges so that it does not grow again.
struct counterAggregator {
  std::unordered_map<aggregatekey, size_t, aggregatekeyHash> m;
  counterAggregator() { m.reserve(maxPendingSize); }
};

struct aggregatorPool {
  std::mutex mu;
  std::vector<std::unique_ptr<counterAggregator>> free;
};

aggregatorPool& aggregators() {
  static aggregatorPool* p = new aggregatorPool;  // lives as long as the process
  return *p;
}

aggregatekey keyOf(const metricEntity& e) { return {e.prefix, e.name, e.tagsRef.get(), e.mt}; }

// The most bytes of a prefix or a name the "too large" line shows: a record is too large
// because of them, often enough, and one line must stay a line.
constexpr size_t kLoggedNameBytes = 128;

std::string clippedName(std::string_view s) {
  if (s.size() <= kLoggedNameBytes) return std::string(s);
  // A 300-byte name is shown as its first 128 bytes followed by "...(300 bytes)".
  return base::Sprintf("%s...(%d bytes)", s.substr(0, kLoggedNameBytes), static_cast<int64_t>(s.size()));
}

void logTooLarge(const metricEntity& e) {
  logfunc("[ERROR] dornel/metrics: %s '%s.%s' metrics too large\n", typeString(e.mt), clippedName(e.prefix),
          clippedName(e.name));
}

}  // namespace

// Compacts the list in place, adding each repeat to the first entity with its key. For a=1, b=2,
// a=3, c=4 the third adds to the first (a=4), c is swapped into slot 2, and the list is cut to
// a=4, b=2, c=4. First appearances keep their order.
void mergeCounters(metricEntities& ms) {
  aggregatorPool& pool = aggregators();
  std::unique_ptr<counterAggregator> agg;
  {
    std::lock_guard lk(pool.mu);
    if (!pool.free.empty()) {
      agg = std::move(pool.free.back());
      pool.free.pop_back();
    }
  }
  if (!agg) agg = std::make_unique<counterAggregator>();
  size_t out = 0;
  for (size_t i = 0; i < ms.Len(); i++) {
    auto found = agg->m.find(keyOf(ms[i]));
    if (found != agg->m.end()) {
      ms[found->second].v += ms[i].v;
      continue;
    }
    // Entities before `out` are never moved again, so keys that view them stay valid.
    if (out != i) std::swap(ms[out], ms[i]);
    agg->m.emplace(keyOf(ms[out]), out);
    out++;
  }
  ms.truncate(out);
  // Cleared before it returns to the pool, since its keys view strings of ms that the caller may
  // change or free.
  agg->m.clear();
  std::lock_guard lk(pool.mu);
  pool.free.push_back(std::move(agg));
}

void printMs(const metricEntities& ms) {
  logfunc("[DEBUG] dornel/metrics: sending %d metrics to server:\n", ms.Len());
  std::unordered_set<std::string> seen;
  for (size_t i = 0; i < ms.Len(); i++) {
    const metricEntity& e = ms[i];
    // The zero bytes keep the parts apart: without them prefix "a" with name "bc" and prefix "ab"
    // with name "c" would look the same.
    std::string id = std::string(typeString(e.mt)) + '\0' + e.prefix + '\0' + e.name;
    if (!seen.insert(id).second) continue;
    logfunc("[DEBUG] %s '%s.%s'\n", typeString(e.mt), e.prefix, e.name);
  }
}

sender::sender(const senderConf* conf) : conf_(conf) {
  std::string target = conf->addr;
  // Only the default addresses are replaced by the discovered socket; any other address, or the
  // UDP setting, is used as configured.
  if (!conf->useUDP && (target == DefaultMetricsServer() || target == LocalHostMetricsServer)) {
    target = getSocketPath();
  }
  first_ = std::make_unique<route>();
  first_->batch = !conf->useUDP && target != blackholeAddr;
  first_->w = getOrCreateWriter(target);
  route_.store(first_.get(), std::memory_order_release);
}

void sender::rediscover() {
  std::string path = getSocketPath();
  // Still no socket: the route stays as it is, and a later Send tries again.
  if (path == blackholeAddr) return;
  std::lock_guard lk(switchMu_);
  if (switched_) return;  // another thread switched first
  // The new route is filled in completely before the pointer is published. first_ is left alone
  // because other threads may still be writing through it.
  switched_ = std::make_unique<route>();
  switched_->batch = true;
  switched_->w = getOrCreateWriter(path);
  route_.store(switched_.get(), std::memory_order_release);
}

void sender::Send(metricEntities& ms) {
  if (debugMetrics()) printMs(ms);
  const route* r = route_.load(std::memory_order_acquire);
  // A sender set to UDP or to the blackhole address itself never looks for a socket.
  if (r->w->discarding() && !conf_->useUDP && conf_->addr != blackholeAddr) {
    rediscover();
    r = route_.load(std::memory_order_acquire);
  }
  if (!r->batch) {
    sendSingles(ms, r->w);
    return;
  }
  size_t from = 0;
  while (from < ms.Len()) from += sendbunch(ms, from);
}

void sender::sendSingles(const metricEntities& ms, metricsWriter* w) {
  borrowedBuf buf;
  for (size_t i = 0; i < ms.Len(); i++) {
    if (ms[i].MarshalSize() > maxSingleBytes) {
      logTooLarge(ms[i]);
      continue;
    }
    char* end = ms[i].encode(buf.data());
    (void)w->Write(buf.data(), static_cast<size_t>(end - buf.data()));
  }
}

// Writes one bunch starting at from and returns how many entities it used up. That is at least 1
// while any remain, so the loop in Send always moves on.
size_t sender::sendbunch(const metricEntities& ms, size_t from) {
  if (from >= ms.Len()) return 0;
  borrowedBuf buf;
  bunch b = encodeBunch(buf.data(), wbufSize, ms.data() + from, ms.Len() - from, maxBunchBytes);
  // Not even the first entity fits into a bunch; it is logged and skipped so that those behind it
  // still go out.
  if (b.k == 0) {
    logTooLarge(ms[from]);
    return 1;
  }
  // Loaded anew for each bunch, so a switch made by another thread takes effect in the middle of a
  // list. The switched route also batches, so the encoding still fits.
  const route* r = route_.load(std::memory_order_acquire);
  (void)r->w->Write(buf.data(), static_cast<size_t>(b.end - buf.data()));
  return b.k;
}

void sender::SendCounter(metricEntities& ms) {
  if (ms.empty()) return;
  // Merging changes the caller's list: it may be shorter, with summed values, when this returns.
  if (agg_.load(std::memory_order_relaxed)) mergeCounters(ms);
  Send(ms);
}

}  // namespace metrics
