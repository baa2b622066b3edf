/*
 * Hands closures to one of two process-wide task pools, picked by an environment variable, and
 * whole requests to a separate pool built on first use.
 */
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

// The null test must come first: a string_view cannot be built from a null pointer.
TaskRunner ChooseRunner(const char* env_value) {
  if (env_value != nullptr && ParseBoolTrue(env_value)) return &utils::concurrency::gopool::CtxGo;
  return &utils::util::gopool::CtxGo;
}

void RunTask(const base::Context& ctx, std::function<void()> f) {
  static const TaskRunner runner = ChooseRunner(std::getenv("USE_NIMBREL_GOPOOL"));
  runner(ctx, std::move(f));
}

void RunRequestTask(const base::Context& ctx, std::function<void()> f) {
  // The shared_ptr lives on the heap and is not deleted, so exit runs no destructor for it while
  // tasks may remain.
  static auto* pool = [] {
    utils::concurrency::gopool::Option o = utils::concurrency::gopool::DefaultOption();
    o.WorkerMaxAge = base::Duration(1'000'000'000);
    return new std::shared_ptr<utils::concurrency::gopool::GoPool>(
        utils::concurrency::gopool::NewGoPool("ioloom-requests", &o));
  }();
  (*pool)->CtxGo(ctx, std::move(f));
}

}  // namespace ioloom
