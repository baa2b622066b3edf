/*
 * Decides whether another back-off is worth making by measuring what the last one achieved.
 * RecordBackoff stores the state at the time of a back-off; a later Evaluate compares the current
 * snapshot with it through judge and sample. Consecutive poor results lead to a timed refusal,
 * which only the two panic checks override.
 */
#include "pkg/adaptive/effect_tracker.h"

#include <algorithm>

#include "lib/base/fmt.h"

namespace adaptive {

namespace {

// A back-off that took away less than this share of the pool cannot be judged.
constexpr double kMinJudgedReduction = 0.01;

}  // namespace

effectTracker::effectTracker(EffectConfig params, std::shared_ptr<Logger> logger)
    : params_(params), logger_(std::move(logger)) {}

std::shared_ptr<EffectEvaluator> NewEffectTracker(EffectConfig params, std::shared_ptr<Logger> logger) {
  return std::make_shared<effectTracker>(params, std::move(logger));
}

std::pair<bool, std::string> effectTracker::Evaluate(const base::Time& now, const Snapshot& snap, double signal) {
  // Panic comes before the suppression test so that an emergency gets through. It clears the
  // streak but leaves suppressUntil_ alone, so a running refusal resumes once the panic is over.
  if (signal >= params_.PanicThreshold) {
    ineffectiveStreak_ = 0;
    return {true, "panic"};
  }
  if (snap.CPU >= params_.CpuPanicThreshold) {
    ineffectiveStreak_ = 0;
    return {true, "cpu_panic"};
  }
  if (suppressUntil_.IsZero()) {
    if (!last_) return {true, "no_history"};
    if (now.Sub(last_->time) < params_.MinObserveWindow) return {true, "too_soon"};
    return judge(now, snap);
  }
  if (now.Before(suppressUntil_)) {
    return {false, "suppressed_until_" + suppressUntil_.Format("2006-01-02T15:04:05Z07:00")};
  }
  // The old record is dropped too, so calls answer "no_history" until a new back-off is recorded.
  suppressUntil_ = base::Time();
  ineffectiveStreak_ = 0;
  last_.reset();
  return {true, "suppression_expired"};
}

std::pair<bool, std::string> effectTracker::judge(const base::Time& now, const Snapshot& snap) {
  // The record remains after judging, so a further call without a new back-off judges it again and
  // can lengthen the streak.
  effectSample s = sample(now, snap);
  const size_t window = static_cast<size_t>(std::max(params_.HistoryWindowSize, 1));
  while (history_.size() >= window) history_.pop_front();
  history_.push_back(s);
  if (s.effective) {
    ineffectiveStreak_ = 0;
    return {true, "effective"};
  }
  ++ineffectiveStreak_;
  // With a limit of 3, the first two poor results still allow a back-off; the third refuses it and
  // starts the suppression.
  if (ineffectiveStreak_ < params_.IneffectiveStreakLimit) return {true, "ineffective_but_below_limit"};
  suppressUntil_ = now.Add(params_.SuppressDuration);
  if (logger_) {
    logger_->Warnf(base::Sprintf("backoff_suppressed: streak=%d limit=%d duration=%v reason=%s", ineffectiveStreak_,
                                 params_.IneffectiveStreakLimit, params_.SuppressDuration.String(), last_->reason));
  }
  return {false, "suppression_started"};
}

effectSample effectTracker::sample(const base::Time& now, const Snapshot& snap) const {
  effectSample s;
  s.time = now;
  // An old concurrency of 0 would divide by zero below. What cannot be judged counts as effective,
  // so it ends a streak.
  if (!last_ || last_->oldConc == 0) {
    s.effective = true;
    return s;
  }
  const backoffRecord& b = *last_;
  s.concReduction = static_cast<double>(b.oldConc - b.newConc) / static_cast<double>(b.oldConc);
  if (s.concReduction < kMinJudgedReduction) {
    s.effective = true;
    return s;
  }
  // The text must equal the guard's Name(); any other name falls to the last branch. CPU is a
  // percentage, hence the division to match the utilisation fractions.
  if (b.reason == "CPUGuard") {
    s.metricImprovement = (b.snapshot.CPU - snap.CPU) / 100;
  } else if (b.reason == "NetworkGuard") {
    s.metricImprovement = b.snapshot.BWUtil - snap.BWUtil;
  } else {
    s.metricImprovement = std::max(b.snapshot.BWUtil - snap.BWUtil, b.snapshot.QPSUtil - snap.QPSUtil);
  }
  // Going from 100 to 80 workers is a reduction of 0.2. CPU falling from 90 to 80 improves by 0.1,
  // an efficiency of 0.5, which passes the default 0.3; falling only to 86 gives 0.2 and fails.
  s.efficiency = s.metricImprovement / s.concReduction;
  s.effective = s.efficiency >= params_.MinImprovementPerReduction;
  return s;
}

void effectTracker::RecordBackoff(const base::Time& now, const std::string& reason, int64_t oldConc,
                                  int64_t newConc, const Snapshot& snap) {
  // Replaces the previous record, which restarts the observation window.
  last_ = backoffRecord{now, reason, oldConc, newConc, snap};
}

void effectTracker::Reset() {
  last_.reset();
  ineffectiveStreak_ = 0;
  suppressUntil_ = base::Time();
  history_.clear();
}

}  // namespace adaptive
