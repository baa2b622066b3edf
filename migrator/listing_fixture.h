// Test doubles of the listing tests: a paged source over synthetic entries, an in-memory pack
// store with folder-pack listing, and a pack store decorator whose saves a test can hold back or
// fail. Every double locks for itself and may be used from the engine's threads.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "backend/vfs/fs.h"
#include "lib/base/fmt.h"
#include "migrator/pack/pack_store.h"
#include "migrator/test_util.h"

namespace migrator::listtest {

// Directories of synthetic entries (keys sorted) listed in pages of pageSize (0: one page).
// The next marker of a page is its last key, as for an object store.
class PagedFs final : public backend::vfs::FsReader {
 public:
  PagedFs(std::string type, int pageSize) : type_(std::move(type)), pageSize_(pageSize) {}
  // Appends without sorting, so a directory's entries must be added in ascending key order; the
  // binary search in List relies on it.
  void Add(const std::string& dir, backend::vfs::ObjectInfoPtr e) {
    std::lock_guard<std::mutex> g(mu_);
    dirs_[dir].push_back(std::move(e));
  }
  // Files dir + "f%06d" of the given size.
  void AddFiles(const std::string& dir, int n, int64_t size = 1) {
    // Zero padding makes string order match numeric order (f000009 sorts before f000010), which
    // holds up to 1,000,000 files. Add locks for each entry, so this loop must not hold mu_
    // itself: the mutex is not recursive.
    for (int i = 0; i < n; ++i) {
      Add(dir, std::make_shared<testutil::Entry>(dir + base::Sprintf("f%06d", i), false, base::Time(),
                                                 base::Error(), size));
    }
  }
  std::string Type() const override { return type_; }
  base::Result<backend::vfs::ListResult> List(const base::Context&, const std::string& dir,
                                              const std::string& marker,
                                              const backend::vfs::ListOption*) override {
    std::lock_guard<std::mutex> g(mu_);
    // Recorded before the failure check, so a listing that fails still counts in Lists().
    lists.push_back(dir + "|" + marker);
    if (failDir == dir) return base::New("list failed: " + dir);
    // operator[] creates an empty list for an unknown directory, so listing one gives an empty,
    // final page rather than an error.
    const auto& entries = dirs_[dir];
    size_t start = 0;
    if (!marker.empty()) {
      // Finds the first key strictly greater than the marker, so the marker's own entry is not
      // repeated and the marker need not be an existing key.
      auto it = std::upper_bound(entries.begin(), entries.end(), marker,
                                 [](const std::string& m, const backend::vfs::ObjectInfoPtr& e) { return m < e->Key(); });
      start = static_cast<size_t>(it - entries.begin());
    }
    // With 5 entries and pageSize 2 the pages are [0,2), [2,4) and [4,5). The last one is clamped
    // to the list's size, which is what clears IsTruncated.
    size_t end = pageSize_ > 0 ? std::min(entries.size(), start + static_cast<size_t>(pageSize_)) : entries.size();
    backend::vfs::ListResult page;
    page.ObjectInfo.assign(entries.begin() + static_cast<long>(start), entries.begin() + static_cast<long>(end));
    page.IsTruncated = end < entries.size();
    // The guard keeps end - 1 from wrapping on an empty page. The final page gets a marker too, so
    // IsTruncated, not an empty marker, tells that a listing is over.
    if (end > start) page.NextMarker = entries[end - 1]->Key();
    return page;
  }
  base::Result<backend::vfs::ObjectInfoPtr> Lstat(const base::Context&, const std::string&) override {
    return base::New("unused");
  }
  base::Result<backend::vfs::OpenResult> Open(const base::Context&, const std::string&,
                                              const backend::vfs::OpenOption*) override {
    return base::New("unused");
  }
  base::Result<backend::vfs::ObjectInfoPtr> Stat(const base::Context&, const std::string&) override {
    return base::New("unused");
  }

  // Returns a copy taken under the lock, so a test can poll it while scanners are still listing.
  std::vector<std::string> Lists() {
    std::lock_guard<std::mutex> g(mu_);
    return lists;
  }
  // List reads this on the scanners' threads, but tests assign it without the lock, so set it
  // before starting the scanners. The default matches no directory the tests add.
  std::string failDir = "<none>";

 private:
  std::mutex mu_;
  std::string type_;
  int pageSize_;
  std::map<std::string, std::vector<backend::vfs::ObjectInfoPtr>> dirs_;
  std::vector<std::string> lists;
};

// Packs by "<type>/<level>/<order>"; folder packs listed by ascending order.
class MemStore final : public pack::PackStore {
 public:
  base::Result<std::string> ReadPrepareFile(const std::string&, int64_t, int64_t) override {
    return base::New("unused");
  }
  base::Result<pack::StatFileResult> StatFile(const std::string&) override { return base::New("unused"); }
  base::Result<int64_t> GetLevelOrderFromName(const std::string& name) override {
    // Parses what follows the last slash: "folder/2/5" gives 5. A tail that does not start with a
    // number makes stoll throw instead of returning an error.
    size_t slash = name.rfind('/');
    return static_cast<int64_t>(std::stoll(name.substr(slash + 1)));
  }
  base::Result<std::vector<std::string>> ListDirPack(int64_t level) override {
    std::lock_guard<std::mutex> g(mu);
    if (listErr) return listErr;
    // The order comes first in the pair so that the sort is numeric; the map's own string order
    // would put "folder/2/10" before "folder/2/2".
    std::vector<std::pair<int64_t, std::string>> found;
    for (const auto& [name, p] : packs) {
      // rfind at position 0 is a starts-with test. The trailing slash in the prefix keeps level 1
      // from also matching "folder/12/3".
      if (name.rfind(base::Sprintf("folder/%d/", level), 0) == 0) found.emplace_back(p.Order, name);
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> out;
    for (auto& f : found) out.push_back(f.second);
    return out;
  }
  base::Result<std::vector<std::string>> ListPrepareFile(const std::string&) override {
    return std::vector<std::string>{};
  }
  base::Result<std::string> LoadFileByName(const std::string&) override { return base::New("unused"); }
  base::Result<std::shared_ptr<pack::PackModel>> LoadPack(int64_t level, int64_t order,
                                                          const std::string& type) override {
    // Takes no lock here because LoadPackByName locks mu, which is not recursive.
    return LoadPackByName(base::Sprintf("%s/%d/%d", type, level, order));
  }
  base::Result<std::shared_ptr<pack::PackModel>> LoadPackByName(const std::string& name) override {
    std::lock_guard<std::mutex> g(mu);
    auto it = packs.find(name);
    if (it == packs.end()) return base::New("pack not found: " + name);
    // Hands out a copy, so a caller may change the pack or keep it after the lock is released
    // without touching the stored one.
    return std::make_shared<pack::PackModel>(it->second);
  }
  base::Error SavePack(const pack::PackModel& p, int64_t order, const std::string& type, bool) override {
    std::lock_guard<std::mutex> g(mu);
    auto copy = p;
    // The argument decides the order in both the name and the stored pack, whatever p.Order holds;
    // ListDirPack sorts by this field. Saving under the same name again replaces the earlier pack.
    copy.Order = order;
    packs[base::Sprintf("%s/%d/%d", type, p.Level, order)] = copy;
    return {};
  }
  base::Error SavePrepareFolderObject(int64_t, const std::string&) override { return {}; }
  base::Error UpdateConfig(std::shared_ptr<const manage_api::PackStorageConfig>) override { return {}; }

  // Guards packs and listErr. Both are public, so a test that touches them while an engine is
  // running must take this lock itself.
  std::mutex mu;
  std::map<std::string, pack::PackModel> packs;
  // While set, it fails ListDirPack only; loads and saves go on as usual.
  base::Error listErr;
};

// Forwards to another store; `beforeSave` may hold a save back or fail it; every finished save
// is recorded as "<type>/<level>/<order>".
class HookedStore final : public pack::PackStore {
 public:
  explicit HookedStore(std::shared_ptr<pack::PackStore> inner) : inner_(std::move(inner)) {}
  base::Result<std::string> ReadPrepareFile(const std::string& n, int64_t o, int64_t l) override {
    return inner_->ReadPrepareFile(n, o, l);
  }
  base::Result<pack::StatFileResult> StatFile(const std::string& n) override { return inner_->StatFile(n); }
  base::Result<int64_t> GetLevelOrderFromName(const std::string& n) override {
    return inner_->GetLevelOrderFromName(n);
  }
  base::Result<std::vector<std::string>> ListDirPack(int64_t level) override { return inner_->ListDirPack(level); }
  base::Result<std::vector<std::string>> ListPrepareFile(const std::string& p) override {
    return inner_->ListPrepareFile(p);
  }
  base::Result<std::string> LoadFileByName(const std::string& n) override { return inner_->LoadFileByName(n); }
  base::Result<std::shared_ptr<pack::PackModel>> LoadPack(int64_t l, int64_t o, const std::string& t) override {
    return inner_->LoadPack(l, o, t);
  }
  base::Result<std::shared_ptr<pack::PackModel>> LoadPackByName(const std::string& n) override {
    return inner_->LoadPackByName(n);
  }
  base::Error SavePack(const pack::PackModel& p, int64_t order, const std::string& type, bool failed) override {
    // Runs on the saving thread with mu_ not held, so a hook that blocks stalls its own save but
    // not Saved(), WaitSaved() or other saves. An error from it skips both the inner store and the
    // record, so WaitSaved() on that name runs into its timeout.
    if (beforeSave) {
      if (base::Error err = beforeSave(p, order, type)) return err;
    }
    // The record is made after the inner store returns, whether or not it returned an error: a
    // name in saved_ means the save was attempted to its end, not that it succeeded.
    base::Error err = inner_->SavePack(p, order, type, failed);
    std::lock_guard<std::mutex> g(mu_);
    saved_.push_back(base::Sprintf("%s/%d/%d", type, p.Level, order));
    // Wakes every waiter, since several threads may be waiting for different names.
    cv_.notify_all();
    return err;
  }
  base::Error SavePrepareFolderObject(int64_t o, const std::string& b) override {
    return inner_->SavePrepareFolderObject(o, b);
  }
  base::Error UpdateConfig(std::shared_ptr<const manage_api::PackStorageConfig> c) override {
    return inner_->UpdateConfig(std::move(c));
  }
  std::vector<std::string> Saved() {
    std::lock_guard<std::mutex> g(mu_);
    return saved_;
  }
  // Waits up to 20 s until the save `name` has finished.
  bool WaitSaved(const std::string& name) {
    std::unique_lock<std::mutex> lk(mu_);
    // The predicate is checked before the first wait, so a save that finished earlier returns true
    // at once; false means the time ran out. Names are never removed from saved_, so a second save
    // of the same name cannot be told from the first.
    return cv_.wait_for(lk, std::chrono::seconds(20),
                        [&] { return std::find(saved_.begin(), saved_.end(), name) != saved_.end(); });
  }

  // May be left empty for plain forwarding. Set it before the engine can save, as SavePack reads
  // it without a lock, and expect calls from several threads at once.
  std::function<base::Error(const pack::PackModel&, int64_t, const std::string&)> beforeSave;

 private:
  std::shared_ptr<pack::PackStore> inner_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> saved_;
};

}  // namespace migrator::listtest
