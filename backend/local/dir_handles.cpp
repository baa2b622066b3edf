#include "backend/local/dir_handles.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

namespace backend::local {

namespace {

// The handle a thread used last: of which table and name. Held weakly, so that a handle the
// table lets go of is closed with its last user, not kept open by a thread that used it once.
struct lastUse {
  uint64_t table = 0;
  std::string name;
  std::weak_ptr<const DirHandle> handle;
};
thread_local lastUse tlLast;

std::atomic<uint64_t> nextTableId{1};

}  // namespace

DirHandle::~DirHandle() { ::close(fd_); }

size_t DirHandles::MaxHandles() {
  static const size_t bound = [] {
    struct rlimit rl;
    if (::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return kMaxHandles;
    return std::clamp<size_t>(static_cast<size_t>(rl.rlim_cur / 8), kMinHandles, kMaxHandles);
  }();
  return bound;
}

DirHandles::DirHandles(int rootFd)
    : rootFd_(rootFd), id_(nextTableId.fetch_add(1)), maxHandles_(MaxHandles()) {}

bool DirHandles::stillNamed(const std::string& name, const DirHandle& held) const {
  // The handle names the directory the root holds under name only while the root's entry
  // is still that directory: an entry renamed away or replaced (by a link, or another
  // directory) since the handle was opened is no longer what name resolves to.
  struct stat st;
  return ::fstatat(rootFd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
         held.Is(st.st_dev, st.st_ino);
}

void DirHandles::drop(const std::string& name, const std::shared_ptr<const DirHandle>& held) {
  if (tlLast.table == id_ && tlLast.name == name) tlLast = lastUse{};
  std::lock_guard<std::mutex> g(mu_);
  auto it = slots_.find(name);
  if (it != slots_.end() && it->second.handle == held) slots_.erase(it);
}

std::shared_ptr<const DirHandle> DirHandles::Get(const std::string& name) {
  std::shared_ptr<const DirHandle> held;
  if (tlLast.table == id_ && tlLast.name == name) held = tlLast.handle.lock();
  const bool threadsLast = held != nullptr;
  if (!held) {
    std::lock_guard<std::mutex> g(mu_);
    auto it = slots_.find(name);
    if (it == slots_.end()) {
      if (slots_.size() >= maxHandles_) slots_.erase(slots_.begin());
      slots_.emplace(name, slot{});
      return nullptr;
    }
    if (!it->second.handle) {
      if (it->second.opening) return nullptr;
      it->second.opening = true;
    } else {
      held = it->second.handle;
    }
  }
  if (!held) {
    // Just opened: it is the directory the root holds under name now.
    held = open(name);
    opened(name, held);
  } else if (!stillNamed(name, *held)) {
    drop(name, held);
    return nullptr;
  }
  if (held && !threadsLast) {
    tlLast.table = id_;
    tlLast.name = name;
    tlLast.handle = held;
  }
  return held;
}

std::shared_ptr<const DirHandle> DirHandles::open(const std::string& name) const {
  // One component opened without following: the directory itself, never a link's target.
  const int fd = ::openat(rootFd_, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return nullptr;
  }
  return std::make_shared<const DirHandle>(fd, st.st_dev, st.st_ino);
}

void DirHandles::opened(const std::string& name, const std::shared_ptr<const DirHandle>& handle) {
  std::lock_guard<std::mutex> g(mu_);
  auto it = slots_.find(name);
  // Forgotten meanwhile (the table was full): the caller still uses what it opened.
  if (it == slots_.end()) return;
  if (handle) {
    it->second.handle = handle;
    it->second.opening = false;
  } else {
    slots_.erase(it);
  }
}

}  // namespace backend::local
