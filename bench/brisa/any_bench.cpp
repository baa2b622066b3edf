// Google Benchmark of decoding into untyped values: three documents (argument 0 the generated
// 10,000-entry pack document, 1 a pack-like listing of 10,000 records with \u escapes, 2 an
// object listing of 10,000 records whose numbers, of up to 20 digits, are most of its text)
// decoded into an rtype::Any by the generated decoder's entry for untyped targets (the codec's
// default on x86-64: the generic value decoder and the checks around it), by the non-generating
// decoder (BRISA_USE_OPTDEC=1), by the interpreted form of the generated state machine, and by
// RapidJSON's DOM parser (the anchor), in one binary. The throughput ratios (other time /
// generated time) are printed after the runs, and then for each document the paired ratios
// against the non-generating decoder and RapidJSON's DOM (both sides in alternating rounds,
// bench/paired_ratio.h: the figures that hold still on a loaded host; BENCH_ANY_PAIRED=0 leaves
// them out). Each run also destroys the value it made; the generated and non-generating
// decoders are timed once more with only the decode and once with only the destruction of the
// value, printed as two more ratios: the two decoders build the same value, so that these tell
// the decoders' own work from the cost of the memory their values were given. Each run also
// counts the page faults per document. Built twice: with the C library's allocator
// (bench_brisa_any) and with the agent executable's allocator and settings
// (bench_brisa_any_agent_alloc, its ratio lines marked so).
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include "bench/brisa/listing_fixture.h"
#include "bench/brisa/pack_fixture.h"
#include "bench/paired_ratio.h"
#include "lib/brisa/internal/decoder/generic/generic.h"
#include "lib/brisa/internal/decoder/jitdec/decode.h"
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

// The documents by benchmark argument: 0 the pack document, 1 the listing, 2 the numbers.
constexpr int kDocuments = 3;
const char* const kDocNames[kDocuments] = {"pack", "listing", "numbers"};

const std::string& Doc(int64_t which) {
  static const std::string pack = bench_pack::MakeDocument(10000);
  static const std::string listing = bench_listing::MakeDocument(10000);
  static const std::string numbers = bench_listing::MakeNumbersDocument(10000);
  return which == 2 ? numbers : which == 1 ? listing : pack;
}

void BM_Generated(benchmark::State& state) {
  FaultCount faults(state);
  const std::string& doc = Doc(state.range(0));
  for (auto _ : state) {
    rtype::Any v;
    int64_t pos = 0;
    base::Error err;
    if (!decoder::jitdec::Decode(doc, &pos, 0, rtype::TypeOf<rtype::Any>(), &v, &err) || err) {
      state.SkipWithError("generated decode failed");
    }
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}

void BM_NonGenerating(benchmark::State& state) {
  FaultCount faults(state);
  const std::string_view doc = Doc(state.range(0));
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
  const std::string& doc = Doc(state.range(0));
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
  const std::string& doc = Doc(state.range(0));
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

bool decodeWith(const std::string& doc, bool generated, rtype::Any* v) {
  int64_t pos = 0;
  if (generated) {
    base::Error err;
    return decoder::jitdec::Decode(doc, &pos, 0, rtype::TypeOf<rtype::Any>(), v, &err) && !err;
  }
  const std::string_view text = doc;
  return !decoder::optdec::Decode(&text, &pos, 0, rtype::TypeOf<rtype::Any>(), v);
}

void timeStep(benchmark::State& state, bool generated, Step step) {
  FaultCount faults(state);
  const std::string& doc = Doc(state.range(0));
  for (auto _ : state) {
    rtype::Any v;
    if (step == Step::Destroy) state.PauseTiming();
    if (!decodeWith(doc, generated, &v)) state.SkipWithError("decode failed");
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

BENCHMARK(BM_Generated)->DenseRange(0, kDocuments - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NonGenerating)->DenseRange(0, kDocuments - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Interpreted)->DenseRange(0, kDocuments - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RapidJsonDom)->DenseRange(0, kDocuments - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GeneratedDecodeOnly)->DenseRange(0, kDocuments - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NonGeneratingDecodeOnly)->DenseRange(0, kDocuments - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GeneratedDestroyOnly)->DenseRange(0, kDocuments - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NonGeneratingDestroyOnly)->DenseRange(0, kDocuments - 1)->Unit(benchmark::kMillisecond);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) g_times[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
};

void printRatio(int doc, const char* what, const char* anchor, const char* ours = "BM_Generated") {
  const std::string arg = "/" + std::to_string(doc);
  const double gen = g_times[ours + arg], other = g_times[anchor + arg];
  if (gen > 0 && other > 0) {
    std::printf("ratio generated/%s [%s] (throughput)%s: %.2f\n", what, kDocNames[doc],
                kAllocatorNote, other / gen);
  }
}

void printRatios(int doc) {
  printRatio(doc, "non-generating decoder into Any", "BM_NonGenerating");
  printRatio(doc, "interpreted generic decoder", "BM_Interpreted");
  printRatio(doc, "RapidJSON DOM parse", "BM_RapidJsonDom");
  printRatio(doc, "non-generating decoder into Any, decode alone", "BM_NonGeneratingDecodeOnly",
             "BM_GeneratedDecodeOnly");
  printRatio(doc, "non-generating decoder into Any, destroying the value alone",
             "BM_NonGeneratingDestroyOnly", "BM_GeneratedDestroyOnly");
}

// One decode and destruction of the document by each side, for the paired rounds.
void generatedOnce(const std::string& doc) {
  rtype::Any v;
  if (!decodeWith(doc, true, &v)) std::abort();
  benchmark::DoNotOptimize(v);
}

void nonGeneratingOnce(const std::string& doc) {
  rtype::Any v;
  if (!decodeWith(doc, false, &v)) std::abort();
  benchmark::DoNotOptimize(v);
}

void rapidJsonOnce(const std::string& doc) {
  rapidjson::Document d;
  d.Parse(doc.data(), doc.size());
  if (d.HasParseError()) std::abort();
  benchmark::DoNotOptimize(d);
}

// The paired throughput ratios of one document: the generated decoder against the
// non-generating one and against RapidJSON's DOM, each in alternating rounds.
void printPairedRatios(int doc) {
  const std::string& text = Doc(doc);
  auto gen = [&] { generatedOnce(text); };
  auto opt = [&] { nonGeneratingOnce(text); };
  auto dom = [&] { rapidJsonOnce(text); };
  constexpr int kRounds = 15, kOps = 4;
  std::printf("paired ratio generated/non-generating decoder into Any [%s] (throughput)%s: %.2f\n",
              kDocNames[doc], kAllocatorNote, 1 / bench::PairedTimeRatio(gen, opt, kRounds, kOps));
  std::printf("paired ratio generated/RapidJSON DOM parse [%s] (throughput)%s: %.2f\n",
              kDocNames[doc], kAllocatorNote, 1 / bench::PairedTimeRatio(gen, dom, kRounds, kOps));
}

}  // namespace bench_any

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench_any::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (int doc = 0; doc < bench_any::kDocuments; doc++) bench_any::printRatios(doc);
  // BENCH_ANY_PAIRED=0 leaves the paired rounds out (a profile of one benchmark alone).
  const char* paired = std::getenv("BENCH_ANY_PAIRED");
  if (paired == nullptr || std::string_view(paired) != "0") {
    for (int doc = 0; doc < bench_any::kDocuments; doc++) bench_any::printPairedRatios(doc);
  }
  benchmark::Shutdown();
  return 0;
}
