// The entries of a pack in transfer that are still held in memory. At first the pack's whole
// list; the saver lets entries go that have results, are in the stored pack and that the cursor
// walked past, wherever they lie in the pack, so that a pack waiting on one long upload holds
// that upload's entry and those not yet handed out, not all its finished ones. The pack's cursor
// reads entries from any thread through the window; the saver (the pack's only writer) applies
// results and lets entries go, and alone may touch the pack's list without the window's lock.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "migrator/pack/pack_model.h"
#include "migrator/pack_budget.h"

namespace migrator {

class packWindow {
 public:
  // p: the loaded pack, all of whose entries are held at first; room: its share of the budget,
  // whose resident entries shrink as finished entries leave (none: nothing is counted).
  packWindow(std::shared_ptr<pack::PackModel> p, std::shared_ptr<PackBudget::Room> room);

  // The number of entries of the whole pack, those that left included.
  size_t size() const { return total_; }
  // A copy of entry i, one the cursor has not walked past (those are always held).
  pack::ObjectEntry at(size_t i) const;
  // Entry i's state, size and link flag, without copying its texts.
  struct Glance {
    pack::ObjectState state;
    int64_t size;
    bool isSymlink;
  };
  Glance glance(size_t i) const;
  // The cursor walked past every entry before i: only those may leave memory.
  void walkedTo(size_t i);
  // Whether the cursor walked past every entry.
  bool walkedAll() const { return walked_.load() >= total_; }

  // Saver only. The number of entries that left memory.
  size_t dropped() const { return dropped_; }
  // Saver only: entry i when it is held, else none.
  pack::ObjectEntry* held(size_t i);
  // Saver only: held entry i, open until now, got its result.
  void resulted(size_t i);
  // Saver only: the number of held entries that have results and that the cursor walked past.
  size_t finishedWalked();
  // Saver only, right after a save that holds them (or while the stored pack holds every result
  // applied): lets the finished entries the cursor walked past leave memory and gives their share
  // of the resident budget back. Returns how many entries left.
  size_t dropFinished();
  // Saver only: f(i, entry) for every held entry, in the pack's order.
  template <typename F>
  void forEachHeld(F&& f) const {
    const std::vector<pack::ObjectEntry>& list = p_->ObjsList;
    for (size_t k = 0; k < list.size(); ++k) f(indexOf(k), list[k]);
  }

 private:
  // The place in the held list of the first held entry at or after entry i.
  size_t placeFrom(size_t i) const;
  // The pack's index of the held list's k-th entry.
  size_t indexOf(size_t k) const { return index_.empty() ? k : index_[k]; }
  // Entry i in the held list, or none when it left.
  const pack::ObjectEntry* find(size_t i) const;

  const std::shared_ptr<pack::PackModel> p_;
  const std::shared_ptr<PackBudget::Room> room_;
  const size_t total_;
  // The saver writes p_->ObjsList's storage, index_ and dropped_ under mu_; it reads them without.
  mutable std::mutex mu_;
  // The pack's index of each held entry, ascending; empty while every entry is held.
  std::vector<size_t> index_;
  size_t dropped_ = 0;
  size_t counted_ = 0;   // saver only: the walk up to which finished_ counts
  size_t finished_ = 0;  // saver only: held entries before counted_ that have results
  std::atomic<size_t> walked_{0};
};

}  // namespace migrator
