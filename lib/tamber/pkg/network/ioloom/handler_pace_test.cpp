#include "lib/tamber/pkg/network/ioloom/handler_pace.h"

#include <gtest/gtest.h>

namespace tamber::pkg::network::ioloom {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

TEST(HandlerPace, ALongRunMovesHandlersOffThePollerUntilAFastOneEndsAfterTheWindow) {
  const steady_clock::time_point t0 = steady_clock::time_point() + std::chrono::hours(1);
  struct Step {
    milliseconds at;  // the run's end, from t0
    microseconds took;
    bool longAfter;
  };
  const Step steps[] = {
      {milliseconds(0), microseconds(20), false},     // fast runs stay on the poller
      {milliseconds(1), HandlerPace::kLongRun, true},  // a long one moves them off
      {milliseconds(2), microseconds(20), true},       // fast ones within the window do not end it
      {milliseconds(500), microseconds(499), true},
      {milliseconds(900), microseconds(2000), true},   // a long one moves the window
      {milliseconds(1800), microseconds(20), true},
      {milliseconds(1901), microseconds(20), false},   // the first fast one after it ends it
      {milliseconds(1902), microseconds(20), false},
  };
  HandlerPace pace;
  for (const Step& s : steps) {
    pace.Ran(t0 + s.at - s.took, t0 + s.at);
    EXPECT_EQ(pace.RanLong(), s.longAfter) << "run ending at " << s.at.count() << " ms";
  }
}

}  // namespace
}  // namespace tamber::pkg::network::ioloom
