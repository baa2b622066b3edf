#include "migrator/pack_window.h"

#include <algorithm>
#include <utility>

namespace migrator {

packWindow::packWindow(std::shared_ptr<pack::PackModel> p, std::shared_ptr<PackBudget::Room> room)
    : p_(std::move(p)), room_(std::move(room)), total_(p_->ObjsList.size()) {}

size_t packWindow::placeFrom(size_t i) const {
  if (index_.empty()) return std::min(i, p_->ObjsList.size());
  return static_cast<size_t>(std::lower_bound(index_.begin(), index_.end(), i) - index_.begin());
}

const pack::ObjectEntry* packWindow::find(size_t i) const {
  const size_t k = placeFrom(i);
  if (k >= p_->ObjsList.size() || indexOf(k) != i) return nullptr;
  return &p_->ObjsList[k];
}

pack::ObjectEntry packWindow::at(size_t i) const {
  std::lock_guard<std::mutex> g(mu_);
  const pack::ObjectEntry* e = find(i);
  return e != nullptr ? *e : pack::ObjectEntry{};
}

packWindow::Glance packWindow::glance(size_t i) const {
  std::lock_guard<std::mutex> g(mu_);
  const pack::ObjectEntry* e = find(i);
  if (e == nullptr) return Glance{pack::ObjStateMigrated, 0, false};
  return Glance{e->State, e->Size, e->IsSymlink};
}

void packWindow::walkedTo(size_t i) {
  size_t cur = walked_.load();
  while (cur < i && !walked_.compare_exchange_weak(cur, i)) {
  }
}

pack::ObjectEntry* packWindow::held(size_t i) { return const_cast<pack::ObjectEntry*>(find(i)); }

void packWindow::resulted(size_t i) {
  // Entries at or past counted_ are counted when the walk reaches them.
  if (i < counted_) ++finished_;
}

size_t packWindow::finishedWalked() {
  // The walk only moves on: each held entry is looked at once as it passes, and results of the
  // entries behind it are counted as they come (resulted).
  const size_t walked = walked_.load();
  if (walked <= counted_) return finished_;
  const std::vector<pack::ObjectEntry>& list = p_->ObjsList;
  for (size_t k = placeFrom(counted_); k < list.size() && indexOf(k) < walked; ++k) {
    if (list[k].State != pack::ObjStateInit) ++finished_;
  }
  counted_ = walked;
  return finished_;
}

size_t packWindow::dropFinished() {
  if (finishedWalked() == 0) return 0;
  std::vector<pack::ObjectEntry>& list = p_->ObjsList;
  std::vector<pack::ObjectEntry> kept;
  std::vector<size_t> keptIndex;
  kept.reserve(list.size() - finished_);
  keptIndex.reserve(list.size() - finished_);
  size_t n = 0;
  {
    // The cursor reads the entries that stay while they move.
    std::lock_guard<std::mutex> g(mu_);
    for (size_t k = 0; k < list.size(); ++k) {
      const size_t i = indexOf(k);
      if (i < counted_ && list[k].State != pack::ObjStateInit) continue;
      kept.push_back(std::move(list[k]));
      keptIndex.push_back(i);
    }
    n = list.size() - kept.size();
    list.swap(kept);
    index_.swap(keptIndex);
    dropped_ += n;
    finished_ = 0;
  }
  // The old storage goes outside the lock.
  kept = {};
  keptIndex = {};
  if (room_) room_->Dropped(static_cast<int64_t>(n));
  return n;
}

}  // namespace migrator
