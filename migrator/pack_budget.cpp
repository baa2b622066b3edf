#include "migrator/pack_budget.h"

#include <algorithm>

namespace migrator {

std::shared_ptr<PackBudget::Room> PackBudget::Reserve(const base::Context& ctx) {
  base::CancelRegistration wake = ctx.OnDone([this] {
    std::lock_guard<std::mutex> g(mu_);
    cv_.notify_all();
  });
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait(lock, [&] {
    return ctx.IsDone() || resident_ == 0 || (open_ < limit_ && resident_ < residentLimit_);
  });
  if (ctx.IsDone()) return nullptr;
  return std::shared_ptr<Room>(new Room(*this));
}

void PackBudget::changeLocked(int64_t open, int64_t resident) {
  open_ += open;
  resident_ += resident;
  peakOpen_ = std::max(peakOpen_, open_);
  peakResident_ = std::max(peakResident_, resident_);
  // Only a release can let a waiting pack in; most releases leave a full budget full.
  if ((open < 0 && open_ < limit_) || (resident < 0 && resident_ < residentLimit_)) cv_.notify_all();
}

PackBudget::Room::Room(PackBudget& budget) : b_(budget), open_(budget.reserve_), resident_(budget.reserve_) {
  b_.changeLocked(open_, resident_);
}

PackBudget::Room::~Room() {
  std::lock_guard<std::mutex> g(b_.mu_);
  b_.changeLocked(-open_, -resident_);
}

void PackBudget::Room::Settle(int64_t entries, int64_t open) {
  std::lock_guard<std::mutex> g(b_.mu_);
  b_.changeLocked(open - open_, entries - resident_);
  open_ = open;
  resident_ = entries;
}

void PackBudget::Room::Finished() {
  std::lock_guard<std::mutex> g(b_.mu_);
  if (open_ == 0) return;
  --open_;
  const int64_t left = owed_ > 0 ? 1 : 0;
  owed_ -= left;
  resident_ -= left;
  b_.changeLocked(-1, -left);
}

void PackBudget::Room::Dropped(int64_t n) {
  std::lock_guard<std::mutex> g(b_.mu_);
  const int64_t now = std::min(n, resident_ - open_);
  // What is still counted open leaves as it is finished, up to the entries open.
  owed_ = std::min(owed_ + std::max<int64_t>(0, n - std::max<int64_t>(0, now)), open_);
  if (now <= 0) return;
  resident_ -= now;
  b_.changeLocked(0, -now);
}

int64_t PackBudget::InFlight() const {
  std::lock_guard<std::mutex> g(mu_);
  return open_;
}

int64_t PackBudget::PeakInFlight() const {
  std::lock_guard<std::mutex> g(mu_);
  return peakOpen_;
}

int64_t PackBudget::Resident() const {
  std::lock_guard<std::mutex> g(mu_);
  return resident_;
}

int64_t PackBudget::PeakResident() const {
  std::lock_guard<std::mutex> g(mu_);
  return peakResident_;
}

}  // namespace migrator
