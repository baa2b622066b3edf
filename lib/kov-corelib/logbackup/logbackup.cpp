/*
 * Builds a rotating log writer from a few options and the host's name and address. CreateRotateLog
 * supplies the real host and clock to detail::CreateRotateLogOn, which reads the options, derives
 * the file pattern, link name and glob, and creates the writer. The writer calls RenameHandler
 * when it changes files, which gives the finished file its final name. The periodic removal is
 * started last, and only once a writer exists.
 */
#include "lib/kov-corelib/logbackup/logbackup.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

#include "lib/base/errno_text.h"
#include "lib/kov-corelib/env/host.h"
#include "lib/kov-corelib/logbackup/naming.h"
#include "lib/kov-corelib/logbackup/remove_task.h"
#include "lib/trace/log/logger.h"

namespace kov_corelib::logbackup {
namespace {

// Reads an integer option value of any integral type.
bool IntValue(const std::any& v, int64_t* out) {
  // any_cast matches only the exact stored type and does no conversion, so each accepted type
  // needs its own line.
  if (const int* i = std::any_cast<int>(&v)) return *out = *i, true;
  if (const int64_t* i = std::any_cast<int64_t>(&v)) return *out = *i, true;
  if (const long long* i = std::any_cast<long long>(&v)) return *out = *i, true;
  if (const unsigned* i = std::any_cast<unsigned>(&v)) return *out = *i, true;
  // Values above the int64_t maximum are capped, as a plain conversion would turn them negative.
  if (const uint64_t* i = std::any_cast<uint64_t>(&v)) {
    *out = *i > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
               ? std::numeric_limits<int64_t>::max()
               : static_cast<int64_t>(*i);
    return true;
  }
  return false;
}

// v * unit, saturated instead of wrapping.
int64_t Scaled(int64_t v, int64_t unit) {
  // Dividing the maximum avoids the overflow the product could have. With a unit of 1000000000,
  // anything above 9223372036 seconds becomes the maximum. Only the upper end is guarded; callers
  // pass positive values.
  if (v > std::numeric_limits<int64_t>::max() / unit) return std::numeric_limits<int64_t>::max();
  return v * unit;
}

}  // namespace

Option WithRemoveMode() { return rotatelogs::option::New(std::string(removeModeKey), true); }

Option WithAliveTime(int64_t hours) {
  return rotatelogs::option::New(std::string(aliveTimeKey), hours);
}

void RenameHandler::Handle(const rotatelogs::Event& e) {
  if (e.Type() != rotatelogs::FileRotatedEventType) {
    trace::log::Debug("the event is not file rotate.");
    return;
  }
  const auto* rotated = dynamic_cast<const rotatelogs::FileRotatedEvent*>(&e);
  // The previous name is empty when the first file is opened, and then there is nothing to rename.
  if (!rotated || rotated->PreviousFile().empty()) return;
  const std::string& prev = rotated->PreviousFile();
  // The number a size rotation adds is kept: "c.Active.log.2" becomes "c.Dormant.log.2".
  const std::string finished = generateNewLogName(prev);
  if (std::rename(prev.c_str(), finished.c_str()) != 0) {
    base::Error cause = base::New(base::HostPathErrorText("rename", prev + " " + finished, errno));
    trace::log::Errorf("rename log file:%s fail, cause:%v", prev, cause);
  }
  trace::log::Warnf("rename log file:%s to %s", prev, finished);
}

base::Result<std::shared_ptr<rotatelogs::RotateLogs>> CreateRotateLog(
    std::string_view logPath, std::string_view component, std::string_view logType,
    int64_t rotationTime, int64_t rotationSize, const std::vector<Option>& options) {
  return detail::CreateRotateLogOn(detail::RealHost(), logPath, component, logType, rotationTime,
                                   rotationSize, options);
}

namespace detail {

Host RealHost() {
  // The system clock is not owned here, so the shared pointer gets a deleter that does nothing.
  return Host{env::GetHostName(), env::GetHostIPToB(),
              std::shared_ptr<const base::Clock>(&base::SystemClock(), [](const base::Clock*) {})};
}

// Takes the host's facts and clock as a parameter, so that file names and the removal's timing can
// be fixed by the caller. A failure is logged and returned, and then no removal is started.
base::Result<std::shared_ptr<rotatelogs::RotateLogs>> CreateRotateLogOn(
    const Host& host, std::string_view logPath, std::string_view component,
    std::string_view logType, int64_t rotationTime, int64_t rotationSize,
    const std::vector<Option>& options) {
  bool removeMode = false;
  int64_t rotationCount = kDefaultRotationCount;
  int64_t aliveHours = kDefaultAliveHours;
  base::Error optErr;
  // Options are applied in order, so a later one of the same name wins, and unknown names are
  // ignored. After a value of the wrong type the loop goes on, but only the first such error is
  // kept.
  for (const Option& o : options) {
    bool ok = true;
    if (o.Name() == removeModeKey) {
      const bool* b = std::any_cast<bool>(&o.Value());
      ok = b != nullptr;
      if (ok) removeMode = *b;
    } else if (o.Name() == aliveTimeKey) {
      ok = IntValue(o.Value(), &aliveHours);
    } else if (o.Name() == rotationCountKey) {
      ok = IntValue(o.Value(), &rotationCount);
    }
    if (!ok && !optErr) optErr = base::New("option " + o.Name() + " has a value of the wrong type");
  }

  const std::string filePattern = generateLogName(logPath, component, logType, host.name, host.addr);
  const std::string linkName = generateLinkName(logPath, component, logType);
  // Derived from the pattern, with wildcards for the time fields and the finished ending. The
  // count limit thus applies to finished files of this host and component, not to the one being
  // written.
  const std::string dormantGlob = generateDormantLogGlobPattern(filePattern);

  const int64_t seconds = rotationTime > 0 ? rotationTime : kDefaultRotationSeconds;
  const int64_t mb = rotationSize > 0 ? rotationSize : kDefaultRotationMB;
  // An option error takes the same way out as a failed creation, so both are logged and returned
  // in one place. A negative count becomes 0 before the cast, since -1 as unsigned would be an
  // enormous limit.
  base::Result<std::shared_ptr<rotatelogs::RotateLogs>> writer =
      optErr ? base::Result<std::shared_ptr<rotatelogs::RotateLogs>>(optErr)
             : rotatelogs::New(
                   filePattern,
                   {
                       rotatelogs::WithLinkName(linkName),
                       rotatelogs::WithRotationTime(base::Duration(Scaled(seconds, 1000000000))),
                       rotatelogs::WithRotationSize(Scaled(mb, 1048576)),
                       rotatelogs::WithMaxAge(base::Duration(-1)),
                       rotatelogs::WithRotationCount(
                           static_cast<uint64_t>(rotationCount > 0 ? rotationCount : 0)),
                       rotatelogs::WithGlobPattern(dormantGlob),
                       rotatelogs::WithHandler(std::make_shared<RenameHandler>()),
                       rotatelogs::option::New(std::string(rotatelogs::optkeyClock), host.clock),
                   });
  if (!writer.ok()) {
    trace::log::Errorf("build rotate-log output error, %v", writer.err());
    return writer.err();
  }
  // Comes after the error return, so a refused pattern or option leaves no background task behind.
  if (removeMode) {
    trace::log::Warn("create rotatelogs with remove mode, sdk will remove log file by self.");
    // The task runs on the host's clock, so a fake clock given by the caller drives its hours as
    // well.
    startPeriodRemoveTask(std::string(component), std::string(logPath), aliveHours, host.clock);
  }
  return writer;
}

}  // namespace detail

}  // namespace kov_corelib::logbackup
