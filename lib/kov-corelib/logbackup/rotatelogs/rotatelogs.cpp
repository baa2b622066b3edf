#include "lib/kov-corelib/logbackup/rotatelogs/rotatelogs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <any>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "lib/base/errno_text.h"
#include "lib/base/fmt.h"
#include "lib/base/path.h"
#include "lib/base/regular_file.h"
#include "lib/base/thread.h"
#include "lib/kov-corelib/logbackup/rotatelogs/file_path.h"

namespace kov_corelib::logbackup::rotatelogs {
namespace {

// The platform's error text for a failed file operation: "<op> <path>: <reason>".
base::Error PathError(std::string_view op, const std::string& path, int err) {
  return base::New(base::HostPathErrorText(op, path, err));
}

// mkdir -p: creates dir and its missing parents.
base::Error MkdirAll(const std::string& dir) {
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return PathError("mkdir", dir, ENOTDIR);
  }
  std::string parent = base::path::Dir(dir);
  if (parent != dir && parent != "." && parent != "/") {
    if (base::Error err = MkdirAll(parent)) return err;
  }
  if (::mkdir(dir.c_str(), kDirMode) != 0 && errno != EEXIST) return PathError("mkdir", dir, errno);
  return {};
}

bool Exists(const std::string& name) {
  struct stat st;
  return ::stat(name.c_str(), &st) == 0;
}

bool HasSuffix(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Runs f on a background thread; false when no thread could be started.
bool Background(std::string name, std::function<void()> f) {
  base::ThreadOptions opts;
  opts.name = std::move(name);
  return base::Go(std::move(f), opts).ok();
}

std::function<void(const std::string&)>& refusedFileNotice() {
  static std::function<void(const std::string&)> notice;
  return notice;
}

void PrintToStderr(const std::string& line) {
  ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
  (void)ignored;
}

template <class T>
bool Take(const Option& o, T* out) {
  const T* v = std::any_cast<T>(&o.Value());
  if (!v) return false;
  *out = *v;
  return true;
}

// Closes and deletes the lock file of one rotation when it goes out of scope.
class cleanupGuard {
 public:
  cleanupGuard(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  ~cleanupGuard() { Run(); }
  void Run() {
    if (fd_ < 0) return;
    ::close(fd_);
    ::unlink(name_.c_str());
    fd_ = -1;
  }

 private:
  int fd_;
  std::string name_;
};

}  // namespace

Option WithLinkName(std::string name) { return option::New(std::string(optkeyLinkName), std::move(name)); }
Option WithMaxAge(base::Duration d) { return option::New(std::string(optkeyMaxAge), d); }
Option WithRotationTime(base::Duration d) { return option::New(std::string(optkeyRotationTime), d); }
Option WithRotationSize(int64_t bytes) { return option::New(std::string(optkeyRotationSize), bytes); }
Option WithRotationCount(uint64_t n) { return option::New(std::string(optkeyRotationCount), n); }
Option WithHandler(std::shared_ptr<Handler> h) {
  return option::New(std::string(optkeyHandler), std::move(h));
}
Option WithGlobPattern(std::string pattern) {
  return option::New(std::string(optkeyGlobPattern), std::move(pattern));
}

namespace detail {
bool CandidateLess(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}
}  // namespace detail

base::Result<std::shared_ptr<RotateLogs>> New(std::string_view pattern,
                                              const std::vector<Option>& options) {
  std::string globPattern = GlobFromPattern(pattern);
  base::Result<Pattern> compiled = Pattern::Compile(pattern);
  if (!compiled.ok()) return base::Wrap(compiled.err(), "invalid strftime pattern");

  std::shared_ptr<RotateLogs> rl(new RotateLogs());
  rl->clock_ = std::shared_ptr<const base::Clock>(&base::SystemClock(), [](const base::Clock*) {});
  rl->rotationTime_ = 24 * base::Hour;
  for (const Option& o : options) {
    const std::string& name = o.Name();
    bool ok = true;
    if (name == optkeyLinkName) {
      ok = Take(o, &rl->linkName_);
    } else if (name == optkeyMaxAge) {
      ok = Take(o, &rl->maxAge_);
      if (rl->maxAge_ < base::Duration(0)) rl->maxAge_ = base::Duration(0);
    } else if (name == optkeyRotationTime) {
      ok = Take(o, &rl->rotationTime_);
      if (rl->rotationTime_ < base::Duration(0)) rl->rotationTime_ = base::Duration(0);
    } else if (name == optkeyRotationSize) {
      ok = Take(o, &rl->rotationSize_);
      if (rl->rotationSize_ < 0) rl->rotationSize_ = 0;
    } else if (name == optkeyRotationCount) {
      ok = Take(o, &rl->rotationCount_);
    } else if (name == optkeyHandler) {
      ok = Take(o, &rl->eventHandler_);
    } else if (name == optkeyGlobPattern) {
      ok = Take(o, &globPattern);
    } else if (name == optkeyClock) {
      ok = Take(o, &rl->clock_) && rl->clock_ != nullptr;
    } else if (name == optkeyForceNewFile) {
      rl->forceNewFile_ = true;
    }
    if (!ok) return base::New("option " + name + " has a value of the wrong type");
  }
  if (rl->maxAge_ > base::Duration(0) && rl->rotationCount_ > 0) {
    return base::New("options MaxAge and RotationCount cannot be both set");
  }
  if (rl->maxAge_ == base::Duration(0) && rl->rotationCount_ == 0) rl->maxAge_ = 7 * 24 * base::Hour;
  rl->globPattern_ = std::move(globPattern);
  rl->pattern_ = std::move(*compiled);
  return rl;
}

RotateLogs::~RotateLogs() {
  if (outFh_ >= 0) ::close(outFh_);
}

// The period name: the clock's time truncated to the rotation time, counted
// from January 1 of year 1. A non-UTC time is truncated on its wall-clock
// reading, so periods that divide a day start at local midnight. The name of
// the last second asked for is kept: when the rotation time is a whole number
// of seconds, every instant of one second in one zone has the same name (zone
// offsets are whole seconds and no conversion is finer than a second).
const std::string& RotateLogs::genFilename() {
  base::Time now = clock_->Now();
  const bool wholeSeconds = rotationTime_ % base::Second == base::Duration(0);
  const int64_t second = now.Unix();
  if (wholeSeconds && periodNameValid_ && second == periodSecond_ &&
      now.Location() == periodLocation_) {
    return periodName_;
  }
  base::Time base;
  if (now.Location().IsUTC()) {
    base = now.Truncate(rotationTime_);
  } else {
    base::Time wall = base::Date(now.Year(), now.Month(), now.Day(), now.Hour(), now.Minute(),
                                 now.Second(), now.Nanosecond(), base::Location::UTC());
    base = wall.Truncate(rotationTime_);
  }
  periodName_ = pattern_.Format(base);
  periodNameValid_ = wholeSeconds;
  periodSecond_ = second;
  periodLocation_ = now.Location();
  return periodName_;
}

// The size test: the file named curFn_ has reached the size limit. The open
// file is asked first (no path lookup); only when it has reached the limit
// is the name itself asked, since another process may have renamed the file
// away from the name, and then the name's file decides.
bool RotateLogs::reachedRotationSize() const {
  if (curFn_.empty() || rotationSize_ <= 0) return false;
  struct stat st;
  if (outFh_ >= 0 && ::fstat(outFh_, &st) == 0 && st.st_size < rotationSize_) return false;
  return ::stat(curFn_.c_str(), &st) == 0 && st.st_size >= rotationSize_;
}

base::IoResult RotateLogs::Write(const uint8_t* p, size_t n) {
  std::unique_lock<std::shared_mutex> lock(mutex_);
  base::Result<int> fd = getWriter_nolock(false, false);
  if (!fd.ok()) {
    base::Error err = base::Wrap(fd.err(), "failed to acquite target io.Writer");
    if (noteRefused_nolock(err)) {
      lock.unlock();  // the notice may log, and a log line may come back here
      const std::string text = "log lines are lost until a log file opens: " + err.Message();
      PrintToStderr(text + "\n");
      if (const auto& notice = refusedFileNotice()) notice(text);
    }
    return {0, err};
  }
  if (*fd < 0) return {0, base::New("invalid argument")};  // closed by Close
  refused_.clear();
  size_t done = 0;
  while (done < n) {
    ssize_t w = ::write(*fd, p + done, n - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      return {done, PathError("write", curFn_, errno)};
    }
    done += static_cast<size_t>(w);
  }
  return {done, {}};
}

// A file that cannot be opened loses every line written while it is the period's file: true
// for the first loss of each refusal, which is told; the later ones are not.
bool RotateLogs::noteRefused_nolock(const base::Error& err) {
  constexpr size_t kMaxRemembered = 64;
  return refused_.size() < kMaxRemembered && refused_.insert(err.Message()).second;
}

void SetRefusedFileNotice(std::function<void(const std::string& text)> notice) {
  refusedFileNotice() = std::move(notice);
}

base::Error RotateLogs::Rotate() {
  std::unique_lock<std::shared_mutex> lock(mutex_);
  base::Result<int> fd = getWriter_nolock(true, true);
  return fd.ok() ? base::Error() : fd.err();
}

std::string RotateLogs::CurrentFileName() const {
  std::shared_lock<std::shared_mutex> lock(mutex_);
  return curFn_;
}

base::Error RotateLogs::Close() {
  std::unique_lock<std::shared_mutex> lock(mutex_);
  if (outFh_ >= 0) {
    ::close(outFh_);
    outFh_ = -1;
  }
  return {};
}

// Moves to the file now at the name in use, with the checks of every open (a file there with
// other names gets a new file at the name); when it cannot be opened, the file in use goes on.
void RotateLogs::reopenAtName_nolock() {
  base::Result<int> opened =
      base::OpenRegularFile(curFn_, O_WRONLY | O_APPEND | O_CREAT,
                            {.mode = kFileMode, .errnoText = base::HostErrnoText, .replaceLinked = true});
  if (!opened.ok()) return;
  ::close(outFh_);
  outFh_ = *opened;
}

base::Result<int> RotateLogs::getWriter_nolock(bool bailOnRotateFail, bool useGenerationalNames) {
  uint64_t generation = generation_;
  const bool samePeriod = genFilename() == curBaseFn_;
  const bool sizeRotation = reachedRotationSize();
  // The common case: the open file goes on, and nothing is copied. The name is looked at once a
  // second at most (at the first line of each second), not at every line: a new regular file
  // another writer put there is followed, and a file in use that gained other names (a backup's
  // hard link) gives way to a new file at the name.
  if (samePeriod && !useGenerationalNames && !sizeRotation) {
    if (periodSecond_ != nameLookSecond_) {
      nameLookSecond_ = periodSecond_;
      if (outFh_ >= 0 && !curFn_.empty() && base::MovesOnAtName(outFh_, curFn_)) reopenAtName_nolock();
    }
    return outFh_;
  }

  const std::string previousFn = curFn_;
  const std::string baseFn = periodName_;
  std::string filename;
  bool fresh;
  if (samePeriod) {
    fresh = true;
    generation++;
  } else {
    generation = 0;
    fresh = sizeRotation || forceNewFile_;
    if (!fresh) filename = baseFn;
  }
  if (fresh) {
    for (;;) {
      std::string name = generation == 0 ? baseFn : baseFn + "." + std::to_string(generation);
      if (!Exists(name)) {
        filename = std::move(name);
        break;
      }
      generation++;
    }
  }

  const std::string dir = base::path::Dir(filename);
  if (base::Error err = MkdirAll(dir)) {
    return base::Wrap(err, base::Sprintf("failed to create directory %s", dir));
  }
  // A FIFO or a planted link at the name is refused, never waited on or followed. A file with
  // other names (a backup's hard link, or one planted) gets a new file at the name: the lines
  // go on, the other names keep their bytes.
  base::Result<int> opened = base::OpenRegularFile(
      filename, O_WRONLY | O_APPEND | O_CREAT,
      {.mode = kFileMode, .errnoText = base::HostErrnoText, .replaceLinked = true});
  if (!opened.ok()) {
    return base::New(base::Sprintf("failed to open file %s: %s", filename, opened.err().Message()));
  }
  const int fd = *opened;

  if (base::Error err = rotate_nolock(filename)) {
    base::Error wrapped = base::Wrap(err, "failed to rotate");
    if (bailOnRotateFail) {
      ::close(fd);
      return wrapped;
    }
    PrintToStderr(wrapped.Message() + "\n");
  }

  if (outFh_ >= 0) ::close(outFh_);
  outFh_ = fd;
  curBaseFn_ = baseFn;
  curFn_ = filename;
  generation_ = generation;
  nameLookSecond_ = periodSecond_;

  if (eventHandler_) notify(previousFn, filename);
  return fd;
}

void RotateLogs::notify(std::string prev, std::string current) {
  // Never run inline: a handler that logs would write back into this writer
  // while its lock is held.
  std::shared_ptr<Handler> h = eventHandler_;
  if (!Background("rotatelogs_evt", [h, prev, current] { h->Handle(FileRotatedEvent(prev, current)); })) {
    PrintToStderr("failed to start the rotation handler for " + current + "\n");
  }
}

// The bookkeeping of a new file: whoever creates its lock file sets the link
// and cleans up; the lock file is removed again on the way out.
base::Error RotateLogs::rotate_nolock(const std::string& filename) {
  const std::string lockfn = filename + "_lock";
  base::Result<int> opened = base::OpenRegularFile(
      lockfn, O_CREAT | O_EXCL | O_WRONLY, {.mode = kFileMode, .errnoText = base::HostErrnoText});
  if (!opened.ok()) return opened.err();
  const int lockFd = *opened;
  cleanupGuard guard(lockFd, lockfn);

  if (!linkName_.empty()) {
    if (base::Error err = updateLink(filename)) return err;
  }
  return cleanup();
}

base::Error RotateLogs::updateLink(const std::string& filename) {
  const std::string tmpLinkName = filename + "_symlink";
  std::string linkDest = filename;
  const std::string linkDir = base::path::Dir(linkName_);
  const std::string baseDir = base::path::Dir(filename);
  if (linkName_.find(baseDir) != std::string::npos) {
    base::Result<std::string> rel = Rel(linkDir, filename);
    if (!rel.ok()) {
      return base::Wrap(rel.err(), base::Sprintf("failed to evaluate relative path from %#v to %#v",
                                                 baseDir, linkName_));
    }
    linkDest = *rel;
  }
  if (::symlink(linkDest.c_str(), tmpLinkName.c_str()) != 0) {
    return base::Wrap(PathError("symlink", tmpLinkName, errno), "failed to create new symlink");
  }
  if (base::Error err = MkdirAll(linkDir)) {
    return base::Wrap(err, base::Sprintf("failed to create directory %s", linkDir));
  }
  if (::rename(tmpLinkName.c_str(), linkName_.c_str()) != 0) {
    return base::Wrap(PathError("rename", tmpLinkName, errno), "failed to rename new symlink");
  }
  return {};
}

base::Error RotateLogs::cleanup() {
  base::Result<std::vector<std::string>> matches = Glob(globPattern_);
  if (!matches.ok()) return matches.err();

  const base::Time cutoff = clock_->Now().Add(-maxAge_);
  std::vector<std::string> toUnlink;
  for (const std::string& path : *matches) {
    if (HasSuffix(path, "_lock") || HasSuffix(path, "_symlink")) continue;
    struct stat fi, fl;
    if (::stat(path.c_str(), &fi) != 0) continue;
    if (::lstat(path.c_str(), &fl) != 0) continue;
    if (maxAge_ > base::Duration(0)) {
      base::Time mtime = base::Time::Unix(fi.st_mtim.tv_sec, fi.st_mtim.tv_nsec);
      if (mtime.After(cutoff)) continue;
    }
    if (rotationCount_ > 0 && S_ISLNK(fl.st_mode)) continue;
    toUnlink.push_back(path);
  }

  if (rotationCount_ > 0) {
    if (toUnlink.size() < rotationCount_) return {};
    std::sort(toUnlink.begin(), toUnlink.end(), detail::CandidateLess);
    toUnlink.resize(toUnlink.size() - rotationCount_ + 1);
  }
  if (toUnlink.empty()) return {};
  auto removeAll = [files = std::move(toUnlink)] {
    for (const std::string& f : files) ::unlink(f.c_str());
  };
  if (!Background("rotatelogs_del", removeAll)) removeAll();
  return {};
}

}  // namespace kov_corelib::logbackup::rotatelogs
