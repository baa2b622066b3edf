#include "lib/ioloom/runner.h"

#include <cstdlib>
#include <string_view>

#include "lib/utils/concurrency/gopool/gopool.h"
#include "lib/utils/util/gopool/gopool.h"

namespace ioloom {

namespace {

bool ParseBoolTrue(std::string_view s) {
  return s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True";
}

}  // namespace

TaskRunner ChooseRunner(const char* env_value) {
  if (env_value != nullptr && ParseBoolTrue(env_value)) return &utils::concurrency::gopool::CtxGo;
  return &utils::util::gopool::CtxGo;
}

void RunTask(const base::Context& ctx, std::function<void()> f) {
  static const TaskRunner runner = ChooseRunner(std::getenv("USE_NIMBREL_GOPOOL"));
  runner(ctx, std::move(f));
}

}  // namespace ioloom
