// DirHandles: the directories directly below a root, kept open so that a name in one of them is
// described by one stat relative to its directory instead of a resolution from the root. Any
// thread may call Get at once: each thread remembers the handle it used last, which answers its
// next Get of the same name without the table's mutex; a handle stays open while in use.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace backend::local {

// An open directory (O_PATH) and the identity it had when opened; closed with the last holder.
class DirHandle {
 public:
  DirHandle(int fd, dev_t dev, ino_t ino) : fd_(fd), dev_(dev), ino_(ino) {}
  ~DirHandle();
  DirHandle(const DirHandle&) = delete;
  DirHandle& operator=(const DirHandle&) = delete;

  int fd() const { return fd_; }
  // Whether dev and ino name this directory. The handle holds the inode, so its number cannot
  // pass to another file while the handle is open.
  bool Is(dev_t dev, ino_t ino) const { return dev == dev_ && ino == ino_; }

 private:
  int fd_;
  dev_t dev_;
  ino_t ino_;
};

class DirHandles {
 public:
  // rootFd: the root's descriptor (or AT_FDCWD); it outlives this table.
  explicit DirHandles(int rootFd);

  // The directory name (one component, no "." or "..") of the root, when it is a directory
  // and no link at this moment: a held handle is checked against what the root holds under
  // name now (one lstat), so a directory renamed away or replaced by a link since is never
  // used. Null when name is no such directory, or on its first use (a directory is opened on
  // its second use, so a tree of one file per directory costs no more than without the
  // table). A directory replaced since is dropped.
  std::shared_ptr<const DirHandle> Get(const std::string& name);

  // At most this many names are remembered (and directories held open); a full table forgets
  // one to take another. Uploads take the objects of a listing in its order, a directory's
  // names together, but the packs of many directories are uploaded at once: the bound is an
  // eighth of the process's descriptor limit (kMinHandles to kMaxHandles), which leaves the
  // rest for its files and connections. Read once per process.
  static size_t MaxHandles();
  static constexpr size_t kMinHandles = 64;
  static constexpr size_t kMaxHandles = 1024;

 private:
  // What the table knows of one name: the held directory, or that the name was asked for
  // once, or that one thread is opening it (the others take the long way meanwhile, so a
  // directory that many threads start on at once is opened once).
  struct slot {
    std::shared_ptr<const DirHandle> handle;
    bool opening = false;
  };

  std::shared_ptr<const DirHandle> open(const std::string& name) const;
  // Whether the root still holds held under name (one lstat).
  bool stillNamed(const std::string& name, const DirHandle& held) const;
  // Forgets held, which the root no longer holds under name.
  void drop(const std::string& name, const std::shared_ptr<const DirHandle>& held);
  // Stores what the opening thread found (nothing: the name is forgotten).
  void opened(const std::string& name, const std::shared_ptr<const DirHandle>& handle);

  const int rootFd_;
  // Tells this table from every other, for the thread's last handle (an address may be reused).
  const uint64_t id_;
  const size_t maxHandles_;  // MaxHandles()
  std::mutex mu_;
  std::unordered_map<std::string, slot> slots_;  // guarded by mu_
};

}  // namespace backend::local
