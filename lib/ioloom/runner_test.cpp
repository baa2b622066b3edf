/*
 * Checks which pool each environment value selects, by comparing function pointers, and that tasks
 * submitted through RunTask really run.
 */
#include "lib/ioloom/runner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "lib/utils/concurrency/gopool/gopool.h"
#include "lib/utils/util/gopool/gopool.h"

namespace ioloom {
namespace {

TEST(RunnerTest, EnvironmentChoosesThePool) {
  TaskRunner aged = &utils::concurrency::gopool::CtxGo;
  TaskRunner shared = &utils::util::gopool::CtxGo;
  struct Case {
    const char* env;
    TaskRunner want;
  };
  // Both the empty string and "yes" fall to the shared pool, since neither is an accepted spelling
  // of true.
  Case cases[] = {{nullptr, shared}, {"", shared},   {"yes", shared}, {"false", shared},
                  {"0", shared},     {"TRUE", aged}, {"1", aged},     {"t", aged},
                  {"True", aged}};
  for (auto& c : cases) EXPECT_EQ(ChooseRunner(c.env), c.want) << (c.env ? c.env : "unset");
}

TEST(RunnerTest, RunTaskRunsEachFunctionOnce) {
  std::atomic<int> ran{0};
  for (int i = 0; i < 50; ++i) RunTask(base::Background(), [&] { ran++; });
  // RunTask returns no handle to wait on, so the counter is polled, for 3000 sleeps of 1 ms, about
  // three seconds at least.
  for (int i = 0; i < 3000 && ran.load() < 50; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(ran.load(), 50);
}

}  // namespace
}  // namespace ioloom
