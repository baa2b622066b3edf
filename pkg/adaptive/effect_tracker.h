// The backoff effect tracker: remembers the last applied back-off and judges, when a guard wants
// another, how much the watched signal improved per unit of concurrency taken away; after a run
// of back-offs that did not pay off it refuses further ones for a while. No lock: used under the
// owning controller's mutex only.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "lib/base/time.h"
#include "pkg/adaptive/config.h"
#include "pkg/adaptive/interfaces.h"
#include "pkg/adaptive/snapshot.h"

namespace adaptive {

class EffectEvaluator {
 public:
  virtual ~EffectEvaluator() = default;
  // Whether a back-off may go ahead, and why.
  virtual std::pair<bool, std::string> Evaluate(const base::Time& now, const Snapshot& snap, double signal) = 0;
  virtual void RecordBackoff(const base::Time& now, const std::string& reason, int64_t oldConc, int64_t newConc,
                             const Snapshot& snap) = 0;
  virtual void Reset() = 0;
};

struct backoffRecord {
  base::Time time;
  std::string reason;  // the deciding guard's name
  int64_t oldConc = 0;
  int64_t newConc = 0;
  Snapshot snapshot;
};

struct effectSample {
  base::Time time;
  double concReduction = 0;
  double metricImprovement = 0;
  double efficiency = 0;
  bool effective = false;
};

class effectTracker final : public EffectEvaluator {
 public:
  // logger may be null (nothing is logged). A history window below 1 keeps one sample.
  effectTracker(EffectConfig params, std::shared_ptr<Logger> logger);

  std::pair<bool, std::string> Evaluate(const base::Time& now, const Snapshot& snap, double signal) override;
  void RecordBackoff(const base::Time& now, const std::string& reason, int64_t oldConc, int64_t newConc,
                     const Snapshot& snap) override;
  void Reset() override;

  const std::deque<effectSample>& history() const { return history_; }

 private:
  std::pair<bool, std::string> judge(const base::Time& now, const Snapshot& snap);
  effectSample sample(const base::Time& now, const Snapshot& snap) const;

  EffectConfig params_;
  std::shared_ptr<Logger> logger_;
  std::optional<backoffRecord> last_;
  int ineffectiveStreak_ = 0;
  base::Time suppressUntil_;
  std::deque<effectSample> history_;
};

std::shared_ptr<EffectEvaluator> NewEffectTracker(EffectConfig params, std::shared_ptr<Logger> logger);

}  // namespace adaptive
