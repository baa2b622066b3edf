// Listing benchmark: lists a local tree with the engine's List action (scanner workers, pack
// generation, ordered reports) into an in-memory pack store that encodes every pack as the
// checkpoint bucket would (escaped keys, JSON), and prints entries per second and peak RSS.
// Usage: bench_listing <root> [scanner workers]. The service is an in-process stand-in.
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "backend/local/fs.h"
#include "lib/brisa/brisa.h"
#include "migrator/migrator.h"
#include "migrator/pack/escape.h"

namespace {

// Packs are encoded and only their sizes kept.
class EncodingStore final : public migrator::pack::PackStore {
 public:
  base::Result<std::string> ReadPrepareFile(const std::string&, int64_t, int64_t) override { return base::New("no"); }
  base::Result<migrator::pack::StatFileResult> StatFile(const std::string&) override { return base::New("no"); }
  // The order is whatever follows the last slash, so "folder/3/12" gives 12. std::stoll throws on
  // text that does not start with a number, so names must have the form ListDirPack builds.
  base::Result<int64_t> GetLevelOrderFromName(const std::string& n) override {
    return static_cast<int64_t>(std::stoll(n.substr(n.rfind('/') + 1)));
  }
  // Names come out in ascending order because the inner map is sorted by order. A level with no
  // saved pack gives an empty list, not an error; operator[] then inserts an empty map, so even
  // this lookup changes folders and needs the lock.
  base::Result<std::vector<std::string>> ListDirPack(int64_t level) override {
    std::lock_guard<std::mutex> g(mu);
    std::vector<std::string> out;
    for (const auto& [order, p] : folders[level]) out.push_back(base::Sprintf("folder/%d/%d", level, order));
    return out;
  }
  base::Result<std::vector<std::string>> ListPrepareFile(const std::string&) override {
    return std::vector<std::string>{};
  }
  base::Result<std::string> LoadFileByName(const std::string&) override { return base::New("no"); }
  base::Result<std::shared_ptr<migrator::pack::PackModel>> LoadPack(int64_t, int64_t, const std::string&) override {
    return base::New("no");
  }
  base::Result<std::shared_ptr<migrator::pack::PackModel>> LoadPackByName(const std::string& n) override {
    // The 7 skips "folder/": in "folder/3/12" the last slash is at index 8, so one character, "3",
    // is taken as the level.
    const int64_t level = std::stoll(n.substr(7, n.rfind('/') - 7));
    std::lock_guard<std::mutex> g(mu);
    // Hands out the stored pointer itself, so callers share one model with the store and with each
    // other.
    return folders[level][*GetLevelOrderFromName(n)];
  }
  base::Error SavePack(const migrator::pack::PackModel& p, int64_t order, const std::string& type, bool) override {
    // Keys are escaped in a copy, which exists only to be encoded and measured; p keeps its raw
    // keys for the folder map below. Encoding happens before the lock is taken, so concurrent
    // saves do not wait on each other for it.
    migrator::pack::PackModel stored = p;
    for (auto& e : stored.ObjsList) e.Key = migrator::pack::PathEscape(e.Key);
    auto body = brisa::Marshal(stored);
    if (!body.ok()) return body.err();
    bytes.fetch_add(static_cast<int64_t>(body->size()));
    // Only packs of type "file" add to the entry count, while bytes above grows for both kinds.
    // Any other type is kept whole, since ListDirPack and LoadPackByName must find it again;
    // saving the same level and order twice replaces the earlier pack.
    if (type == "file") {
      entries.fetch_add(p.ObjsCount);
    } else {
      std::lock_guard<std::mutex> g(mu);
      folders[p.Level][order] = std::make_shared<migrator::pack::PackModel>(p);
    }
    return {};
  }
  base::Error SavePrepareFolderObject(int64_t, const std::string&) override { return {}; }
  base::Error UpdateConfig(std::shared_ptr<const manage_api::PackStorageConfig>) override { return {}; }

  // Guards folders only; the two counters are atomic and are updated without it.
  std::mutex mu;
  std::map<int64_t, std::map<int64_t, std::shared_ptr<migrator::pack::PackModel>>> folders;
  std::atomic<int64_t> entries{0}, bytes{0};
};

// Answers every report with the task's List action until the listing is reported finished.
class Service final : public migrator::CheckpointStore {
 public:
  base::Result<std::shared_ptr<manage_api::CheckoutOperationResp>> CheckoutOperation(
      const base::Context&, const manage_api::CheckoutOperationReq& req) override {
    auto resp = std::make_shared<manage_api::CheckoutOperationResp>();
    if (req.ExecutingActions) {
      for (const auto& a : *req.ExecutingActions) {
        // Set once and never cleared, so later reports cannot undo it. A failed action only
        // records its message, and main prints that if the run does not finish.
        if (a.IsListFinished && *a.IsListFinished) finished = true;
        if (a.IsFailed && *a.IsFailed) failed = a.ErrorMessage.value_or("");
      }
    }
    manage_api::AssignedAction& act = resp->AssignedActions.emplace().emplace_back();
    // The same task id as in main's parameters and in the action it passes to runListing.
    act.TaskId = 1;
    act.Action = manage_api::ActionType::List;
    return resp;
  }
  std::atomic<bool> finished{false};
  std::string failed;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <root> [scanner workers]\n", argv[0]);
    return 2;
  }
  auto store = std::make_shared<EncodingStore>();
  auto service = std::make_shared<Service>();
  migrator::MigratorParam p;
  p.SourceFs = backend::local::NewFs(argv[1]);
  p.TaskId = 1;
  p.PackStore = store;
  p.CheckpointStore = service;
  p.ScannerNumWorkers = argc > 2 ? std::atoi(argv[2]) : 8;
  auto m = migrator::NewMigrator(p);
  manage_api::AssignedAction list;
  list.TaskId = 1;
  list.Action = manage_api::ActionType::List;
  const auto start = std::chrono::steady_clock::now();
  base::Error err = m->runListing(list);
  // Taken before Cancel, so shutdown time stays out of the rate.
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  m->Cancel();
  // A return without error is not enough: the finished flag must also have reached the service
  // through a report, or the figures could describe a partial listing.
  if (err || !service->finished) {
    std::fprintf(stderr, "listing did not finish: %s %s\n", err ? err.Message().c_str() : "", service->failed.c_str());
    return 1;
  }
  struct rusage ru {};
  getrusage(RUSAGE_SELF, &ru);
  // Linux gives ru_maxrss in KiB, so 524288 prints as 512.0.
  std::printf("entries %lld seconds %.3f entries_per_s %.0f pack_bytes %lld peak_rss_mb %.1f\n",
              static_cast<long long>(store->entries.load()), secs, store->entries.load() / secs,
              static_cast<long long>(store->bytes.load()), ru.ru_maxrss / 1024.0);
  return 0;
}
