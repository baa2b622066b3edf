// Throughput of the metering reader chain of a transfer (bandwidth, counting
// and timing readers over a memory source, 64 KiB reads) against a plain
// memcpy of the same bytes. The runs are repeated in random interleaving and
// the ratio of the medians is printed at the end (flags given on the command
// line replace those defaults).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/reader/bandwidth_reader.h"
#include "common/reader/counting_reader.h"
#include "common/reader/time_reader.h"
#include "lib/trace/log/logger.h"

namespace {

// Small enough to stay in a core's own cache, so that neighbours on the
// machine disturb the two measurements as little as possible.
constexpr size_t kSourceBytes = 512 << 10;
constexpr size_t kReadBytes = 64 << 10;

const std::vector<uint8_t>& SourceBytes() {
  static const std::vector<uint8_t> bytes = [] {
    std::vector<uint8_t> b(kSourceBytes);
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 131 + 7);
    return b;
  }();
  return bytes;
}

// Reads the source bytes round and round.
class MemorySource : public base::Reader {
 public:
  base::IoResult Read(uint8_t* p, size_t n) override {
    const std::vector<uint8_t>& src = SourceBytes();
    if (off_ == src.size()) off_ = 0;
    n = std::min(n, src.size() - off_);
    std::memcpy(p, src.data() + off_, n);
    off_ += n;
    return {n, {}};
  }

 private:
  size_t off_ = 0;
};

void BM_Memcpy(benchmark::State& state) {
  const std::vector<uint8_t>& src = SourceBytes();
  std::vector<uint8_t> dst(kReadBytes);
  size_t off = 0;
  for (auto _ : state) {
    if (off == src.size()) off = 0;
    std::memcpy(dst.data(), src.data() + off, kReadBytes);
    off += kReadBytes;
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kReadBytes);
}

// enableRate 0: no limiter; 1: an enabled limiter with no limit set.
void BM_ReaderChain(benchmark::State& state) {
  const bool enableRate = state.range(0) != 0;
  auto wrap = common::reader::NewWrapBandwidthReader(base::Second, 0, enableRate);
  MemorySource source;
  auto bandwidth = wrap->Wrap(source);
  auto counting = common::reader::NewCountingReader(*bandwidth);
  auto timing = common::reader::NewTimeReader(counting.get());
  std::vector<uint8_t> dst(kReadBytes);
  for (auto _ : state) {
    base::IoResult r = timing->Read(dst.data(), kReadBytes);
    benchmark::DoNotOptimize(r.n);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kReadBytes);
  if (counting->BytesRead() != static_cast<int64_t>(state.iterations() * kReadBytes)) {
    state.SkipWithError("bytes were lost in the chain");
  }
  wrap->Close();
}

BENCHMARK(BM_Memcpy);
BENCHMARK(BM_ReaderChain)->Arg(0)->Arg(1);

// Keeps the bytes per second of every benchmark (the median when repeated)
// while printing as usual.
class RateReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      auto it = run.counters.find("bytes_per_second");
      if (it == run.counters.end()) continue;
      const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (single || median) rates[run.run_name.str()] = it->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char** argv) {
  trace::log::SetOutputLevel(trace::log::Lwarn);  // no task start and end lines
  std::vector<char*> args(argv, argv + argc);
  std::string repetitions = "--benchmark_repetitions=15";
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  std::string aggregates = "--benchmark_report_aggregates_only=true";
  if (argc == 1) args.insert(args.end(), {repetitions.data(), interleave.data(), aggregates.data()});
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 1;
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  auto memcpyRate = reporter.rates.find("BM_Memcpy");
  if (memcpyRate == reporter.rates.end() || memcpyRate->second <= 0) return 0;
  for (const auto& [name, rate] : reporter.rates) {
    if (name == "BM_Memcpy") continue;
    std::printf("%s / BM_Memcpy throughput ratio: %.3f (target >= 0.900)\n", name.c_str(),
                rate / memcpyRate->second);
  }
  return 0;
}
