// The metrics SDK's emitting side: a counter value and a timer value merged into the reservoir
// of a series already found (the cached-tags path) on 1 and 16 threads, with heap allocations
// per value; and reservoir insertion against plain sorted-vector baselines (a summary window
// against push + sort, CKMS insertion against insertion into a sorted vector, a histogram merge
// against std::upper_bound over the same bounds). Ratios are ours / anchor time, from the
// fastest of five repetitions (below 1.0: ours is faster).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <random>
#include <vector>

#include "bench/counting_new.h"
#include "bench/min_time_reporter.h"
#include "lib/metrics_core/ckms.h"
#include "lib/metrics_core/reservoir.h"
#include "lib/metrics_core/summary.h"

using bench::countedAllocations;

namespace mc = metrics_core;

namespace {

void allocsPerOp(benchmark::State& state, uint64_t before) {
  state.counters["allocs/op"] = benchmark::Counter(
      static_cast<double>(countedAllocations - before) / static_cast<double>(state.iterations()));
}

// One reservoir for the whole process: the 16 threads merge into the same object, so
// counter_emit_t16 includes their contention, and its state carries over between repetitions.
mc::addition& counterRes() {
  static mc::addition r("", mc::CounterType, false);
  return r;
}

const mc::timerOption& timerOpts() {
  // Static because the reservoirs are handed its address, and timerRes() lives to the end of the
  // process. Only compatTimer is set apart from the defaults.
  static const mc::timerOption o = [] {
    mc::timerOption t = mc::defaultTimerOps();
    t.compatTimer = false;
    return t;
  }();
  return o;
}

mc::summaryRes& timerRes() {
  static mc::summaryRes r("", mc::TimerType, &timerOpts());
  return r;
}

void BM_CounterEmit(benchmark::State& state) {
  const uint64_t before = countedAllocations;
  for (auto _ : state) benchmark::DoNotOptimize(counterRes().merge(mc::WithSuffix("").IncrCounter(1)));
  allocsPerOp(state, before);
}

std::atomic<int64_t> plainCounter{0};
void BM_AtomicAddAnchor(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(plainCounter.fetch_add(1, std::memory_order_relaxed));
}

// The window is reported every 2048 values on thread 0, as a packing pass would.
void BM_TimerEmit(benchmark::State& state) {
  const uint64_t before = countedAllocations;
  int64_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(timerRes().merge(mc::WithSuffix("").Observe(i & 1023)));
    // On thread 0, i counts the merges; after the 2048th, 2048 & 2047 is 0 and the report runs.
    // Pausing stops the clock but not the allocation counter, so an allocation made by values() on
    // this thread still goes into allocs/op, spread over 2048 merges.
    if (state.thread_index() == 0 && (++i & 2047) == 0) {
      state.PauseTiming();
      benchmark::DoNotOptimize(timerRes().values());
      state.ResumeTiming();
    }
  }
  if (state.thread_index() == 0) allocsPerOp(state, before);
}

std::mutex anchorMu;
std::vector<double> anchorSamples;
void BM_LockedVectorAnchor(benchmark::State& state) {
  int64_t i = 0;
  for (auto _ : state) {
    {
      // The block around this guard ends before the clearing branch, which locks the same mutex;
      // std::mutex is not recursive, so one scope for both would lock it twice on thread 0.
      std::lock_guard<std::mutex> g(anchorMu);
      // Holds at most 2049 samples: size 2048 still admits one, 2049 admits none until thread 0
      // clears. An iteration that finds it full still pays for the lock.
      if (anchorSamples.size() <= 2048) anchorSamples.push_back(static_cast<double>(i & 1023));
    }
    if (state.thread_index() == 0 && (++i & 2047) == 0) {
      state.PauseTiming();
      std::lock_guard<std::mutex> g(anchorMu);
      anchorSamples.clear();
      state.ResumeTiming();
    }
  }
}

// The fixed seed makes equal n give equal values, so a benchmark and its baseline work on the same
// input. The values are positive, with a median near 20 (e cubed) and a long upper tail.
std::vector<double> samples(size_t n) {
  std::mt19937_64 rng(42);
  std::lognormal_distribution<double> d(3, 1);
  std::vector<double> v(n);
  for (auto& x : v) x = d(rng);
  return v;
}

// One window of 2049 samples: merges, then the report (sort and percentiles).
void BM_SummaryWindow(benchmark::State& state) {
  const auto in = samples(2049);
  mc::summaryRes r("", mc::TimerType, &timerOpts());
  for (auto _ : state) {
    for (double x : in) r.merge(mc::WithSuffix("").Observef(x));
    benchmark::DoNotOptimize(r.values());
  }
}
void BM_SortedVectorWindow(benchmark::State& state) {
  const auto in = samples(2049);
  std::vector<double> v;
  v.reserve(in.size());
  for (auto _ : state) {
    v.clear();
    for (double x : in) v.push_back(x);
    std::sort(v.begin(), v.end());
    const double qs[] = {0.5, 0.9, 0.95, 0.99, 0.999};
    // Truncation picks the element: of 2049 samples, 0.5 gives index 1024 and 0.999 gives 2046. A
    // quantile of 1 would index past the end.
    for (double q : qs) benchmark::DoNotOptimize(v[static_cast<size_t>(static_cast<double>(v.size()) * q)]);
  }
}

// 20000 values into a CKMS stream, and a query of the five quantiles.
void BM_CkmsInsert(benchmark::State& state) {
  const auto in = samples(20000);
  for (auto _ : state) {
    mc::ckmsStream s(mc::defaultObjectives());
    for (double x : in) s.Insert(x);
    for (const auto& [q, e] : mc::defaultObjectives()) benchmark::DoNotOptimize(s.Query(q));
  }
}
void BM_SortedVectorInsert(benchmark::State& state) {
  const auto in = samples(20000);
  std::vector<double> v;
  v.reserve(in.size());
  for (auto _ : state) {
    v.clear();
    // The search is logarithmic, but each insertion moves the tail behind it; in random order that
    // comes to about 20000 * 20000 / 4, or 100 million, element moves per iteration.
    for (double x : in) v.insert(std::upper_bound(v.begin(), v.end(), x), x);
    for (const auto& [q, e] : mc::defaultObjectives()) {
      benchmark::DoNotOptimize(v[static_cast<size_t>(static_cast<double>(v.size()) * q)]);
    }
  }
}

std::vector<double> bounds100() {
  std::vector<double> b(100);
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<double>(i) * 2;
  return b;
}

void BM_HistogramMerge(benchmark::State& state) {
  const auto b = bounds100();
  const auto in = samples(4096);
  mc::histogram h("", mc::HistogramType, b);
  size_t i = 0;
  // The mask works as a remainder because in has 4096 elements, a power of two: i = 4096 reads
  // in[0] again. Change both together.
  for (auto _ : state) benchmark::DoNotOptimize(h.merge(mc::WithSuffix("").Statf(in[i++ & 4095])));
}
void BM_UpperBoundAnchor(benchmark::State& state) {
  const auto b = bounds100();
  const auto in = samples(4096);
  std::vector<std::atomic<int64_t>> counts(b.size());
  size_t i = 0;
  for (auto _ : state) {
    const double x = in[i++ & 4095];
    auto it = std::upper_bound(b.begin(), b.end(), x);
    // upper_bound finds the first bound above x, so the bucket is the one before it: 5 finds 6 at
    // index 3 and counts in bucket 2, as does exactly 4. Values from 198 up go to the last bucket,
    // 99; one below 0 would count nowhere.
    if (it != b.begin()) counts[static_cast<size_t>(it - b.begin()) - 1].fetch_add(1, std::memory_order_relaxed);
  }
}

}  // namespace

// The names are the keys main looks up. MinTimeReporter files times by function name without the
// thread count, so the runs on 1 and 16 threads need names of their own, or Best would take the
// minimum over both.
BENCHMARK(BM_CounterEmit)->Name("counter_emit_t1")->Threads(1)->UseRealTime();
BENCHMARK(BM_CounterEmit)->Name("counter_emit_t16")->Threads(16)->UseRealTime();
BENCHMARK(BM_AtomicAddAnchor)->Name("atomic_add_t1")->Threads(1)->UseRealTime();
BENCHMARK(BM_AtomicAddAnchor)->Name("atomic_add_t16")->Threads(16)->UseRealTime();
BENCHMARK(BM_TimerEmit)->Name("timer_emit_t1")->Threads(1)->UseRealTime();
BENCHMARK(BM_TimerEmit)->Name("timer_emit_t16")->Threads(16)->UseRealTime();
BENCHMARK(BM_LockedVectorAnchor)->Name("locked_vector_t1")->Threads(1)->UseRealTime();
BENCHMARK(BM_LockedVectorAnchor)->Name("locked_vector_t16")->Threads(16)->UseRealTime();
BENCHMARK(BM_SummaryWindow)->Name("summary_window");
BENCHMARK(BM_SortedVectorWindow)->Name("sorted_vector_window");
BENCHMARK(BM_CkmsInsert)->Name("ckms_insert");
BENCHMARK(BM_SortedVectorInsert)->Name("sorted_vector_insert");
BENCHMARK(BM_HistogramMerge)->Name("histogram_merge");
BENCHMARK(BM_UpperBoundAnchor)->Name("upper_bound_merge");

int main(int argc, char** argv) {
  bench::MinTimeReporter reporter;
  if (!bench::RunRepeated(argc, argv, reporter)) return 1;
  const std::pair<const char*, const char*> pairs[] = {
      {"counter_emit_t1", "atomic_add_t1"},      {"counter_emit_t16", "atomic_add_t16"},
      {"timer_emit_t1", "locked_vector_t1"},     {"timer_emit_t16", "locked_vector_t16"},
      {"summary_window", "sorted_vector_window"}, {"ckms_insert", "sorted_vector_insert"},
      {"histogram_merge", "upper_bound_merge"},
  };
  for (const auto& [ours, anchor] : pairs) {
    const double o = reporter.Best(ours), a = reporter.Best(anchor);
    // The test skips a pair when either side did not run, which also avoids dividing by zero. 30
    // ns against an anchor's 20 ns prints 1.500.
    if (o > 0 && a > 0) std::printf("metrics sdk %s vs %s ratio: %.3f\n", ours, anchor, o / a);
  }
  return 0;
}
