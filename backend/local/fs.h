// The local file-system backend: a directory tree of this host as an FsReader, with keys
// relative to a root directory that no key or link leads out of. Any number of List, Stat and
// Open calls may run at once: the root directory is opened by the first call that finds it and
// held for the backend's life (set once); each full listing runs at most
// scanner_stat_concurrency stats at once, on stat workers that the backend keeps for all its
// listings (made on first use, idle ones retire). The configuration keys (use_simple_list,
// scanner_stat_concurrency, skip_cycle_symlink) are read at each call.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "backend/local/entry.h"
#include "backend/vfs/fs.h"

namespace common {
class WorkerPool;
}

namespace backend::local {

class RootDir;

class Fs final : public vfs::FsReader {
 public:
  explicit Fs(std::string rootPath);
  ~Fs() override;

  std::string Type() const override { return "LocalFs"; }
  base::Result<vfs::ListResult> List(const base::Context& ctx, const std::string& dir,
                                     const std::string& marker,
                                     const vfs::ListOption* option) override;
  base::Result<vfs::ObjectInfoPtr> Lstat(const base::Context& ctx,
                                         const std::string& path) override;
  base::Result<vfs::OpenResult> Open(const base::Context& ctx, const std::string& path,
                                     const vfs::OpenOption* option) override;
  base::Result<vfs::ObjectInfoPtr> Stat(const base::Context& ctx,
                                        const std::string& path) override;

  const std::string& Root() const { return root; }

  // Tests only: runs after a listing has read the directory's names and before it stats them
  // (set before the first call).
  std::function<void()> afterReadNamesForTest;

  // Whether the link at path (a cleaned path below the root) resolves to one of its own
  // ancestor directories below the root.
  base::Result<bool> checkSymlinkCycle(const std::string& path) const;

 private:
  // rel: the listed directory relative to the root (pathOf).
  base::Result<vfs::ListResult> fullList(const std::string& dir, const std::string& marker,
                                         const std::string& rel);
  base::Result<vfs::ListResult> simpleList(const std::string& dir, const std::string& rel);
  base::Result<vfs::ObjectInfoPtr> statKey(const std::string& path, bool follow) const;
  // The key as a cleaned path relative to the root, or a Fail WrapError for a key that holds
  // a NUL byte, leaves the root, or is absolute while the root is empty. Links on the way are
  // checked when the path is resolved (RootDir). A key that is clean already is given back
  // itself (no copy); another is cleaned into *cleaned, which the result then points to.
  base::Result<const std::string*> pathOf(const std::string& key, std::string* cleaned) const;
  // The root directory, opened by the first call that finds it and kept from then on: a root
  // that is missing or unreadable is looked for again by the next call.
  base::Result<const RootDir*> rootDir() const;

  // The stat workers of the full listings: a pool without bound, made by the first listing that
  // needs it (a listing bounds its own share). Starting and stopping threads for every listed
  // directory would cost more than the stats of a small one.
  std::shared_ptr<common::WorkerPool> statWorkers();

  std::string root;  // ends with "/" unless empty
  mutable std::mutex rootMu_;                              // serialises the first open
  mutable std::unique_ptr<const RootDir> rootOwned_;       // guarded by rootMu_
  mutable std::atomic<const RootDir*> rootHeld_{nullptr};  // rootOwned_ once it is set
  std::mutex statMu_;                                // guards statPool_
  std::shared_ptr<common::WorkerPool> statPool_;  // released with the backend
};

// The backend over rootPath; touches no file.
vfs::FsReaderPtr NewFs(const std::string& rootPath);

// Whether cleaning key (base::path::Clean) gives key itself, a path relative to the root with
// nothing to resolve: not empty, no leading or trailing "/", no empty, "." or ".." element.
// Keys of a listing all are, and are taken as they are.
bool IsCleanRelative(std::string_view key);

// The retry decision for an error of Stat and Lstat (no error gives no error).
base::Error mapError(const base::Error& err);

}  // namespace backend::local
