// Series lookup and insertion in the metrics SDK's collectors: the k-d tree collector and the
// map collector against a std::unordered_map keyed by the joined tag text (the anchor), at
// 10^3, 10^5 and 10^6 series of two tags. Lookups find a known series (one op per iteration);
// insertions fill an empty collector with every series (one fill per iteration). Ratios are
// ours / anchor time of the fastest of five repetitions (below 1.0: ours is faster).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/min_time_reporter.h"
#include "lib/metrics_core/client.h"
#include "lib/metrics_core/cursor.h"
#include "lib/metrics_core/kd_tree.h"
#include "lib/metrics_core/map_collector.h"
#include "lib/metrics_core/sharding_collector.h"

namespace mc = metrics_core;

namespace {

// One client and metric that every collector's series belong to.
mc::metric& benchMetric() {
  static mc::SDKPtr s = mc::NewSDK({});
  static mc::ClientPtr c = s->NewClient("bench", {}).first;
  static mc::MetricPtr m = c->NewMetric("series", {"host", "path"}).first;
  return *std::dynamic_pointer_cast<mc::metric>(m);
}

const std::vector<std::vector<std::string>>& keys(size_t n) {
  static std::map<size_t, std::vector<std::vector<std::string>>> cache;
  auto& k = cache[n];
  if (k.empty()) {
    std::mt19937_64 rng(7);
    for (size_t i = 0; i < n; ++i) k.push_back({"host-" + std::to_string(rng() % 997), "/p/" + std::to_string(i)});
    std::shuffle(k.begin(), k.end(), rng);
  }
  return k;
}

// The anchor: the series under the tag values joined into one text.
class stringMap {
 public:
  std::shared_ptr<mc::cursor> Get(const std::vector<std::string>& index) {
    thread_local std::string key;
    mc::seriesKey(key, index);
    auto it = map_.find(key);
    if (it != map_.end()) return it->second;
    return map_.emplace(key, mc::newCursor(&benchMetric(), index)).first->second;
  }

 private:
  std::unordered_map<std::string, std::shared_ptr<mc::cursor>> map_;
};

enum kind { kdTreeKind, mapKind, anchorKind };

struct anyCollector {
  explicit anyCollector(kind k) : k_(k) {
    if (k == kdTreeKind) c_ = mc::newKDTree(2, &benchMetric(), 0, nullptr);
    if (k == mapKind) c_ = mc::newMap(2, &benchMetric(), 0, nullptr);
  }
  void* Get(const std::vector<std::string>& index) {
    if (k_ == anchorKind) return anchor_.Get(index).get();
    return c_->Get(index).first.get();
  }
  kind k_;
  std::unique_ptr<mc::Collector> c_;
  stringMap anchor_;
};

anyCollector& filled(kind k, size_t n) {
  static std::map<std::pair<int, size_t>, std::unique_ptr<anyCollector>> cache;
  auto& c = cache[{k, n}];
  if (!c) {
    c = std::make_unique<anyCollector>(k);
    for (const auto& key : keys(n)) c->Get(key);
  }
  return *c;
}

void BM_Lookup(benchmark::State& state, kind k) {
  const auto n = static_cast<size_t>(state.range(0));
  anyCollector& c = filled(k, n);
  const auto& ks = keys(n);
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(c.Get(ks[i]));
    if (++i == n) i = 0;
  }
}

void BM_Insert(benchmark::State& state, kind k) {
  const auto n = static_cast<size_t>(state.range(0));
  const auto& ks = keys(n);
  for (auto _ : state) {
    state.PauseTiming();
    auto c = std::make_unique<anyCollector>(k);
    state.ResumeTiming();
    for (const auto& key : ks) benchmark::DoNotOptimize(c->Get(key));
    state.PauseTiming();
    c.reset();
    state.ResumeTiming();
  }
  state.counters["ns/insert"] = benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace

int main(int argc, char** argv) {
  const std::pair<const char*, kind> kinds[] = {{"kdtree", kdTreeKind}, {"map", mapKind}, {"unordered_map", anchorKind}};
  const char* sizes[] = {"1000", "100000", "1000000"};
  for (const char* n : sizes) {
    for (const auto& [label, k] : kinds) {
      const int64_t count = std::stoll(n);
      benchmark::RegisterBenchmark((std::string("lookup_") + label + "_" + n).c_str(), BM_Lookup, k)->Arg(count);
      benchmark::RegisterBenchmark((std::string("insert_") + label + "_" + n).c_str(), BM_Insert, k)
          ->Arg(count)
          ->Unit(benchmark::kMillisecond);
    }
  }
  bench::MinTimeReporter reporter;
  if (!bench::RunRepeated(argc, argv, reporter)) return 1;
  for (const char* op : {"lookup", "insert"}) {
    for (const char* n : sizes) {
      const std::string anchor = std::string(op) + "_unordered_map_" + n;
      for (const char* ours : {"kdtree", "map"}) {
        const std::string name = std::string(op) + "_" + ours + "_" + n;
        const double o = reporter.Best(name), a = reporter.Best(anchor);
        if (o > 0 && a > 0) std::printf("metrics collectors %s vs %s ratio: %.3f\n", name.c_str(), anchor.c_str(), o / a);
      }
    }
  }
  return 0;
}
