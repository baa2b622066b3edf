// Benchmarks of the resumable transfers, with their anchors in the same run:
//   - UploadFile of a 1 GiB file (checkpointing on) into the kov sink (testing/kov_sink, in
//     this process) against `curl -T` of the same file to the same sink; "ratio" = our
//     throughput / curl's (target at least 0.9);
//   - one rewrite of a 10000-part upload checkpoint file and its encoding share (milliseconds
//     per write printed);
//   - the checkpoint bytes written (counted by the kernel, /proc/self/io) by uploads and
//     downloads of 1000 and 10000 parts: the fresh record, one stored change per finished part
//     (the worst case: no two parts share a store) and the resume that folds the part log into
//     the record; bytes per part printed for both sizes, the total must grow linearly with the
//     part count (the 10000/1000 ratio printed, about 10), and the checkpoint side of resuming
//     a 1000- and a 10000-part upload (read, decode, fit test), linear too;
//   - the checkpoint lookup of a fresh transfer (no checkpoint yet) in a directory of 100000
//     files, as when many objects are downloaded into one directory with the checkpoints
//     beside them: it must not read the directory (microseconds, not tens of milliseconds).
//   - DownloadFile of a 1 GiB object from the sink (zero bytes) with each part read back from
//     the disk as it is written against the same download without the read-back; "ratio" =
//     with / without (target at least 0.9);
// The file lives in /tmp and is read once before the runs, so both sides read the page cache.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>

#include <benchmark/benchmark.h>

#include "lib/base/context.h"
#include "lib/kov/client.h"
#include "lib/kov/download_file.h"
#include "lib/kov/sign.h"
#include "lib/kov/transfer_checkpoint.h"
#include "lib/kov/upload_file.h"
#include "testing/kov_sink/kov_sink.h"

namespace {

constexpr int64_t kFileBytes = int64_t{1} << 30;

std::unique_ptr<testing_util::kov_sink::KovSink> g_sink;
std::string g_file;
double g_ours20 = 0, g_ours64 = 0, g_curl = 0, g_writeMs = 0, g_encodeMs = 0;

// A client of the sink, in its region with its credentials.
auto sinkClient() {
  return kov::NewClientV2(g_sink->Endpoint(),
                          {kov::WithRegion("cn-test-1"),
                           kov::WithCredentials(kov::NewStaticCredentials("AK", "SK"))});
}

void BM_ResumableUpload1GiB(benchmark::State& state) {
  auto c = sinkClient();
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

// DownloadFile of a 1 GiB object (20 MiB parts, 8 workers, checkpointing on) from the sink,
// which answers zero bytes for it, into /tmp: range(0) 1 with each part read back from the
// disk and checked, 0 without that check.
double g_downCheck = 0, g_downNoCheck = 0;

void BM_ResumableDownload1GiB(benchmark::State& state) {
  auto c = sinkClient();
  if (!c.ok()) {
    state.SkipWithError(c.err().Message().c_str());
    return;
  }
  static bool stored = false;
  if (!stored) {
    kov::UploadFileInput up;
    up.CreateMultipartUploadV2Input.Bucket = "bench";
    up.CreateMultipartUploadV2Input.Key = "download.bin";
    up.FilePath = g_file;
    up.TaskNum = 8;
    auto out = kov::UploadFile(**c, base::Background(), &up);
    if (!out.ok()) {
      state.SkipWithError(out.err().Message().c_str());
      return;
    }
    stored = true;
  }
  const std::string target = g_file + ".download";
  kov::downloadReadBack = state.range(0) != 0;
  for (auto _ : state) {
    kov::DownloadFileInput in;
    in.HeadObjectV2Input.Bucket = "bench";
    in.HeadObjectV2Input.Key = "download.bin";
    in.FilePath = target;
    in.PartSize = 20 << 20;
    in.TaskNum = 8;
    in.EnableCheckpoint = true;
    auto out = kov::DownloadFile(**c, base::Background(), &in);
    if (!out.ok()) {
      state.SkipWithError(out.err().Message().c_str());
      break;
    }
    state.PauseTiming();
    ::unlink(target.c_str());
    state.ResumeTiming();
  }
  kov::downloadReadBack = true;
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
  cp.checkpointPath = "/tmp/kov_resumable_bench_" + std::to_string(::getpid()) + "_" +
                      std::to_string(parts) + ".download";
  cp.rec.FileInfo = {"/data/some/file.bin", "/data/some/file.bin.temp"};
  cp.rec.PartsInfo = *kov::initDownloadPartsInfo(cp.rec.ObjectInfo.ObjectSize, cp.rec.PartSize);
  std::mt19937_64 rng(2);
  for (auto& p : cp.rec.PartsInfo) {
    p.HashCrc64ecma = rng();
    p.IsCompleted = true;
  }
  return cp;
}

// Bytes this process has handed to write(2) so far ("wchar" of /proc/self/io).
int64_t bytesWritten() {
  std::ifstream io("/proc/self/io");
  std::string name;
  int64_t value = 0;
  while (io >> name >> value) {
    if (name == "wchar:") return value;
  }
  return -1;
}

// The checkpoint bytes a transfer of cp's parts writes: the fresh record, each part finished
// and stored on its own as the task group does, then a resume (the record read back with its
// part log, and the log folded in). Runs while no other thread of the process writes.
template <class Checkpoint>
int64_t checkpointBytesOfTransfer(Checkpoint cp) {
  auto done = cp.rec.PartsInfo;
  for (auto& p : cp.rec.PartsInfo) {
    p.IsCompleted = false;
    p.HashCrc64ecma = 0;
  }
  const int64_t before = bytesWritten();
  if (cp.WriteToFile()) return -1;
  for (const auto& p : done) {
    cp.UpdatePartsInfo(p);
    auto text = cp.TakeChanges();
    if (!text.ok() || cp.StoreChanges(*text)) return -1;
  }
  Checkpoint resumed;
  resumed.checkpointPath = cp.checkpointPath;
  bool logged = false;
  if (!kov::loadCheckPoint(cp.checkpointPath, &resumed.rec) ||
      kov::loadPartLog(cp.checkpointPath, &resumed.rec, &logged) != done.size() ||
      resumed.WriteToFile()) {
    return -1;
  }
  const int64_t total = bytesWritten() - before;
  kov::removeCheckpointFiles(cp.checkpointPath);
  return total;
}

struct checkpointBytes {
  int64_t up1k, up10k, down1k, down10k;
};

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

// The checkpoint lookup of a fresh download among 100000 files in its directory.
void BM_FreshCheckpointLookupAmong100000Files(benchmark::State& state) {
  const std::string dir = "/tmp/kov_resumable_bench_dir_" + std::to_string(::getpid());
  std::filesystem::create_directories(dir);
  for (int i = 0; i < 100000; i++) {
    std::ofstream(dir + "/file" + std::to_string(i) + ".bin");
  }
  const std::string checkpoint = dir + "/new.bin.download";
  for (auto _ : state) {
    kov::downloadCheckpointRecord rec;
    benchmark::DoNotOptimize(kov::loadCheckPoint(checkpoint, &rec));
  }
  std::filesystem::remove_all(dir);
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
      if (name.rfind("BM_ResumableDownload1GiB/1", 0) == 0) g_downCheck = it->second.value;
      if (name.rfind("BM_ResumableDownload1GiB/0", 0) == 0) g_downNoCheck = it->second.value;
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
BENCHMARK(BM_ResumableDownload1GiB)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_CurlPut1GiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_UploadCheckpointWrite10000Parts)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UploadCheckpointEncode10000Parts)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FreshCheckpointLookupAmong100000Files)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(BM_UploadResumeCheckpoint)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

int main(int argc, char** argv) {
  // Before any other thread exists, so the kernel's count holds only checkpoint writes.
  const checkpointBytes written{checkpointBytesOfTransfer(checkpointOfParts(1000)),
                                checkpointBytesOfTransfer(checkpointOfParts(10000)),
                                checkpointBytesOfTransfer(downloadCheckpointOfParts(1000)),
                                checkpointBytesOfTransfer(downloadCheckpointOfParts(10000))};
  testing_util::kov_sink::ServerOptions opts;
  opts.buckets = {"bench"};
  opts.wire.serve_zero_bytes = true;  // the download benchmark's object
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
  if (g_downNoCheck > 0) {
    std::printf("ratio resumable download 1 GiB (20 MiB parts, 8 workers) with each part read "
                "back from the disk / without the read-back: %.2f (target >= 0.9)\n",
                g_downCheck / g_downNoCheck);
  }
  if (g_writeMs > 0) {
    std::printf("checkpoint rewrite of 10000 parts: %.2f ms per write, %.2f ms of it encoding "
                "(target < 2)\n", g_writeMs, g_encodeMs);
  }
  auto perPart = [](int64_t bytes, int64_t parts) {
    return static_cast<double>(bytes) / static_cast<double>(parts);
  };
  std::printf("checkpoint bytes written by an upload: %lld (1000 parts, %.0f per part), %lld "
              "(10000 parts, %.0f per part), ratio %.1f (linear: about 10)\n",
              static_cast<long long>(written.up1k), perPart(written.up1k, 1000),
              static_cast<long long>(written.up10k), perPart(written.up10k, 10000),
              static_cast<double>(written.up10k) / static_cast<double>(written.up1k));
  std::printf("checkpoint bytes written by a download: %lld (1000 parts, %.0f per part), %lld "
              "(10000 parts, %.0f per part), ratio %.1f (linear: about 10)\n",
              static_cast<long long>(written.down1k), perPart(written.down1k, 1000),
              static_cast<long long>(written.down10k), perPart(written.down10k, 10000),
              static_cast<double>(written.down10k) / static_cast<double>(written.down1k));
  // For comparison: a rewrite of the whole record per finished part.
  std::printf("a whole-record rewrite per part would write %.0f per part (1000 parts) and %.0f "
              "(10000 parts) for an upload\n",
              static_cast<double>(kov::marshalCheckpoint(checkpointOfParts(1000).rec)->size()),
              static_cast<double>(kov::marshalCheckpoint(checkpointOfParts(10000).rec)->size()));
  if (g_resumeMs.count(1000) && g_resumeMs.count(10000)) {
    std::printf("resume of an upload checkpoint: %.2f ms (1000 parts), %.2f ms (10000 parts), "
                "ratio %.1f (linear: about 10)\n",
                g_resumeMs[1000], g_resumeMs[10000], g_resumeMs[10000] / g_resumeMs[1000]);
  }
  (void)g_sink->Stop();
  g_sink.reset();
  return 0;
}
