/*
 * Deletes expired log files from background threads. startPeriodRemoveTask wraps removeDormantLog
 * in a PeriodicTask and records the task in a process-wide registry; a pass walks the tree and
 * hands its entries to walkHandler, which picks the files to unlink. An error from the handler
 * ends that pass, and the loop tries again after the interval. StopPeriodRemoveTasks empties the
 * registry, sets the stop flags and polls until the loops report their end.
 */
#include "lib/kov-corelib/logbackup/remove_task.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "lib/base/errno_text.h"
#include "lib/base/path.h"
#include "lib/base/thread.h"
#include "lib/kov-corelib/common/recover.h"
#include "lib/kov-corelib/logbackup/naming.h"
#include "lib/trace/log/logger.h"

namespace kov_corelib::logbackup {
namespace {

base::Error PathError(std::string_view op, const std::string& path, int err) {
  return base::New(base::HostPathErrorText(op, path, err));
}

using WalkFunc = std::function<base::Error(const std::string& path, bool isDir, base::Time modTime,
                                           const base::Error& err)>;

base::Time ModTime(const struct stat& st) {
  return base::Time::Unix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
}

// Collects the names and closes the directory before any entry is visited, so deletions do not
// disturb the listing and a deep walk holds no descriptor per level.
base::Error ReadDirNames(const std::string& dir, std::vector<std::string>* names) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return PathError("open", dir, errno);
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") names->emplace_back(n);
  }
  ::closedir(d);
  std::sort(names->begin(), names->end());
  return {};
}

// The directory walk: the entry itself, then (for a directory) its entries
// in lexical order, recursively, never following symbolic links. The first
// error that fn returns ends the walk.
base::Error Walk(const std::string& path, const struct stat& st, const WalkFunc& fn) {
  const bool isDir = S_ISDIR(st.st_mode);
  if (!isDir) return fn(path, false, ModTime(st), {});
  std::vector<std::string> names;
  base::Error readErr = ReadDirNames(path, &names);
  if (base::Error err = fn(path, true, ModTime(st), readErr)) return err;
  // fn accepted the read error, so only this directory is skipped and the walk goes on with its
  // siblings.
  if (readErr) return {};
  for (const std::string& name : names) {
    const std::string child = base::path::Join(path, name);
    struct stat cst;
    if (::lstat(child.c_str(), &cst) != 0) {
      if (base::Error err = fn(child, false, base::Time(), PathError("lstat", child, errno))) return err;
      continue;
    }
    if (base::Error err = Walk(child, cst, fn)) return err;
  }
  return {};
}

base::Error WalkTree(const std::string& root, const WalkFunc& fn) {
  struct stat st;
  if (::lstat(root.c_str(), &st) != 0) return fn(root, false, base::Time(), PathError("lstat", root, errno));
  return Walk(root, st, fn);
}

bool Contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

// The tasks started by startPeriodRemoveTask, for StopPeriodRemoveTasks.
struct Registry {
  std::mutex mu;
  std::vector<std::shared_ptr<detail::PeriodicTask>> tasks;
};

Registry& Tasks() {
  // Not freed, so a caller running during static destruction still finds a live mutex and list.
  static Registry* r = new Registry;
  return *r;
}

}  // namespace

base::Error walkHandler::filterFileAndRemove(const std::string& path, bool isDir, base::Time modTime,
                                             const base::Error& info_err) const {
  if (info_err) {
    trace::log::Errorf("Walk path %s error", path);
    return info_err;
  }
  if (isDir) return {};
  const std::string name = base::path::Base(path);
  // The marker may stand anywhere in the name, so files with a generation suffix count too, while
  // a link such as app.log has no marker and stays.
  const bool ours = name.rfind(component, 0) == 0 &&
                    (Contains(name, kDormantMarker) || Contains(name, kActiveMarker));
  // The age test is strict: with an alive time of 2 hours, a file modified at 10:00 survives a
  // pass at exactly 12:00 and goes at a later one.
  if (!ours || !clock->Now().After(modTime.Add(aliveTime))) return {};
  if (::unlink(path.c_str()) != 0) {
    base::Error err = PathError("remove", path, errno);
    trace::log::Errorf("Remove %s log failed, err:%v", component, err);
    return err;
  }
  trace::log::Infof("remove %s log success, log file:%s", component, name);
  return {};
}

base::Error removeDormantLog(const std::string& component, const std::string& logPath,
                             base::Duration aliveTime, const base::Clock& clock) {
  trace::log::Warnf("Start remove log task, walk Path is %s", logPath);
  walkHandler w{component, aliveTime, &clock};
  // An empty log path names the working directory, as for the log files.
  const std::string root = logPath.empty() ? std::string(".") : logPath;
  base::Error err = WalkTree(root, [&](const std::string& path, bool isDir, base::Time modTime,
                                       const base::Error& e) {
    return w.filterFileAndRemove(path, isDir, modTime, e);
  });
  if (err) trace::log::Warnf("scan file err:%v", err);
  return err;
}

void startPeriodRemoveTask(std::string component, std::string logPath, int64_t aliveHours,
                           std::shared_ptr<const base::Clock> clock) {
  const base::Duration alive = base::Duration(aliveHours) * base::Hour.Nanoseconds();
  // The pass borrows the clock through this pointer, taken before the move below empties the
  // shared one; the PeriodicTask owns the clock and outlives its passes. It must not be null.
  const base::Clock* c = clock.get();
  auto task = detail::PeriodicTask::Start(
      "log_remove",
      [component = std::move(component), logPath = std::move(logPath), alive, c] {
        removeDormantLog(component, logPath, alive, *c);
      },
      kRemoveInterval, std::move(clock));
  Registry& r = Tasks();
  std::lock_guard<std::mutex> g(r.mu);
  // Drops finished tasks, including those whose thread did not start, so repeated starts do not
  // grow the list.
  std::erase_if(r.tasks, [](const auto& t) { return t->Ended(); });
  r.tasks.push_back(std::move(task));
}

bool StopPeriodRemoveTasks(base::Duration timeout) {
  std::vector<std::shared_ptr<detail::PeriodicTask>> tasks;
  {
    Registry& r = Tasks();
    std::lock_guard<std::mutex> g(r.mu);
    // Takes the list out under the lock and waits without it, so other threads can start tasks
    // meanwhile; this call does not stop those.
    tasks.swap(r.tasks);
  }
  // All are asked before the first wait, so they wind down side by side within one deadline.
  for (const auto& t : tasks) t->RequestStop();
  const base::MonoTime deadline = base::MonoNow() + timeout.chrono();
  for (const auto& t : tasks) {
    while (!t->Ended()) {
      if (base::MonoNow() > deadline) return false;
      base::Sleep(base::Millisecond);
    }
  }
  return true;
}

namespace detail {

std::shared_ptr<PeriodicTask> PeriodicTask::Start(std::string name, std::function<void()> pass,
                                                  base::Duration interval,
                                                  std::shared_ptr<const base::Clock> clock) {
  std::shared_ptr<PeriodicTask> t(new PeriodicTask());
  t->pass_ = std::move(pass);
  t->interval_ = interval;
  t->clock_ = std::move(clock);
  base::ThreadOptions opts;
  opts.name = std::move(name);
  // Loop reads the fields without a lock, so they are set before the thread starts. The captured
  // shared pointer keeps the task alive until Loop returns, even after the registry has let go of
  // it.
  if (base::Error err = base::Go([t] { t->Loop(); }, opts)) {
    trace::log::Errorf("start log removal task failed, %v", err);
    // No loop will set this flag, and StopPeriodRemoveTasks would wait out its timeout.
    t->ended_.store(true);
  }
  return t;
}

void PeriodicTask::Loop() {
  while (!stop_.load()) {
    // A throwing pass is reported ("detector panic happens: ...") and the
    // loop waits for the next interval as after any other pass.
    common::RunRecovered(pass_, nullptr);
    // The interval counts from the end of a pass: with one hour, a pass of 5 minutes puts the next
    // start 65 minutes after its own.
    const auto start = clock_->Mono();
    for (;;) {
      if (stop_.load()) break;
      base::Duration left = interval_ - clock_->Since(start);
      if (left <= base::Duration(0)) break;
      // Sleeps in slices of at most one second to notice a stop request soon; a pass already
      // running is finished first.
      clock_->Sleep(std::min(left, base::Second));
    }
  }
  ended_.store(true);
}

}  // namespace detail

}  // namespace kov_corelib::logbackup
