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
    auto it = handles_.find(name);
    if (it == handles_.end()) {
      remember(name, nullptr);
      return nullptr;
    }
    held = it->second;
  }
  if (!held) {
    held = open(name);
    std::lock_guard<std::mutex> g(mu_);
    if (held) {
      remember(name, held);
    } else {
      handles_.erase(name);
    }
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
  auto it = handles_.find(name);
  if (it != handles_.end() && it->second == held) handles_.erase(it);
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

void DirHandles::remember(const std::string& name, std::shared_ptr<const DirHandle> handle) {
  auto it = handles_.find(name);
  if (it != handles_.end()) {
    it->second = std::move(handle);
    return;
  }
  if (handles_.size() >= kMaxHandles) handles_.erase(handles_.begin());
  handles_.emplace(name, std::move(handle));
}

}  // namespace backend::local
