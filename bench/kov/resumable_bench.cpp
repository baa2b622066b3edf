// Benchmarks of the resumable transfers, with their anchors in the same run:
//   - UploadFile of a 1 GiB file (checkpointing on) into the kov sink (testing/kov_sink, in
//     this process) against `curl -T` of the same file to the same sink; "ratio" = our
//     throughput / curl's (target at least 0.9);
//   - one rewrite of a 10000-part upload checkpoint file and its encoding share (milliseconds
//     per write printed);
//   - the checkpoint bytes written per finished part (each part causes at most one rewrite of
//     the whole file) of uploads and downloads of 1000 and 10000 parts, and the checkpoint side
//     of resuming a 1000- and a 10000-part upload (read, decode, fit test); both must grow
//     linearly with the part count (the 10000/1000 ratios printed, about 10).
// The file lives in /tmp and is read once before the runs, so both sides read the page cache.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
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

kov::uploadCheckpoint checkpointOfParts(int64_t parts) {
  kov::uploadCheckpoint cp;
  cp.checkpointPath = "/tmp/kov_resumable_bench_" + std::to_string(::getpid()) + "_" +
                      std::to_string(parts) + ".upload";
  cp.rec.Bucket = "bench";
  cp.rec.Key = "key";
  cp.rec.UploadID = "0123456789abcdef0123456789abcdef";
  cp.rec.PartSize = kov::MinPartSize;
  cp.rec.FilePath = "/data/some/file.bin";
  cp.rec.FileInfo.Size = parts * kov::MinPartSize;
  cp.rec.FileInfo.LastModified = 1700000000;
  cp.rec.PartsInfo = *kov::initUploadPartsInfo(cp.rec.FileInfo.Size, kov::MinPartSize);
  std::mt19937_64 rng(1);
  for (auto& p : cp.rec.PartsInfo) {
    p.ETag = "\"0123456789abcdef0123456789abcdef\"";
    p.HashCrc64ecma = rng();
    p.IsCompleted = true;
  }
  return cp;
}

kov::uploadCheckpoint checkpointOf10000Parts() { return checkpointOfParts(10000); }

kov::downloadCheckpoint downloadCheckpointOfParts(int64_t parts) {
  kov::downloadCheckpoint cp;
  cp.rec.Bucket = "bench";
  cp.rec.Key = "key";
  cp.rec.PartSize = kov::DefaultPartSize;
  cp.rec.ObjectInfo.ObjectSize = parts * kov::DefaultPartSize;
  cp.rec.ObjectInfo.Etag = "\"0123456789abcdef0123456789abcdef\"";
  cp.rec.FileInfo = {"/data/some/file.bin", "/data/some/file.bin.temp"};
  cp.rec.PartsInfo = *kov::initDownloadPartsInfo(cp.rec.ObjectInfo.ObjectSize, cp.rec.PartSize);
  std::mt19937_64 rng(2);
  for (auto& p : cp.rec.PartsInfo) {
    p.HashCrc64ecma = rng();
    p.IsCompleted = true;
  }
  return cp;
}

// Bytes of checkpoint written for one finished part: one rewrite of the whole record.
double bytesPerPart(const kov::uploadCheckpoint& cp) {
  return static_cast<double>(kov::marshalCheckpoint(cp.rec)->size());
}
double bytesPerPart(const kov::downloadCheckpoint& cp) {
  return static_cast<double>(kov::marshalCheckpoint(cp.rec)->size());
}

std::map<int64_t, double> g_resumeMs;

// The checkpoint side of resuming an upload of state.range(0) parts: the file read and
// decoded, and the fit test against the source file's status.
void BM_UploadResumeCheckpoint(benchmark::State& state) {
  const int64_t parts = state.range(0);
  kov::uploadCheckpoint cp = checkpointOfParts(parts);
  if (base::Error e = cp.WriteToFile()) {
    state.SkipWithError(e.Message().c_str());
    return;
  }
  kov::sourceFileStat st{cp.rec.FileInfo.Size, cp.rec.FileInfo.LastModified, 0};
  for (auto _ : state) {
    kov::uploadCheckpoint stored;
    stored.decodedCleanly = kov::loadCheckPoint(cp.checkpointPath, &stored.rec);
    if (!stored.Valid(st, "bench", "key", cp.rec.FilePath)) {
      state.SkipWithError("the stored checkpoint does not fit");
      break;
    }
  }
  ::unlink(cp.checkpointPath.c_str());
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
      if (name.rfind("BM_UploadResumeCheckpoint/", 0) == 0) {
        g_resumeMs[std::stoll(name.substr(std::strlen("BM_UploadResumeCheckpoint/")))] =
            r.GetAdjustedRealTime();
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
BENCHMARK(BM_UploadResumeCheckpoint)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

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
  const double up1k = bytesPerPart(checkpointOfParts(1000));
  const double up10k = bytesPerPart(checkpointOfParts(10000));
  const double down1k = bytesPerPart(downloadCheckpointOfParts(1000));
  const double down10k = bytesPerPart(downloadCheckpointOfParts(10000));
  std::printf("checkpoint bytes written per part: upload %.0f (1000 parts), %.0f (10000 parts), "
              "ratio %.1f; download %.0f (1000 parts), %.0f (10000 parts), ratio %.1f "
              "(linear: about 10)\n",
              up1k, up10k, up10k / up1k, down1k, down10k, down10k / down1k);
  if (g_resumeMs.count(1000) && g_resumeMs.count(10000)) {
    std::printf("resume of an upload checkpoint: %.2f ms (1000 parts), %.2f ms (10000 parts), "
                "ratio %.1f (linear: about 10)\n",
                g_resumeMs[1000], g_resumeMs[10000], g_resumeMs[10000] / g_resumeMs[1000]);
  }
  (void)g_sink->Stop();
  g_sink.reset();
  return 0;
}
