/*
 * Runs guards in list order until one returns something other than a no-op, so a guard's position
 * is its priority and later guards are not even asked. Also names actions and clamps numbers.
 */
#include "pkg/adaptive/decision.h"

#include "lib/base/fmt.h"

namespace adaptive {

std::string String(Action a) {
  switch (a) {
    case ActionNoop:
      return "noop";
    case ActionIncrease:
      return "increase";
    case ActionDecrease:
      return "decrease";
    case ActionFreeze:
      return "freeze";
  }
  // Reached by a cast value outside the enum: 7 gives "unknown(7)".
  return base::Sprintf("unknown(%d)", static_cast<int>(a));
}

Decision DecisionChain::Evaluate(const GuardContext& ctx) const {
  for (const std::shared_ptr<Guard>& g : guards_) {
    Decision d = g->Check(ctx);
    if (!IsTerminal(d.Action)) continue;  // a no-op is dropped with its reason
    if (d.Source.empty()) d.Source = g->Name();
    return d;
  }
  return {};
}

std::shared_ptr<DecisionChain> NewDecisionChain(std::vector<std::shared_ptr<Guard>> guards) {
  return std::make_shared<DecisionChain>(std::move(guards));
}

int64_t clampInt64(int64_t v, int64_t lo, int64_t hi) {
  if (v < lo) return lo;
  if (v > hi) return hi;
  return v;
}

// NaN fails both comparisons and is returned unchanged.
double clampFloat64(double v, double lo, double hi) {
  if (v < lo) return lo;
  if (v > hi) return hi;
  return v;
}

}  // namespace adaptive
