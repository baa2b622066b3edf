// Google Benchmark of the codec's lookup by path: Get of a path near the end of the generated
// 10,000-entry pack document against simdjson on-demand at_pointer on the same bytes, in one
// binary; once as Get does it (validating what it passes over) and once with ValidateJSON off.
// The throughput ratios (simdjson time / brisa time) are printed after the runs.
#include <cstdio>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <simdjson.h>

#include "bench/brisa/pack_fixture.h"
#include "lib/brisa/ast/search.h"
#include "lib/brisa/brisa.h"

namespace bench_get {

double g_brisa = 0, g_brisa_off = 0, g_simd = 0;

const std::string& Doc() {
  static const std::string d = bench_pack::MakeDocument(10000);
  return d;
}

constexpr long long kEntry = 9990;

void BM_BrisaGet(benchmark::State& state) {
  const std::string& doc = Doc();
  const std::vector<rtype::Any> path{std::string("Entries"), rtype::Any(kEntry), std::string("Key")};
  for (auto _ : state) {
    auto [n, err] = brisa::Get(doc, path);
    if (err || !n.Exists()) state.SkipWithError("brisa Get failed");
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}

// What Get does, with the searcher's ValidateJSON off.
void BM_BrisaGetNoValidate(benchmark::State& state) {
  const std::string& doc = Doc();
  const std::vector<rtype::Any> path{std::string("Entries"), rtype::Any(kEntry), std::string("Key")};
  for (auto _ : state) {
    brisa::ast::Searcher searcher(doc);
    searcher.Options().ValidateJSON = false;
    auto [n, err] = searcher.GetByPathCopy(path);
    if (err || !n.Exists()) state.SkipWithError("brisa GetByPathCopy failed");
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}

void BM_SimdjsonAtPointer(benchmark::State& state) {
  // The padded copy is made once: the anchor gets its best case.
  const simdjson::padded_string padded(Doc());
  simdjson::ondemand::parser parser;
  const std::string pointer = "/Entries/" + std::to_string(kEntry) + "/Key";
  for (auto _ : state) {
    simdjson::ondemand::document d = parser.iterate(padded);
    std::string_view key;
    if (d.at_pointer(pointer).get_string().get(key) != simdjson::SUCCESS) {
      state.SkipWithError("simdjson at_pointer failed");
    }
    benchmark::DoNotOptimize(key);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * padded.size()));
}

BENCHMARK(BM_BrisaGet)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BrisaGetNoValidate)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SimdjsonAtPointer)->Unit(benchmark::kMicrosecond);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.benchmark_name() == "BM_BrisaGet") g_brisa = r.GetAdjustedRealTime();
      if (r.benchmark_name() == "BM_BrisaGetNoValidate") g_brisa_off = r.GetAdjustedRealTime();
      if (r.benchmark_name() == "BM_SimdjsonAtPointer") g_simd = r.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace bench_get

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench_get::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (bench_get::g_brisa > 0 && bench_get::g_simd > 0) {
    std::printf("ratio brisa/simdjson Get at_pointer (throughput, target >= 0.5, aim 1.0): %.2f\n",
                bench_get::g_simd / bench_get::g_brisa);
  }
  if (bench_get::g_brisa_off > 0 && bench_get::g_simd > 0) {
    std::printf("ratio brisa/simdjson Get at_pointer, ValidateJSON off (throughput, target >= 2.5): %.2f\n",
                bench_get::g_simd / bench_get::g_brisa_off);
  }
  benchmark::Shutdown();
  return 0;
}
