// The entries of a pack in transfer that are still held in memory: the pack's list from its
// first entry without a result on (base). The entries before base all have results and are in
// the stored pack; the saver drops them once they are saved, so that a pack waiting on one long
// upload holds that upload's entry, not all its finished ones. The pack's cursor reads entries
// from any thread through the window; the saver (the pack's only writer) applies results and
// drops the finished prefix, and alone may touch the pack's list without the window's lock.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "migrator/pack/pack_model.h"
#include "migrator/pack_budget.h"

namespace migrator {

class packWindow {
 public:
  // p: the loaded pack, all of whose entries are held at first; room: its share of the budget,
  // whose resident entries shrink as the finished prefix is dropped (none: nothing is counted).
  packWindow(std::shared_ptr<pack::PackModel> p, std::shared_ptr<PackBudget::Room> room);

  // The number of entries of the whole pack, those dropped included.
  size_t size() const { return total_; }
  // A copy of entry i (i >= base(); the cursor reads only entries without results, which stay).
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

  // Saver only. The first entry still held.
  size_t base() const { return base_; }
  // Saver only: entry i when it is held (i >= base()), else none.
  pack::ObjectEntry* held(size_t i);
  // Saver only: the number of leading held entries that have results and that the cursor
  // walked past.
  size_t finishedPrefix();
  // Saver only, right after a save that holds them: lets the finished prefix leave memory and
  // gives its share of the resident budget back. Returns how many entries left.
  size_t dropFinishedPrefix();

 private:
  const std::shared_ptr<pack::PackModel> p_;
  const std::shared_ptr<PackBudget::Room> room_;
  const size_t total_;
  // The saver writes base_ and p_->ObjsList's storage under mu_; it reads them without.
  mutable std::mutex mu_;
  size_t base_ = 0;
  size_t prefix_ = 0;  // saver only: the finished prefix found so far
  std::atomic<size_t> walked_{0};
};

}  // namespace migrator
