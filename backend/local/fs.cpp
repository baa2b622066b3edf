#include "backend/local/fs.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string_view>

#include "backend/local/beneath.h"
#include "backend/local/mode.h"
#include "backend/vfs/errors.h"
#include "backend/vfs/key_check.h"
#include "common/helpers.h"
#include "common/reader/limited_read_closer.h"
#include "common/worker_pool.h"
#include "config/config.h"
#include "lib/base/fmt.h"
#include "lib/base/path.h"
#include "lib/trace/log/logger.h"

namespace backend::local {

using kov_corelib::retrier::Fail;
using kov_corelib::retrier::Retry;

namespace {

// The listing keys of the configuration in force (all unset without one).
struct listSettings {
  bool useSimpleList = false;
  bool skipCycleSymlink = false;
  int64_t statConcurrency = 50;
};

// The fewest names one stat job takes: a job costs a hand-off to a worker, which outweighs a
// few local stats.
constexpr size_t kMinNamesPerJob = 32;
// The least stat work worth a worker of its own. Stats that the kernel answers from its caches
// take a microsecond or two: a directory of a thousand names is then cheaper to stat on a few
// threads than on fifty, which only crowd the host (every scanner lists at once). Slow stats (a
// network file system) still get every worker allowed.
constexpr std::chrono::microseconds kMinWorkPerWorker{500};

listSettings currentSettings() {
  listSettings s;
  if (auto cfg = config::GetConfig()) {
    s.useSimpleList = cfg->Task.UseSimpleList;
    s.skipCycleSymlink = cfg->Task.SkipCycleSymlink;
    if (cfg->Task.ScannerStatConcurrency > 0) s.statConcurrency = cfg->Task.ScannerStatConcurrency;
  }
  return s;
}

bool startsWith(const std::string& s, const std::string& prefix) {
  return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

bool IsCleanRelative(std::string_view key) {
  if (key.empty() || key.front() == '/' || key.back() == '/') return false;
  size_t from = 0;
  for (;;) {
    const size_t end = std::min(key.find('/', from), key.size());
    const std::string_view elem = key.substr(from, end - from);
    if (elem.empty() || elem == "." || elem == "..") return false;
    if (end == key.size()) return true;
    from = end + 1;
  }
}

namespace {

// The result of one name of a full listing: its entry (which may carry the name's own
// error), or nothing when the name vanished.
using slot = vfs::ObjectInfoPtr;

// The stat work of one full listing, shared by the calling thread and the pool's jobs. The names
// are cut into batches; each thread takes the next batch until none is left. Jobs hold the state
// by reference count, so a job that starts after every batch is done touches nothing of the call.
struct listJob {
  const Fs* fs = nullptr;
  std::vector<std::string> names;
  size_t first = 0;  // names before it are passed over (the marker)
  std::string dirPath;
  std::string keyPrefix;
  const RootDir* rootDir = nullptr;
  std::string relPrefix;  // the listed directory relative to the root, with "/" unless empty
  int dirFd = -1;
  bool skipCycleSymlink = false;
  size_t count = 0;  // names taken
  size_t batch = 1;
  size_t batches = 0;
  std::atomic<size_t> next{0};

  std::mutex mu;
  std::condition_variable cv;
  size_t batchesDone = 0;    // guarded by mu
  std::vector<slot> slots;   // guarded by mu; one per taken name, in name order

  // Lstat of one taken name, and for a link the target's stat and the cycle check.
  slot statOne(size_t i) const;

  // Stats the next batch; false when none was left.
  bool takeBatch() {
    const size_t b = next.fetch_add(1);
    if (b >= batches) return false;
    const size_t begin = b * batch, end = std::min(count, begin + batch);
    std::vector<slot> results;
    results.reserve(end - begin);
    try {
      for (size_t i = begin; i < end; i++) results.push_back(statOne(i));
    } catch (...) {
      // A faulting batch is logged and counts as finished; its names stay empty.
      common::workerPanicHandler(std::current_exception());
      results.clear();
    }
    std::lock_guard<std::mutex> g(mu);
    std::move(results.begin(), results.end(), slots.begin() + static_cast<std::ptrdiff_t>(begin));
    if (++batchesDone == batches) cv.notify_all();
    return true;
  }

  void takeBatches() {
    while (takeBatch()) {
    }
  }

  void waitAll() {
    std::unique_lock<std::mutex> g(mu);
    cv.wait(g, [this] { return batchesDone == batches; });
  }
};

slot listJob::statOne(size_t i) const {
  const std::string& name = names[first + i];
  const std::string key = keyPrefix + name;
  auto info = LstatAt(dirFd, dirPath, name);
  if (!info.ok()) {
    const std::string joined = base::path::Join(dirPath, name);
    if (IsNotExist(info.err())) {
      trace::log::Errorf("Lstat object not exist: %s, err:%s", joined, info.err().Message());
      return {};
    }
    // One entry that cannot be described fails alone, not the whole listing.
    trace::log::Errorf("Lstat object failed: %s, err:%s", joined, info.err().Message());
    return NewErrorEntry(key, false, info.err());
  }
  if ((info->mode & ModeSymlink) == 0) return NewEntry(key, *info);
  const std::string joined = base::path::Join(dirPath, name);
  auto target = rootDir->Stat(relPrefix + name, true);
  if (!target.ok()) {
    if (IsOutsideRoot(target.err())) {
      // Not followed: the entry describes the link itself, and reading it through the link
      // fails with the reason.
      trace::log::Warnf("symlink %s not followed: %s", joined, target.err().Message());
      return NewSymlinkEntry(key, *info);
    }
    trace::log::Errorf("symlink stat key:%s failed: %s", joined, target.err().Message());
    return NewErrorEntry(key, true, target.err());
  }
  if (target->IsDir()) {
    auto cycle = fs->checkSymlinkCycle(joined);
    if (!cycle.ok()) {
      trace::log::Errorf("check symlink cycle key:%s failed: %s", joined, cycle.err().Message());
      return NewErrorEntry(key, true, cycle.err());
    }
    if (*cycle) {
      trace::log::Errorf("cycle symlink: %s", joined);
      if (skipCycleSymlink) return NewErrorEntry(key, true, vfs::CycleSymlink);
      return NewErrorEntry(key, true, base::New(base::Sprintf("cycle symlink, path:%s", joined)));
    }
  }
  return NewSymlinkEntry(key, *target);
}

}  // namespace

Fs::Fs(std::string rootPath) : root(common::WrapDir(rootPath)) {}

Fs::~Fs() {
  std::lock_guard<std::mutex> g(statMu_);
  if (statPool_) statPool_->Release();
}

std::shared_ptr<common::WorkerPool> Fs::statWorkers() {
  std::lock_guard<std::mutex> g(statMu_);
  if (!statPool_) {
    auto pool = common::NewWorkerPool(0);
    if (pool.ok()) statPool_ = *pool;
  }
  return statPool_;
}

base::Result<const RootDir*> Fs::rootDir() const {
  if (const RootDir* held = rootHeld_.load(std::memory_order_acquire)) return held;
  std::lock_guard<std::mutex> g(rootMu_);
  if (!rootOwned_) {
    auto opened = RootDir::Open(root);
    if (!opened.ok()) return opened.err();
    rootOwned_ = std::move(*opened);
    rootHeld_.store(rootOwned_.get(), std::memory_order_release);
  }
  return rootOwned_.get();
}

vfs::FsReaderPtr NewFs(const std::string& rootPath) { return std::make_shared<Fs>(rootPath); }

base::Error mapError(const base::Error& err) {
  if (!err) return {};
  if (base::Is(err, vfs::ErrorNotFound) || IsNotExist(err) || IsPermission(err) ||
      IsOutsideRoot(err)) {
    return vfs::NewWrapError(err, Fail);
  }
  if (dynamic_cast<const PathError*>(err.get()) != nullptr) return vfs::NewWrapError(err, Fail);
  return vfs::NewWrapError(err, Retry);
}

base::Result<const std::string*> Fs::pathOf(const std::string& key, std::string* cleaned) const {
  if (base::Error err = vfs::CheckKeyText(key)) return vfs::NewWrapError(err, Fail);
  if (IsCleanRelative(key)) return &key;
  std::string& rel = *cleaned;
  rel = base::path::Clean(key);
  if (!rel.empty() && rel[0] == '/') {
    // Without a base path an absolute key would name any file of the host.
    if (root.empty()) {
      return vfs::NewWrapError(
          base::New(base::Sprintf("key %q is absolute and the base path is empty", key)), Fail);
    }
    rel.erase(0, rel.find_first_not_of('/'));
  }
  if (rel == ".") rel.clear();
  if (rel == ".." || startsWith(rel, "../")) {
    return vfs::NewWrapError(
        base::New(base::Sprintf("key %q leaves the root %q", key, root)), Fail);
  }
  return &rel;
}

base::Result<bool> Fs::checkSymlinkCycle(const std::string& path) const {
  auto resolved = EvalSymlinks(path);
  if (!resolved.ok()) return resolved.err();
  std::string current = common::UnWrapDir(path);
  for (;;) {
    std::string parent = base::path::Dir(current);
    if (common::WrapDir(parent) == root || parent.size() < root.size()) return false;
    // The walk ends at the top of the path even when the root is never met (an empty root).
    if (parent == current || parent == "." || parent == "/") return false;
    auto resolvedParent = EvalSymlinks(parent);
    if (!resolvedParent.ok()) return resolvedParent.err();
    if (*resolvedParent == *resolved) return true;
    current = parent;
  }
}

base::Result<vfs::ListResult> Fs::List(const base::Context&, const std::string& dir,
                                       const std::string& marker, const vfs::ListOption*) {
  std::string cleaned;
  auto rel = pathOf(dir, &cleaned);
  if (!rel.ok()) return rel.err();
  if (currentSettings().useSimpleList) return simpleList(dir, **rel);
  return fullList(dir, marker, **rel);
}

base::Result<vfs::ListResult> Fs::fullList(const std::string& dir, const std::string& marker,
                                           const std::string& rel) {
  const listSettings settings = currentSettings();
  const std::string dirPath = root + dir;
  // A directory that cannot be described or opened (missing, unreadable, outside the root)
  // is one failed entry, not a failed listing: the rest of the tree still migrates.
  auto errorPage = [&dir](base::Error err) {
    vfs::ListResult page;
    page.ObjectInfo.push_back(NewErrorEntry(dir, false, std::move(err)));
    return page;
  };

  auto rootDir = this->rootDir();
  if (!rootDir.ok()) {
    trace::log::Errorf("failed to stat directory %s: %s", dir, rootDir.err().Message());
    return errorPage(rootDir.err());
  }
  if (auto st = (*rootDir)->Stat(rel, true); !st.ok()) {
    trace::log::Errorf("failed to stat directory %s: %s", dir, st.err().Message());
    return errorPage(st.err());
  }
  auto opened = (*rootDir)->OpenDir(rel);
  if (!opened.ok()) {
    trace::log::Errorf("failed to open directory %s: %s", dir, opened.err().Message());
    return errorPage(opened.err());
  }
  std::unique_ptr<Dir> d = std::move(*opened);
  // Closes the directory; a close failure fails a call that would otherwise succeed.
  auto finish = [&d, &dir](base::Result<vfs::ListResult> r) -> base::Result<vfs::ListResult> {
    base::Error closeErr = d->Close();
    if (r.ok() && closeErr) {
      return base::New(base::Sprintf("failed to close directory %s: %s", dir, closeErr.Message()));
    }
    return r;
  };

  std::shared_ptr<common::WorkerPool> workers = statWorkers();

  auto names = d->ReadNames();
  if (!names.ok()) {
    trace::log::Errorf("failed to read directory entry: %s", names.err().Message());
    return finish(names.err());
  }
  auto job = std::make_shared<listJob>();
  job->names = std::move(*names);
  std::vector<std::string>& all = job->names;
  std::sort(all.begin(), all.end());
  if (afterReadNamesForTest) afterReadNamesForTest();

  // Names whose keys sort up to the marker are passed over. The marker need not be a name
  // still there: a resumed listing whose marker was deleted or renamed since goes on with the
  // names after it instead of giving up on the rest of the directory. A directory's marker
  // ("sub/") is compared as its name, the order the names are listed in.
  const std::string keyPrefix = common::WrapDir(dir);
  size_t first = 0;
  if (!marker.empty()) {
    const std::string last = common::UnWrapDir(marker);
    auto after = std::upper_bound(all.begin(), all.end(), last,
                                  [&keyPrefix](const std::string& m, const std::string& name) {
                                    return m < keyPrefix + name;
                                  });
    first = static_cast<size_t>(after - all.begin());
  }
  const size_t count = all.size() - first;
  job->fs = this;
  job->first = first;
  job->dirPath = dirPath;
  job->keyPrefix = keyPrefix;
  job->rootDir = *rootDir;
  job->relPrefix = common::WrapDir(rel);
  job->dirFd = d->fd();
  job->skipCycleSymlink = settings.skipCycleSymlink;
  job->count = count;
  job->slots.resize(count);
  // Consecutive names form one batch, so that a large directory costs few hand-offs while
  // every worker still gets work. The calling thread takes batches too while it waits, so the
  // pool gets one job fewer than the N workers allowed, and a busy host does not keep names
  // waiting for a worker to be scheduled. Without workers the calling thread takes them all.
  // The calling thread times the first batch alone; the rest gets as many workers as its
  // estimated time is worth (kMinWorkPerWorker each), up to N - 1.
  const size_t workersWanted = static_cast<size_t>(settings.statConcurrency);
  job->batch = std::max<size_t>(kMinNamesPerJob, count / (workersWanted * 4));
  job->batches = (count + job->batch - 1) / job->batch;
  const auto probeStart = std::chrono::steady_clock::now();
  job->takeBatch();
  const auto probe = std::chrono::steady_clock::now() - probeStart;
  const size_t rest = job->batches > 0 ? job->batches - 1 : 0;
  const auto restWork = probe * static_cast<int64_t>(rest);
  const auto worthIt = static_cast<size_t>(restWork / kMinWorkPerWorker);
  const size_t jobs = std::min({workersWanted > 0 ? workersWanted - 1 : 0, rest, worthIt});
  for (size_t j = 0; workers && j < jobs; j++) {
    // A refused job leaves its share to the other threads.
    if (workers->Submit([job] { job->takeBatches(); })) break;
  }
  job->takeBatches();
  job->waitAll();

  std::vector<slot> slots;
  {
    std::lock_guard<std::mutex> g(job->mu);
    slots = std::move(job->slots);
  }
  vfs::ListResult page;
  page.ObjectInfo.reserve(count);
  for (slot& s : slots) {
    if (s) page.ObjectInfo.push_back(std::move(s));
  }
  return finish(std::move(page));
}

base::Result<vfs::ListResult> Fs::simpleList(const std::string& dir, const std::string& rel) {
  const std::string dirPath = root + dir;
  auto fail = [&dir](const base::Error& err) -> base::Result<vfs::ListResult> {
    trace::log::Errorf("failed to open directory %s: %s", dir, err.Message());
    if (IsPermission(err)) {
      vfs::ListResult page;
      page.ObjectInfo.push_back(NewErrorEntry(dir, false, err));
      return page;
    }
    return err;
  };
  auto rootDir = this->rootDir();
  if (!rootDir.ok()) return fail(rootDir.err());
  auto opened = (*rootDir)->OpenDir(rel);
  if (!opened.ok()) return fail(opened.err());
  std::unique_ptr<Dir> d = std::move(*opened);
  auto names = d->ReadNames();
  if (!names.ok()) return fail(names.err());
  std::sort(names->begin(), names->end());
  if (afterReadNamesForTest) afterReadNamesForTest();

  const std::string keyPrefix = common::WrapDir(dir);
  vfs::ListResult page;
  page.ObjectInfo.reserve(names->size());
  for (const std::string& name : *names) {
    const std::string key = keyPrefix + name;
    auto info = LstatAt(d->fd(), dirPath, name);
    if (!info.ok()) {
      page.ObjectInfo.push_back(NewErrorEntry(key, false, info.err()));
    } else {
      page.ObjectInfo.push_back(NewEntry(key, *info));
    }
  }
  return page;
}

base::Result<vfs::ObjectInfoPtr> Fs::statKey(const std::string& path, bool follow) const {
  std::string cleaned;
  auto rel = pathOf(path, &cleaned);
  if (!rel.ok()) return rel.err();
  auto rootDir = this->rootDir();
  base::Result<FileInfo> info =
      rootDir.ok() ? (*rootDir)->Stat(**rel, follow) : base::Result<FileInfo>(rootDir.err());
  if (!info.ok()) {
    if (IsNotExist(info.err())) return mapError(vfs::ErrorNotFound);
    return mapError(info.err());
  }
  return vfs::ObjectInfoPtr(NewEntry(path, *info));
}

base::Result<vfs::ObjectInfoPtr> Fs::Stat(const base::Context&, const std::string& path) {
  return statKey(path, true);
}

base::Result<vfs::ObjectInfoPtr> Fs::Lstat(const base::Context&, const std::string& path) {
  return statKey(path, false);
}

base::Result<vfs::OpenResult> Fs::Open(const base::Context&, const std::string& path,
                                       const vfs::OpenOption* option) {
  std::string cleaned;
  auto rel = pathOf(path, &cleaned);
  if (!rel.ok()) return rel.err();
  auto rootDir = this->rootDir();
  if (!rootDir.ok()) return rootDir.err();
  auto opened = (*rootDir)->OpenFile(**rel);
  if (!opened.ok()) {
    // Never worth a retry: the link leads out of the tree.
    if (IsOutsideRoot(opened.err())) return vfs::NewWrapError(opened.err(), Fail);
    return opened.err();
  }
  std::unique_ptr<File> f = std::move(*opened);
  if (option != nullptr && option->Etag) {
    auto info = f->Stat();
    if (!info.ok()) return info.err();
    if (!HasLocalETag(*info, *option->Etag)) {
      const std::string current = localETag(*info);
      return vfs::NewWrapError(
          base::New(base::Sprintf("precondition failed: ETag mismatch (expected %s, got %s)",
                                  *option->Etag, current)),
          Retry);
    }
    if ((info->mode & (ModeDir | ModeSymlink | ModeUnsupported)) == 0) f->ExpectSize(info->size);
  }
  if (option != nullptr && option->Offset) {
    auto pos = f->Seek(*option->Offset, base::SeekStart);
    if (!pos.ok()) return pos.err();
  }
  vfs::OpenResult res;
  if (option != nullptr && option->Length) {
    res.Body = common::reader::NewLimitedReadCloser(std::move(f), *option->Length);
  } else {
    res.Body = std::move(f);
  }
  return res;
}

}  // namespace backend::local
