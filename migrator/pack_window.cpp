#include "migrator/pack_window.h"

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

namespace migrator {

packWindow::packWindow(std::shared_ptr<pack::PackModel> p, std::shared_ptr<PackBudget::Room> room)
    : p_(std::move(p)), room_(std::move(room)), total_(p_->ObjsList.size()) {}

pack::ObjectEntry packWindow::at(size_t i) const {
  std::lock_guard<std::mutex> g(mu_);
  return p_->ObjsList[i - base_];
}

packWindow::Glance packWindow::glance(size_t i) const {
  std::lock_guard<std::mutex> g(mu_);
  const pack::ObjectEntry& e = p_->ObjsList[i - base_];
  return Glance{e.State, e.Size, e.IsSymlink};
}

void packWindow::walkedTo(size_t i) {
  size_t cur = walked_.load();
  while (cur < i && !walked_.compare_exchange_weak(cur, i)) {
  }
}

pack::ObjectEntry* packWindow::held(size_t i) {
  if (i < base_ || i >= total_) return nullptr;
  return &p_->ObjsList[i - base_];
}

size_t packWindow::finishedPrefix() {
  // Results only ever arrive and the walk only moves on: the prefix found so far still holds.
  const std::vector<pack::ObjectEntry>& list = p_->ObjsList;
  const size_t walked = walked_.load();
  const size_t limit = walked > base_ ? std::min(list.size(), walked - base_) : 0;
  while (prefix_ < limit && list[prefix_].State != pack::ObjStateInit) ++prefix_;
  return prefix_;
}

size_t packWindow::dropFinishedPrefix() {
  const size_t n = finishedPrefix();
  if (n == 0) return 0;
  std::vector<pack::ObjectEntry>& list = p_->ObjsList;
  std::vector<pack::ObjectEntry> rest(std::make_move_iterator(list.begin() + static_cast<std::ptrdiff_t>(n)),
                                      std::make_move_iterator(list.end()));
  {
    std::lock_guard<std::mutex> g(mu_);
    list.swap(rest);
    base_ += n;
    prefix_ = 0;
  }
  // The old storage goes outside the lock.
  rest = {};
  if (room_) room_->Dropped(static_cast<int64_t>(n));
  return n;
}

}  // namespace migrator
