#include "pkg/adaptive/adjust_loop.h"

#include <exception>

#include "lib/base/fmt.h"
#include "lib/base/panic.h"

namespace adaptive {

void AdjustLoop::Start(const base::Context& ctx, base::Duration interval, std::function<void()> step,
                       std::shared_ptr<Logger> logger, const std::string& name) {
  std::call_once(once_, [&] {
    auto [child, cancel] = base::WithCancel(ctx);
    cancel_ = cancel;
    auto run = [child, interval, step = std::move(step), logger, name] {
      try {
        while (!child.WaitFor(interval.chrono())) step();
      } catch (...) {
        base::PanicInfo p = base::DescribePanic(std::current_exception());
        logger->Warnf(base::Sprintf("%s: loop panicked: %v\n%s", name, p.value, p.stack));
      }
    };
    if (base::Error err = thread_.Start(std::move(run), {.name = name})) {
      logger->Warnf(base::Sprintf("%s: loop not started: %v", name, err.Message()));
    }
  });
}

void AdjustLoop::Stop() {
  cancel_();
  thread_.Join();
}

}  // namespace adaptive
