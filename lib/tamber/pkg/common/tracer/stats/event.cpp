/*
 * Holds the fixed set of request events, each a shared read-only object with a slot number and the
 * level from which it is recorded. Accessors hand out references to function-local statics, so
 * each kind has one address that callers may keep as a pointer. MaxEventNum tells record keepers
 * how many slots to allocate.
 */
#include "lib/tamber/pkg/common/tracer/stats/event.h"

#include <atomic>
#include <mutex>
#include <shared_mutex>

namespace tamber::pkg::common::tracer::stats {

namespace {

class event final : public Event {
 public:
  constexpr event(EventIndex idx, stats::Level level) : idx_(idx), level_(level) {}
  EventIndex Index() const override { return idx_; }
  stats::Level Level() const override { return level_; }

 private:
  EventIndex idx_;
  stats::Level level_;
};

std::shared_mutex lock;
// Starts at 11: the events below use slots 1 to 10, and slot 0 stays unused. A new predefined
// event needs a free number below this count, or it has no slot.
int maxEventNum = predefinedEventNum;
std::atomic<int32_t> inited{0};

}  // namespace

const Event& ServerHandleStart() {
  static const event e(1, LevelDetailed);
  return e;
}
const Event& ServerHandleFinish() {
  static const event e(2, LevelDetailed);
  return e;
}
// The two HTTP events are at base level, so they are recorded at both base and detailed; the
// others need detailed.
const Event& HTTPStart() {
  static const event e(3, LevelBase);
  return e;
}
const Event& HTTPFinish() {
  static const event e(4, LevelBase);
  return e;
}
const Event& ReadHeaderStart() {
  static const event e(5, LevelDetailed);
  return e;
}
const Event& ReadHeaderFinish() {
  static const event e(6, LevelDetailed);
  return e;
}
const Event& ReadBodyStart() {
  static const event e(7, LevelDetailed);
  return e;
}
const Event& ReadBodyFinish() {
  static const event e(8, LevelDetailed);
  return e;
}
const Event& WriteStart() {
  static const event e(9, LevelDetailed);
  return e;
}
const Event& WriteFinish() {
  static const event e(10, LevelDetailed);
  return e;
}

const errors::ErrorRef& ErrNotAllowed() {
  static const errors::ErrorRef e =
      errors::NewPublic("event definition is not allowed after initialization");
  return e;
}

const errors::ErrorRef& ErrDuplicated() {
  static const errors::ErrorRef e = errors::NewPublic("event name is already defined");
  return e;
}

void FinishInitialization() { inited.store(1); }

int MaxEventNum() {
  // Shared mode lets many threads read the count at once.
  std::shared_lock l(lock);
  return maxEventNum;
}

}  // namespace tamber::pkg::common::tracer::stats
