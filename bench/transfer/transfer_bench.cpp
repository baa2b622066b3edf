// The agent side of the upload benchmark: one migration engine uploads the files of a local
// directory into a bucket of a kov peer through the transfer path (packs of up to 10000
// entries, object admission, single and multipart uploads, the pack savers), and prints
// objects/s, GB/s, the peak RSS of the process and the CPU time and context switches of the
// process per object during the transfer (getrusage) on one line starting with "agent".
//   bench_transfer --endpoint URL --bucket B --dir DIR [--threads 16] [--part-size BYTES]
//                  [--prefix P] [--label L]
// Run by bench/transfer/run.sh next to the plain libcurl PUT loop of bench/upload_anchor. It is
// linked with the allocator the agent's executable ships with (jemalloc).
// Called with Google Benchmark flags only (scripts/bench), it says so and exits 0.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "backend/kov/client.h"
#include "backend/local/fs.h"
#include "bench/transfer/process_usage.h"
#include "config/config.h"
#include "lib/base/fmt.h"
#include "migrator/migrator.h"

namespace {

// Packs in memory; nothing persists.
class MemPacks final : public migrator::pack::PackStore {
 public:
  base::Result<std::string> ReadPrepareFile(const std::string&, int64_t, int64_t) override { return base::New("none"); }
  base::Result<migrator::pack::StatFileResult> StatFile(const std::string&) override { return base::New("none"); }
  base::Result<int64_t> GetLevelOrderFromName(const std::string&) override { return base::New("none"); }
  base::Result<std::vector<std::string>> ListDirPack(int64_t) override { return std::vector<std::string>{}; }
  base::Result<std::vector<std::string>> ListPrepareFile(const std::string&) override {
    return std::vector<std::string>{};
  }
  base::Result<std::string> LoadFileByName(const std::string&) override { return base::New("none"); }
  base::Result<std::shared_ptr<migrator::pack::PackModel>> LoadPack(int64_t, int64_t order,
                                                                    const std::string&) override {
    std::lock_guard<std::mutex> g(mu);
    return std::make_shared<migrator::pack::PackModel>(packs.at(order));
  }
  base::Result<std::shared_ptr<migrator::pack::PackModel>> LoadPackByName(const std::string&) override {
    return base::New("none");
  }
  base::Error SavePack(const migrator::pack::PackModel& p, int64_t order, const std::string&, bool failed) override {
    std::lock_guard<std::mutex> g(mu);
    if (failed) {
      failedEntries += p.ObjsCount;
    } else {
      packs[order] = p;
    }
    return {};
  }
  base::Error SavePrepareFolderObject(int64_t, const std::string&) override { return {}; }
  base::Error UpdateConfig(std::shared_ptr<const manage_api::PackStorageConfig>) override { return {}; }
  std::mutex mu;
  std::map<int64_t, migrator::pack::PackModel> packs;
  int64_t failedEntries = 0;
};

// Accepts every report.
class NullCheckpoint final : public migrator::CheckpointStore {
 public:
  base::Result<std::shared_ptr<manage_api::CheckoutOperationResp>> CheckoutOperation(
      const base::Context&, const manage_api::CheckoutOperationReq&) override {
    return std::make_shared<manage_api::CheckoutOperationResp>();
  }
};

long peakRssMiB() {
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss / 1024;
}

}  // namespace

int main(int argc, char** argv) {
  bool runnerOnly = argc > 1;
  for (int i = 1; i < argc; ++i) runnerOnly = runnerOnly && std::strncmp(argv[i], "--benchmark_", 12) == 0;
  if (runnerOnly) {
    std::printf("bench_transfer: run bench/transfer/run.sh (it needs a kov peer); no ratio here\n");
    return 0;
  }
  std::string endpoint, bucket, dir, prefix, label = "transfer";
  int64_t threads = 16, partSize = 16 << 20;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i], v = argv[i + 1];
    if (k == "--endpoint") endpoint = v;
    else if (k == "--bucket") bucket = v;
    else if (k == "--dir") dir = v;
    else if (k == "--prefix") prefix = v;
    else if (k == "--label") label = v;
    else if (k == "--threads") threads = std::stoll(v);
    else if (k == "--part-size") partSize = std::stoll(v);
    else {
      std::fprintf(stderr, "bench_transfer: unknown option %s\n", k.c_str());
      return 2;
    }
  }
  if (endpoint.empty() || bucket.empty() || dir.empty()) {
    std::fprintf(stderr, "usage: bench_transfer --endpoint URL --bucket B --dir DIR [--threads N] [--part-size BYTES]\n");
    return 2;
  }
  config::Config conf;
  conf.Task.WorkPoolSize = threads;
  conf.Task.PartPoolSize = threads;
  conf.Task.MultipartUploadPartSize = partSize;
  conf.Task.MultiUploadThreshold = partSize;
  config::detail::SetConfigForTest(std::make_shared<config::Config>(conf));

  // The packs: the files in walk order, 10000 per pack.
  auto packs = std::make_shared<MemPacks>();
  int64_t order = 0, objects = 0, bytes = 0;
  migrator::pack::PackModel cur;
  auto flush = [&] {
    if (cur.ObjsList.empty()) return;
    cur.Order = ++order;
    cur.ObjsCount = static_cast<int64_t>(cur.ObjsList.size());
    packs->packs[order] = cur;
    cur = migrator::pack::PackModel{};
  };
  for (const auto& f : std::filesystem::recursive_directory_iterator(dir)) {
    if (!f.is_regular_file()) continue;
    migrator::pack::ObjectEntry e;
    e.Key = f.path().lexically_relative(dir).string();
    e.Size = static_cast<int64_t>(f.file_size());
    cur.ObjsList.push_back(e);
    cur.ObjsSize += e.Size;
    ++objects;
    bytes += e.Size;
    if (cur.ObjsList.size() >= 10000) flush();
  }
  flush();

  backend::kov::Config kc;
  kc.Endpoint = endpoint;
  kc.Bucket = bucket;
  kc.Region = "cn-bench-1";
  kc.AK = "AKBENCH";
  kc.SK = "SKBENCH";
  auto target = backend::kov::NewClient(kc);
  if (!target.ok()) {
    std::fprintf(stderr, "bench_transfer: %s\n", target.err().Message().c_str());
    return 1;
  }
  migrator::MigratorParam p;
  p.SourceFs = backend::local::NewFs(dir);
  p.TargetFs = *target;
  p.TaskId = 1;
  p.PackStore = packs;
  p.CheckpointStore = std::make_shared<NullCheckpoint>();
  auto cfg = std::make_shared<open_api::TaskConfig>();
  cfg->TargetPrefix = prefix;
  p.TaskConfig = cfg;
  auto m = migrator::NewMigrator(p);

  const bench_transfer::Usage before = bench_transfer::ProcessUsage();
  const auto start = std::chrono::steady_clock::now();
  for (int64_t o = 1; o <= order; ++o) m->Transfer(0, o);
  // Looked at often enough that the wait adds little to a run of a tenth of a second.
  while (m->RunningPackCount() > 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const bench_transfer::Usage after = bench_transfer::ProcessUsage();
  m->Cancel();
  const int64_t failures = objects - m->SuccessCount();
  const double n = objects > 0 ? static_cast<double>(objects) : 1;
  std::printf("agent %s: objects=%lld bytes=%lld seconds=%.3f objects/s=%.0f GB/s=%.3f peak_rss_MiB=%ld failures=%lld threads=%lld"
              " cpu_us_per_object=%.1f switches_per_object=%.2f\n",
              label.c_str(), static_cast<long long>(objects), static_cast<long long>(bytes), seconds,
              objects / seconds, bytes / seconds / 1e9, peakRssMiB(), static_cast<long long>(failures),
              static_cast<long long>(threads), (after.cpuSeconds - before.cpuSeconds) * 1e6 / n,
              static_cast<double>(after.switches - before.switches) / n);
  return failures == 0 ? 0 : 1;
}
