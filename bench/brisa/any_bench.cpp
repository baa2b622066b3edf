// Google Benchmark of decoding into untyped values: the generated 10,000-entry pack document
// decoded into an rtype::Any by the generated generic value decoder (the codec's default on
// x86-64), by the non-generating decoder (BRISA_USE_OPTDEC=1), by the interpreted form of the
// generated state machine, and by RapidJSON's DOM parser (the anchor), in one binary. The
// throughput ratios (other time / generated time) are printed after the runs. Each run also
// destroys the value it made; the generated and non-generating decoders are timed once more
// with only the decode and once with only the destruction of the value, printed as two more
// ratios: the two decoders build the same value, so that these tell the decoders' own work
// from the cost of the memory their values were given. Each run also counts the page faults per
// document. Built twice: with the C library's allocator (bench_brisa_any) and with the agent
// executable's allocator and settings (bench_brisa_any_agent_alloc, its ratio lines marked so).
#include <sys/resource.h>

#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include "bench/brisa/pack_fixture.h"
#include "lib/brisa/internal/decoder/generic/generic.h"
#include "lib/brisa/internal/decoder/jitdec/generic_decode.h"
#include "lib/brisa/internal/decoder/optdec/decoder.h"
#include "lib/rtype/type_of.h"

namespace bench_any {

namespace decoder = brisa::internal::decoder;

std::map<std::string, double> g_times;

// Which allocator the ratio lines were measured with, when not the C library's.
#ifdef BENCH_ANY_ALLOCATOR
constexpr const char* kAllocatorNote = " [" BENCH_ANY_ALLOCATOR "]";
#else
constexpr const char* kAllocatorNote = "";
#endif

long minorFaults() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_minflt;
}

// Counts the page faults per document of one run (the faults of its untimed steps included).
class FaultCount {
 public:
  explicit FaultCount(benchmark::State& state) : state_(state), start_(minorFaults()) {}
  ~FaultCount() {
    state_.counters["faults/doc"] = benchmark::Counter(
        static_cast<double>(minorFaults() - start_), benchmark::Counter::kAvgIterations);
  }

 private:
  benchmark::State& state_;
  long start_;
};

const std::string& Doc() {
  static const std::string d = bench_pack::MakeDocument(10000);
  return d;
}

void BM_Generated(benchmark::State& state) {
  FaultCount faults(state);
  const std::string& doc = Doc();
  for (auto _ : state) {
    rtype::Any v;
    int64_t pos = 0;
    base::Error err;
    if (!decoder::jitdec::DecodeAny(doc, &pos, 0, &v, &err) || err) {
      state.SkipWithError("generated decode failed");
    }
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}

void BM_NonGenerating(benchmark::State& state) {
  FaultCount faults(state);
  const std::string_view doc = Doc();
  for (auto _ : state) {
    rtype::Any v;
    int64_t pos = 0;
    if (decoder::optdec::Decode(&doc, &pos, 0, rtype::TypeOf<rtype::Any>(), &v)) {
      state.SkipWithError("non-generating decode failed");
    }
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}

void BM_Interpreted(benchmark::State& state) {
  FaultCount faults(state);
  const std::string& doc = Doc();
  for (auto _ : state) {
    rtype::Any v;
    if (decoder::generic::DecodeValue(doc, 0, 0, &v).code != 0) {
      state.SkipWithError("interpreted decode failed");
    }
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}

void BM_RapidJsonDom(benchmark::State& state) {
  FaultCount faults(state);
  const std::string& doc = Doc();
  for (auto _ : state) {
    rapidjson::Document d;
    d.Parse(doc.data(), doc.size());
    if (d.HasParseError()) state.SkipWithError("RapidJSON parse failed");
    benchmark::DoNotOptimize(d);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}

// The decode alone or the destruction alone of one decoder's value (the other step untimed).
enum class Step { Decode, Destroy };

bool decodeWith(bool generated, rtype::Any* v) {
  const std::string& doc = Doc();
  int64_t pos = 0;
  if (generated) {
    base::Error err;
    return decoder::jitdec::DecodeAny(doc, &pos, 0, v, &err) && !err;
  }
  const std::string_view text = doc;
  return !decoder::optdec::Decode(&text, &pos, 0, rtype::TypeOf<rtype::Any>(), v);
}

void timeStep(benchmark::State& state, bool generated, Step step) {
  FaultCount faults(state);
  for (auto _ : state) {
    rtype::Any v;
    if (step == Step::Destroy) state.PauseTiming();
    if (!decodeWith(generated, &v)) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(v);
    if (step == Step::Destroy) {
      state.ResumeTiming();
      v.Reset();
    } else {
      state.PauseTiming();
      v.Reset();
      state.ResumeTiming();
    }
  }
}

void BM_GeneratedDecodeOnly(benchmark::State& state) { timeStep(state, true, Step::Decode); }
void BM_NonGeneratingDecodeOnly(benchmark::State& state) { timeStep(state, false, Step::Decode); }
void BM_GeneratedDestroyOnly(benchmark::State& state) { timeStep(state, true, Step::Destroy); }
void BM_NonGeneratingDestroyOnly(benchmark::State& state) { timeStep(state, false, Step::Destroy); }

BENCHMARK(BM_Generated)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NonGenerating)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Interpreted)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RapidJsonDom)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GeneratedDecodeOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NonGeneratingDecodeOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GeneratedDestroyOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NonGeneratingDestroyOnly)->Unit(benchmark::kMillisecond);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) g_times[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
};

void printRatio(const char* what, const char* anchor, const char* ours = "BM_Generated") {
  const double gen = g_times[ours], other = g_times[anchor];
  if (gen > 0 && other > 0) {
    std::printf("ratio generated/%s (throughput)%s: %.2f\n", what, kAllocatorNote, other / gen);
  }
}

}  // namespace bench_any

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench_any::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  bench_any::printRatio("non-generating decoder into Any", "BM_NonGenerating");
  bench_any::printRatio("interpreted generic decoder", "BM_Interpreted");
  bench_any::printRatio("RapidJSON DOM parse", "BM_RapidJsonDom");
  bench_any::printRatio("non-generating decoder into Any, decode alone",
                        "BM_NonGeneratingDecodeOnly", "BM_GeneratedDecodeOnly");
  bench_any::printRatio("non-generating decoder into Any, destroying the value alone",
                        "BM_NonGeneratingDestroyOnly", "BM_GeneratedDestroyOnly");
  benchmark::Shutdown();
  return 0;
}
