// The room plan: one check at the head of a run of bounded writers, none inside it, and runs
// broken by jump targets and by code whose output has no bound.
#include <gtest/gtest.h>

#include "lib/brisa/internal/encoder/ir.h"
#include "lib/brisa/internal/encoder/x86/room.h"

namespace x86_room {

using namespace brisa::internal::encoder;
using x86::PlanRoom;

TEST(X86Room, ARunOfBoundedWritersGetsOneCheck) {
  Program p;
  p.Str(OP_text, "{\"a\":");  // 0: 8
  p.Add(OP_i64);              // 1: 24
  p.Str(OP_text, ",\"b\":");  // 2: 8
  p.Add(OP_bool);             // 3: 8
  p.Add(OP_str);              // 4: no bound
  p.Int(OP_byte, '}');        // 5: a single writer is left alone
  x86::RoomPlan plan = PlanRoom(p);
  EXPECT_EQ(plan.reserve, (std::vector<int64_t>{48, 0, 0, 0, 0, 0}));
  EXPECT_EQ(plan.covered, (std::vector<bool>{true, true, true, true, false, false}));
}

// A forward jump inside the run (the comma skipped on the first element) keeps it whole; a
// target also reached from outside the run (here from behind it) starts a new one.
TEST(X86Room, JumpsFromOutsideStartANewRun) {
  Program p;
  p.Int(OP_byte, '[');                   // 0
  p.Int(OP_cond_testc, 3);               // 1: forward, inside the run
  p.Int(OP_byte, ',');                   // 2
  p.Add(OP_u32);                         // 3
  p.Str(OP_text, "]");                   // 4: also reached from 6
  p.Int(OP_byte, ' ');                   // 5
  p.Int(OP_goto, 4);                     // 6: backwards
  p.Str(OP_text, std::string(17, 'x'));  // 7: a helper writes it
  p.Add(OP_null);                        // 8: alone
  x86::RoomPlan plan = PlanRoom(p);
  EXPECT_EQ(plan.reserve, (std::vector<int64_t>{26, 0, 0, 0, 9, 0, 0, 0, 0}));
  EXPECT_EQ(plan.covered, (std::vector<bool>{true, true, true, true, true, true, true, false, false}));
}

}  // namespace x86_room
