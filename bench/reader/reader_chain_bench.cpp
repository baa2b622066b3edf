// Throughput of the metering reader chain of a transfer (bandwidth, counting
// and timing readers over a memory source, 64 KiB reads) against a plain
// memcpy of the same bytes. The runs are repeated in random interleaving and
// the ratio of the fastest repetitions is printed at the end (flags given on
// the command line override those defaults).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/min_time_reporter.h"
#include "bench/paired_ratio.h"
#include "common/reader/bandwidth_reader.h"
#include "common/reader/counting_reader.h"
#include "common/reader/time_reader.h"
#include "lib/trace/log/logger.h"

namespace {

// Small enough to stay in a core's own cache, so that neighbours on the
// machine disturb the two measurements as little as possible.
constexpr size_t kSourceBytes = 256 << 10;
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
    if (off_ == src_.size()) off_ = 0;
    n = std::min(n, src_.size() - off_);
    std::memcpy(p, src_.data() + off_, n);
    off_ += n;
    return {n, {}};
  }

 private:
  const std::vector<uint8_t>& src_ = SourceBytes();
  size_t off_ = 0;
};

// The anchor: one memcpy of the next read's bytes, as the source of the chain does.
class PlainCopy {
 public:
  size_t Read(uint8_t* p) {
    if (off_ == src_.size()) off_ = 0;
    std::memcpy(p, src_.data() + off_, kReadBytes);
    off_ += kReadBytes;
    return kReadBytes;
  }

 private:
  const std::vector<uint8_t>& src_ = SourceBytes();
  size_t off_ = 0;
};

// The reader chain of an upload over the memory source. enableRate false: no limiter; true:
// an enabled limiter with no limit set.
class Chain {
 public:
  explicit Chain(bool enableRate)
      : wrap_(common::reader::NewWrapBandwidthReader(base::Second, 0, enableRate)),
        bandwidth_(wrap_->Wrap(source_)),
        counting_(common::reader::NewCountingReader(*bandwidth_)),
        timing_(common::reader::NewTimeReader(counting_.get())) {}
  ~Chain() { wrap_->Close(); }

  size_t Read(uint8_t* p) { return timing_->Read(p, kReadBytes).n; }
  int64_t BytesRead() const { return counting_->BytesRead(); }

 private:
  MemorySource source_;
  std::shared_ptr<common::reader::BandwidthReaderWrap> wrap_;
  std::unique_ptr<common::reader::BandwidthReader> bandwidth_;
  std::unique_ptr<common::reader::CountingReader> counting_;
  std::unique_ptr<common::reader::TimeReader> timing_;
};

void BM_Memcpy(benchmark::State& state) {
  PlainCopy copy;
  std::vector<uint8_t> dst(kReadBytes);
  for (auto _ : state) {
    benchmark::DoNotOptimize(copy.Read(dst.data()));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kReadBytes);
}

void BM_ReaderChain(benchmark::State& state) {
  Chain chain(state.range(0) != 0);
  std::vector<uint8_t> dst(kReadBytes);
  for (auto _ : state) {
    benchmark::DoNotOptimize(chain.Read(dst.data()));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kReadBytes);
  if (chain.BytesRead() != static_cast<int64_t>(state.iterations() * kReadBytes)) {
    state.SkipWithError("bytes were lost in the chain");
  }
}

BENCHMARK(BM_Memcpy);
BENCHMARK(BM_ReaderChain)->Arg(0)->Arg(1);

// The throughput ratio chain / memcpy from paired rounds of the same reads.
double PairedRatio(bool enableRate) {
  PlainCopy copy;
  Chain chain(enableRate);
  std::vector<uint8_t> dst(kReadBytes);
  auto ours = [&] { benchmark::DoNotOptimize(chain.Read(dst.data())); };
  auto anchor = [&] { benchmark::DoNotOptimize(copy.Read(dst.data())); };
  return 1 / bench::PairedTimeRatio(ours, anchor, 2001, 32);
}

}  // namespace

int main(int argc, char** argv) {
  trace::log::SetOutputLevel(trace::log::Lwarn);  // no task start and end lines
  // Many short repetitions in random order: the fastest of each is the least disturbed by
  // the other work on a shared host.
  bench::MinTimeReporter reporter;
  if (!bench::RunWithDefaults(argc, argv, reporter,
                              {"--benchmark_repetitions=30", "--benchmark_min_time=0.05",
                               "--benchmark_enable_random_interleaving=true"})) {
    return 1;
  }
  // The ratio comes from the paired rounds; the fastest repetitions are shown beside it.
  const double memcpyTime = reporter.BestRun("BM_Memcpy");
  if (memcpyTime <= 0) return 0;
  for (int enableRate = 0; enableRate <= 1; ++enableRate) {
    const std::string name = "BM_ReaderChain/" + std::to_string(enableRate);
    const double t = reporter.BestRun(name);
    if (t <= 0) continue;
    std::printf("%s / BM_Memcpy throughput ratio: %.3f (target >= 0.950; paired rounds, median)\n",
                name.c_str(), PairedRatio(enableRate != 0));
    std::printf("  fastest repetitions: %s %.0f ns, BM_Memcpy %.0f ns\n", name.c_str(), t, memcpyTime);
  }
  return 0;
}
