// Request-statistics vocabulary: event kinds with their slot and level,
// record levels and event statuses. The predefined events are made once and
// shared read-only by every thread.
#pragma once

#include <cstdint>

#include "lib/tamber/pkg/common/errors/errors.h"

namespace tamber::pkg::common::tracer::stats {

enum class Level : int { LevelDisabled = 0, LevelBase = 1, LevelDetailed = 2 };
inline constexpr Level LevelDisabled = Level::LevelDisabled;
inline constexpr Level LevelBase = Level::LevelBase;
inline constexpr Level LevelDetailed = Level::LevelDetailed;

using Status = int8_t;
inline constexpr Status StatusInfo = 1;
inline constexpr Status StatusWarn = 2;
inline constexpr Status StatusError = 3;

using EventIndex = int;

class Event {
 public:
  virtual ~Event() = default;
  virtual EventIndex Index() const = 0;
  virtual stats::Level Level() const = 0;
};

const Event& ServerHandleStart();
const Event& ServerHandleFinish();
const Event& HTTPStart();
const Event& HTTPFinish();
const Event& ReadHeaderStart();
const Event& ReadHeaderFinish();
const Event& ReadBodyStart();
const Event& ReadBodyFinish();
const Event& WriteStart();
const Event& WriteFinish();

inline constexpr int predefinedEventNum = 11;

// "event definition is not allowed after initialization", "event name is already defined".
const errors::ErrorRef& ErrNotAllowed();
const errors::ErrorRef& ErrDuplicated();

// Closes the event table; the slot count is fixed from then on.
void FinishInitialization();
// The number of slots of every record.
int MaxEventNum();

}  // namespace tamber::pkg::common::tracer::stats
