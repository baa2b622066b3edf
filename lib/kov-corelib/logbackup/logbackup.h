// The system's rotating log writer: files named after the component, the
// period, the host and its address, "Active.log" while written and
// "Dormant.log" once finished, a link to the file in use, a count limit at
// every rotation and, in remove mode, an hourly removal of old files.
// CreateRotateLog may be called from any thread; the writer is thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/clock.h"
#include "lib/base/result.h"
#include "lib/kov-corelib/logbackup/rotatelogs/option/option.h"
#include "lib/kov-corelib/logbackup/rotatelogs/rotatelogs.h"

namespace kov_corelib::logbackup {

using Option = rotatelogs::option::Option;

inline constexpr std::string_view removeModeKey = "removeModeKey";        // bool
inline constexpr std::string_view aliveTimeKey = "aliveTimeKey";          // integer hours
inline constexpr std::string_view rotationCountKey = "rotationCountKey";  // integer

inline constexpr int64_t kDefaultAliveHours = 72;
inline constexpr int64_t kDefaultRotationCount = 100;
inline constexpr int64_t kDefaultRotationSeconds = 60;
inline constexpr int64_t kDefaultRotationMB = 400;

Option WithRemoveMode();
Option WithAliveTime(int64_t hours);

// Builds the writer under logPath for component (and logType when not
// empty): rotation every rotationTime seconds (60 when not positive), at
// rotationSize MB (400 when not positive), at most the rotation count of
// finished files kept, finished files renamed to "Dormant.log". With remove
// mode, starts the hourly removal of the component's files older than the
// alive time.
base::Result<std::shared_ptr<rotatelogs::RotateLogs>> CreateRotateLog(
    std::string_view logPath, std::string_view component, std::string_view logType,
    int64_t rotationTime, int64_t rotationSize, const std::vector<Option>& options);

// Renames the previous file of every file-rotated event to its finished name.
class RenameHandler : public rotatelogs::Handler {
 public:
  void Handle(const rotatelogs::Event& e) override;
};

namespace detail {

// What CreateRotateLog looks up on the host, fixed by tests.
struct Host {
  std::string name;
  std::string addr;
  std::shared_ptr<const base::Clock> clock;
};
Host RealHost();

base::Result<std::shared_ptr<rotatelogs::RotateLogs>> CreateRotateLogOn(
    const Host& host, std::string_view logPath, std::string_view component,
    std::string_view logType, int64_t rotationTime, int64_t rotationSize,
    const std::vector<Option>& options);

}  // namespace detail

}  // namespace kov_corelib::logbackup
