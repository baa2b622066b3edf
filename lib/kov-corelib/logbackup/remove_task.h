// Removal of old log files: one pass walks the log directory tree and
// deletes the component's files not modified within the alive time; the
// periodic task runs a pass at once and then every hour. A panic in a pass is
// reported and the next pass still runs. Any thread may start or stop tasks.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "lib/base/clock.h"
#include "lib/base/duration.h"
#include "lib/base/error.h"

namespace kov_corelib::logbackup {

inline constexpr base::Duration kRemoveInterval = base::Hour;

// The state of one removal pass.
struct walkHandler {
  std::string component;
  base::Duration aliveTime;
  const base::Clock* clock = &base::SystemClock();

  // Visits one walked entry; info_err is the error of reading it.
  base::Error filterFileAndRemove(const std::string& path, bool isDir, base::Time modTime,
                                  const base::Error& info_err) const;
};

// One removal pass under logPath; returns the error that ended it, if any.
base::Error removeDormantLog(const std::string& component, const std::string& logPath,
                             base::Duration aliveTime, const base::Clock& clock);

// Starts the hourly removal of component's files under logPath.
void startPeriodRemoveTask(std::string component, std::string logPath, int64_t aliveHours,
                           std::shared_ptr<const base::Clock> clock);

// Asks every periodic removal task to stop and waits (at most `timeout`) until
// they have ended; true when all ended. Tasks notice the request within one
// second of their clock.
bool StopPeriodRemoveTasks(base::Duration timeout = 5 * base::Second);

namespace detail {

// A background loop that runs `pass` at once and then every `interval` of
// `clock` until stopped. An exception from a pass is reported through the
// library's panic guard and the loop goes on.
class PeriodicTask {
 public:
  static std::shared_ptr<PeriodicTask> Start(std::string name, std::function<void()> pass,
                                             base::Duration interval,
                                             std::shared_ptr<const base::Clock> clock);
  void RequestStop() { stop_.store(true); }
  bool Ended() const { return ended_.load(); }

 private:
  PeriodicTask() = default;
  void Loop();

  std::function<void()> pass_;
  base::Duration interval_;
  std::shared_ptr<const base::Clock> clock_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> ended_{false};
};

}  // namespace detail

}  // namespace kov_corelib::logbackup
