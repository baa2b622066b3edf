#include "migrator/pack_budget.h"

namespace migrator {

bool PackBudget::Reserve(const base::Context& ctx) {
  base::CancelRegistration wake = ctx.OnDone([this] {
    std::lock_guard<std::mutex> g(mu_);
    cv_.notify_all();
  });
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait(lock, [&] { return ctx.IsDone() || used_ == 0 || used_ < limit_; });
  if (ctx.IsDone()) return false;
  used_ += reserve_;
  return true;
}

int64_t PackBudget::Settle(int64_t n) {
  std::lock_guard<std::mutex> g(mu_);
  used_ += n - reserve_;
  // A pack smaller than its reservation leaves room for the next one.
  if (n < reserve_) cv_.notify_all();
  return n;
}

void PackBudget::Give(int64_t n) {
  std::lock_guard<std::mutex> g(mu_);
  used_ -= n;
  cv_.notify_all();
}

int64_t PackBudget::InFlight() const {
  std::lock_guard<std::mutex> g(mu_);
  return used_;
}

}  // namespace migrator
