// The pack budget under a mixed tree: many small files and nine multi-GiB files (by default)
// spread over packs of their own, more than the resident bound holds whole. One migration engine transfers the packs through its whole transfer path
// (pack budget, cursors, size admission, single and multipart uploads, savers) from an
// in-process source into an in-process sink; the large files are read slowly (a throttled
// source), so each is in flight, or waiting for the one large slot, for the whole run and holds
// up the pack it ends. It prints the small files' objects/s with the large files present
// against the same tree without them, as a ratio (target at least 0.8: the small files do not
// drop to the large files' pace), and the peak number of loaded entries (those waiting for
// their results, which the budget bounds, and those the loaded packs hold, finished ones not yet
// let go included).
//   bench_mixed_tree [--small N] [--large N] [--large-gib G]   (Google Benchmark flags ignored)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/config.h"
#include "lib/base/fmt.h"
#include "migrator/migrator.h"

namespace {

constexpr int64_t kSmallSize = 1024;
constexpr int64_t kPackEntries = 10000;
constexpr int64_t MiB = 1 << 20;

std::atomic<bool> stopReads{false};

class entry final : public backend::vfs::ObjectInfo {
 public:
  entry(std::string key, int64_t size) : key_(std::move(key)), size_(size) {}
  base::Error Error() const override { return {}; }
  backend::vfs::FileOption FileOption() const override { return {}; }
  bool IgnoreList() const override { return false; }
  bool IsDir() const override { return false; }
  bool IsSymlink() const override { return false; }
  std::pair<bool, std::string> IsUnSupportTransfer() const override { return {false, ""}; }
  std::string Key() const override { return key_; }
  base::Time ModTime() const override { return base::Time::Unix(1700000000, 0); }
  int64_t Size() const override { return size_; }
  std::string StorageClass() const override { return ""; }
  bool SyncDir() const override { return false; }

 private:
  std::string key_;
  int64_t size_;
};

// n zero bytes; a throttled body sleeps before every read (about 50 MiB/s for a large file's
// part) and fails once the run is over.
class body final : public base::ReadCloser {
 public:
  body(int64_t n, bool throttled) : left_(n), throttled_(throttled) {}
  base::IoResult Read(uint8_t* p, size_t n) override {
    if (left_ <= 0) return {0, base::ErrEOF};
    size_t k = static_cast<size_t>(std::min<int64_t>(left_, static_cast<int64_t>(n)));
    if (throttled_) {
      if (stopReads.load()) return {0, base::New("the benchmark is over")};
      k = std::min<size_t>(k, 1 << 20);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::memset(p, 0, k);
    left_ -= static_cast<int64_t>(k);
    return {k, {}};
  }
  base::Error Close() override { return {}; }

 private:
  int64_t left_;
  const bool throttled_;
};

// The source: every key's size is in the map; large ones read throttled.
class source final : public backend::vfs::FsReader {
 public:
  std::map<std::string, int64_t> sizes;
  int64_t largeFrom = 0;  // sizes from here on are read throttled
  std::mutex mu;
  std::vector<std::string> largeOpened;  // guarded by mu: the large files whose first part was opened

  base::Result<backend::vfs::ListResult> List(const base::Context&, const std::string&, const std::string&,
                                              const backend::vfs::ListOption*) override {
    return backend::vfs::ListResult{};
  }
  base::Result<backend::vfs::ObjectInfoPtr> Lstat(const base::Context& c, const std::string& k) override {
    return Stat(c, k);
  }
  base::Result<backend::vfs::OpenResult> Open(const base::Context&, const std::string& k,
                                              const backend::vfs::OpenOption* o) override {
    const int64_t size = sizes.at(k);
    const int64_t off = o && o->Offset ? *o->Offset : 0;
    const int64_t len = o && o->Length ? *o->Length : size - off;
    if (size >= largeFrom && off == 0) {
      std::lock_guard<std::mutex> g(mu);
      largeOpened.push_back(k);
    }
    backend::vfs::OpenResult r;
    r.Body = std::make_unique<body>(len, size >= largeFrom);
    return r;
  }
  base::Result<backend::vfs::ObjectInfoPtr> Stat(const base::Context&, const std::string& k) override {
    return backend::vfs::ObjectInfoPtr(std::make_shared<entry>(k, sizes.at(k)));
  }
  std::string Type() const override { return "S3"; }
};

void drain(base::Reader& r) {
  thread_local uint8_t buf[1 << 16];
  for (;;) {
    base::IoResult got = r.Read(buf, sizeof buf);
    if (got.err) return;
  }
}

class chunks final : public backend::vfs::ChunkWriter {
 public:
  base::Error Abort(const base::Context&) override { return {}; }
  base::Result<backend::vfs::Result> Close(const base::Context&) override { return backend::vfs::Result{}; }
  base::Error WriteChunk(const base::Context&, int, base::Reader& r) override {
    drain(r);
    return stopReads.load() ? base::New("the benchmark is over") : base::Error();
  }
};

// The sink: counts the small objects written and notes when the last one was.
class sink final : public backend::vfs::FsWriter {
 public:
  std::atomic<int64_t> small{0};

  base::Result<backend::vfs::ObjectInfoPtr> Lstat(const base::Context&, const std::string&) override {
    return base::New("not found");
  }
  base::Result<backend::vfs::ChunkWriterPtr> NewChunkWriter(const base::Context&, const std::string&,
                                                            const backend::vfs::ObjectInfo&,
                                                            const backend::vfs::TaskOption*) override {
    return backend::vfs::ChunkWriterPtr(std::make_shared<chunks>());
  }
  base::Result<backend::vfs::ObjectInfoPtr> Stat(const base::Context&, const std::string&) override {
    return base::New("not found");
  }
  std::string Type() const override { return "Kov"; }
  base::Result<backend::vfs::Result> Write(const base::Context&, const std::string&, const backend::vfs::ObjectInfo&,
                                           base::Reader& r, const backend::vfs::FileOption*,
                                           const backend::vfs::TaskOption*) override {
    drain(r);
    small.fetch_add(1);
    return backend::vfs::Result{};
  }
};

// Packs in memory: a save replaces the pack that later loads read, as a stored pack would.
class memPacks final : public migrator::pack::PackStore {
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
    if (failed) return {};
    std::lock_guard<std::mutex> g(mu);
    packs[order] = p;
    return {};
  }
  base::Error SavePrepareFolderObject(int64_t, const std::string&) override { return {}; }
  base::Error UpdateConfig(std::shared_ptr<const manage_api::PackStorageConfig>) override { return {}; }
  std::mutex mu;
  std::map<int64_t, migrator::pack::PackModel> packs;
};

class nullCheckpoint final : public migrator::CheckpointStore {
 public:
  base::Result<std::shared_ptr<manage_api::CheckoutOperationResp>> CheckoutOperation(
      const base::Context&, const manage_api::CheckoutOperationReq&) override {
    return std::make_shared<manage_api::CheckoutOperationResp>();
  }
};

struct runResult {
  double smallPerSecond = 0;
  int64_t peakOpen = 0;
  int64_t peakResident = 0;
  bool complete = false;
  int64_t largeOpened = 0;  // large files whose upload had started by the end
};

// One run over the tree. First the packs that end in a large file go out, largeCount of them
// with 9999 small files each, the large file last (none in the run without large files), and
// the run waits until their small files are stored: those packs then wait on their large file
// alone, the one in flight or those waiting for the large slot. Then the packs of smallCount
// small files go out, 10000 entries each, and their objects/s is what is measured. (Small files
// listed after a large one that waits for the large slot would wait with it: a pack's entries
// are admitted in list order, whatever the budget.)
runResult run(int64_t smallCount, int64_t largeCount, bool withLarge, int64_t largeSize) {
  stopReads = false;
  auto src = std::make_shared<source>();
  src->largeFrom = largeSize;
  auto packs = std::make_shared<memPacks>();
  int64_t order = 0, small = 0;
  auto addSmall = [&](migrator::pack::PackModel& p) {
    migrator::pack::ObjectEntry e;
    e.Key = base::Sprintf("d%03d/s%06d", small / 1000, small);
    e.Size = kSmallSize;
    ++small;
    src->sizes[e.Key] = e.Size;
    p.ObjsSize += e.Size;
    p.ObjsList.push_back(std::move(e));
  };
  auto addPack = [&](migrator::pack::PackModel p) {
    p.Order = ++order;
    p.ObjsCount = static_cast<int64_t>(p.ObjsList.size());
    packs->packs[order] = std::move(p);
  };
  for (int64_t i = 0; i < largeCount; ++i) {
    migrator::pack::PackModel p;
    while (static_cast<int64_t>(p.ObjsList.size()) < kPackEntries - 1) addSmall(p);
    if (withLarge) {
      migrator::pack::ObjectEntry e;
      e.Key = base::Sprintf("big/large%d.bin", i);
      e.Size = largeSize;
      src->sizes[e.Key] = e.Size;
      p.ObjsList.push_back(std::move(e));
    }
    addPack(std::move(p));
  }
  const int64_t firstPacks = order, firstSmall = small;
  while (small < firstSmall + smallCount) {
    migrator::pack::PackModel p;
    while (static_cast<int64_t>(p.ObjsList.size()) < kPackEntries && small < firstSmall + smallCount) addSmall(p);
    addPack(std::move(p));
  }
  auto dst = std::make_shared<sink>();
  migrator::MigratorParam param;
  param.SourceFs = src;
  param.TargetFs = dst;
  param.TaskId = 1;
  param.PackStore = packs;
  param.CheckpointStore = std::make_shared<nullCheckpoint>();
  param.TaskConfig = std::make_shared<open_api::TaskConfig>();
  auto m = migrator::NewMigrator(param);

  runResult out;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  auto waitSmall = [&](int64_t n) {
    while (dst->small.load() < n && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return dst->small.load() >= n;
  };
  for (int64_t o = 1; o <= firstPacks; ++o) m->Transfer(0, o);
  if (waitSmall(firstSmall)) {
    const auto start = std::chrono::steady_clock::now();
    for (int64_t o = firstPacks + 1; o <= order; ++o) m->Transfer(0, o);
    out.complete = waitSmall(firstSmall + smallCount);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    out.smallPerSecond = static_cast<double>(dst->small.load() - firstSmall) / seconds;
  }
  out.peakOpen = m->GetPackBudget().PeakInFlight();
  out.peakResident = m->GetPackBudget().PeakResident();
  {
    std::lock_guard<std::mutex> g(src->mu);
    out.largeOpened = static_cast<int64_t>(src->largeOpened.size());
  }
  // The large files are not waited for: their reads fail from now on.
  stopReads = true;
  m->Cancel();
  const auto endBy = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (m->RunningPackCount() > 0 && std::chrono::steady_clock::now() < endBy) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  int64_t smallCount = 150000, largeCount = 9, largeGiB = 4;
  for (int i = 1; i < argc; ++i) {
    std::string k = argv[i];
    if (k.rfind("--benchmark_", 0) == 0) continue;
    if (i + 1 >= argc) {
      std::fprintf(stderr, "bench_mixed_tree: %s needs a value\n", k.c_str());
      return 2;
    }
    const int64_t v = std::stoll(argv[++i]);
    if (k == "--small") smallCount = v;
    else if (k == "--large") largeCount = v;
    else if (k == "--large-gib") largeGiB = v;
    else {
      std::fprintf(stderr, "bench_mixed_tree: unknown option %s\n", k.c_str());
      return 2;
    }
  }
  config::Config conf;
  conf.Task.WorkPoolSize = 64;
  conf.Task.PartPoolSize = 4;
  conf.Task.MultiUploadThreshold = 64 * MiB;
  conf.Task.MultipartUploadPartSize = 512 * MiB;
  config::detail::SetConfigForTest(std::make_shared<config::Config>(conf));

  const int64_t largeSize = largeGiB << 30;
  // Runs of a second or less: the better of three of each, taken in turns.
  runResult without, with;
  for (int i = 0; i < 3; ++i) {
    runResult a = run(smallCount, largeCount, false, largeSize);
    if (i == 0 || a.smallPerSecond > without.smallPerSecond) without = a;
    runResult b = run(smallCount, largeCount, true, largeSize);
    if (i == 0 || b.smallPerSecond > with.smallPerSecond) with = b;
  }
  const double ratio = without.smallPerSecond > 0 ? with.smallPerSecond / without.smallPerSecond : 0;
  std::printf("mixed tree: %lld small files of %lld bytes, %lld large files of %lld GiB in packs of %lld entries\n",
              static_cast<long long>(smallCount), static_cast<long long>(kSmallSize),
              static_cast<long long>(largeCount), static_cast<long long>(largeGiB),
              static_cast<long long>(kPackEntries));
  std::printf("  without large files: small objects/s=%.0f peak_loaded_entries=%lld (open) %lld (resident)\n",
              without.smallPerSecond, static_cast<long long>(without.peakOpen),
              static_cast<long long>(without.peakResident));
  std::printf("  with large files:    small objects/s=%.0f peak_loaded_entries=%lld (open) %lld (resident)"
              " large_uploads_started=%lld%s\n",
              with.smallPerSecond, static_cast<long long>(with.peakOpen), static_cast<long long>(with.peakResident),
              static_cast<long long>(with.largeOpened),
              with.complete ? "" : " (the small files did not all finish within 60 s)");
  std::printf("small files objects/s with large files / without ratio: %.3f (target >= 0.8)\n", ratio);
  return without.complete && with.complete ? 0 : 1;
}
