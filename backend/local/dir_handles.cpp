#include "backend/local/dir_handles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace backend::local {

DirHandle::~DirHandle() { ::close(fd_); }

std::shared_ptr<const DirHandle> DirHandles::Get(const std::string& name) {
  std::shared_ptr<const DirHandle> held;
  {
    std::lock_guard<std::mutex> g(mu_);
    auto it = slots_.find(name);
    if (it == slots_.end()) {
      if (slots_.size() >= kMaxHandles) slots_.erase(slots_.begin());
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
    held = open(name);
    opened(name, held);
    return held;
  }
  // The handle names the directory the root holds under name only while the root's entry
  // is still that directory: an entry renamed away or replaced (by a link, or another
  // directory) since the handle was opened is no longer what name resolves to.
  struct stat st;
  if (::fstatat(rootFd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
      held->Is(st.st_dev, st.st_ino)) {
    return held;
  }
  std::lock_guard<std::mutex> g(mu_);
  auto it = slots_.find(name);
  if (it != slots_.end() && it->second.handle == held) slots_.erase(it);
  return nullptr;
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
