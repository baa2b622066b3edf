#include "lib/tamber/pkg/network/ioloom/handler_pace.h"

#include <gtest/gtest.h>

namespace tamber::pkg::network::ioloom {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

TEST(HandlerPace, TwoLongRunsCloseTogetherMoveHandlersOffThePollerUntilTheWindowPassed) {
  const steady_clock::time_point t0 = steady_clock::time_point() + std::chrono::hours(1);
  const microseconds fast{20};
  const microseconds slow = HandlerPace::kLongRun;
  struct Step {
    milliseconds at;  // the run's end, from t0
    microseconds took;
    bool longAfter;
  };
  const Step steps[] = {
      {milliseconds(0), fast, false},     // fast runs stay on the poller
      {milliseconds(1), slow, false},     // one long run alone does not move them
      {milliseconds(150), slow, false},   // nor one long after it
      {milliseconds(200), slow, true},    // a second within the window does
      {milliseconds(201), fast, true},    // fast ones within the window do not end it
      {milliseconds(290), microseconds(499), true},
      {milliseconds(295), microseconds(2000), true},  // a long one moves the window on
      {milliseconds(390), fast, true},
      {milliseconds(396), fast, false},   // the first fast one after it ends it
      {milliseconds(397), fast, false},
      {milliseconds(420), slow, false},   // and it takes two long runs again
      {milliseconds(430), slow, true},
  };
  HandlerPace pace;
  for (const Step& s : steps) {
    pace.Ran(s.took, (t0 + s.at).time_since_epoch());
    EXPECT_EQ(pace.RanLong(), s.longAfter) << "run ending at " << s.at.count() << " ms";
  }
}

}  // namespace
}  // namespace tamber::pkg::network::ioloom
