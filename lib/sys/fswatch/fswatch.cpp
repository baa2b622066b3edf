/*
 * Turns inotify records into events named by path. Add stores each path under the watch descriptor
 * the kernel returns, and Next waits in poll on the inotify descriptor and an eventfd, then
 * resolves the records through that map. Close sets closed_ and makes the eventfd readable, which
 * sends a blocked Next back to its closed_ check. The mutex is not held during poll, so Add and
 * Close can run while Next waits.
 */
#include "lib/sys/fswatch/fswatch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "lib/base/errno_text.h"
#include "lib/base/fmt.h"

namespace sys::fswatch {

const base::Error ErrClosed = base::New("watcher closed");

namespace {

constexpr uint32_t kMask = IN_CREATE | IN_MOVED_TO | IN_MODIFY | IN_CLOSE_WRITE | IN_DELETE |
                           IN_DELETE_SELF | IN_MOVED_FROM | IN_MOVE_SELF | IN_ATTRIB;

uint32_t OpsOf(uint32_t mask) {
  uint32_t op = 0;
  if (mask & (IN_CREATE | IN_MOVED_TO)) op |= Create;
  if (mask & IN_MODIFY) op |= Write;
  if (mask & IN_CLOSE_WRITE) op |= CloseWrite;
  if (mask & (IN_DELETE | IN_DELETE_SELF)) op |= Remove;
  if (mask & (IN_MOVED_FROM | IN_MOVE_SELF)) op |= Rename;
  if (mask & IN_ATTRIB) op |= Chmod;
  return op;
}

}  // namespace

base::Result<std::unique_ptr<Watcher>> Watcher::New() {
  int fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (fd < 0) return base::New("inotify_init1: " + base::ErrnoText(errno));
  int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    // Saved first, because close may overwrite errno.
    int e = errno;
    close(fd);
    return base::New("eventfd: " + base::ErrnoText(e));
  }
  return std::unique_ptr<Watcher>(new Watcher(fd, wake));
}

Watcher::~Watcher() {
  close(fd_);
  close(wake_);
}

base::Error Watcher::Add(const std::string& path) {
  // Held across the system call and the map insert: Next takes the same lock before decoding, so
  // it cannot meet a new descriptor whose path is not stored yet.
  std::lock_guard<std::mutex> g(mu_);
  if (closed_) return ErrClosed;
  int wd = inotify_add_watch(fd_, path.c_str(), kMask);
  if (wd < 0) return base::New(base::Sprintf("add watch %s: %s", path, base::ErrnoText(errno)));
  paths_[wd] = path;
  return {};
}

void Watcher::Close() {
  std::lock_guard<std::mutex> g(mu_);
  if (closed_) return;
  closed_ = true;
  uint64_t one = 1;
  ssize_t n = write(wake_, &one, sizeof one);
  (void)n;
}

base::Error Watcher::Next(std::vector<Event>* events) {
  alignas(inotify_event) char buf[16 * 1024];
  for (;;) {
    {
      std::lock_guard<std::mutex> g(mu_);
      if (closed_) return ErrClosed;
      if (exhausted_) return base::New("no watched path is left");
    }
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return base::New("poll: " + base::ErrnoText(errno));
    }
    // The eventfd is not drained, so it stays readable and later polls return at once too.
    if (fds[1].revents) continue;  // Close was called
    ssize_t n = read(fd_, buf, sizeof buf);
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      return base::New("read inotify events: " + base::ErrnoText(errno));
    }
    size_t before = events->size();
    std::lock_guard<std::mutex> g(mu_);
    for (ssize_t off = 0; off + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
      off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      if (ev->mask & IN_Q_OVERFLOW) return base::New("inotify event queue overflowed");
      // The kernel sends IN_IGNORED once a watch is gone; the descriptor then names nothing more.
      if (ev->mask & IN_IGNORED) {
        paths_.erase(ev->wd);
        if (paths_.empty()) exhausted_ = true;
        continue;
      }
      auto it = paths_.find(ev->wd);
      if (it == paths_.end()) continue;
      uint32_t op = OpsOf(ev->mask);
      if (op == 0) continue;
      Event out;
      out.Name = it->second;
      if (ev->len > 0) {
        // ev->len counts the NUL padding as well: "a.yaml" may arrive with len 16, and strnlen
        // cuts it back to 6.
        std::string name(ev->name, strnlen(ev->name, ev->len));
        out.Name += "/" + name;
      }
      out.Op = op;
      events->push_back(std::move(out));
    }
    // Events win over exhaustion: a batch holding both the removal and the last IN_IGNORED is
    // delivered, and the following call reports the error.
    if (events->size() > before) return {};
    if (exhausted_) return base::New("no watched path is left");
  }
}

}  // namespace sys::fswatch
