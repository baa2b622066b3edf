// The decision vocabulary of the adaptive controllers: Action and Decision, the GuardContext a
// guard judges, the Guard interface and the DecisionChain that asks its guards in order. Guards and
// chains have no locks: they are used under their controller's mutex only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib/base/time.h"
#include "pkg/adaptive/snapshot.h"

namespace adaptive {

enum class Action : int {
  ActionNoop = 0,      // nothing; the chain asks the next guard
  ActionIncrease = 1,  // add Step workers
  ActionDecrease = 2,  // multiply the concurrency by Factor
  ActionFreeze = 3,    // keep the concurrency unchanged
};
inline constexpr Action ActionNoop = Action::ActionNoop;
inline constexpr Action ActionIncrease = Action::ActionIncrease;
inline constexpr Action ActionDecrease = Action::ActionDecrease;
inline constexpr Action ActionFreeze = Action::ActionFreeze;

// "noop", "increase", "decrease", "freeze", else "unknown(%d)".
std::string String(Action a);
inline bool IsTerminal(Action a) { return a != ActionNoop; }

struct Decision {
  adaptive::Action Action = ActionNoop;
  double Factor = 0;  // for a decrease: the multiplier of the concurrency
  int64_t Step = 0;   // for an increase: workers to add
  std::string Reason;
  std::string Source;  // the name of the guard that decided
};

struct GuardContext {
  base::Time Now;
  adaptive::Snapshot Snapshot;
  base::Time LastBackoff;  // zero: never
  base::Time LastAdjust;
  bool LastAdjustIncrease = false;
  base::Time LastQuotaBackoff;
  base::Time LastNetworkBackoff;
  base::Time LastThrottleBackoff;
  int64_t CurrentConcurrency = 0;
};

// True when t is set and less than d lies between t and now.
inline bool Within(const base::Time& now, const base::Time& t, base::Duration d) {
  return !t.IsZero() && now.Sub(t) < d;
}

class Guard {
 public:
  virtual ~Guard() = default;
  virtual Decision Check(const GuardContext& ctx) = 0;
  virtual std::string Name() const = 0;
};

class DecisionChain {
 public:
  explicit DecisionChain(std::vector<std::shared_ptr<Guard>> guards) : guards_(std::move(guards)) {}
  const std::vector<std::shared_ptr<Guard>>& Guards() const { return guards_; }
  // The first terminal decision (its source defaulting to the guard's name), else the zero one.
  Decision Evaluate(const GuardContext& ctx) const;

 private:
  std::vector<std::shared_ptr<Guard>> guards_;
};

std::shared_ptr<DecisionChain> NewDecisionChain(std::vector<std::shared_ptr<Guard>> guards);

// lo when v < lo, else hi when v > hi, else v (lo is tested first).
int64_t clampInt64(int64_t v, int64_t lo, int64_t hi);
double clampFloat64(double v, double lo, double hi);

}  // namespace adaptive
