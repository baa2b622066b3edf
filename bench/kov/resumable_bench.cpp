// Benchmarks of the resumable transfers, with their anchors in the same run:
//   - UploadFile of a 1 GiB file (checkpointing on) into the kov sink (testing/kov_sink, in
//     this process) against `curl -T` of the same file to the same sink; "ratio" = our
//     throughput / curl's (target at least 0.9);
//   - one rewrite of a 10000-part upload checkpoint file and its encoding share (milliseconds
//     per write printed).
// The file lives in /tmp and is read once before the runs, so both sides read the page cache.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include <benchmark/benchmark.h>

#include "lib/base/context.h"
#include "lib/kov/client.h"
#include "lib/kov/sign.h"
#include "lib/kov/transfer_checkpoint.h"
#include "lib/kov/upload_file.h"
#include "testing/kov_sink/kov_sink.h"

namespace {

constexpr int64_t kFileBytes = int64_t{1} << 30;

std::unique_ptr<testing_util::kov_sink::KovSink> g_sink;
std::string g_file;
double g_ours20 = 0, g_ours64 = 0, g_curl = 0, g_writeMs = 0, g_encodeMs = 0;

void BM_ResumableUpload1GiB(benchmark::State& state) {
  auto c = kov::NewClientV2(g_sink->Endpoint(),
                            {kov::WithRegion("cn-test-1"),
                             kov::WithCredentials(kov::NewStaticCredentials("AK", "SK"))});
  if (!c.ok()) {
    state.SkipWithError(c.err().Message().c_str());
    return;
  }
  for (auto _ : state) {
    kov::UploadFileInput in;
    in.CreateMultipartUploadV2Input.Bucket = "bench";
    in.CreateMultipartUploadV2Input.Key = "resumable.bin";
    in.FilePath = g_file;
    in.PartSize = state.range(0) << 20;
    in.TaskNum = static_cast<int>(state.range(1));
    in.EnableCheckpoint = true;
    auto out = kov::UploadFile(**c, base::Background(), &in);
    if (!out.ok()) {
      state.SkipWithError(out.err().Message().c_str());
      return;
    }
  }
  state.SetBytesProcessed(state.iterations() * kFileBytes);
}

void BM_CurlPut1GiB(benchmark::State& state) {
  std::string cmd = "curl -s -o /dev/null -f -T " + g_file + " " + g_sink->Endpoint() +
                    "/bench/curl.bin";
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("curl -T failed");
      return;
    }
  }
  state.SetBytesProcessed(state.iterations() * kFileBytes);
}

kov::uploadCheckpoint checkpointOf10000Parts() {
  kov::uploadCheckpoint cp;
  cp.checkpointPath = "/tmp/kov_resumable_bench_" + std::to_string(::getpid()) + ".upload";
  cp.rec.Bucket = "bench";
  cp.rec.Key = "key";
  cp.rec.UploadID = "0123456789abcdef0123456789abcdef";
  cp.rec.PartSize = kov::MinPartSize;
  cp.rec.FilePath = "/data/some/file.bin";
  cp.rec.FileInfo.Size = 10000 * kov::MinPartSize;
  cp.rec.PartsInfo = *kov::initUploadPartsInfo(cp.rec.FileInfo.Size, kov::MinPartSize);
  std::mt19937_64 rng(1);
  for (auto& p : cp.rec.PartsInfo) {
    p.ETag = "\"0123456789abcdef0123456789abcdef\"";
    p.HashCrc64ecma = rng();
    p.IsCompleted = true;
  }
  return cp;
}

void BM_UploadCheckpointWrite10000Parts(benchmark::State& state) {
  kov::uploadCheckpoint cp = checkpointOf10000Parts();
  for (auto _ : state) {
    if (base::Error e = cp.WriteToFile()) {
      state.SkipWithError(e.Message().c_str());
      break;
    }
  }
  ::unlink(cp.checkpointPath.c_str());
}

// The encoding share of a rewrite.
void BM_UploadCheckpointEncode10000Parts(benchmark::State& state) {
  kov::uploadCheckpoint cp = checkpointOf10000Parts();
  for (auto _ : state) {
    auto text = kov::marshalCheckpoint(cp.rec);
    benchmark::DoNotOptimize(text);
  }
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      std::string name = r.benchmark_name();
      if (name.rfind("BM_UploadCheckpointWrite", 0) == 0) {
        g_writeMs = r.GetAdjustedRealTime();  // in the benchmark's unit, milliseconds
        continue;
      }
      if (name.rfind("BM_UploadCheckpointEncode", 0) == 0) {
        g_encodeMs = r.GetAdjustedRealTime();
        continue;
      }
      auto it = r.counters.find("bytes_per_second");
      if (it == r.counters.end()) continue;
      if (name.rfind("BM_ResumableUpload1GiB/20/", 0) == 0) g_ours20 = it->second.value;
      if (name.rfind("BM_ResumableUpload1GiB/64/", 0) == 0) g_ours64 = it->second.value;
      if (name.rfind("BM_CurlPut1GiB", 0) == 0) g_curl = it->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

BENCHMARK(BM_ResumableUpload1GiB)
    ->Args({20, 8})
    ->Args({64, 16})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_CurlPut1GiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_UploadCheckpointWrite10000Parts)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UploadCheckpointEncode10000Parts)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  testing_util::kov_sink::ServerOptions opts;
  opts.buckets = {"bench"};
  auto sink = testing_util::kov_sink::KovSink::Start(opts);
  if (!sink.ok()) {
    std::fprintf(stderr, "kov sink: %s\n", sink.err().Message().c_str());
    return 1;
  }
  g_sink = std::move(*sink);
  g_file = "/tmp/kov_resumable_bench_" + std::to_string(::getpid()) + ".bin";
  {
    std::ofstream f(g_file, std::ios::binary);
    std::string block(1 << 20, '\0');
    std::mt19937_64 rng(7);
    for (size_t i = 0; i < block.size(); i += 8) {
      uint64_t v = rng();
      std::memcpy(&block[i], &v, 8);
    }
    for (int64_t i = 0; i < (kFileBytes >> 20); i++) {
      block[static_cast<size_t>(i)] ^= 0x5a;  // no two blocks alike
      f.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
  }
  {
    std::ifstream warm(g_file, std::ios::binary);  // into the page cache before the runs
    std::string buf(1 << 20, '\0');
    while (warm.read(buf.data(), static_cast<std::streamsize>(buf.size()))) {
    }
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  ::unlink(g_file.c_str());
  if (g_curl > 0) {
    std::printf("ratio resumable upload 1 GiB (20 MiB parts, 8 workers) / curl -T: %.2f "
                "(target >= 0.9)\n", g_ours20 / g_curl);
    std::printf("ratio resumable upload 1 GiB (64 MiB parts, 16 workers) / curl -T: %.2f "
                "(target >= 0.9)\n", g_ours64 / g_curl);
  }
  if (g_writeMs > 0) {
    std::printf("checkpoint rewrite of 10000 parts: %.2f ms per write, %.2f ms of it encoding "
                "(target < 2)\n", g_writeMs, g_encodeMs);
  }
  (void)g_sink->Stop();
  g_sink.reset();
  return 0;
}
